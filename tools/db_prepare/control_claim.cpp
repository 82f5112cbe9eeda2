#include "tools/db_prepare/control_claim.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "common/jobs/shared_files.h"
#include "platform/files.h"
#include "platform/locks.h"
#include "platform/os_error.h"
#include "platform/paths.h"

namespace vendrax {

namespace {

// Claims lost to a stale file that another process replaced, or looked at,
// at the same moment; each lost one means a live claimant may have won.
constexpr int kAttempts = 3;
// A daemon writes its process id just after it takes the lock: how long a
// second one waits to read it.
constexpr auto kPidWait = std::chrono::seconds(2);
constexpr auto kPidPause = std::chrono::milliseconds(10);

// The process id a lock file holds: digits and a line end; 0 when it holds
// none (yet).
pid_t readPid(int fd) {
  char text[32];
  const ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
  if (got <= 1 || text[got - 1] != '\n') return 0;
  text[got - 1] = '\0';
  char* end = nullptr;
  const long pid = std::strtol(text, &end, 10);
  return *end == '\0' && pid > 0 ? static_cast<pid_t>(pid) : 0;
}

}  // namespace

bool control_claim::openFolder(const std::string& controlPath) {
  release();
  holder_ = 0;
  problem_.clear();
  folderMissing_ = false;
  // The lock belongs to the file that creating the control file writes: a
  // control file named through a symbolic link is the link's target, so
  // that two installations whose control files lead to one file share one
  // lock.
  std::string target = platform::to_native_path(controlPath);
  if (!platform::resolve_links(target)) {
    problem_ = "cannot follow the symbolic link " + controlPath + ": " + platform::os_error_text(errno);
    return false;
  }
  lockPath_ = target + ".lock";
  const std::size_t slash = target.find_last_of('/');
  name_ = target.substr(slash == std::string::npos ? 0 : slash + 1) + ".lock";
  const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash == 0 ? 1 : slash);
  if (folder_.open(folder)) return true;
  folderMissing_ = errno == ENOENT;
  problem_ = "cannot open its folder " + folder + ": " + platform::os_error_text(errno);
  return false;
}

control_claim::outcome control_claim::claim(const std::string& controlPath) {
  if (!openFolder(controlPath)) return outcome::unusable;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    fd_ = platform::claim_own_file(folder_.fd(), name_, O_RDWR, kSharedFileMode);
    if (fd_ >= 0) {
      const std::string pid = std::to_string(::getpid()) + "\n";
      if (::pwrite(fd_, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
        problem_ = "cannot write " + lockPath_ + ": " + platform::os_error_text(errno);
        release();
        return outcome::unusable;
      }
      return outcome::claimed;
    }
    if (errno != EEXIST) {
      problem_ = "cannot create " + lockPath_ + ": " + platform::os_error_text(errno);
      return outcome::unusable;
    }
    const outcome seen = examine();
    if (seen != outcome::free) return seen;
  }
  problem_ = lockPath_ + " was taken and released by other processes while this one tried to claim it";
  return outcome::unusable;
}

control_claim::outcome control_claim::look(const std::string& controlPath) {
  if (!openFolder(controlPath)) return outcome::unusable;
  return examine();
}

control_claim::outcome control_claim::examine() {
  struct stat st;
  if (::fstatat(folder_.fd(), name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return outcome::free;
    problem_ = "cannot examine " + lockPath_ + ": " + platform::os_error_text(errno);
    return outcome::unusable;
  }
  if (!S_ISREG(st.st_mode)) {
    const char* what = S_ISLNK(st.st_mode) ? "a symbolic link" : S_ISDIR(st.st_mode) ? "a folder" : "a special file";
    problem_ = std::string(what) + " stands at " + lockPath_ + ", where the lock file belongs; remove it";
    return outcome::unusable;
  }
  const int fd = ::openat(folder_.fd(), name_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT) return outcome::free;
    problem_ = "cannot open " + lockPath_ + ": " + platform::os_error_text(errno);
    return outcome::unusable;
  }
  // A shared lock is refused while a daemon holds its exclusive one.
  const bool held = platform::lock_region_shared(fd, 0, 1, 0) == EAGAIN;
  if (held) {
    const auto deadline = std::chrono::steady_clock::now() + kPidWait;
    while ((holder_ = readPid(fd)) == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(kPidPause);
  }
  ::close(fd);
  if (held) return outcome::held;
  if (st.st_uid == ::geteuid()) return outcome::free;  // a stale file of our own, replaced on claiming
  problem_ = lockPath_ + " belongs to another account (user id " + std::to_string(st.st_uid) +
             ") and no tolvex-dbprep holds it; remove it";
  return outcome::unusable;
}

void control_claim::release() {
  if (fd_ < 0) return;
  // Still locked here: no other claimant has taken the name over.
  if (platform::is_file_at(folder_.fd(), name_, fd_)) ::unlinkat(folder_.fd(), name_.c_str(), 0);
  ::close(fd_);
  fd_ = -1;
}

}  // namespace vendrax
