/*
 * Wraps the system's file calls for the rest of the program: opening, folder creation, times,
 * region locks, descriptor I/O, permissions, name search and dated whole-file reads. Failures come
 * back as return values, and many are also reported as numbered messages. Two settings are shared
 * by the whole process: the lock wait, which is atomic, and the product's groups, guarded by
 * groupsMutex. The descriptor functions work on the descriptor's own file position, so calls that
 * read, seek or read lines on one descriptor affect each other and must not be interleaved between
 * threads.
 */
#include "common/sys/file_utils.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include "common/messages/error_numbers.h"
#include "common/messages/error_reporter.h"
#include "platform/files.h"
#include "platform/locks.h"
#include "platform/os_error.h"
#include "platform/paths.h"
#include "platform/pinned_files.h"
#include "quorlib/config/vx_file_acl.h"
#include "quorlib/config/vx_tolvexoptions.h"

namespace vendrax {

namespace {

std::atomic<int> lockWaitMs{kLockWaitMs};

bool isSeparator(char c) { return c == '/' || c == '\\'; }

// stat path of a folder prefix: a bare drive "X:" becomes "X:/".
bool prefixExists(const std::string& prefix) { return platform::file_exists(prefix); }

bool createFolder(const std::string& path) {
  // EEXIST counts as success because another process may create the folder between the existence
  // test and this call. It is also set when a plain file has the name, which makeDirectoryPath's
  // last test catches.
  return ::mkdir(platform::to_native_path(path).c_str(), 0775) == 0 || errno == EEXIST;
}

}  // namespace

std::FILE* openFile(const char* path, const char* mode, bool report, platform::path_origin origin) {
  // A file the run pinned is read from the bytes of its first read.
  const std::optional<std::FILE*> pinned = platform::open_pinned_stream(path, mode);
  std::FILE* fp = pinned ? *pinned : std::fopen(platform::native_path(path, origin).c_str(), mode);
  if (!fp && report) {
    // The error text is made before the report, while errno still belongs to the failed open.
    std::string text = platform::path_error_text(path, origin, errno);
    error_reporter::report(ERR_OPEN_FILE, -1, path, mode, text.c_str());
  }
  return fp;
}

int openRawFile(const char* path, bool readOnly, std::string* errorText) {
  std::string native = platform::to_native_path(path);
  int fd = readOnly ? ::open(native.c_str(), O_RDONLY | O_CLOEXEC)
                    : ::open(native.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd < 0) {
    std::string text = platform::os_error_text(errno);
    const char* how = readOnly ? "reading" : "writing";
    if (errorText)
      *errorText = error_reporter::formatToString(ERR_OPEN_FILE, -1, path, how, text.c_str());
    else
      error_reporter::report(ERR_OPEN_FILE, -1, path, how, text.c_str());
  }
  return fd;
}

bool fileExists(const char* path) { return path && platform::file_exists(path); }

bool isDirectory(const char* path) { return path && platform::is_directory(path); }

std::int64_t getFileSize64(const char* path) { return path ? platform::file_size(path).value_or(0) : 0; }

bool makeDirectoryPath(const char* path) {
  if (!path || !*path) return false;
  const std::string p(path);
  std::size_t start = 0;  // separators before this position are never cut at
  if (p.size() > 2 && p[0] == '\\' && p[1] == '\\') {
    // \\server\share\first: begin at the separator after the first folder
    // below the share, so neither server nor share is created.
    std::size_t server = p.find_first_of("/\\", 2);
    std::size_t share = server == std::string::npos ? server : p.find_first_of("/\\", server + 1);
    // In \\srv\share\a\b start becomes 12, just past the separator after the share, so the first
    // cut, at 13, creates \\srv\share\a. With nothing below the share, start is the length and no
    // prefix is cut.
    start = share == std::string::npos ? p.size() : share + 1;
  } else if (p.size() > 1 && p[0] == '/') {
    start = 1;
  }
  for (std::size_t i = start; i < p.size(); ++i) {
    // A path that begins with a single backslash gets here with i == 0, where the prefix would be
    // empty.
    if (!isSeparator(p[i]) || i == 0) continue;
    std::string prefix = p.substr(0, i);
    if (!prefixExists(prefix) && !createFolder(prefix)) return false;
  }
  // The result is not looked at, since the folder test below decides.
  createFolder(p);  // an existing folder or a trailing separator does no harm
  return platform::is_directory(p);
}

std::time_t getFileModificationTime(const char* path) {
  auto t = platform::file_mtime(path ? path : "");
  if (!t) {
    reportLastError(ERR_FAIL_STAT, path);
    return 0;
  }
  return *t;
}

bool setFileModificationTime(const char* path, std::time_t seconds) {
  struct utimbuf times = {seconds, seconds};
  if (!path || ::utime(platform::to_native_path(path).c_str(), &times) != 0) {
    reportLastError(ERR_SETTING_UTIME, path);
    return false;
  }
  return true;
}

void setLockWaitMs(int ms) { lockWaitMs.store(std::max(1, ms)); }

int lockFileRegion(int fd, long long offset, long long length, bool quiet) {
  const int rc = platform::lock_region(fd, offset, length, lockWaitMs.load());
  if (rc == 0) return 0;
  if (!quiet) {
    errno = rc;
    reportLastError(ERR_FAIL_LOCK_FILE, platform::path_of_open_file(fd).c_str());
  }
  // Set a second time because reporting may have changed errno, which the caller reads to tell a
  // kept lock from other failures.
  errno = rc;
  return -1;
}

int unlockFileRegion(int fd, long long offset, long long length) {
  const int rc = platform::unlock_region(fd, offset, length);
  if (rc == 0) return 0;
  errno = rc;
  reportLastError(ERR_FAIL_LOCK_FILE, platform::path_of_open_file(fd).c_str());
  errno = rc;
  return -1;
}

// May give fewer bytes than asked for, 0 at the end of the file and -1 on failure; only a call
// interrupted by a signal is repeated.
long long readRaw(int fd, void* buffer, std::size_t count) {
  ssize_t n;
  do n = ::read(fd, buffer, count);
  while (n < 0 && errno == EINTR);
  return n;
}

bool writeRaw(int fd, const void* data, std::size_t count) {
  const char* p = static_cast<const char*>(data);
  // One write may take only part of the bytes, so p and count move on by what it took until
  // nothing is left.
  while (count > 0) {
    ssize_t n = ::write(fd, p, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    count -= static_cast<std::size_t>(n);
  }
  return true;
}

int closeRaw(int fd) { return ::close(fd); }

long long seekRaw64(int fd, long long offset, int origin) {
  int whence = origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : SEEK_SET;
  return ::lseek(fd, static_cast<off_t>(offset), whence);
}

long long tellRaw64(int fd) { return ::lseek(fd, 0, SEEK_CUR); }

// Length of the line end that starts at buffer[at] (CR LF counts as one);
// a CR that ends the chunk is checked against the next byte of the file.
static int lineEndLength(int fd, const char* buffer, int at, int n) {
  if (buffer[at] != '\r') return 1;
  if (at + 1 < n) return buffer[at + 1] == '\n' ? 2 : 1;
  char c;
  // This read moves the file position, which does no harm because readRawLine then seeks to an
  // absolute offset.
  return (readRaw(fd, &c, 1) == 1 && c == '\n') ? 2 : 1;
}

// Reads as much as the buffer holds, looks for the first line end and seeks back to just past it.
// The descriptor must therefore be seekable; a pipe will not do.
int readRawLine(int fd, char* buffer, int size, bool& lineEnded, bool skipEmpty, bool& eof) {
  lineEnded = false;
  eof = false;
  // Without room for a character the file is not read, and eof stays clear.
  if (size < 2) {
    if (size == 1) buffer[0] = '\0';
    return 0;
  }
  for (;;) {
    long long start = tellRaw64(fd);
    long long got = readRaw(fd, buffer, static_cast<std::size_t>(size - 1));
    if (got <= 0) {
      eof = true;
      buffer[0] = '\0';
      return 0;
    }
    const int n = static_cast<int>(got);
    int len = 0;
    while (len < n && buffer[len] != '\r' && buffer[len] != '\n') ++len;
    long long next = start + len;
    // A line of exactly size - 1 characters fills the chunk and comes back with lineEnded clear;
    // the next call then meets its line end as an empty line.
    if (len < n) {
      lineEnded = true;
      next += lineEndLength(fd, buffer, len, n);
    }
    // With start 100 and the chunk "ab\r\ncd", len is 2 and next is 104, so the next call begins
    // at 'c'.
    seekRaw64(fd, next, 0);
    buffer[len] = '\0';
    if (len == 0 && skipEmpty) {
      // Cleared so that, if the file ends here, the caller is not told of a line end that belonged
      // to a skipped line.
      lineEnded = false;
      continue;  // an empty line
    }
    return len;
  }
}

namespace {

// Guards the pair that currentGroups refers to; take it before calling that function and hold it
// while using the reference.
std::mutex groupsMutex;

file_groups& currentGroups() {
  // Allocated once and not deleted, so the groups stay valid while other static objects are
  // destroyed at exit.
  static file_groups* groups = [] {
    const vx_tolvexoptions defaults;
    return new file_groups{defaults.getNTIUserGroup(), defaults.getNTMonitorGroup()};
  }();
  return *groups;
}

}  // namespace

void setFileGroups(const file_groups& groups) {
  std::lock_guard lock(groupsMutex);
  currentGroups() = groups;
}

int setFilePermissions(const char* objectName, int isFile) {
  file_groups groups;
  {
    std::lock_guard lock(groupsMutex);
    // Copied under the lock, so that the file calls below run without holding it.
    groups = currentGroups();
  }
  vx_file_acl acl;
  const std::string path = objectName ? objectName : "";
  const int rc = acl.setPermissions(path, isFile == 1, groups.userGroup, groups.monitorGroup);
  if (rc == vx_file_acl::kOk) return 0;
  if (platform::to_native_path(path) != platform::to_native_path(error_reporter::logPaths().errorLog)) {
    // The code kept by acl is put back because the path conversions above may have changed errno.
    errno = acl.lastErrorCode();
    switch (rc) {
      case vx_file_acl::kReadOnlyNotCleared:
        reportLastError(ERR_FAIL_CHMOD, path.c_str());
        break;
      case vx_file_acl::kNoStatus:
        error_reporter::report(ERR_MMAP_SECURITY, -1, acl.lastErrorCode(), "stat");
        break;
      case vx_file_acl::kUnknownGroup:
        error_reporter::report(ERR_MMAP_SECURITY, -1, acl.lastErrorCode(), "getgrnam");
        break;
      default:
        reportLastError(ERR_FAIL_CHOWN, path.c_str());
        break;
    }
  }
  return -1;
}

// The three flags have no effect, and the path is handled as a file.
int setFilePermissions(const char* path, int, int, int) { return setFilePermissions(path, 1); }

void setStdinBinary() {}

int findFirstFile(const char* pattern, find_record& record, const char*& name) {
  std::string p = platform::to_native_path(pattern ? pattern : "");
  std::size_t slash = p.rfind('/');
  if (slash == std::string::npos)
    record.search.set(".", p);
  else
    record.search.set(slash == 0 ? "/" : p.substr(0, slash), p.substr(slash + 1));
  return findNextFile(record, name);
}

int findNextFile(find_record& record, const char*& name) {
  if (!record.search.next(record.name)) return 1;
  // Points into the record, so the name holds only until the next search call on that record.
  name = record.name.c_str();
  return 0;
}

void findClose(find_record& record) { record.search.close(); }

void expandEnvironmentReference(const char* source, std::string& out) {
  out = source ? source : "";
  // The first two percent signs mark the name, whatever lies between them: with HOME set to /u,
  // "%HOME%/x" gives "/u/x", but "50% of %HOME%" looks up " of " and normally stays as it is.
  std::size_t first = out.find('%');
  std::size_t second = first == std::string::npos ? first : out.find('%', first + 1);
  if (second == std::string::npos) return;
  std::string name = out.substr(first + 1, second - first - 1);
  const char* value = name.empty() ? nullptr : std::getenv(name.c_str());
  if (value) out = out.substr(0, first) + value + out.substr(second + 1);
}

void copyLimited(const char* text, char* out, std::size_t size) {
  if (size == 0) return;
  // strnlen looks at no more than size - 1 characters, so a longer text is cut there; a null text
  // gives an empty one.
  std::size_t n = text ? strnlen(text, size - 1) : 0;
  if (n) std::memcpy(out, text, n);
  out[n] = '\0';
}

namespace {

// The rest of the descriptor's bytes, at most maxSize.
bool readRest(int fd, std::size_t maxSize, std::string& bytes) {
  char piece[65536];
  for (;;) {
    const ssize_t got = ::read(fd, piece, sizeof piece);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return got == 0;
    // Tested before the append, so a file over the limit fails and is not returned cut short.
    if (bytes.size() + static_cast<std::size_t>(got) > maxSize) return false;
    bytes.append(piece, static_cast<std::size_t>(got));
  }
}

bool sameState(const struct stat& a, const struct stat& b) {
  // Nanoseconds count too, since a rewrite within the same second may leave the size as it was.
  return a.st_ino == b.st_ino && a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

}  // namespace

std::optional<dated_bytes> readDatedFile(const std::string& path, std::size_t maxSize) {
  constexpr int kAttempts = 5;
  // Each attempt opens the path anew and starts with empty bytes. Only a changed state leads to
  // another attempt; a failed open or read, or too large a file, ends the search for a steady copy
  // at once.
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    int fd = -1;
    if (platform::open_on_disk(path, fd).state != platform::file_state::readable || fd < 0) return std::nullopt;
    struct stat before = {}, after = {};
    dated_bytes file;
    const bool read = ::fstat(fd, &before) == 0 && S_ISREG(before.st_mode) && readRest(fd, maxSize, file.bytes) &&
                      ::fstat(fd, &after) == 0;
    ::close(fd);
    if (!read) return std::nullopt;
    // A file written over in place while it was read is read again; one
    // renamed over the path meanwhile was read whole as it was.
    if (sameState(before, after) && static_cast<std::size_t>(after.st_size) == file.bytes.size()) {
      file.date = after.st_mtim.tv_sec;
      return file;
    }
  }
  return std::nullopt;
}

}  // namespace vendrax
