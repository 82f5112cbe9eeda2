#include "platform/own_files.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/locks.h"

namespace platform {

namespace {

// Attempts at a name whose stale file another process removes and claims at
// the same moment; each lost race means another claimant won.
constexpr int kAttempts = 3;

bool valid_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

bool is_ours(const struct stat& st) { return S_ISREG(st.st_mode) && st.st_uid == ::geteuid(); }

int close_keeping_errno(int fd, int error) {
  ::close(fd);
  errno = error;
  return -1;
}

// The exclusive create itself, with the mode set exactly.
int create_new(int dir, const std::string& name, int flags, mode_t mode) {
  const int access = flags & (O_ACCMODE | O_APPEND);
  const int fd = ::openat(dir, name.c_str(), access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode);
  if (fd >= 0 && ::fchmod(fd, mode) != 0) return close_keeping_errno(fd, errno);
  return fd;
}

}  // namespace

bool own_folder::open(std::string_view path) {
  close();
  const std::string p(path.empty() ? std::string_view(".") : path);
  fd_ = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) return false;
  path_ = p;
  return true;
}

void own_folder::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  path_.clear();
}

std::vector<std::string> own_folder::list(std::string_view pattern) const {
  std::vector<std::string> names;
  // A listing of its own, so that the folder's descriptor keeps no position.
  const int fd = fd_ < 0 ? -1 : ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = fd < 0 ? nullptr : ::fdopendir(fd);
  if (!dir) {
    if (fd >= 0) ::close(fd);
    return names;
  }
  const std::string p(pattern);
  while (const struct dirent* e = ::readdir(dir)) {
    const std::string_view name = e->d_name;
    if (name != "." && name != ".." && ::fnmatch(p.c_str(), e->d_name, 0) == 0) names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

int create_own_file(int dir, std::string_view name, int flags, mode_t mode) {
  if (!valid_name(name)) {
    errno = EINVAL;
    return -1;
  }
  const std::string n(name);
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const int fd = create_new(dir, n, flags, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
    if (!remove_own_file(dir, n)) break;
  }
  errno = EEXIST;
  return -1;
}

int open_own_file(int dir, std::string_view name, int flags) {
  if (!valid_name(name)) {
    errno = EINVAL;
    return -1;
  }
  const std::string n(name);
  const int fd = ::openat(dir, n.c_str(), (flags & (O_ACCMODE | O_APPEND)) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC |
                                              O_NOCTTY);
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0) return close_keeping_errno(fd, errno);
  if (!is_ours(st)) return close_keeping_errno(fd, EPERM);
  // Reads and writes of a regular file wait as usual.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

bool remove_own_file(int dir, std::string_view name) {
  if (!valid_name(name)) return false;
  const std::string n(name);
  struct stat st;
  if (::fstatat(dir, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (!is_ours(st)) return false;
  return ::unlinkat(dir, n.c_str(), 0) == 0 || errno == ENOENT;
}

bool is_file_at(int dir, std::string_view name, int fd) {
  if (!valid_name(name)) return false;
  struct stat at, open;
  return ::fstatat(dir, std::string(name).c_str(), &at, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &open) == 0 &&
         at.st_dev == open.st_dev && at.st_ino == open.st_ino;
}

int claim_own_file(int dir, std::string_view name, int flags, mode_t mode) {
  if (!valid_name(name)) {
    errno = EINVAL;
    return -1;
  }
  const std::string n(name);
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const int fd = create_new(dir, n, flags, mode);
    if (fd >= 0) {
      // Between the create and the lock another claimant may have taken the
      // new file for a stale one and removed it: then the name is lost.
      if (try_lock_region(fd, 0, 1) == 0 && is_file_at(dir, n, fd)) return fd;
      ::close(fd);
      continue;
    }
    if (errno != EEXIST) return -1;
    struct stat st;
    if (::fstatat(dir, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      return -1;
    }
    if (!is_ours(st)) break;
    const int old = open_own_file(dir, n, O_WRONLY);
    if (old < 0) {
      if (errno == ENOENT) continue;
      break;
    }
    // Locked: its claimant lives. Unlocked: it ended; its file goes while
    // its lock is held here, so no third claimant takes it for its own.
    const bool stale = try_lock_region(old, 0, 1) == 0;
    if (stale && is_file_at(dir, n, old)) ::unlinkat(dir, n.c_str(), 0);
    ::close(old);
    if (!stale) break;
  }
  errno = EEXIST;
  return -1;
}

}  // namespace platform
