#include "installer/model/action_exports.h"
#include "installer/tolvex_msi_ca/cluster/cluster_actions.h"

TOLVEX_INSTALLER_EXPORTS({"_DetectClusterMode@4", cluster::DetectClusterMode},
                         {"_DetectClusterModeUI@4", cluster::DetectClusterModeUI},
                         {"_ShowClusterSetupDlgUI@4", cluster::ShowClusterSetupDlgUI})
