// The cluster's node list file ("nodelist.txt"): one "Node" line per node
// computer with its address, processors, product folders and reservation
// state. Several processes read and rewrite it (searches reserving and
// releasing nodes, the monitor, the installer), so every change reads the
// file afresh and writes it back while holding the process-wide mutex and the
// 2-byte region lock at offset 0; loads take both too.
//
// Rewriting loses nothing: the header comments stay untouched, node lines are
// written in their full form, and every other line after them (comments,
// lines this reader does not understand, rejected node lines) is written back
// as it was, in its place. A shorter list leaves '#' comment lines up to the
// old size, so the file never shrinks.
#pragma once

#include <string>
#include <vector>

#include "common/bridge/cluster_node.h"
#include "common/sys/vx_mutex.h"

namespace vendrax {

struct cluster_config;
struct database_config;

// The name other parts of the program use for a node record.
using node_entry = cluster_node;

class nodelist {
 public:
  static constexpr int kCapacity = 4096;
  static constexpr int kMaxOrdinal = 1024;

  // Stores the settings and loads the list. mutex is shared by every
  // nodelist of the process and outlives them.
  nodelist(const std::string& path, bool readOnly, const std::string& defaultHome,
           const std::string& uncTemplate, int defaultOs, vx_mutex& mutex);
  virtual ~nodelist() = default;

  // Reads the list afresh; true when the file was read.
  bool load();
  // Takes the first free node of the sub-cluster (or of none) for it; true
  // when one was reserved, copied to node and the list written back.
  bool reserveNode(cluster_node& node, int subCluster, int ordinal, int cpuBudget);
  // Frees every node of the sub-cluster; false only when the file could not
  // be opened or locked.
  bool releaseNodes(int subCluster);
  // Gives the node with the same host name, address and port node's state.
  bool setNodeState(const cluster_node& node);

  int countNodesInUse() const { return countInUse(nullptr, false); }
  int countNodesInUse(int subCluster) const { return countInUse(&subCluster, false); }
  int cpusInUse() const { return countInUse(nullptr, true); }
  int cpusInUse(int subCluster) const { return countInUse(&subCluster, true); }

  // Order 0: sub-cluster, ordinal, state descending; 1: state descending,
  // sub-cluster, ordinal; 2: ordinal, sub-cluster, state.
  void sortNodes(int order);
  static const char* getStateText(int state);
  static const char* getOsName(int index);

  bool isLoaded() const { return loaded_; }
  int countNodes() const { return static_cast<int>(nodes_.size()); }
  const cluster_node& getNode(int i) const { return nodes_[i]; }

  // The written form of one node line, without its line end.
  static std::string formatNode(const cluster_node& node);

 private:
  // A line after the header: a node (index into nodes_) or kept text.
  struct line_item {
    int node = -1;
    std::string text;  // with its line end, when not a node
  };

  int countInUse(const int* subCluster, bool cpus) const;
  bool parse(const std::string& content);
  bool parseNodeLine(const std::string& line, cluster_node& node) const;
  void complete();
  bool readOpen(int fd);
  bool writeBack(int fd);
  template <class Change>
  bool change(Change apply);

  std::string path_;
  bool readOnly_;
  std::string defaultHome_;
  std::string uncTemplate_;
  int defaultOs_;
  vx_mutex& mutex_;
  bool loaded_ = false;
  long long firstLineOffset_ = -1;
  long long fileSize_ = 0;
  std::vector<cluster_node> nodes_;
  std::vector<line_item> items_;
};

// Copies the in-use nodes of subCluster from the cluster record's node list
// file into the record (at most 1024; message 341 for each node beyond) and
// sets the threads of the count database records to the nodes' usable cpus.
// With the cluster disabled only the sub-cluster number, node count and total
// threads are set. False when the node list could not be read.
bool loadNodeList(cluster_config& cluster, int subCluster, database_config* databases, int count);

// The nodes in use of each sub-cluster in the cluster record's node list
// file, indexed by sub-cluster number (cluster_config::kMaxSubClusters entries; all 0 when the
// list could not be read).
std::vector<int> nodesPerSubCluster(const cluster_config& cluster);

}  // namespace vendrax
