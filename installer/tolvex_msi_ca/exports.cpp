// The exports table of the library: each action under its decorated name.
#include "installer/model/action_exports.h"
#include "installer/tolvex_msi_ca/actions.h"
#include "installer/tolvex_msi_ca/cluster/cluster_actions.h"

using namespace tolvex_ca;

// Ties the entry point names the installer looks up to the functions that carry out the actions.
// The "@4" is the 32-bit stdcall decoration for four bytes of arguments, here the single handle,
// so a name without it would not match. An action that changes the system mostly has two entries,
// one that collects the data and a "Deferred" one that does the work, and both must be listed for
// the pair to run. The cluster actions live in a nested namespace and so are qualified.
TOLVEX_INSTALLER_EXPORTS(
    {"_CopyConfigFiles@4", CopyConfigFiles},
    {"_CopyConfigFilesDeferred@4", CopyConfigFilesDeferred},
    {"_UpdateTolvexDat@4", UpdateTolvexDat},
    {"_UpdateTolvexDatDeferred@4", UpdateTolvexDatDeferred},
    {"_CheckApacheConfig@4", CheckApacheConfig},
    {"_CheckApacheConfigUI@4", CheckApacheConfigUI},
    {"_CreateApacheConf@4", CreateApacheConf},
    {"_CreateApacheConfDeferred@4", CreateApacheConfDeferred},
    {"_CheckIISConfig@4", CheckIISConfig},
    {"_CheckIISConfigUI@4", CheckIISConfigUI},
    {"_TolvexIISConfig@4", TolvexIISConfig},
    {"_TolvexIISConfigDeferred@4", TolvexIISConfigDeferred},
    {"_UpdateHtDigConf@4", UpdateHtDigConf},
    {"_UpdateHtDigConfDeferred@4", UpdateHtDigConfDeferred},
    {"_RebuildHtDigIndex@4", RebuildHtDigIndex},
    {"_RebuildHtDigIndexDeferred@4", RebuildHtDigIndexDeferred},
    {"_CheckFeatureStatesUI@4", CheckFeatureStatesUI},
    {"_SchedMonitorSvcStart@4", SchedMonitorSvcStart},
    {"_DetectLegacyUpgrade@4", DetectLegacyUpgrade},
    {"_SetNewLegacyPathProps@4", SetNewLegacyPathProps},
    {"_CreateURLShortcuts@4", CreateURLShortcuts},
    {"_CreateURLShortcutsDeferred@4", CreateURLShortcutsDeferred},
    {"_FixDirPermissions@4", FixDirPermissions},
    {"_FixDirPermissionsDeferred@4", FixDirPermissionsDeferred},
    {"_SchedDuplicatePerlMods@4", SchedDuplicatePerlMods},
    {"_SchedSeqDBSwapOut@4", SchedSeqDBSwapOut},
    {"_DetectClusterMode@4", cluster::DetectClusterMode},
    {"_DetectClusterModeUI@4", cluster::DetectClusterModeUI},
    {"_ShowClusterSetupDlgUI@4", cluster::ShowClusterSetupDlgUI})
