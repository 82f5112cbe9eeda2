// The cluster record: defaults, the copy of the Cluster section and this
// computer's role.
#include <cstdio>
#include <string>

#include "common/bridge/engine_config.h"
#include "common/sys/file_utils.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "quorlib/config/vx_clusterparams.h"

namespace vendrax {

namespace {

constexpr const char* kIamDatFile = "../config/iam.dat";
constexpr const char* kNodeListFile = "..\\config\\nodelist.txt";
constexpr const char* kDefaultIpcLogFile = "..\\logs\\IPC.log";
constexpr const char* kDefaultNodeHomeDir = "/TolvexNode";
constexpr int kRoleMaster = -1;
constexpr int kRoleNode = 0;
constexpr int kRoleUnknown = -2;

}  // namespace

// Assigning a fresh record first empties the texts that no line below sets, homeDirectory and
// uncPath. The lines after it then replace the initial values of the struct, which differ: port
// 5001 becomes 0, and subCluster and ordinal go from -1 to 0.
void setClusterNodeDefaults(cluster_node& node) {
  node = cluster_node{};
  node.cpus = 0;
  copyLimited("127.0.0.1", node.address, sizeof node.address);
  copyLimited("localhost", node.hostName, sizeof node.hostName);
  node.port = 0;
  node.osIndex = 1;
  node.osNotGiven = false;
  node.homeIsDefault = false;
  node.uncIsDerived = false;
  node.state = 0;
  node.subCluster = 0;
  node.ordinal = 0;
  node.usableCpus = 0;
}

cluster_config::cluster_config() { setDefaults(); }

// Resets the master and all 1024 node records along with the settings. Since the constructor calls
// this and it ends with readIamDat, merely creating a cluster_config opens a file.
void cluster_config::setDefaults() {
  setClusterNodeDefaults(master);
  for (cluster_node& node : nodes) setClusterNodeDefaults(node);
  enabled = 0;
  nodeCount = 0;
  nodeProcessors = 0;
  ipcTimeout = 10;
  ipcLogging = 0;
  ipcLogFile = kDefaultIpcLogFile;
  secsToWaitForNodeAtStartup = 60;
  defaultNodeOS = 2;
  defaultPort = 5001;
  defaultNodeHomeDir = kDefaultNodeHomeDir;
  defaultNodeHomeDirFromMaster.clear();
  totalThreads = 0;
  checkNodesAliveFreq = 30;
  nodeScript.clear();
  nodeRebootScript.clear();
  threadsPerProcessor = 1;
  nodeListFile = kNodeListFile;
  subClusterSetCount = 1;
  for (std::int32_t& threads : threadsPerSubCluster) threads = 0;
  subClusterNumber = 0;
  readIamDat(role);
}

// Leaves nodes, nodeCount, nodeProcessors, totalThreads and threadsPerProcessor as they stand, so
// values set there earlier survive a second call. Of the master only address, host name and port
// change.
void cluster_config::setFromClusterParams(const vx_clusterparams& params) {
  enabled = params.isEnabled() ? 1 : 0;
  const vx_computeraddress& address = params.getMasterComputerName();
  copyLimited(address.getIpAddress().c_str(), master.address, sizeof master.address);
  copyLimited(address.getHostName().c_str(), master.hostName, sizeof master.hostName);
  master.port = address.getPort();
  ipcTimeout = params.getIPCTimeout();
  ipcLogging = params.getIPCLogging();
  ipcLogFile = params.getIPCLogfile();
  secsToWaitForNodeAtStartup = params.getSecsToWaitForNodeAtStartup();
  defaultNodeOS = params.getDefaultNodeOS();
  defaultPort = params.getDefaultPort();
  defaultNodeHomeDir = params.getDefaultNodeHomeDir();
  defaultNodeHomeDirFromMaster = params.getDefaultNodeHomeDirFromMaster();
  checkNodesAliveFreq = params.getCheckNodesAliveFreq();
  nodeScript = params.getTolvexNodeScript();
  nodeRebootScript = params.getTolvexNodeRebootScript();
  nodeListFile = kNodeListFile;
  subClusterSetCount = params.countSubClusterSets();
  for (std::int32_t& threads : threadsPerSubCluster) threads = 0;
  for (int i = 0; i < params.countSubClusterSets(); ++i) {
    // The table is indexed by the sub-cluster's number, not by its place in the list: a first set
    // with number 7 fills entry 7 and leaves entry 0 at 0. Numbers outside 0 to 49 are skipped to
    // stay inside the array, though subClusterSetCount still counts them.
    int number = params.getSubClusterNumber(i);
    if (number >= 0 && number < kMaxSubClusters) threadsPerSubCluster[number] = params.getSubClusterThreads(i);
  }
  subClusterNumber = params.getNodeIndex();
  readIamDat(role);
}

bool isClusterNode(const cluster_config& cluster) { return cluster.enabled != 0 && cluster.role == kRoleNode; }

void readIamDat(int& role) {
  // Set before the file is opened, so that each early way out leaves -2. A file holding 5 also
  // ends as -2, because only -1 and 0 are accepted.
  role = kRoleUnknown;
  std::FILE* file = openFile(kIamDatFile, "r", false);
  if (!file) return;
  int value = 0;
  if (std::fscanf(file, "%d", &value) == 1 && (value == kRoleMaster || value == kRoleNode)) role = value;
  std::fclose(file);
}

void writeIamDat(int role) {
  int stored = kRoleUnknown;
  std::FILE* file = openFile(kIamDatFile, "r", false);
  if (file) {
    if (std::fscanf(file, "%d", &stored) != 1) stored = kRoleUnknown;
    std::fclose(file);
  }
  // A missing or unreadable number counts as -2 here, so asking to store -2 then creates no file.
  // With -1 stored, a role of 0 goes on to replace the file.
  if (stored == role) return;
  platform::write_file_atomically(platform::to_native_path(kIamDatFile), std::to_string(role));
}

}  // namespace vendrax
