#include "platform/mapping.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/files.h"
#include "platform/paths.h"

namespace platform {

namespace {

std::string& registry_folder() {
  static std::string folder = [] {
    const char* env = std::getenv("TOLVEX_MAPPING_REGISTRY");
    return env && *env ? std::string(env) : default_mapping_registry();
  }();
  return folder;
}

// Marker file name of a mapping name: a hash keeps file names short whatever
// the path's length; the marker holds the full name, which is compared on
// every join.
std::string marker_name_of(const std::string& name) {
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : name) {
    h ^= c;
    h *= 1099511628211ull;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "%016llx.map", static_cast<unsigned long long>(h));
  return buf;
}

// Opens the registry folder (never through a link: ELOOP) and checks that
// this process may use it: a folder of this user or of root that others
// may not write to (EPERM otherwise). The descriptor with error 0, or -1
// with the error.
int checked_registry(const std::string& folder, int& error) {
  const int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    error = errno == ENOTDIR ? ELOOP : errno;
    return -1;
  }
  struct stat st;
  error = ::fstat(fd, &st) != 0 ? errno
          : (st.st_uid != ::geteuid() && st.st_uid != 0) || (st.st_mode & S_IWOTH) ? EPERM
                                                                                    : 0;
  if (error == 0) return fd;
  ::close(fd);
  return -1;
}

// Opens the registry folder, creating it for an owner, and checks that
// nobody outside the product can have planted anything in it: it must be a
// real folder (not a link) of this user or of root that others may not
// write to (EPERM otherwise). -1 with error set on failure.
int open_registry(bool create, int& error) {
  const std::string& folder = registry_folder();
  if (create && !is_directory(folder)) {
    // Markers made by any of the product's accounts take the folder's group.
    if (!make_folders(folder, 0770)) {
      error = errno;
      return -1;
    }
    ::chmod(folder.c_str(), 02770);
  }
  const int fd = checked_registry(folder, error);
  return error == 0 ? fd : -1;
}

// Byte 0 of a marker carries the holders' read locks.
int marker_lock(int fd, short type) {
  struct flock fl{};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 1;
  return ::fcntl(fd, F_OFD_SETLK, &fl) == 0 ? 0 : errno;
}

// True when a holder other than this descriptor holds the marker.
bool other_holder(int fd) {
  struct flock fl{};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 1;
  if (::fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
  return fl.l_type != F_UNLCK;
}

bool still_linked(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && st.st_nlink > 0;
}

bool marker_holds(int fd, const std::string& name) {
  std::string content(name.size() + 1, '\0');
  ssize_t n = ::pread(fd, content.data(), content.size(), 0);
  return n == static_cast<ssize_t>(name.size()) && content.compare(0, name.size(), name) == 0;
}

// Takes a holder's place in the registry (the folder open as registry) under
// name. Owners create the marker when needed; openers require a live holder.
// A marker is never reached through a symbolic link and must be a regular
// file. Returns the marker descriptor or -1 with error set.
int join_registry(int registry, const std::string& name, const std::string& marker, bool create, int& error) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    int fd = ::openat(registry, marker.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0), 0660);
    if (fd < 0) {
      error = errno;
      return -1;
    }
    struct stat kind;
    if (::fstat(fd, &kind) != 0 || !S_ISREG(kind.st_mode)) {
      ::close(fd);
      error = EPERM;
      return -1;
    }
    if (create) ::fchmod(fd, 0660);
    int rc = marker_lock(fd, F_RDLCK);
    if (rc == EAGAIN || rc == EACCES || !still_linked(fd)) {
      // The last holder is removing this marker: start again.
      ::close(fd);
      if (!create) {
        error = ENOENT;
        return -1;
      }
      ::usleep(1000);
      continue;
    }
    if (rc != 0) {
      ::close(fd);
      error = rc;
      return -1;
    }
    struct stat st;
    bool others = other_holder(fd);
    if (::fstat(fd, &st) == 0 && st.st_size == 0 && others) {
      // A creator holds the new marker but has not written the name yet.
      ::close(fd);
      ::usleep(1000);
      continue;
    }
    if (!marker_holds(fd, name)) {
      // Empty, left behind by a crash, or another name with the same hash.
      bool claimed = create && !others && ::ftruncate(fd, 0) == 0 &&
                     ::pwrite(fd, name.data(), name.size(), 0) == static_cast<ssize_t>(name.size());
      if (!claimed) {
        ::close(fd);
        error = create ? EEXIST : ENOENT;
        return -1;
      }
    } else if (!create && !others) {
      ::close(fd);
      error = ENOENT;
      return -1;
    }
    return fd;
  }
  error = EBUSY;
  return -1;
}

// Leaves the registry; the last holder removes the marker.
void leave_registry(int registry, int fd, const std::string& marker) {
  if (fd < 0) return;
  if (marker_lock(fd, F_WRLCK) == 0) ::unlinkat(registry, marker.c_str(), 0);
  ::close(fd);
}

}  // namespace

std::size_t mapping_granularity() {
  static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return page;
}

std::string canonical_mapping_name(std::string_view path) {
  return resolved_path(to_native_path(path)).value_or("");
}

std::string default_mapping_registry() {
  const std::optional<std::string> folder = working_folder();
  if (!folder) return "../data/mappings";
  return folder->substr(0, folder->find_last_of('/')) + "/data/mappings";
}

void set_mapping_registry(std::string folder) { registry_folder() = std::move(folder); }

const std::string& mapping_registry() { return registry_folder(); }

int mapping_registry_refusal() {
  int error = 0;
  const int fd = checked_registry(registry_folder(), error);
  if (fd >= 0) ::close(fd);
  return error == ENOENT ? 0 : error;
}

std::shared_ptr<file_mapping> file_mapping::create(std::string_view path, bool read_only, int& error,
                                                   bool* file_failed) {
  return open(path, read_only, true, error, file_failed);
}

std::shared_ptr<file_mapping> file_mapping::open_existing(std::string_view path, bool read_only, int& error) {
  return open(path, read_only, false, error, nullptr);
}

std::shared_ptr<file_mapping> file_mapping::open(std::string_view path, bool read_only, bool create, int& error,
                                                 bool* file_failed) {
  error = 0;
  if (file_failed) *file_failed = true;
  std::string name = canonical_mapping_name(path);
  if (name.empty()) {
    error = errno;
    return nullptr;
  }
  std::shared_ptr<file_mapping> m(new file_mapping);
  m->name_ = name;
  m->read_only_ = read_only;
  m->marker_name_ = marker_name_of(name);
  m->file_fd_ = ::open(name.c_str(), (read_only ? O_RDONLY : O_RDWR) | O_CLOEXEC);
  if (m->file_fd_ < 0) {
    error = errno;
    return nullptr;
  }
  struct stat st;
  if (::fstat(m->file_fd_, &st) != 0) {
    error = errno;
    return nullptr;
  }
  m->size_ = st.st_size;
  if (file_failed) *file_failed = false;
  if (create && m->size_ == 0) {
    error = EINVAL;  // a mapping over an empty file cannot be made
    return nullptr;
  }
  if (create) ::posix_fadvise(m->file_fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
  m->registry_fd_ = open_registry(create, error);
  if (m->registry_fd_ < 0) return nullptr;
  m->marker_fd_ = join_registry(m->registry_fd_, name, m->marker_name_, create, error);
  if (m->marker_fd_ < 0) return nullptr;
  return m;
}

file_mapping::~file_mapping() {
  leave_registry(registry_fd_, marker_fd_, marker_name_);
  if (registry_fd_ >= 0) ::close(registry_fd_);
  if (file_fd_ >= 0) ::close(file_fd_);
}

std::shared_ptr<mapped_view> file_mapping::map(std::uint64_t offset, std::size_t length, int& error) {
  error = 0;
  if (length == 0 || offset % mapping_granularity() != 0 || offset > static_cast<std::uint64_t>(size_) ||
      length > static_cast<std::uint64_t>(size_) - offset) {
    error = EINVAL;
    return nullptr;
  }
  int prot = read_only_ ? PROT_READ : PROT_READ | PROT_WRITE;
  void* p = ::mmap(nullptr, length, prot, MAP_SHARED, file_fd_, static_cast<off_t>(offset));
  if (p == MAP_FAILED) {
    error = errno;
    return nullptr;
  }
  return std::shared_ptr<mapped_view>(
      new mapped_view(shared_from_this(), static_cast<std::byte*>(p), length, offset));
}

mapped_view::~mapped_view() { ::munmap(data_, size_); }

std::byte* mapped_view::at(std::uint64_t file_offset, std::size_t length) const {
  if (file_offset < offset_) return nullptr;
  std::uint64_t rel = file_offset - offset_;
  if (rel > size_ || length > size_ - rel) return nullptr;
  return data_ + rel;
}

// Made as system calls: the address sanitizer's runtime replaces mlock and
// munlock with calls that lock nothing and always succeed.
int lock_pages(const void* address, std::size_t length) {
  return ::syscall(SYS_mlock, address, length) == 0 ? 0 : errno;
}

int unlock_pages(const void* address, std::size_t length) {
  return ::syscall(SYS_munlock, address, length) == 0 ? 0 : errno;
}

static_assert(RLIM_INFINITY == kMemlockUnlimited);

bool get_memlock_limits(memlock_limits& limits) {
  struct rlimit rl;
  if (::getrlimit(RLIMIT_MEMLOCK, &rl) != 0) return false;
  limits.soft = rl.rlim_cur;
  limits.hard = rl.rlim_max;
  return true;
}

bool set_memlock_limits(const memlock_limits& limits) {
  struct rlimit rl;
  rl.rlim_cur = limits.soft;
  rl.rlim_max = limits.hard;
  return ::setrlimit(RLIMIT_MEMLOCK, &rl) == 0;
}

}  // namespace platform
