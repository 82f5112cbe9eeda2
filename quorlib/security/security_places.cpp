#include "quorlib/security/security_places.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/files.h"
#include "platform/os_error.h"
#include "quorlib/security/session_ids.h"
#include "quorlib/security/vx_security.h"

namespace vendrax {

namespace {

// Why the path cannot be opened with the flags; none when it can.
std::optional<std::string> whyNotOpened(const char* path, int flags) {
  const int fd = ::open(path, flags | O_CLOEXEC);
  if (fd < 0) return platform::os_error_text(errno);
  ::close(fd);
  return std::nullopt;
}

// A file that may be absent: why it is there and cannot be read.
std::optional<std::string> whyFileUnreadable(const char* path) {
  platform::file_access access = platform::access_of(path);
  if (access.state != platform::file_state::unreadable) return std::nullopt;
  return std::move(access.why);
}

// The folder must be listed and entered: read and search rights both.
std::optional<std::string> whyFolderUnreadable(const char* path) {
  if (std::optional<std::string> why = whyNotOpened(path, O_RDONLY | O_DIRECTORY)) return why;
  if (::access(path, X_OK) != 0) return platform::os_error_text(errno);
  return std::nullopt;
}

}  // namespace

std::optional<unreadable_place> firstUnreadableSecurityPlace() {
  for (const char* file : {kUsersFile, kGroupsFile}) {
    if (std::optional<std::string> why = whyFileUnreadable(file)) return unreadable_place{file, *why};
  }
  if (std::optional<std::string> why = whyFolderUnreadable(kSessionsFolder)) {
    return unreadable_place{kSessionsFolder, *why};
  }
  return std::nullopt;
}

}  // namespace vendrax
