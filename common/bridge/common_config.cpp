/*
 * Keeps one process-wide set of configuration copies, which setCommonConfig fills and the getters
 * hand out. The path getters copy their text under the mutex that setCommonConfig holds while
 * writing; the getters returning references take no lock.
 */
#include "common/bridge/common_config.h"

#include <mutex>

#include "common/bridge/engine_config.h"
#include "common/messages/error_reporter.h"
#include "common/sys/file_utils.h"
#include "quorlib/config/vx_clusterparams.h"
#include "quorlib/config/vx_tolvexoptions.h"

namespace vendrax {

namespace {

// The library's copies; default-constructed sections hold every key's
// default. Built on first use and never destroyed, so that a thread still
// reporting while the process ends finds them.
struct common_copies {
  std::mutex mutex;
  vx_tolvexoptions options;
  vx_clusterparams cluster;
  cluster_config clusterRecord;
};

// The language runs this initialisation once even when several threads arrive together. It also
// builds the cluster record, whose constructor reads the role file.
common_copies& copies() {
  static common_copies* c = new common_copies;
  return *c;
}

}  // namespace

void setCommonConfig(const vx_tolvexoptions& options, const vx_clusterparams& cluster) {
  common_copies& c = copies();
  std::lock_guard lock(c.mutex);
  c.options = options;
  c.cluster = cluster;
  c.clusterRecord.setFromClusterParams(cluster);
  // The paths come from the arguments because the getters below would lock the mutex already held
  // here, which std::mutex does not allow.
  error_reporter::setLogPaths({options.getErrorLogFile(), options.getMonitorLogFile(), cluster.getIPCLogfile()});
  setFileGroups({options.getNTIUserGroup(), options.getNTMonitorGroup()});
}

const vx_tolvexoptions& getCommonOptions() { return copies().options; }
const vx_clusterparams& getCommonClusterParams() { return copies().cluster; }
cluster_config& getCommonClusterConfig() { return copies().clusterRecord; }

std::string getCommonErrorLogFile() {
  std::lock_guard lock(copies().mutex);
  return copies().options.getErrorLogFile();
}

std::string getCommonMonitorLogFile() {
  std::lock_guard lock(copies().mutex);
  return copies().options.getMonitorLogFile();
}

std::string getCommonIPCLogFile() {
  std::lock_guard lock(copies().mutex);
  return copies().cluster.getIPCLogfile();
}

}  // namespace vendrax
