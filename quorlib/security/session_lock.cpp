#include "quorlib/security/session_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/locks.h"
#include "platform/os_error.h"
#include "quorlib/security/session_ids.h"

namespace vendrax {

namespace {

// Readers and writers of sessions run as the owner or in the product's
// group; others never reach the file.
constexpr mode_t kLockFileMode = 0660;

// The id's byte in the lock file: 64-bit FNV-1a of the id, cut to 40 bits.
// Two ids on one byte only wait for each other.
std::int64_t lockOffset(const std::string& id) {
  std::uint64_t hash = 14695981039346656037ull;
  for (const char c : id) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  return static_cast<std::int64_t>(hash >> 24);
}

std::string lockFilePath() { return std::string(kSessionsFolder) + "/" + kSessionLockFile; }

}  // namespace

session_lock::session_lock(const std::string& id, int waitMs) {
  fd_ = ::open(lockFilePath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kLockFileMode);
  if (fd_ < 0) {
    error_ = errno;
    return;
  }
  // The creator's umask may have taken the group's write access away.
  struct stat st;
  if (::fstat(fd_, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 0777) != kLockFileMode)
    ::fchmod(fd_, kLockFileMode);
  error_ = platform::lock_region(fd_, lockOffset(id), 1, waitMs);
}

std::string session_lock::failure() const {
  if (error_ == 0) return {};
  if (fd_ >= 0 && error_ == EAGAIN) return "another process holds it while it changes the session";
  return "the lock file " + lockFilePath() + " cannot be " + (fd_ < 0 ? "opened" : "locked") + ": " +
         platform::os_error_text(error_);
}

session_lock::~session_lock() {
  // Closing the only descriptor of the description drops its lock.
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace vendrax
