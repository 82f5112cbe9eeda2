// Starting, stopping and rebooting the cluster's nodes: the node scripts,
// the node service, and the start of the nodes of a sub-cluster
// (initialiseNodes).
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/cluster/m_socket.h"
#include "common/cluster/node_admin.h"
#include "common/cluster/node_list.h"
#include "common/messages/error_numbers.h"
#include "common/messages/error_reporter.h"
#include "common/sys/service_control.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace vendrax {

namespace {

// The product folder: the current folder without its last 4 characters
// ("/bin") when it is longer than 6 characters.
std::string productFolder() {
  // If the current folder cannot be read, this overload sets error and gives an empty path instead
  // of throwing; the length test below then returns it untouched. Otherwise "/opt/tolvex/bin"
  // gives "/opt/tolvex".
  std::error_code error;
  const std::string cwd = std::filesystem::current_path(error).string();
  return cwd.size() > 6 ? cwd.substr(0, cwd.size() - 4) : cwd;
}


// A node script may take as long as the master waits for a node at start-up
// (or one IPC time-out, when that is longer); then it is ended, with every
// program it started in its process group. A script that ends in time keeps
// what it started (the node service it starts in the background).
int nodeScriptDeadlineMs(const cluster_config& cluster) {
  // With a start-up wait of 30 and an IPC time-out of 90 the script gets 90 seconds, returned as
  // 90000. Zero or negative settings still give it one second, and the cap of one day keeps the
  // product within an int.
  const std::int64_t seconds =
      std::clamp<std::int64_t>(std::max(cluster.secsToWaitForNodeAtStartup, cluster.ipcTimeout), 1, 24 * 3600);
  return static_cast<int>(seconds * 1000);
}

// Node scripts write what they say into the error log, beside the messages
// that report them (351, 529, 318).
std::string nodeScriptLog() { return platform::to_native_path(error_reporter::logPaths().errorLog); }

// The exit status the script ended with; -1 when it did not end by itself,
// which message 529 then explains.
int runNodeScriptProgram(const cluster_config& cluster, const std::vector<std::string>& argv, int job) {
  const platform::program_outcome outcome = platform::run_checked_program(argv, nodeScriptDeadlineMs(cluster), "",
                                                                          nodeScriptLog());
  if (outcome.how == platform::program_outcome::end::exited) return outcome.value;
  error_reporter::report(ERR_NODE_SCRIPT_NOT_ENDED, job, argv[0].c_str(), platform::outcome_text(outcome).c_str(),
                         nodeScriptDeadlineMs(cluster) / 1000);
  return -1;
}

}  // namespace

// True only when the script ran and ended with status 0. A node without an address is looked up by
// host name first; if that fails, the script is not run and message 351 is not reported here.
bool runNodeScript(const cluster_config& cluster, const cluster_node& node, const char* requestWord) {
  std::string address = node.address;
  if (address.empty() && !resolveHost(node.hostName, address, 0, true)) return false;
  // A null requestWord becomes an empty argument, because a std::string must not be built from a
  // null pointer.
  std::vector<std::string> argv = {cluster.nodeScript, "-i", address, "-r", std::to_string(node.port),
                                   "-t", requestWord ? requestWord : "", "-f", node.homeDirectory,
                                   "-o", nodeOsName(node), "-s", productFolder()};
  // This joined text serves the message only; the script is started from the separate elements of
  // argv.
  std::string shown;
  for (const std::string& a : argv) shown += (shown.empty() ? "" : " ") + a;
  int status = -1;
  // An address that is no valid node name, or an empty script path, leaves status at -1: nothing
  // runs, but the command is still reported and the result is false.
  if (isValidNodeName(address) && argv[0].size() > 0) status = runNodeScriptProgram(cluster, argv, kNodeAdminJob);
  error_reporter::report(ERR_RAN_SYSTEM_COMMAND, kNodeAdminJob, status, shown.c_str());
  return status == 0;
}

// A configured script takes precedence whatever system the node runs. Without one, a node that is
// not Windows returns true with nothing done, so true does not prove that the node stopped.
bool stopNodeService(const cluster_node& node, const cluster_config& cluster) {
  if (!cluster.nodeScript.empty()) return runNodeScript(cluster, node, "StopNode");
  if (!isWindowsNode(node)) return true;
  const std::string name = nodeDisplayName(node);
  // A service that is absent or already stopped counts as success.
  if (serviceExists(name.c_str(), kNodeServiceName, false) && isServiceRunning(name.c_str(), kNodeServiceName))
    return stopService(name.c_str(), kNodeServiceName);
  return true;
}

// The caller must pass an index of a filled entry of cluster.nodes, as it is not checked here. The
// outcome shows only in the messages, and nothing waits for the computer to come back.
void rebootNode(const cluster_config& cluster, int nodeIndex, int job) {
  const std::string name = nodeDisplayName(cluster.nodes[nodeIndex]);
  error_reporter::report(ERR_REBOOT_NODE, job, name.c_str());
  if (!cluster.nodeRebootScript.empty() && isValidNodeName(name)) {
    const platform::program_outcome outcome =
        platform::run_checked_program({cluster.nodeRebootScript, name}, nodeScriptDeadlineMs(cluster), "",
                                      nodeScriptLog());
    if (!outcome.succeeded())
      error_reporter::report(ERR_REBOOT_NODE_FAIL, job, name.c_str(), platform::outcome_text(outcome).c_str());
    return;
  }
  // No remote shut-down request exists here: only the reboot script can
  // restart another computer.
  errno = isValidNodeName(name) ? ENOSYS : EINVAL;
  // A valid name gets here only when no reboot script is set (ENOSYS); an invalid one gets here
  // even with a script (EINVAL).
  error_reporter::reportLastError(ERR_REBOOT_NODE_FAIL, name.c_str());
}

void rebootNodes(const cluster_config& cluster, int job) {
  // The master's own computer may also be listed as a node, and rebooting it would take down the
  // master.
  for (int i = 0; i < cluster.nodeCount; ++i)
    if (std::strcmp(cluster.nodes[i].hostName, cluster.master.hostName) != 0) rebootNode(cluster, i, job);
}

// Takes the reserved nodes one at a time through ping, stop, file copy, start, presence check and
// initialisation. A failed step changes node.state, which makes the later steps skip that node.
// With noServiceControl the stop and start are left out, but the other steps still apply.
int initialiseNodes(cluster_config& cluster, int subCluster, vx_mutex& nodeListMutex, bool noServiceControl) {
  cluster.nodeCount = 0;
  cluster.totalThreads = 0;
  cluster.subClusterNumber = subCluster;
  nodelist list(cluster.nodeListFile, false, cluster.defaultNodeHomeDir, cluster.defaultNodeHomeDirFromMaster,
                cluster.defaultNodeOS, nodeListMutex);
  if (!list.isLoaded()) return 0;
  // The range test guards the array index; a sub-cluster number outside it gets a budget of 0.
  const int budget = subCluster >= 0 && subCluster < cluster_config::kMaxSubClusters
                         ? cluster.threadsPerSubCluster[subCluster]
                         : 0;
  list.releaseNodes(subCluster);
  const auto wait = std::chrono::seconds(std::max(0, cluster.secsToWaitForNodeAtStartup));
  cluster_node node;
  // The limit is tested first, so no node is reserved that cluster.nodes has no room for.
  while (cluster.nodeCount < cluster_config::kMaxNodes && list.reserveNode(node, subCluster, cluster.nodeCount, budget)) {
    const std::string name = nodeDisplayName(node);
    // One deadline covers all the waits for this node: with 60 seconds, a ping answered after 20
    // leaves at most 40 for the rest, less the time spent copying and starting.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    auto waitFor = [&](auto&& test) {
      // The test comes before the clock, so each wait tries at least once even when the deadline
      // has passed.
      for (;;) {
        if (test()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::seconds(1));
      }
    };
    node.state = kNodeInUse;
    auto ping = [&] {
      // The name is resolved again at each try, so a host that becomes known during the wait can
      // still be found.
      std::string ip = node.address;
      return (!ip.empty() || resolveHost(node.hostName, ip, 0, false)) && pingAddress(ip.c_str());
    };
    if (!waitFor(ping)) {
      error_reporter::report(ERR_CLUSTER_NODE_TOTALLY_DEAD, kNodeAdminJob, node.hostName,
                             node.address);
      node.state = kNodeNoPing;
    }
    if (node.state == kNodeInUse && isWindowsNode(node))
      waitFor([&] { return canReachServiceManager(name.c_str()); });
    // Stopping comes before the copy because Windows does not let the file of a running program be
    // overwritten.
    if (node.state == kNodeInUse && !noServiceControl) stopNodeService(node, cluster);
    if (node.state == kNodeInUse && !node.uncPath.empty()) {
      // The local paths are relative, so the current folder must be one step below the product
      // folder.
      std::string program = std::string("../cluster/") + nodeOsName(node) + "/" + kNodeProgram;
      copyFileIfChanged((node.uncPath + "/bin/" + kNodeProgram).c_str(), program.c_str());
      copyFileIfChanged((node.uncPath + "/config/tolvex.dat").c_str(), "../config/tolvex.dat");
    }
    // A node that is not Windows and has no script is not started here; it must already be running
    // to pass the presence check.
    if (node.state == kNodeInUse && !noServiceControl) {
      if (!cluster.nodeScript.empty()) {
        if (!runNodeScript(cluster, node, "StartNode")) {
          error_reporter::report(ERR_FAIL_LOAD_NODE, kNodeAdminJob);
          error_reporter::report(ERR_CANT_START_CLUSTER_NODE, kNodeAdminJob, node.hostName);
          node.state = kNodeServiceFailed;
        }
      } else if (isWindowsNode(node)) {
        const std::string bin = node.homeDirectory + "/bin";
        const std::string program = bin + "/" + kNodeProgram;
        if (serviceExists(name.c_str(), kNodeServiceName, false))
          changeServiceBinary(name.c_str(), kNodeServiceName, program.c_str(), false);
        else if (createService(name.c_str(), kNodeServiceName, kNodeServiceDisplayName, program.c_str(), false))
          std::this_thread::sleep_for(std::chrono::seconds(5));
        // Folder and port are written before the service is started below.
        setRemoteRegistryString(name.c_str(), kNodeSettingsKey, "TolvexNodeFolder", bin.c_str());
        setRemoteRegistryString(name.c_str(), kNodeSettingsKey, "TolvexNodePort", std::to_string(node.port).c_str());
        if (!isServiceRunning(name.c_str(), kNodeServiceName)) startService(name.c_str(), kNodeServiceName);
      }
    }
    // The results of the Windows service calls above are not looked at, so a failed start shows up
    // here.
    if (node.state == kNodeInUse && !waitFor([&] { return isNodeThere(cluster, node, kNodeAdminJob); })) {
      error_reporter::report(ERR_CANT_START_CLUSTER_NODE, kNodeAdminJob, node.hostName);
      node.state = kNodeServiceFailed;
    }
    if (node.state == kNodeInUse) {
      char reply[kNodeReplySize];
      // UNLOCK_ALL is sent only after INITIALISE_NODE succeeded; for 8 usable processors the first
      // command is "INITIALISE_NODE 8".
      bool ok = sendNodeCommand(cluster, node, kNodeAdminJob, ("INITIALISE_NODE " + std::to_string(node.usableCpus)).c_str(),
                                reply) &&
                sendNodeCommand(cluster, node, kNodeAdminJob, "UNLOCK_ALL", reply);
      if (ok) {
        cluster.nodes[cluster.nodeCount++] = node;
        cluster.totalThreads += node.usableCpus;
      } else {
        node.state = kNodeServiceFailed;
      }
    }
    // Failed nodes are recorded too, with the state of the step that stopped them.
    list.setNodeState(node);
  }
  return cluster.nodeCount;
}

}  // namespace vendrax
