/*
 * Binds the exported names of the custom actions to the setupkit functions that do the work.
 */
#include "installer/model/action_exports.h"
#include "installer/setupkit_ca/actions.h"

// The leading underscore and "@4" are the 32-bit stdcall spelling: four argument bytes, which is
// one handle.
TOLVEX_INSTALLER_EXPORTS({"_BackupModifiedFiles@4", setupkit::BackupModifiedFiles},
                         {"_BackupModifiedFilesDeferred@4", setupkit::BackupModifiedFilesDeferred},
                         {"_MarkAlwaysReinstallFeat@4", setupkit::MarkAlwaysReinstallFeat},
                         {"_MarkAlwaysReinstallFeatPost@4", setupkit::MarkAlwaysReinstallFeatPost},
                         {"_GetIISVersion@4", setupkit::GetIISVersion},
                         {"_PopulateIISWebSiteCombo@4", setupkit::PopulateIISWebSiteCombo},
                         {"_GetDNSComputerName@4", setupkit::GetDNSComputerName},
                         {"_GetPerlVersion@4", setupkit::GetPerlVersion})
