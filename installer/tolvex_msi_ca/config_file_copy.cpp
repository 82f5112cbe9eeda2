// Puts the node list that the cluster setup dialog wrote into the
// configuration folder as "nodelist.txt".
#include <sys/stat.h>
#include <unistd.h>

#include "installer/tolvex_msi_ca/action_helpers.h"
#include "installer/tolvex_msi_ca/actions.h"
#include "installer/tolvex_msi_ca/replaced_file.h"
#include "installer/msiu/custom_action.h"
#include "installer/msiu/files.h"
#include "installer/msiu/session.h"

namespace tolvex_ca {

namespace {

// Whether the object is the installer account's (or, for a folder, root's)
// and nobody else may write it.
bool OnlyInstallerWrites(const struct stat& status, bool folder) {
  const bool owner = status.st_uid == ::geteuid() || (folder && status.st_uid == 0);
  return owner && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The elevated run copies the node list only from the installer's own
// temporary file: a regular file, not a link, in a folder that no other
// account can write, so no other user can put a file of their own there.
void CheckInstallerOwnFile(const std::u16string& path) {
  const std::string file = Narrow(msiu::ToForwardSlashes(path));
  const std::string folder = file.substr(0, file.find_last_of('/') == std::string::npos ? 0 : file.find_last_of('/'));
  struct stat fileStatus{}, folderStatus{};
  const bool fileOk = ::lstat(file.c_str(), &fileStatus) == 0 && S_ISREG(fileStatus.st_mode) &&
                      OnlyInstallerWrites(fileStatus, false);
  const bool folderOk = ::stat(folder.empty() ? "." : folder.c_str(), &folderStatus) == 0 &&
                        OnlyInstallerWrites(folderStatus, true);
  if (!fileOk || !folderOk)
    msiu::ThrowError(PAL::kE_ACCESSDENIED, u"The node list is not the installer's own temporary file: %s", path);
}

std::u16string NodeListPath(const std::u16string& configFolder) {
  std::u16string path = configFolder;
  if (!path.empty() && path.back() != u'\\' && path.back() != u'/') path += u'\\';
  return path + u"nodelist.txt";
}

}  // namespace

unsigned CopyConfigFiles(Handle handle) {
  return msiu::RunCustomAction(*handle, u"CopyConfigFiles", false, [] {
    const std::u16string data = JoinFields(
        {msiu::GetProperty(u"TolvexConfigDir", true), msiu::GetProperty(u"TOLVEX_NODELIST_TXT_TMP", false)});
    ScheduleDeferred(u"CopyConfigFiles", data);
  });
}

unsigned CopyConfigFilesDeferred(Handle handle) {
  return msiu::RunCustomAction(*handle, u"CopyConfigFilesDeferred", false, [] {
    const auto fields = CustomActionFields(2);
    if (fields[1].empty()) return;
    const ReplacedFile nodeList(NodeListPath(fields[0]));
    if (msiu::GetMode(installer_model::kRunModeScheduled)) {
      CheckInstallerOwnFile(fields[1]);
      nodeList.Prepare();
      msiu::CopyFile(fields[1], NodeListPath(fields[0]), true);
    } else {
      nodeList.FinishRun(true);
    }
  });
}

}  // namespace tolvex_ca
