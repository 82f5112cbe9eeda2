// Grants the product's group (the Options key "NTIUserGroup" of tolvex.dat)
// reading and running under the web root, and full control of the folders
// the product writes. The access layer refuses full control for groups of all
// users, so no folder is ever opened to everyone: such a grant is a warning.
#include "installer/tolvex_msi_ca/action_helpers.h"
#include "installer/tolvex_msi_ca/actions.h"
#include "installer/msiu/custom_action.h"
#include "installer/msiu/files.h"
#include "installer/msiu/permissions.h"
#include "installer/msiu/session.h"
#include "quorlib/config/vx_datfile.h"

namespace tolvex_ca {

// Gives the product's group its rights on the installed folders through a pair of actions. The
// first packs the path of tolvex.dat and five folders into one string, since a deferred action
// can't read the installer's properties itself; the second takes them apart by position, so the
// order of the fields must stay the same in both. The deferred half reads the group's name from
// tolvex.dat, then applies one access list to the web root and another to the writable folders. A
// configuration that can't be read ends the action with an error, while a refused grant is logged
// as a warning.
unsigned FixDirPermissions(Handle handle) {
  return msiu::RunCustomAction(*handle, u"FixDirPermissions", false, [] {
    const std::u16string data =
        JoinFields({msiu::FormatString(u"[TolvexConfigDir]tolvex.dat"), msiu::GetProperty(u"TOLVEX_WEB_ROOT_DIR", true),
                    msiu::GetProperty(u"TolvexConfigDir", true), msiu::GetProperty(u"TolvexDataDir", true),
                    msiu::GetProperty(u"TolvexLogsDir", true), msiu::GetProperty(u"TolvexSessionsDir", true)});
    msiu::DoDeferredAction(u"FixDirPermissionsExec", data);
  });
}

unsigned FixDirPermissionsDeferred(Handle handle) {
  return msiu::RunCustomAction(*handle, u"FixDirPermissionsDeferred", false, [] {
    const auto fields = CustomActionFields(6);
    // In other run modes nothing is changed, so rights granted earlier are not taken back here.
    if (!msiu::GetMode(installer_model::kRunModeScheduled)) return;
    vendrax::vx_datfile config(Narrow(fields[0]), 0, nullptr);
    LogConfigErrors(config);
    if (!config.isOk()) msiu::ThrowError(PAL::kE_FAIL, u"Failed to read tolvex.dat: %s", Wide(config.lastErrorText()));
    config.clearAllErrors();
    const std::u16string group = Wide(config.getTolvexOptions()->getNTIUserGroup());

    msiu::LogF(msiu::kLogInfo, u"Granting read/execute to \"%s\" on: %s", group, fields[1]);
    msiu::ExplicitAccessList access;
    access.Add(group, msiu::kFileGenericReadExecute, msiu::kGrantAccess, msiu::kSubContainersAndObjectsInherit);
    try {
      msiu::ApplyDacl(fields[1], msiu::kSeFileObject, access, true);
    } catch (const msiu::MSIError& error) {
      msiu::LogMSIError(error, msiu::kLogInfo);
      msiu::LogMessage(msiu::kLogWarning,
                       u"Unable to set the permissions on the Tolvex root directory. If Tolvex does not function "
                       u"correctly, this may need further investigation.",
                       false);
    }

    // Four folders come from the packed fields; the fifth is known only from tolvex.dat, where its
    // path may be written with forward slashes.
    const std::u16string writable[] = {fields[2], fields[3], fields[4], fields[5],
                                       msiu::ToBackslashes(Wide(config.getTolvexOptions()->getInterFileBasePath()))};
    // The list is reused, so the read and execute entry for the web root must go before full
    // control is added.
    access.Clear();
    access.Add(group, msiu::kFileAllAccess, msiu::kGrantAccess, msiu::kSubContainersAndObjectsInherit);
    bool failed = false;
    // A folder that fails does not stop the others: if the logs folder is refused, the sessions
    // folder is still tried, and one warning after the loop covers them all.
    for (const std::u16string& folder : writable) {
      msiu::LogF(msiu::kLogInfo, u"Granting full control to \"%s\" on: %s", group, folder);
      try {
        msiu::ApplyDacl(folder, msiu::kSeFileObject, access, true);
      } catch (const msiu::MSIError& error) {
        msiu::LogMSIError(error, msiu::kLogInfo);
        failed = true;
      }
    }
    if (failed)
      msiu::LogMessage(msiu::kLogWarning,
                       u"One or more Tolvex directories could not be made writeable. If Tolvex does not function "
                       u"correctly, this may need further investigation.",
                       false);
  });
}

}  // namespace tolvex_ca
