/*
 * Picks a sub-cluster from node counts and running jobs, either the first idle one or the least
 * loaded, and can wait until one falls idle. The choices read only what they are passed, and the
 * last function supplies the installation's real sources.
 */
#include "nph_tolvex/run/sub_cluster_choice.h"

#include <vector>

#include "common/bridge/common_config.h"
#include "common/bridge/engine_config.h"
#include "common/cluster/node_list.h"
#include "common/jobs/control_file.h"
#include "common/sys/sys_utils.h"

namespace vendrax {

int firstFreeSubCluster(std::span<const int> nodes, const std::function<int(int)>& runningJobs) {
  for (std::size_t k = 0; k < nodes.size(); ++k) {
    const int subCluster = static_cast<int>(k);
    // Nodes 0, 4, 2 with 1 job on sub-cluster 1 and none on 2 give 2; sub-cluster 0 is not even
    // asked for its jobs.
    if (nodes[k] > 0 && runningJobs(subCluster) == 0) return subCluster;
  }
  return -1;
}

int leastLoadedSubCluster(std::span<const int> nodes, const std::function<int(int)>& runningJobs) {
  int best = 0;
  int fewest = -1;
  for (std::size_t k = 0; k < nodes.size(); ++k) {
    if (nodes[k] <= 0) continue;
    const int jobs = runningJobs(static_cast<int>(k));
    // -1 marks that nothing has been found yet, and the strict comparison keeps the lower number
    // on a tie.
    if (fewest < 0 || jobs < fewest) {
      fewest = jobs;
      best = static_cast<int>(k);
    }
  }
  return best;
}

int waitForFreeSubCluster(const sub_cluster_view& view, bool commandLine, std::FILE* page) {
  int free = firstFreeSubCluster(view.nodes(), view.runningJobs);
  if (free >= 0) return free;
  if (!commandLine) std::fputs("Waiting for sub cluster to become available<BR>\n", page);
  while (free < 0) {
    view.waitASecond();
    if (!commandLine) {
      std::fputc('.', page);
      std::fflush(page);
    }
    // The nodes are read again at each look, so a change in the node list during the wait counts.
    free = firstFreeSubCluster(view.nodes(), view.runningJobs);
  }
  if (!commandLine) std::fputs("<BR>\n", page);
  return free;
}

int waitForFreeSubCluster(bool commandLine) {
  const cluster_config& cluster = getCommonClusterConfig();
  if (!getCommonClusterParams().isEnabled()) return -1;
  std::vector<int> counts;
  sub_cluster_view view;
  view.nodes = [&cluster, &counts] {
    // The span points into counts, so it holds only until the next call of nodes.
    counts = nodesPerSubCluster(cluster);
    return std::span<const int>(counts);
  };
  view.runningJobs = countActiveJobsWithKey;
  view.waitASecond = [] { sleepMs(1000); };
  return waitForFreeSubCluster(view, commandLine, stdout);
}

}  // namespace vendrax
