#include "platform/files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fnmatch.h>
#include <grp.h>
#include <map>
#include <memory>
#include <mutex>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "platform/locks.h"
#include "platform/os_error.h"
#include "platform/paths.h"
#include "platform/pinned_files.h"

namespace platform {

static std::string stat_path(std::string_view path) {
  std::string p = to_native_path(path);
  if (p.size() == 2 && p[1] == ':') p += '/';
  return p;
}

bool file_exists(std::string_view path) {
  struct stat st;
  return ::stat(stat_path(path).c_str(), &st) == 0;
}

bool is_directory(std::string_view path) {
  struct stat st;
  return ::stat(stat_path(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

path_presence presence_of(std::string_view path) {
  const std::string name = stat_path(path);
  struct stat st;
  if (::lstat(name.c_str(), &st) == 0) return path_presence::present;
  if (errno != ENOENT) return path_presence::unknown;
  // ENOENT also comes of a missing or dangling folder on the way: the name
  // is absent only from a folder that is there.
  const std::size_t slash = name.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
  if (::stat(folder.c_str(), &st) != 0) return path_presence::unknown;
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return path_presence::unknown;
  }
  errno = ENOENT;
  return path_presence::absent;
}

path_presence presence_in_tree(std::string_view path) {
  const path_presence presence = presence_of(path);
  if (presence != path_presence::unknown || errno != ENOENT) return presence;
  const std::string name = stat_path(path);
  const std::size_t slash = name.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && presence_in_tree(name.substr(0, slash)) == path_presence::absent)
    return path_presence::absent;
  errno = ENOENT;
  return path_presence::unknown;
}

namespace {

file_access unreadable(std::string why) { return {file_state::unreadable, std::move(why)}; }

// Why a name that cannot be opened is not readable, or that it is absent.
file_access whyNotOpened(const std::string& name, int openError) {
  struct stat st;
  if (openError == ELOOP) return unreadable("is a link that leads back to itself");
  if (openError == ENOENT && ::lstat(name.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    return unreadable("is a link to nothing (" + link_text(name).value_or("") + ")");
  }
  if (openError != ENOENT) return unreadable(os_error_text(openError));
  switch (presence_of(name)) {
    case path_presence::absent: return {file_state::absent, os_error_text(ENOENT)};
    case path_presence::present: return unreadable(os_error_text(openError));
    case path_presence::unknown: break;
  }
  if (errno != ENOENT) return unreadable(os_error_text(errno));
  const std::size_t slash = name.find_last_of('/');
  return unreadable("its folder " + name.substr(0, slash) + " is not there or is a link to nothing");
}

}  // namespace

file_access open_on_disk(std::string_view path, int& fd) {
  const std::string name = stat_path(path);
  // Not blocking: a named pipe in place of the file is refused, not waited on.
  fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return whyNotOpened(name, errno);
  struct stat st;
  const char* why = ::fstat(fd, &st) != 0 ? "cannot be examined"
                    : S_ISDIR(st.st_mode) ? "is a folder"
                    : !S_ISREG(st.st_mode) ? "is not a plain file"
                                           : nullptr;
  if (why == nullptr && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0) return {file_state::readable, {}};
  ::close(fd);
  fd = -1;
  return unreadable(why ? why : os_error_text(errno));
}

file_access open_to_read(std::string_view path, int& fd) {
  if (std::optional<file_access> pinned = open_pinned(path, fd)) return *pinned;
  return open_on_disk(path, fd);
}

file_access access_of(std::string_view path) {
  int fd = -1;
  file_access access = open_to_read(path, fd);
  if (fd >= 0) ::close(fd);
  return access;
}

namespace {

// The rest of the open file fd (closed here), at most maxSize bytes.
file_access readOpened(int fd, file_access access, std::size_t maxSize, std::string& bytes) {
  char piece[65536];
  while (bytes.size() <= maxSize) {
    const ssize_t got = ::read(fd, piece, std::min(sizeof piece, maxSize + 1 - bytes.size()));
    if (got == 0) break;
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      access = unreadable(read_failure_text(errno, bytes.size()));
      break;
    }
    bytes.append(piece, static_cast<std::size_t>(got));
  }
  ::close(fd);
  if (access.state == file_state::readable && bytes.size() > maxSize)
    access = unreadable("holds more than " + std::to_string(maxSize) + " bytes");
  if (access.state != file_state::readable) bytes.clear();
  return access;
}

}  // namespace

file_access read_whole_file(std::string_view path, std::size_t maxSize, std::string& bytes) {
  bytes.clear();
  int fd = -1;
  file_access access = open_to_read(path, fd);
  return fd < 0 ? access : readOpened(fd, std::move(access), maxSize, bytes);
}

file_access read_whole_file_on_disk(std::string_view path, std::size_t maxSize, std::string& bytes) {
  bytes.clear();
  int fd = -1;
  file_access access = open_on_disk(path, fd);
  return fd < 0 ? access : readOpened(fd, std::move(access), maxSize, bytes);
}

std::string read_failure_text(int error, std::uint64_t bytesRead) {
  return "reading failed after " + std::to_string(bytesRead) + " bytes: " + os_error_text(error);
}

std::optional<std::time_t> file_mtime(std::string_view path) {
  struct stat st;
  if (::stat(stat_path(path).c_str(), &st) != 0) return std::nullopt;
  return st.st_mtime;
}

std::optional<std::int64_t> file_size(std::string_view path) {
  struct stat st;
  if (::stat(stat_path(path).c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::int64_t>(st.st_size);
}

dir_search::~dir_search() { close(); }

void dir_search::set(std::string_view folder, std::string_view pattern) {
  close();
  folder_ = to_native_path(folder);
  if (folder_.empty()) folder_ = ".";
  pattern_ = pattern.empty() ? "*" : std::string(pattern);
}

bool dir_search::next(std::string& name) {
  if (!started_) {
    started_ = true;
    dir_ = ::opendir(folder_.c_str());
  }
  if (!dir_) return false;
  while (struct dirent* e = ::readdir(dir_)) {
    if (::fnmatch(pattern_.c_str(), e->d_name, 0) == 0) {
      name = e->d_name;
      return true;
    }
  }
  return false;
}

void dir_search::close() {
  if (dir_) ::closedir(dir_);
  dir_ = nullptr;
  started_ = false;
}

namespace {

// A save's temporary file is "." + the target's name + kTempMark + six
// random characters, beside the target.
constexpr std::string_view kTempMark = kTemporaryFileMark;
constexpr std::size_t kTempRandom = 6;
// Links followed before a save gives up with ELOOP (the kernel's own limit).
constexpr int kMaxLinks = 40;
// A save locks byte 0 of its temporary file from the file's creation to the
// end of the save. How long it waits for that lock, which a remover of stale
// files holds only for a moment:
constexpr int kTempLockWaitMs = 5000;

// The folder (with its separator; empty for none) and the name of a path.
std::pair<std::string, std::string> split_folder(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {std::string(), path};
  return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

bool is_temp_name(std::string_view name, std::string_view prefix) {
  return name.size() == prefix.size() + kTempRandom && name.substr(0, prefix.size()) == prefix;
}

// Removes the temporary files that saves of the same target left when they
// were killed. A save in progress holds the lock on its file, so only files
// whose lock can be taken are stale; the name must still lead to the file
// that was locked (a finished save has renamed it to the target meanwhile).
void remove_stale_temps(const std::string& folder, const std::string& prefix) {
  dir_search search;
  search.set(folder.empty() ? "." : folder, "*");
  std::string name;
  while (search.next(name)) {
    if (!is_temp_name(name, prefix)) continue;
    const std::string path = folder + name;
    int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) continue;
    struct stat held, named;
    if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && try_lock_region(fd, 0, 1) == 0 &&
        ::lstat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev &&
        named.st_ino == held.st_ino)
      ::unlink(path.c_str());
    ::close(fd);
  }
}

// Creates and locks a new temporary file from the template; -1 with errno on
// failure. A remover may take the file for stale in the moment before its
// lock is held and unlink it: then a new one is made.
int make_locked_temp(const std::string& templ, std::string& name) {
  constexpr int kAttempts = 8;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    int fd = ::mkostemp(buf.data(), O_CLOEXEC);
    if (fd < 0) return -1;
    int failed = lock_region(fd, 0, 1, kTempLockWaitMs);
    struct stat st;
    if (!failed && ::fstat(fd, &st) != 0) failed = errno;
    if (failed) {
      ::close(fd);
      ::unlink(buf.data());
      errno = failed;
      return -1;
    }
    if (st.st_nlink > 0) {
      name.assign(buf.data());
      return fd;
    }
    ::close(fd);
  }
  errno = EAGAIN;
  return -1;
}

}  // namespace

namespace {

bool same_identity(const struct stat& first, const struct stat& second) {
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

}  // namespace

bool same_file(std::string_view first, std::string_view second) {
  struct stat a, b;
  return ::stat(std::string(first).c_str(), &a) == 0 && ::stat(std::string(second).c_str(), &b) == 0 &&
         same_identity(a, b);
}

bool names_open_file(std::string_view path, int fd) {
  struct stat named, open;
  return ::stat(std::string(path).c_str(), &named) == 0 && ::fstat(fd, &open) == 0 && same_identity(named, open);
}

std::string path_of_open_file(int fd) {
  return link_text("/proc/self/fd/" + std::to_string(fd)).value_or("");
}

std::optional<std::string> link_text(std::string_view path) {
  const std::string name(path);
  // A link's text has no fixed limit: the room grows until it holds it.
  for (std::size_t room = 256;; room *= 2) {
    std::string text(room, '\0');
    const ssize_t n = ::readlink(name.c_str(), text.data(), text.size());
    if (n < 0) return std::nullopt;
    if (static_cast<std::size_t>(n) < room) {
      text.resize(static_cast<std::size_t>(n));
      return text;
    }
  }
}

std::optional<std::string> working_folder() {
  // The system's own buffer, as long as the path is.
  const std::unique_ptr<char, decltype(&std::free)> folder(::getcwd(nullptr, 0), &std::free);
  if (!folder) return std::nullopt;
  return std::string(folder.get());
}

std::optional<std::string> resolved_path(std::string_view path) {
  const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(std::string(path).c_str(), nullptr),
                                                             &std::free);
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
}

bool resolve_links(std::string& path) {
  for (int hops = 0; hops <= kMaxLinks; ++hops) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
    if (hops == kMaxLinks) break;
    const std::optional<std::string> link = link_text(path);
    if (!link) return false;
    path = link->starts_with('/') ? *link : split_folder(path).first + *link;
  }
  errno = ELOOP;
  return false;
}

atomic_file::atomic_file(std::string_view target, mode_t mode) : target_(to_native_path(target)) {
  if (!resolve_links(target_)) return;
  struct stat st;
  if (::stat(target_.c_str(), &st) == 0) mode = st.st_mode & 07777;
  auto [folder, name] = split_folder(target_);
  const std::string prefix = "." + name + std::string(kTempMark);
  remove_stale_temps(folder, prefix);
  int fd = make_locked_temp(folder + prefix + std::string(kTempRandom, 'X'), temp_);
  if (fd < 0) return;
  // A second descriptor of the same open file keeps the lock until the
  // rename is done, after the stream is closed.
  lockFd_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  ::fchmod(fd, mode);
  fp_ = lockFd_ < 0 ? nullptr : ::fdopen(fd, "w");
  if (!fp_) {
    int saved = errno;
    ::close(fd);
    discard();
    errno = saved;
  }
}

void atomic_file::discard() {
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
  if (lockFd_ >= 0) ::close(lockFd_);
  lockFd_ = -1;
}

atomic_file::~atomic_file() {
  int saved = errno;
  if (fp_) std::fclose(fp_);
  discard();
  errno = saved;
}

bool atomic_file::commit() {
  if (!fp_) return false;
  bool ok = std::fflush(fp_) == 0 && !std::ferror(fp_) && ::fsync(::fileno(fp_)) == 0;
  int saved = errno;
  ok = (std::fclose(fp_) == 0) && ok;
  fp_ = nullptr;
  if (ok && ::rename(temp_.c_str(), target_.c_str()) == 0) {
    temp_.clear();
    discard();
    return true;
  }
  if (!ok) saved = saved ? saved : EIO; else saved = errno;
  discard();
  errno = saved;
  return false;
}

bool write_file_atomically(std::string_view path, std::string_view content, mode_t mode) {
  atomic_file file(path, mode);
  if (!file.is_open()) return false;
  if (!content.empty() && std::fwrite(content.data(), 1, content.size(), file.get()) != content.size())
    return false;
  return file.commit();
}

bool set_group_access(std::string_view path, std::string_view group, mode_t mode) {
  std::string p = to_native_path(path);
  if (!group.empty()) {
    std::string g(group);
    std::vector<char> buf(16384);
    struct group grp, *found = nullptr;
    if (::getgrnam_r(g.c_str(), &grp, buf.data(), buf.size(), &found) != 0 || !found) {
      errno = ENOENT;
      return false;
    }
    if (::chown(p.c_str(), static_cast<uid_t>(-1), found->gr_gid) != 0) return false;
  }
  return ::chmod(p.c_str(), mode & ~static_cast<mode_t>(S_IWOTH)) == 0;
}

bool make_folders(std::string_view path, mode_t mode) {
  std::string p = to_native_path(path);
  if (p.empty()) return false;
  for (std::size_t i = 1; i <= p.size(); ++i) {
    if (i == p.size() || p[i] == '/') {
      std::string part = p.substr(0, i);
      if (::mkdir(part.c_str(), mode) != 0 && errno != EEXIST) return false;
    }
  }
  return is_directory(p);
}

// ---------------------------------------------------------------- files a run reads once

namespace {

struct pinned_file {
  bool read = false;  // the first read was made
  file_access access;
  int error = 0;  // errno of a first read that found no bytes
  std::string bytes;
  bool absentInTree = false;  // presence_in_tree found nothing at a first read without bytes
};

struct pinned_store {
  std::mutex mutex;
  std::map<std::string, pinned_file> files;
};

pinned_store& store() {
  static pinned_store* pins = new pinned_store;  // never destroyed: a thread may read while the process ends
  return *pins;
}

std::string keyOf(std::string_view path) {
  return std::filesystem::path(to_native_path(path)).lexically_normal().string();
}

// The pinned file of the path, read now when this is its first read; null
// when the path is not pinned. Called with the store's lock held.
const pinned_file* pinnedFile(std::string_view path) {
  auto found = store().files.find(keyOf(path));
  if (found == store().files.end()) return nullptr;
  pinned_file& file = found->second;
  if (!file.read) {
    errno = 0;
    file.access = read_whole_file_on_disk(path, kMaxPinnedFileSize, file.bytes);
    file.error = file.access.state == file_state::absent ? ENOENT : errno != 0 ? errno : EIO;
    file.absentInTree = file.access.state == file_state::absent ||
                        (file.access.state == file_state::unreadable && presence_in_tree(path) == path_presence::absent);
    file.read = true;
  }
  return &file;
}

// A descriptor open for reading on a copy of the bytes, at their start.
int openOnBytes(const std::string& bytes) {
  const int fd = ::memfd_create("pinned", MFD_CLOEXEC);
  if (fd < 0) return -1;
  for (std::size_t written = 0; written < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      return -1;
    }
    written += static_cast<std::size_t>(n);
  }
  if (::lseek(fd, 0, SEEK_SET) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

void pin_on_first_read(std::string_view path) {
  const std::lock_guard<std::mutex> lock(store().mutex);
  store().files.try_emplace(keyOf(path));
}

void pin_bytes(std::string_view path, std::string bytes) {
  const std::lock_guard<std::mutex> lock(store().mutex);
  pinned_file& file = store().files[keyOf(path)];
  file = pinned_file{true, {file_state::readable, {}}, 0, std::move(bytes)};
}

void forget_pinned_files() {
  const std::lock_guard<std::mutex> lock(store().mutex);
  store().files.clear();
}

std::optional<file_access> open_pinned(std::string_view path, int& fd) {
  fd = -1;
  const std::lock_guard<std::mutex> lock(store().mutex);
  const pinned_file* file = pinnedFile(path);
  if (file == nullptr) return std::nullopt;
  if (file->access.state != file_state::readable) {
    errno = file->error;
    return file->access;
  }
  fd = openOnBytes(file->bytes);
  if (fd < 0) return file_access{file_state::unreadable, "cannot be read from memory: " + std::string(std::strerror(errno))};
  return file->access;
}

std::optional<file_access> read_pinned(std::string_view path, std::string& bytes) {
  bytes.clear();
  const std::lock_guard<std::mutex> lock(store().mutex);
  const pinned_file* file = pinnedFile(path);
  if (file == nullptr) return std::nullopt;
  if (file->access.state == file_state::readable) bytes = file->bytes;
  errno = file->error;
  return file->access;
}

std::optional<path_presence> pinned_presence_in_tree(std::string_view path) {
  const std::lock_guard<std::mutex> lock(store().mutex);
  const pinned_file* file = pinnedFile(path);
  if (file == nullptr) return std::nullopt;
  if (file->access.state == file_state::readable) return path_presence::present;
  return file->absentInTree ? path_presence::absent : path_presence::unknown;
}

std::optional<std::FILE*> open_pinned_stream(std::string_view path, const char* mode) {
  if (mode == nullptr || mode[0] != 'r' || std::strchr(mode, '+') != nullptr) return std::nullopt;
  int fd = -1;
  if (!open_pinned(path, fd)) return std::nullopt;
  if (fd < 0) return nullptr;
  std::FILE* stream = ::fdopen(fd, "r");
  if (stream == nullptr) ::close(fd);
  return stream;
}

}  // namespace platform
