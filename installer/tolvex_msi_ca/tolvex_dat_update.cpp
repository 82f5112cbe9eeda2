// Creates or brings up to date the main configuration file "tolvex.dat" from
// the installed template and the installer's choices.
#include <grp.h>
#include <locale>

#include "installer/tolvex_msi_ca/action_helpers.h"
#include "installer/tolvex_msi_ca/actions.h"
#include "installer/tolvex_msi_ca/replaced_file.h"
#include "installer/msiu/custom_action.h"
#include "installer/msiu/session.h"
#include "installer/pal/string.h"
#include "quorlib/config/vx_datfile.h"

namespace tolvex_ca {

namespace {

constexpr unsigned kFreshFlags = 0x88;     // cluster settings, ForkForUnixApache
// This is 0xFF without 0x04 and 0x08, the two bits that UpdateTolvexDat adds when the installer's
// choices call for them.
constexpr unsigned kUpgradeFlags = 0xF3;   // every merge but the SwissProt entry and the cluster
constexpr unsigned kClusterFlag = 0x08;
constexpr unsigned kSwissProtFlag = 0x04;

// The accounts that stand for the well-known groups on this computer: the
// users of the product are the group the web server runs its programs under,
// its administrators root's group. The product's group is never a group of
// all users, so nothing is opened to everyone.
struct WellKnownGroup {
  const char16_t* sid;
  const char* group;
};
constexpr WellKnownGroup kWellKnownGroups[] = {
    {u"S-1-5-32-545", "www-data"},
    {u"S-1-5-32-544", "root"},
};

// Answers only for the two SIDs in the table, and only if the group exists on this computer. A
// missing group fails the scheduling action, before the configuration file has been touched.
std::u16string LookupGroupName(const std::u16string& sid) {
  for (const WellKnownGroup& known : kWellKnownGroups)
    if (sid == known.sid && ::getgrnam(known.group) != nullptr) return Wide(known.group);
  msiu::ThrowError(PAL::HResultFromWin32(PAL::kErrorNoneMapped), u"Failed to look up account name for SID: %s", sid);
}

std::u16string Flag(bool value) { return value ? u"1" : u"0"; }

// The format must hold one %s, which receives the text of the last error.
void FailOnFatal(const vendrax::vx_error_list& list, std::u16string_view format) {
  if (!list.isOk()) msiu::ThrowError(PAL::kE_FAIL, format, Wide(list.lastErrorText()));
}

// Works on copies: the entry is changed, put back into the copied list, and the list is put back
// into the file, so leaving out either step would lose the change. It needs a file whose defaults
// are already set, since the SwissProt entry must be present.
void ActivateSwissProt(vendrax::vx_datfile& file) {
  vendrax::vx_databases databases(*file.getDatabases());
  const int index = databases.findDatabase("SwissProt", true);
  if (index < 0) throw msiu::MSIError(PAL::kE_FAIL, u"Can't locate SwissProt entry in tolvex.dat");
  vendrax::vx_databaseoptions entry(*databases.getDatabase(index));
  entry.setActive(true);
  databases.replaceDatabaseByNumber(index, entry);
  file.setDatabases(databases);
  LogConfigErrors(file);
  FailOnFatal(*file.getErrorHandler(), u"Failed to activate SwissProt entry: %s");
  // Errors are cleared once checked, so that the check after the save reports only what the save
  // itself raised.
  file.clearAllErrors();
}

}  // namespace

// Collects all choices while the session's properties can still be read, because a deferred action
// sees only the data passed to it. Bad paths and unknown groups are also caught at this point,
// before anything is changed.
unsigned UpdateTolvexDat(Handle handle) {
  return msiu::RunCustomAction(*handle, u"UpdateTolvexDat", false, [] {
    const std::u16string configFile = msiu::FormatString(u"[TolvexConfigDir]tolvex.dat");
    // Whether this is an upgrade is settled before the deferred action writes the file. An upgrade
    // with both the cluster mode and SwissProt chosen ends with 0xF3 | 0x08 | 0x04 = 0xFF.
    unsigned flags = PathExists(configFile) ? kUpgradeFlags : kFreshFlags;
    const std::u16string templateFile = msiu::FormatString(u"[#not.tolvex.dat]");
    const std::u16string webUrl = msiu::GetProperty(u"TOLVEX_WEB_URL", true);
    const std::u16string webRoot = msiu::GetProperty(u"TOLVEX_WEB_ROOT_DIR", true);
    const std::u16string sequenceFolder = msiu::GetProperty(u"TOLVEX_SEQ_DB_DIR", true);
    CheckPathHasNoSpaces(webRoot);
    CheckPathHasNoSpaces(sequenceFolder);
    bool cluster = false;
    // Without an explicit choice the cluster bit is not added, so an upgrade does not ask for the
    // cluster settings to be merged; a fresh file has the bit from the start.
    if (msiu::EvaluateCondition(u"TOLVEX_USE_CLUSTER_MODE_SET")) {
      flags |= kClusterFlag;
      cluster = msiu::EvaluateCondition(u"TOLVEX_USE_CLUSTER_MODE");
    }
    // IIS is inferred from the absence of Apache, so the value is also 1 when neither web server
    // is selected.
    const bool iis = !msiu::GetFeatureState(u"ApacheWeb").WillBePresent();
    const std::u16string users = LookupGroupName(u"S-1-5-32-545");
    const std::u16string administrators = LookupGroupName(u"S-1-5-32-544");
    const bool swissProt = msiu::GetFeatureState(u"SwissProt").WillBePresent();
    if (swissProt) flags |= kSwissProtFlag;
    const std::locale& locale = std::locale::classic();
    // The order of these eleven fields is a contract with UpdateTolvexDatDeferred, which reads
    // them by position; a new field must be added on both sides, along with the count there.
    ScheduleDeferred(u"UpdateTolvexDat",
                     JoinFields({templateFile, configFile, webRoot, webUrl, sequenceFolder, Flag(cluster),
                                 PAL::ToString<int>(iis ? 1 : 0, locale), users, administrators,
                                 PAL::ToString<unsigned int>(flags, locale), Flag(swissProt)}));
  });
}

// Serves the scheduled, commit and rollback runs alike. The scheduled run keeps the old file,
// builds the new contents in memory from template, previous file and choices, and writes them only
// after the errors have been checked.
unsigned UpdateTolvexDatDeferred(Handle handle) {
  return msiu::RunCustomAction(*handle, u"UpdateTolvexDatDeferred", false, [] {
    auto fields = CustomActionFields(11);
    const std::locale& locale = std::locale::classic();
    const bool cluster = PAL::FromString<bool>(fields[5], 0, locale);
    const int iis = PAL::FromString<int>(fields[6], 10, locale);
    const unsigned flags = PAL::FromString<unsigned int>(fields[9], 10, locale);
    const bool swissProt = PAL::FromString<bool>(fields[10], 0, locale);
    const std::u16string& configFile = fields[1];
    const ReplacedFile replaced(configFile);
    if (!msiu::GetMode(installer_model::kRunModeScheduled)) {
      // Commit keeps the previous configuration as a backup, as it may hold the user's own edits.
      replaced.FinishRun(true);
      return;
    }
    std::u16string previous;
    // An empty previous name tells setDefaults that there is no earlier configuration to merge.
    if (replaced.Prepare()) {
      previous = configFile;
      fields[7].clear();  // an upgrade keeps the groups of the existing file
      fields[8].clear();
    }
    vendrax::vx_error_list errors;
    errors.setLoggingLevel(3);
    vendrax::vx_datfile file;
    file.setDefaults(errors, Narrow(fields[0]), Narrow(previous), Narrow(fields[2]), Narrow(fields[3]),
                     Narrow(fields[4]), cluster, iis, Narrow(fields[7]), Narrow(fields[8]), flags);
    // Everything is logged before the check, because the exception carries only the last error.
    LogConfigErrorList(errors);
    FailOnFatal(errors, u"Can't create new tolvex.dat: %s");
    errors.clearAll();
    if (swissProt) ActivateSwissProt(file);
    // The target name must be set before the save. Up to here the contents exist only in memory,
    // so an error in the defaults or in the SwissProt step leaves the existing file as it was.
    file.setFileName(Narrow(configFile));
    file.save();
    LogConfigErrors(file);
    FailOnFatal(*file.getErrorHandler(), u"Failed to write new tolvex.dat: %s");
    file.clearAllErrors();
  });
}

}  // namespace tolvex_ca
