// Which sub-cluster a cluster master's search runs on: the first one that
// has nodes and no running search, waited for when every one is busy; and,
// for callers that would rather share, the one with the fewest searches.
#pragma once

#include <cstdio>
#include <functional>
#include <span>

namespace vendrax {

// What the choice reads: the nodes in use of each sub-cluster (indexed by
// sub-cluster number), the running searches of one sub-cluster, and a wait
// of one second between looks.
struct sub_cluster_view {
  std::function<std::span<const int>()> nodes;
  std::function<int(int subCluster)> runningJobs;
  std::function<void()> waitASecond;
};

// The first sub-cluster with nodes and no running search; -1 when none.
int firstFreeSubCluster(std::span<const int> nodes, const std::function<int(int)>& runningJobs);

// Among the sub-clusters with nodes, the one with the fewest running
// searches (the lowest number on a tie); 0 when none has nodes.
int leastLoadedSubCluster(std::span<const int> nodes, const std::function<int(int)>& runningJobs);

// Waits until a sub-cluster is free and returns it. While waiting, a web
// run's page shows "Waiting for sub cluster to become available<BR>\n" and
// a dot a second, ended by "<BR>\n"; a command-line run shows nothing.
int waitForFreeSubCluster(const sub_cluster_view& view, bool commandLine, std::FILE* page);

// The same over this installation: the node list file and the control
// file's job entries; -1 when the cluster is off.
int waitForFreeSubCluster(bool commandLine);

}  // namespace vendrax
