// The cluster actions of tolvex_msi_ca. Each takes the installer handle and
// returns 0, 1602 or 1603 (installer/msiu/custom_action.h).
#pragma once

#include "installer/model/session.h"

namespace cluster {

// Whether the installed search program runs as a cluster master
// ("TOLVEX_USE_CLUSTER_MODE", "TOLVEX_USE_CLUSTER_MODE_SET"); the UI
// variant also tells whether a node list exists ("TolvexClusterDefined").
unsigned DetectClusterMode(installer_model::Session* handle);
unsigned DetectClusterModeUI(installer_model::Session* handle);

// The cluster setup dialog; after OK the node list is in the file named by
// "TOLVEX_NODELIST_TXT_TMP".
unsigned ShowClusterSetupDlgUI(installer_model::Session* handle);

}  // namespace cluster
