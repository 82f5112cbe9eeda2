// The Cluster section of the main configuration file: whether searches run on
// a cluster of node computers and how (master address, node defaults, node
// scripts, threads per sub-cluster, communication time-outs and logging). The
// section's lines are kept in order and written back with comments in place.
#pragma once

#include <string>
#include <vector>

#include "quorlib/config/vx_computeraddress.h"
#include "quorlib/config/vx_customproperty.h"
#include "quorlib/config/vx_error_list.h"

namespace vendrax {

class vx_clusterparams : public vx_customproperty {
 public:
  // Index of DefaultNodeOS into the operating-system names.
  static constexpr int kNodeOSCount = 9;
  static constexpr int kMaxSubClusters = 50;       // sub-cluster numbers 0 to 49
  static constexpr int kMaxSubClusterThreads = 65536;

  vx_clusterparams();
  vx_clusterparams(const vx_clusterparams&) = default;
  vx_clusterparams& operator=(const vx_clusterparams&) = default;
  ~vx_clusterparams() override = default;

  // Removes every stored line, default delimiter " ", both flags cleared,
  // every value back to its default (one sub-cluster pair 0, 0).
  virtual void setDefaults();

  bool isSectionAvailable() const { return sectionAvailable_; }
  void setSectionAvailable(bool flag) { sectionAvailable_ = flag; }

  bool isEnabled() const { return enabled_; }
  const vx_computeraddress& getMasterComputerName() const { return masterComputerName_; }
  int getDefaultNodeOS() const { return defaultNodeOS_; }
  std::string getDefaultNodeHomeDir() const { return defaultNodeHomeDir_; }
  int getDefaultPort() const { return defaultPort_; }
  std::string getDefaultNodeHomeDirFromMaster() const { return defaultNodeHomeDirFromMaster_; }
  std::string getTolvexNodeScript() const { return tolvexNodeScript_; }
  std::string getTolvexNodeRebootScript() const { return tolvexNodeRebootScript_; }
  int countSubClusterSets() const { return static_cast<int>(subClusterNumbers_.size()); }
  int getSubClusterNumber(int i) const { return subClusterNumbers_[i]; }
  int getSubClusterThreads(int i) const { return subClusterThreads_[i]; }
  int getNodeIndex() const { return nodeIndex_; }
  int getIPCTimeout() const { return ipcTimeout_; }
  int getIPCLogging() const { return ipcLogging_; }
  std::string getIPCLogfile() const { return ipcLogfile_; }
  int getCheckNodesAliveFreq() const { return checkNodesAliveFreq_; }
  int getSecsToWaitForNodeAtStartup() const { return secsToWaitForNodeAtStartup_; }

  // Each setter stores the value and sets the key's stored line.
  void setEnabled(bool flag);
  void setMasterComputerName(const vx_computeraddress& address);
  // 0 to 8 also write the system's name; another index is stored only.
  void setDefaultNodeOS(int index);
  void setDefaultNodeHomeDir(const std::string& text);
  void setDefaultPort(int port);
  void setDefaultNodeHomeDirFromMaster(const std::string& text);
  void setTolvexNodeScript(const std::string& text);
  void setTolvexNodeRebootScript(const std::string& text);
  void setIPCTimeout(int seconds);
  void setIPCLogging(int level);
  void setIPCLogfile(const std::string& text);
  void setCheckNodesAliveFreq(int seconds);
  void setSecsToWaitForNodeAtStartup(int seconds);
  // This computer's number in the cluster; no stored line.
  void setNodeIndex(int index) { nodeIndex_ = index; }

  // The first pair added replaces the default pair; each pair appends a new
  // "SubClusterSet" line.
  void addSubClusterSet(int subCluster, int threads);
  // Back to the single default pair; every SubClusterSet line removed.
  void clearSubClusterSets();

  // The name of an operating-system index ("AIX" ... "FreeBSD"), null
  // outside 0 to 8; and the index of a name (any case), -1 when unknown.
  static const char* nodeOSName(int index);
  static int nodeOSIndex(const std::string& name);

  // Starts reading a section from the file: section present, list-replaced
  // flag cleared.
  void beginRead();
  // Reads one stored line of the section (trailing blanks removed) into the
  // value of the key it begins with (any case). Problems are recorded as
  // warnings in errors with fileName as the configuration file's name.
  void readLine(const char* line, vx_error_list* errors, const std::string& fileName);

 private:
  struct rules;
  // False when the address does not parse; the host name and line text are
  // then set, the IP address and port keep their former values.
  bool readMasterComputerName(const char* value);
  void readSubClusterSet(const char* value, const char* line, vx_error_list* errors,
                         const std::string& fileName);
  void appendSubClusterPair(int subCluster, int threads);

  bool sectionAvailable_ = false;
  bool enabled_ = false;
  vx_computeraddress masterComputerName_;
  int defaultNodeOS_ = 2;
  std::string defaultNodeHomeDir_;
  int defaultPort_ = 5001;
  std::string defaultNodeHomeDirFromMaster_;
  std::string tolvexNodeScript_;
  std::string tolvexNodeRebootScript_;
  std::vector<int> subClusterNumbers_;
  std::vector<int> subClusterThreads_;
  bool subClusterListReplaced_ = false;
  int nodeIndex_ = 0;
  int ipcTimeout_ = 10;
  int ipcLogging_ = 0;
  std::string ipcLogfile_;
  int checkNodesAliveFreq_ = 30;
  int secsToWaitForNodeAtStartup_ = 60;
};

}  // namespace vendrax
