#include "common/messages/log_append.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <mutex>

#include "platform/locks.h"
#include "platform/paths.h"

namespace vendrax {

namespace {

// Another writer holds the lock only around one append, a small fraction of
// this; a holder that keeps it longer is stuck, and no search waits on it.
constexpr int kLockWaitMs = 1000;

// The last log whose lock was not had: later entries of this process to it
// try the lock once and go on, so a run that reports many messages is not
// held up each time. A fixed buffer, as nothing here allocates.
class given_up_log {
 public:
  bool is(const char* path) {
    const std::lock_guard hold(mutex_);
    return std::strcmp(path_, path) == 0;
  }
  void set(const char* path) {
    const std::lock_guard hold(mutex_);
    if (std::strlen(path) < sizeof path_) std::strcpy(path_, path);
  }

 private:
  std::mutex mutex_;
  char path_[PATH_MAX] = "";
};

given_up_log givenUp;

void writeWhole(int fd, const char* text, std::size_t length) {
  while (length > 0) {
    ssize_t n = ::write(fd, text, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    length -= static_cast<std::size_t>(n);
  }
}

// Says on standard error that the entry went in without the log's lock, and
// why; pieces written one by one, so that nothing is allocated.
void sayLockNotHad(const char* path, int error) {
  char reason[128];
  const char* because = error == EAGAIN ? "another process holds it"
                                        : strerror_r(error, reason, sizeof reason);
  const char* pieces[] = {"Log ", path, ": the lock of its first 4 bytes was not had (", because,
                          "); the entry was appended without it\n"};
  for (const char* piece : pieces) writeWhole(STDERR_FILENO, piece, std::strlen(piece));
}

// Opens the log for appending, creating it when it is not there. A log that
// root creates (a run refused in an installation of another account) goes to
// the owner and group of its folder, so that the programs of that account
// still write it.
int openLog(const char* path) {
  int fd = ::open(path, O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd >= 0 || errno != ENOENT) return fd;
  fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0660);
  if (fd < 0) return errno == EEXIST ? ::open(path, O_WRONLY | O_APPEND | O_CLOEXEC) : fd;
  if (::geteuid() != 0) return fd;
  char folder[PATH_MAX] = ".";
  if (const char* slash = std::strrchr(path, '/')) {
    const std::size_t length = std::max<std::size_t>(static_cast<std::size_t>(slash - path), 1);
    if (length >= sizeof folder) return fd;
    std::memcpy(folder, path, length);
    folder[length] = '\0';
  }
  struct stat st;
  if (::stat(folder, &st) == 0) (void)!::fchown(fd, st.st_uid, st.st_gid);
  return fd;
}

}  // namespace

void appendToLogFile(const char* path, const char* text, std::size_t length, bool lockHead) {
  if (!path || !*path) return;
  int fd = openLog(path);
  if (fd < 0) return;
  // Closing the descriptor releases the lock.
  if (lockHead) {
    const int error = platform::lock_region(fd, 0, 4, givenUp.is(path) ? 0 : kLockWaitMs);
    if (error != 0) {
      givenUp.set(path);
      sayLockNotHad(path, error);
    }
  }
  // Without the lock the entry still goes in: with O_APPEND one write puts
  // it at the end whole, never inside another writer's entry.
  writeWhole(fd, text, length);
  ::close(fd);
}

void appendToLogFile(const std::string& configuredPath, const std::string& text, bool lockHead) {
  appendToLogFile(platform::to_native_path(configuredPath).c_str(), text.data(), text.size(), lockHead);
}

}  // namespace vendrax
