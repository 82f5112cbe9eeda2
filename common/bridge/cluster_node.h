// One node computer of the cluster as the node list file describes it and
// the cluster record holds it: its address, processors, product folders and
// reservation state.
#pragma once

#include <string>

namespace vendrax {

// Node states; 0, 2 and 3 count as not in use.
enum node_state { kNodeFree = 0, kNodeAboutToBeUsed = 1, kNodeNoPing = 2, kNodeServiceFailed = 3, kNodeInUse = 4 };

struct cluster_node {
  int cpus = 1;
  char address[21] = {};
  char hostName[100] = {};
  int port = 5001;
  int osIndex = 1;
  bool osNotGiven = true;
  std::string homeDirectory;
  bool homeIsDefault = false;
  std::string uncPath;
  bool uncIsDerived = false;
  int state = kNodeFree;
  int subCluster = -1;
  int ordinal = -1;
  int usableCpus = 1;
};

}  // namespace vendrax
