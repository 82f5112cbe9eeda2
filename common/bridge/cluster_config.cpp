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

void cluster_config::setDefaults() {
  setClusterNodeDefaults(master);
  for (cluster_node& node : nodes) setClusterNodeDefaults(node);
  enabled = 0;
  nodeCount = 0;
  nodeProcessors = 0;
  ipcTimeout = 10;
  ipcLogging = 0;
  copyLimited(kDefaultIpcLogFile, ipcLogFile, sizeof ipcLogFile);
  secsToWaitForNodeAtStartup = 60;
  defaultNodeOS = 2;
  defaultPort = 5001;
  copyLimited(kDefaultNodeHomeDir, defaultNodeHomeDir, sizeof defaultNodeHomeDir);
  defaultNodeHomeDirFromMaster[0] = '\0';
  totalThreads = 0;
  checkNodesAliveFreq = 30;
  nodeScript[0] = '\0';
  nodeRebootScript[0] = '\0';
  threadsPerProcessor = 1;
  copyLimited(kNodeListFile, nodeListFile, sizeof nodeListFile);
  subClusterSetCount = 1;
  for (std::int32_t& threads : threadsPerSubCluster) threads = 0;
  subClusterNumber = 0;
  readIamDat(role);
}

void cluster_config::setFromClusterParams(const vx_clusterparams& params) {
  enabled = params.isEnabled() ? 1 : 0;
  const vx_computeraddress& address = params.getMasterComputerName();
  copyLimited(address.getIpAddress().c_str(), master.address, sizeof master.address);
  copyLimited(address.getHostName().c_str(), master.hostName, sizeof master.hostName);
  master.port = address.getPort();
  ipcTimeout = params.getIPCTimeout();
  ipcLogging = params.getIPCLogging();
  copyLimited(params.getIPCLogfile().c_str(), ipcLogFile, sizeof ipcLogFile);
  secsToWaitForNodeAtStartup = params.getSecsToWaitForNodeAtStartup();
  defaultNodeOS = params.getDefaultNodeOS();
  defaultPort = params.getDefaultPort();
  copyLimited(params.getDefaultNodeHomeDir().c_str(), defaultNodeHomeDir, sizeof defaultNodeHomeDir);
  copyLimited(params.getDefaultNodeHomeDirFromMaster().c_str(), defaultNodeHomeDirFromMaster,
              sizeof defaultNodeHomeDirFromMaster);
  checkNodesAliveFreq = params.getCheckNodesAliveFreq();
  copyLimited(params.getTolvexNodeScript().c_str(), nodeScript, sizeof nodeScript);
  copyLimited(params.getTolvexNodeRebootScript().c_str(), nodeRebootScript, sizeof nodeRebootScript);
  copyLimited(kNodeListFile, nodeListFile, sizeof nodeListFile);
  subClusterSetCount = params.countSubClusterSets();
  for (std::int32_t& threads : threadsPerSubCluster) threads = 0;
  for (int i = 0; i < params.countSubClusterSets(); ++i) {
    int number = params.getSubClusterNumber(i);
    if (number >= 0 && number < kMaxSubClusters) threadsPerSubCluster[number] = params.getSubClusterThreads(i);
  }
  subClusterNumber = params.getNodeIndex();
  readIamDat(role);
}

bool isClusterNode(const cluster_config& cluster) { return cluster.enabled != 0 && cluster.role == kRoleNode; }

void readIamDat(int& role) {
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
  if (stored == role) return;
  platform::write_file_atomically(platform::to_native_path(kIamDatFile), std::to_string(role));
}

}  // namespace vendrax
