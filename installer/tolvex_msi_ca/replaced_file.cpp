/*
 * Carries out the keep, commit and undo steps for one file that an action writes, using nothing
 * but sibling files on disk as memory between runs. Prepare leaves either a copy or an empty mark,
 * and Commit or Rollback, called in a later run, decides what to do from whichever it finds.
 * Prepare therefore has to run before the write, or the action's own output would be taken for the
 * user's file. Paths have their separators turned before they reach the system calls, and failures
 * other than a missing file are thrown.
 */
#include "installer/tolvex_msi_ca/replaced_file.h"

#include <cerrno>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "installer/model/session.h"
#include "installer/tolvex_msi_ca/action_helpers.h"
#include "installer/msiu/custom_action.h"
#include "installer/msiu/files.h"
#include "installer/msiu/msi_error.h"
#include "installer/msiu/session.h"
#include "installer/pal/utf.h"
#include "platform/files.h"

namespace tolvex_ca {

bool PathExists(const std::u16string& path) {
  return platform::presence_of(Narrow(msiu::ToForwardSlashes(path))) != platform::path_presence::absent;
}

bool RemoveFile(const std::u16string& path) {
  if (::unlink(Narrow(msiu::ToForwardSlashes(path)).c_str()) == 0) return true;
  // Only a missing name counts as "not there"; Rollback relies on this result to tell whether the
  // mark existed.
  if (errno == ENOENT) return false;
  const PAL::HRESULT code = PAL::HResultFromWin32(PAL::Win32ErrorFromErrno(errno));
  msiu::ThrowError(code, u"Failed to delete file: %s", path);
}

namespace {

// Whether anything, a dangling symbolic link too, has the name.
bool NameTaken(const std::u16string& path) {
  struct stat status{};
  return ::lstat(Narrow(msiu::ToForwardSlashes(path)).c_str(), &status) == 0;
}

// The first free backup name: F.bak, then F.bak.1, F.bak.2 and so on, so
// that no installation replaces the backup an earlier one kept.
std::u16string FreeBackupName(const std::u16string& path) {
  // With F.bak and F.bak.1 present, the loop stops at F.bak.2.
  const std::u16string first = path + u".bak";
  std::u16string name = first;
  for (unsigned number = 1; NameTaken(name); ++number) name = first + u"." + PAL::ToWide(std::to_string(number));
  return name;
}

}  // namespace

bool ReplacedFile::Prepare() const {
  if (PathExists(path_)) {
    msiu::CopyFile(path_, path_ + u".tmp", true);
    return true;
  }
  if (!platform::write_file_atomically(Narrow(msiu::ToForwardSlashes(path_ + u".new")), "", 0600)) {
    const PAL::HRESULT code = PAL::HResultFromWin32(PAL::Win32ErrorFromErrno(errno));
    msiu::ThrowError(code, u"Unable to write file: %s", path_ + u".new");
  }
  return false;
}

void ReplacedFile::Commit(bool keepBackup) const {
  const std::u16string copy = path_ + u".tmp";
  if (PathExists(copy)) {
    if (keepBackup)
      msiu::MoveFile(copy, FreeBackupName(path_), false);
    else
      RemoveFile(copy);
  }
  // For a file that existed before there is no mark, so a false result is normal here and is
  // ignored.
  RemoveFile(path_ + u".new");
}

void ReplacedFile::Rollback() const {
  const std::u16string copy = path_ + u".tmp";
  if (PathExists(copy)) {
    // The copy is looked for first: when it exists the file was there before the action, so it
    // must be restored and never deleted.
    msiu::MoveFile(copy, path_, true);
  } else if (RemoveFile(path_ + u".new")) {
    msiu::LogF(msiu::kLogInfo, u"Removing file made by this installation: %s", path_);
    // Reached only when the mark was there and has just been removed, which shows that the action
    // made the file. If the write never happened, the file is missing and the call simply returns
    // false.
    RemoveFile(path_);
  }
}

void ReplacedFile::FinishRun(bool keepBackup) const {
  if (msiu::GetMode(installer_model::kRunModeCommit))
    Commit(keepBackup);
  else if (msiu::GetMode(installer_model::kRunModeRollback))
    Rollback();
}

}  // namespace tolvex_ca
