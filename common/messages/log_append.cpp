#include "common/messages/log_append.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "platform/locks.h"
#include "platform/paths.h"

namespace vendrax {

namespace {

constexpr int kLockWaitMs = 10000;

void writeWhole(int fd, const char* text, std::size_t length) {
  while (length > 0) {
    ssize_t n = ::write(fd, text, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    length -= static_cast<std::size_t>(n);
  }
}

}  // namespace

void appendToLogFile(const char* path, const char* text, std::size_t length, bool lockHead) {
  if (!path || !*path) return;
  int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0660);
  if (fd < 0) return;
  // Closing the descriptor releases the lock.
  if (lockHead) platform::lock_region(fd, 0, 4, kLockWaitMs);
  writeWhole(fd, text, length);
  ::close(fd);
}

void appendToLogFile(const std::string& configuredPath, const std::string& text, bool lockHead) {
  appendToLogFile(platform::to_native_path(configuredPath).c_str(), text.data(), text.size(), lockHead);
}

}  // namespace vendrax
