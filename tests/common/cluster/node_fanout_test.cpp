// Every node of a list asked at once: the questions run together (a node
// that never answers costs the others nothing), and the messages they
// report reach the sinks in the order of the nodes, whichever answered
// first.
#include "common/cluster/node_fanout.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "common/messages/error_numbers.h"
#include "tests/common/reporter_fixture.h"

namespace vendrax {
namespace {

using testing_support::ReporterTest;

class NodeFanout : public ReporterTest {};

// Each question waits until every other has begun, and the last node
// reports first: asked in turn, the first question would wait for the
// others in vain (a deadline ends the wait, not a measure).
TEST_F(NodeFanout, AsksEveryNodeAtOnceAndReportsInNodeOrder) {
  constexpr int kNodes = 6;
  std::mutex mutex;
  std::condition_variable changed;
  int begun = 0, reported = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  const std::vector<bool> answers = askEveryNodeAtOnce(kNodes, [&](int node) {
    std::unique_lock lock(mutex);
    ++begun;
    changed.notify_all();
    const bool together = changed.wait_until(lock, deadline, [&] { return begun == kNodes; });
    // The nodes report from the last to the first.
    changed.wait_until(lock, deadline, [&] { return reported == kNodes - 1 - node; });
    error_reporter::report(ERR_CLUSTER_NODE_TURNED_AWAY, 7, ("node" + std::to_string(node)).c_str(), "ARE_YOU_THERE",
                           "node busy");
    ++reported;
    changed.notify_all();
    return together && node % 2 == 0;
  });
  EXPECT_EQ(answers, (std::vector<bool>{true, false, true, false, true, false}));
  std::vector<std::string> order;
  for (const auto& r : reports())
    if (r.number == ERR_CLUSTER_NODE_TURNED_AWAY) order.push_back(r.text.substr(0, r.text.find(' ', 13)));
  EXPECT_EQ(order, (std::vector<std::string>{"Cluster node node0", "Cluster node node1", "Cluster node node2",
                                             "Cluster node node3", "Cluster node node4", "Cluster node node5"}));
}

TEST_F(NodeFanout, NoNodeNoQuestion) {
  EXPECT_TRUE(askEveryNodeAtOnce(0, [](int) { return true; }).empty());
}

}  // namespace
}  // namespace vendrax
