/*
 * Opens and creates names under a root folder descriptor without letting the name lead out of it.
 * open_beneath leaves the whole resolution to one openat2 call and turns to open_beneath_stepwise
 * only on ENOSYS or EPERM; that form splits the name into components and walks them through a
 * folder_chain. make_folders_beneath builds on open_beneath, opening ever longer prefixes from the
 * root.
 */
#include "platform/beneath.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <linux/openat2.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

// The components of a relative name; "" and "." steps dropped.
std::vector<std::string> components(std::string_view name) {
  std::vector<std::string> parts;
  std::size_t at = 0;
  while (at <= name.size()) {
    std::size_t next = name.find('/', at);
    if (next == std::string_view::npos) next = name.size();
    std::string_view part = name.substr(at, next - at);
    if (!part.empty() && part != ".") parts.emplace_back(part);
    at = next + 1;
  }
  return parts;
}

// The folders walked so far, closed when it goes.
class folder_chain {
 public:
  explicit folder_chain(int root) : root_(root) {}
  ~folder_chain() {
    for (int fd : fds_) ::close(fd);
  }
  folder_chain(const folder_chain&) = delete;
  folder_chain& operator=(const folder_chain&) = delete;

  int current() const { return fds_.empty() ? root_ : fds_.back(); }
  // One step into the folder part, or back out for "..". False with errno set.
  bool step(const std::string& part) {
    if (part == "..") {
      if (fds_.empty()) {
        errno = EXDEV;
        return false;
      }
      ::close(fds_.back());
      // The parent's descriptor is still held, so ".." is never looked up on disk: "a/../b" opens
      // b from root even if a was moved meanwhile.
      fds_.pop_back();
      return true;
    }
    int fd = ::openat(current(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    fds_.push_back(fd);
    return true;
  }

 private:
  // Borrowed from the caller: the destructor closes only the descriptors in fds_.
  int root_;
  std::vector<int> fds_;
};

}  // namespace

int open_beneath(int root, std::string_view name, int flags, mode_t mode) {
  const std::string path(name);
  struct open_how how = {};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  // openat2 refuses a mode unless the call may create a file.
  if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) how.mode = mode;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  long fd = ::syscall(SYS_openat2, root, path.c_str(), &how, sizeof how);
  // Kernels before 5.6 lack the call; some sandboxes refuse unknown calls
  // with EPERM.
  if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return static_cast<int>(fd);
  return open_beneath_stepwise(root, name, flags, mode);
}

int open_beneath_stepwise(int root, std::string_view name, int flags, mode_t mode) {
  // An empty name has no components and would otherwise open root itself as ".".
  if (name.empty()) {
    errno = ENOENT;
    return -1;
  }
  if (name.front() == '/') {
    errno = EXDEV;
    return -1;
  }
  std::vector<std::string> parts = components(name);
  folder_chain chain(root);
  // "a/b" steps into a and opens b. A name that ends in ".." or has no components left opens "."
  // in the folder reached, so that a final ".." also passes the check in step.
  std::string last = ".";
  if (!parts.empty() && parts.back() != "..") {
    last = parts.back();
    parts.pop_back();
  }
  for (const std::string& part : parts)
    if (!chain.step(part)) return -1;
  int fd = ::openat(chain.current(), last.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd >= 0 && (flags & O_PATH)) {
    // With O_PATH, O_NOFOLLOW opens a symbolic link itself instead of failing.
    struct stat st;
    if (::fstat(fd, &st) != 0 || S_ISLNK(st.st_mode)) {
      ::close(fd);
      errno = ELOOP;
      return -1;
    }
  }
  return fd;
}

int make_folders_beneath(int root, std::string_view name, mode_t mode) {
  int folder = open_beneath(root, name, O_PATH | O_DIRECTORY);
  if (folder >= 0 || errno != ENOENT) return folder;
  // The loop closes folder at every step, so it starts from a descriptor of its own and leaves the
  // caller's root open.
  folder = open_beneath(root, ".", O_PATH | O_DIRECTORY);
  std::string prefix;
  for (const std::string& part : components(name)) {
    if (folder < 0) return -1;
    prefix += prefix.empty() ? part : "/" + part;
    int next = open_beneath(root, prefix, O_PATH | O_DIRECTORY);
    // EEXIST counts as success because another process may create the folder between the failed
    // open and mkdirat; the second open then decides whether it is a folder that can be used.
    if (next < 0 && errno == ENOENT && (::mkdirat(folder, part.c_str(), mode) == 0 || errno == EEXIST))
      next = open_beneath(root, prefix, O_PATH | O_DIRECTORY);
    // close may change errno, which the caller needs when next is -1.
    const int error = errno;
    ::close(folder);
    folder = next;
    errno = error;
  }
  return folder;
}

}  // namespace platform
