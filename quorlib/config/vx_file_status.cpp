/*
 * Answers questions about paths through the platform layer; only getFileTime reports a failure,
 * and only when given an error list.
 */
#include "quorlib/config/vx_file_status.h"

#include <limits>

#include "platform/files.h"

namespace vendrax {

bool fileExists(const std::string& path) { return platform::file_exists(path); }

bool fileAbsent(const std::string& path) { return platform::presence_of(path) == platform::path_presence::absent; }

bool isDirectory(const std::string& path) { return platform::is_directory(path); }

// A result of 0 also stands for times up to the start of 1970, so only the error list tells a
// failure apart.
std::uint32_t getFileTime(const std::string& path, vx_error_list* errors) {
  auto time = platform::file_mtime(path);
  if (!time) {
    if (errors) errors->addOSError(CFG_FILE_STAT_FAILED, path.c_str());
    return 0;
  }
  // The count is 32 bits wide: times outside it are held at its ends.
  if (*time < 0) return 0;
  if (*time > std::numeric_limits<std::uint32_t>::max()) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(*time);
}

}  // namespace vendrax
