// The administrator's node scripts as the master runs them: the start
// script with an argument vector, a script that leaves the node service it
// started running, scripts that hang ended with what they started, and the
// reboot script under a node's address.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>

#include "common/cluster/node_admin.h"
#include "common/messages/error_numbers.h"
#include "tests/tools/node_test_support.h"

namespace vendrax {
namespace {

using namespace node_testing;

class NodeScripts : public node_fixture {};

TEST_F(NodeScripts, NodeScriptRunsWithAnArgumentVector) {
  const std::string out = root_ + "/script.out";
  const std::string script = root_ + "/node_script.sh";
  writeFile(script, "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > '" + out + "'\nexit 0\n", 0755);
  cluster_.nodeScript = script;
  cluster_node node;
  setClusterNodeDefaults(node);
  std::snprintf(node.address, sizeof node.address, "10.1.2.3");
  node.port = 5002;
  node.osIndex = 6;
  node.homeDirectory = "/srv/node; touch /tmp/x";
  EXPECT_TRUE(runNodeScript(cluster_, node, "StartNode"));
  const std::string expected = "-i\n10.1.2.3\n-r\n5002\n-t\nStartNode\n-f\n/srv/node; touch /tmp/x\n-o\nLinux\n-s\n" +
                               master_ + "\n";
  EXPECT_EQ(readFile(out), expected);  // the folder with ";" stayed one argument
  EXPECT_TRUE(reported(ERR_RAN_SYSTEM_COMMAND, "return code was 0"));

  // A node name that is not a plain host name or address never reaches a
  // command line.
  fs::remove(out);
  std::snprintf(node.address, sizeof node.address, "-x;reboot");
  EXPECT_FALSE(runNodeScript(cluster_, node, "StopNode"));
  EXPECT_FALSE(fs::exists(out));
}

// A node script that starts the node service in the background and ends
// leaves the service running; what it says goes to the error log.
TEST_F(NodeScripts, NodeScriptThatEndsKeepsTheServiceItStarted) {
  const report_log_paths previous = error_reporter::logPaths();
  error_reporter::setLogPaths({root_ + "/errorlog.txt", "", ""});
  const std::string up = root_ + "/service.up";
  const std::string pid = root_ + "/service.pid";
  const std::string script = root_ + "/start_node.sh";
  writeFile(script, "#!/bin/sh\necho starting the node service\n(sleep 1; echo up > '" + up + "'; exec sleep 600) &\n" +
                        "echo $! > '" + pid + "'\nexit 0\n", 0755);
  cluster_.nodeScript = script;
  cluster_node node;
  setClusterNodeDefaults(node);
  std::snprintf(node.address, sizeof node.address, "10.1.2.3");
  EXPECT_TRUE(runNodeScript(cluster_, node, "StartNode"));
  EXPECT_TRUE(reported(ERR_RAN_SYSTEM_COMMAND, "return code was 0"));
  const bool serviceUp = eventually([&] { return fs::exists(up); });
  ::kill(static_cast<pid_t>(std::stol(readFile(pid))), SIGKILL);  // the test's own service
  EXPECT_TRUE(serviceUp) << "the service the script started was killed";
  EXPECT_NE(readFile(root_ + "/errorlog.txt").find("starting the node service\n"), std::string::npos);
  error_reporter::setLogPaths(previous);
}

// A node script or reboot script that hangs, with a program it started
// running on, is ended with that program once the master would no longer
// wait for the node; node administration goes on and says why.
TEST_F(NodeScripts, ScriptsThatHangAreEndedWithWhatTheyStarted) {
  cluster_.secsToWaitForNodeAtStartup = 1;
  cluster_.ipcTimeout = 1;
  const std::string started = root_ + "/started.pid";
  const std::string script = root_ + "/hanging.sh";
  writeFile(script, "#!/bin/sh\nsleep 600 &\necho $! > '" + started + "'\nwait\n", 0755);
  // Ended: gone, or a zombie left for init to collect.
  const auto childEnded = [&] {
    const std::string pid = readFile(started);
    if (pid.empty()) return false;
    const std::string stat = readFile("/proc/" + std::to_string(std::stoi(pid)) + "/stat");
    const std::size_t close = stat.rfind(')');
    return close == std::string::npos || stat.compare(close, 4, ") Z ") == 0;
  };
  cluster_.nodeScript = script;
  cluster_node node;
  setClusterNodeDefaults(node);
  std::snprintf(node.address, sizeof node.address, "10.1.2.3");
  const auto begun = std::chrono::steady_clock::now();
  EXPECT_FALSE(runNodeScript(cluster_, node, "StartNode"));
  EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(60));
  EXPECT_TRUE(reported(ERR_NODE_SCRIPT_NOT_ENDED, "hanging.sh did not complete: it did not end in time (it may run 1 seconds)"));
  EXPECT_TRUE(reported(ERR_RAN_SYSTEM_COMMAND, "return code was -1"));
  EXPECT_TRUE(eventually(childEnded));

  fs::remove(started);
  cluster_.nodeRebootScript = script;
  cluster_.nodeCount = 1;
  setClusterNodeDefaults(cluster_.nodes[0]);
  std::snprintf(cluster_.nodes[0].hostName, sizeof cluster_.nodes[0].hostName, "node7");
  rebootNode(cluster_, 0, -1);
  EXPECT_TRUE(reported(ERR_REBOOT_NODE_FAIL, "Reboot request on computer node7 failed. Error: it did not end in time"));
  EXPECT_TRUE(eventually(childEnded));
}

TEST_F(NodeScripts, RebootUnderTheAddressWhenThereIsNoHostName) {
  const std::string out = root_ + "/reboot.out";
  const std::string script = root_ + "/reboot.sh";
  writeFile(script, "#!/bin/sh\necho \"$1\" > '" + out + "'\n", 0755);
  cluster_.nodeRebootScript = script;
  cluster_.nodeCount = 1;
  setClusterNodeDefaults(cluster_.nodes[0]);
  std::snprintf(cluster_.nodes[0].address, sizeof cluster_.nodes[0].address, "10.1.2.4");
  cluster_.nodes[0].hostName[0] = '\0';
  rebootNode(cluster_, 0, -1);
  EXPECT_EQ(readFile(out), "10.1.2.4\n");
  EXPECT_TRUE(reported(ERR_REBOOT_NODE, "Reboot request on 10.1.2.4 computer sent"));
}

}  // namespace
}  // namespace vendrax
