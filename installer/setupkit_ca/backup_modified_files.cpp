// Files the user changed since they were installed are copied into a backup
// folder before the installation replaces them.
#include <ctime>

#include "installer/setupkit_ca/actions.h"
#include "installer/msiu/custom_action.h"
#include "installer/msiu/files.h"
#include "installer/msiu/session.h"
#include "installer/pal/utf.h"
#include "platform/files.h"

namespace setupkit {

namespace {

constexpr unsigned kFindChangedUnversioned =
    msiu::kFindLog | msiu::kFindRecurse | msiu::kFindSkipUnchanged | msiu::kFindSkipVersioned;

// Accepts either kind of slash at the end of the folder and adds one only when both are absent. An
// empty folder returns the part alone, without a leading slash that would make it absolute.
std::u16string Join(const std::u16string& folder, const std::u16string& part) {
  if (folder.empty()) return part;
  return folder.back() == u'/' || folder.back() == u'\\' ? folder + part : folder + u'/' + part;
}

std::u16string ParentOf(const std::u16string& path) {
  const auto slash = path.find_last_of(u"/\\");
  return slash == std::u16string::npos ? std::u16string() : path.substr(0, slash);
}

bool Exists(const std::u16string& path) { return platform::file_exists(PAL::ToNarrow(path)); }

// "_" and the local time as fourteen digits; "_" alone when the time cannot
// be formatted.
std::u16string TimeStampSuffix() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  char text[32];
  if (::localtime_r(&now, &local) == nullptr || std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &local) == 0)
    return u"_";
  return u"_" + PAL::ToWide(text);
}

// Collects paths relative to the installed folder in both branches: the entry "a.ini" found under
// the subfolder "conf" is stored as "conf/a.ini". The deferred action depends on this, since it
// joins the same path to the source and to the backup folder.
void FindChangedFiles(const std::u16string& installed, const std::vector<std::u16string>& subFolders,
                      std::vector<std::u16string>& files) {
  // No subfolders means that the whole installed folder is searched.
  if (subFolders.empty()) {
    if (Exists(installed)) msiu::FindFiles(installed, files, kFindChangedUnversioned);
    return;
  }
  for (const std::u16string& sub : subFolders) {
    const std::u16string folder = Join(installed, sub);
    // A folder that does not exist has nothing to back up and is skipped without an error.
    if (!Exists(folder)) continue;
    std::vector<std::u16string> found;
    msiu::FindFiles(folder, found, kFindChangedUnversioned);
    for (const std::u16string& entry : found) files.push_back(Join(sub, entry));
  }
}

}  // namespace

// Gathers the settings while the properties can be read and hands them to the deferred action as
// one text, because that action works only from its CustomActionData.
unsigned BackupModifiedFiles(Session* handle) {
  return msiu::RunCustomAction(*handle, u"BackupModifiedFiles", false, [] {
    std::u16string backup = msiu::FormatString(u"[[BackupModifiedFilesTargDir]]");
    // The time is fixed here, so the deferred action receives a finished folder name and does not
    // compute one itself.
    if (msiu::IsPropertySet(u"BackupModifiedFilesTargUnique")) backup += TimeStampSuffix();
    const std::u16string subFolders = msiu::GetProperty(u"BackupModifiedFilesSubDirs", true);
    const std::u16string installed = msiu::FormatString(u"[[BackupModifiedFilesSrcDir]]");
    // The order backup, installed, subfolders has to match the indexes used in
    // BackupModifiedFilesDeferred, for example "/var/old|/opt/app|conf;data". The subfolders are
    // separated by ';' so that the list stays one field.
    msiu::DoDeferredAction(u"BackupModifiedFilesExec", backup + u'|' + installed + u'|' + subFolders);
  });
}

unsigned BackupModifiedFilesDeferred(Session* handle) {
  return msiu::RunCustomAction(*handle, u"BackupModifiedFilesDeferred", false, [] {
    std::vector<std::u16string> data;
    msiu::GetPropertyFields(u"CustomActionData", data, true, false, u'|');
    // Any other number of fields stops the action before the fixed indexes below are used.
    if (data.size() != 3) throw msiu::MSIError(PAL::kE_INVALIDARG, u"Missing or incomplete CA data");
    const std::u16string& backup = data[0];
    const std::u16string& installed = data[1];
    std::vector<std::u16string> subFolders;
    msiu::SplitFields(data[2], subFolders, u';');
    // Outside the scheduled run the data has been checked, but no file is searched or copied.
    if (!msiu::GetMode(installer_model::kRunModeScheduled)) return;

    msiu::LogF(msiu::kLogInfo, u"Preparing to backup: %s", installed);
    std::vector<std::u16string> files;
    FindChangedFiles(installed, subFolders, files);
    if (files.empty()) {
      msiu::LogMessage(msiu::kLogInfo, u"File list is empty - nothing to backup.", true);
      return;
    }
    for (const std::u16string& file : files) {
      const std::u16string destination = Join(backup, file);
      // Keeps the folder layout: "conf/a.ini" with the backup "/var/old" needs "/var/old/conf"
      // before the copy.
      if (!Exists(ParentOf(destination))) msiu::CreateDirectory(ParentOf(destination), true);
      msiu::CopyFile(Join(installed, file), destination, true);
    }
    // Logged after the loop, so an exception from a copy leaves this message out.
    msiu::LogRawF(msiu::kLogWarning,
                  u"One or more existing modified files have been backed up. After the installation completes, "
                  u"you may want to merge any local changes into the updated files. The old files are in: %s",
                  backup);
  });
}

}  // namespace setupkit
