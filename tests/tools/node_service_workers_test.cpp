// The workers the node service starts for a master's search, and the job
// folders they leave.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "common/cluster/node_admin.h"
#include "tests/tools/node_test_support.h"

namespace vendrax {
namespace {

using namespace node_testing;

class NodeServiceWorkers : public node_fixture {};

// A worker that ends without a step of its own (SIGKILL, as the
// out-of-memory killer sends it) leaves no job folder with the master's
// query file on the node: the service removes it once the worker has ended.
// The folders of other jobs stay.
TEST_F(NodeServiceWorkers, JobFolderGoesWhenItsWorkerIsKilled) {
  const std::string home = nodeHome(0);
  const std::string job = home + "/tmp/job7_Ab3xYz";
  const std::string other = home + "/tmp/job8_Cd4wVu";
  writeFile(other + "/F8.dat.que.0", "another job's spectra");
  writeFile(home + "/cgi/worker",
            "#!/bin/sh\nmkdir ../tmp/job7_Ab3xYz && echo spectra > ../tmp/job7_Ab3xYz/F7.dat.que.0\nkill -KILL $$\n",
            0755);
  const cluster_node& node = startNode(kSecret, {"--worker", home + "/cgi/worker"});
  {
    hand_master master(node.port);
    ASSERT_TRUE(master.isOpen());
    // The connection ends with the worker, once it has made its folder.
    EXPECT_EQ(master.ask("TOLVEX 0 4097 7"), "(no reply)");
  }
  EXPECT_NE(nodeLog(0).find("worker 7"), std::string::npos);
  for (int i = 0; i < 3000 && fs::exists(job); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(fs::exists(job));
  EXPECT_EQ(readFile(other + "/F8.dat.que.0"), "another job's spectra");
}

}  // namespace
}  // namespace vendrax
