#include "installer/tolvex_msi_ca/replaced_file.h"

#include <cerrno>
#include <unistd.h>

#include "installer/model/session.h"
#include "installer/tolvex_msi_ca/action_helpers.h"
#include "msiu/custom_action.h"
#include "msiu/files.h"
#include "msiu/msi_error.h"
#include "msiu/session.h"
#include "platform/files.h"

namespace tolvex_ca {

bool PathExists(const std::u16string& path) { return platform::file_exists(Narrow(msiu::ToForwardSlashes(path))); }

bool RemoveFile(const std::u16string& path) {
  if (::unlink(Narrow(msiu::ToForwardSlashes(path)).c_str()) == 0) return true;
  if (errno == ENOENT) return false;
  const PAL::HRESULT code = PAL::HResultFromWin32(PAL::Win32ErrorFromErrno(errno));
  msiu::ThrowError(code, u"Failed to delete file: %s", path);
}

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
      msiu::MoveFile(copy, path_ + u".bak", true);
    else
      RemoveFile(copy);
  }
  RemoveFile(path_ + u".new");
}

void ReplacedFile::Rollback() const {
  const std::u16string copy = path_ + u".tmp";
  if (PathExists(copy)) {
    msiu::MoveFile(copy, path_, true);
  } else if (RemoveFile(path_ + u".new")) {
    msiu::LogF(msiu::kLogInfo, u"Removing file made by this installation: %s", path_);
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
