#include "nph_tolvex/run/sub_cluster_choice.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace vendrax {
namespace {

TEST(SubClusterChoiceTest, TheFirstWithNodesAndNoSearchIsFreeAndTheLeastLoadedIsTheFirstOnATie) {
  const std::vector<int> nodes = {0, 2, 1, 3, 0};
  const std::vector<int> jobs = {0, 1, 2, 1, 0};
  const auto running = [&jobs](int k) { return jobs[static_cast<std::size_t>(k)]; };
  // Sub-cluster 0 has no nodes, the others with nodes are busy.
  EXPECT_EQ(firstFreeSubCluster(nodes, running), -1);
  EXPECT_EQ(leastLoadedSubCluster(nodes, running), 1);
  const std::vector<int> none(5, 0);
  EXPECT_EQ(leastLoadedSubCluster(none, running), 0);
  const std::vector<int> later = {0, 2, 1, 3, 4};
  EXPECT_EQ(firstFreeSubCluster(later, running), 4);
}

// Every sub-cluster busy for two looks: the page shows the waiting line, a
// dot per second waited and the line break; a command-line run shows none.
TEST(SubClusterChoiceTest, WaitingShowsTheLineAndADotPerSecond) {
  for (const bool commandLine : {false, true}) {
    const std::vector<int> nodes = {0, 1, 1};
    int seconds = 0;
    sub_cluster_view view;
    view.nodes = [&nodes] { return std::span<const int>(nodes); };
    view.runningJobs = [&seconds](int k) { return k == 2 && seconds >= 2 ? 0 : 1; };
    view.waitASecond = [&seconds] { ++seconds; };
    std::FILE* page = std::tmpfile();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(waitForFreeSubCluster(view, commandLine, page), 2);
    EXPECT_EQ(seconds, 2);
    std::rewind(page);
    char text[200] = {};
    const std::size_t length = std::fread(text, 1, sizeof text - 1, page);
    std::fclose(page);
    EXPECT_EQ(std::string(text, length),
              commandLine ? std::string() : std::string("Waiting for sub cluster to become available<BR>\n..<BR>\n"));
  }
}

}  // namespace
}  // namespace vendrax
