// The common library's copies of the Options and Cluster sections.
//
// The job code, mail and the node code read their settings (control and
// counter files, mail settings, cluster settings) from these copies; the
// message reporter and the out-of-memory handler get the log file paths
// handed over from them. Until the program's entry hands over the sections
// read from the main configuration file, the copies hold the sections'
// defaults.
#pragma once

#include <string>

namespace vendrax {

class vx_tolvexoptions;
class vx_clusterparams;
struct cluster_config;

// Copies both sections into the library's copies, fills the library's plain
// cluster record from the Cluster section and hands the log paths below to
// the message reporter. Called by the program's entry once the main
// configuration file has been read, before it starts any thread; safe
// against concurrent readers of the paths below.
void setCommonConfig(const vx_tolvexoptions& options, const vx_clusterparams& cluster);

// The copies. Read them after setCommonConfig has run (or to get defaults);
// they are not replaced while other threads run.
const vx_tolvexoptions& getCommonOptions();
const vx_clusterparams& getCommonClusterParams();
// The plain cluster record (its defaults until setCommonConfig has run); the
// search completes it with the cluster's nodes (loadNodeList).
cluster_config& getCommonClusterConfig();

// The three log paths of the reporter, taken from the copies under a lock:
// ErrorLogFile and MonitorLogFile of the Options section, IPCLogfile of the
// Cluster section.
std::string getCommonErrorLogFile();
std::string getCommonMonitorLogFile();
std::string getCommonIPCLogFile();

}  // namespace vendrax
