/*
 * Has the caller's function write the new content to an atomic file, then commits it; each failure
 * is added to the error list and returns false.
 */
#include "quorlib/config/save_config_file.h"

#include "platform/files.h"
#include "platform/numbers.h"

namespace vendrax {

bool saveConfigFile(const std::string& fileName, bool readWhole, vx_error_list& errors,
                    const std::function<void(std::FILE*)>& write) {
  if (!readWhole) {
    errors.addError(CFG_FILE_WRITE_FAILED, fileName.c_str());
    return false;
  }
  platform::c_locale_scope locale;
  platform::atomic_file out(fileName);
  if (!out.is_open()) {
    errors.addOSError(CFG_FILE_OPEN_FAILED, fileName.c_str(), "w");
    return false;
  }
  write(out.get());
  // The stream's error flag is tested first, so a failed write is not committed.
  if (std::ferror(out.get()) || !out.commit()) {
    errors.addOSError(CFG_FILE_WRITE_FAILED, fileName.c_str());
    return false;
  }
  return true;
}

}  // namespace vendrax
