/*
 * Opens files that several processes share, creating a missing one so that it appears under its
 * name only with its full initial text and mode. openSharedFile tries a plain open first and goes
 * through createWithContent only when the file does not exist.
 */
#include "common/jobs/shared_files.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "common/messages/error_numbers.h"
#include "common/messages/error_reporter.h"
#include "platform/files.h"
#include "platform/os_error.h"
#include "platform/paths.h"

namespace vendrax {

namespace {

// Writes a temporary file beside path and links it in place; an existing
// file (made by another process meanwhile) is left as it is.
bool createWithContent(const std::string& path, const std::string& content, bool& made) {
  // The temporary file lies in the same folder because a hard link cannot cross file systems.
  std::string templ = path + ".newXXXXXX";
  std::vector<char> name(templ.begin(), templ.end());
  name.push_back('\0');
  int fd = ::mkstemp(name.data());
  if (fd < 0) return false;
  // mkstemp makes the file private to its owner, so the mode is set here, before the file gets its
  // shared name.
  bool ok = ::fchmod(fd, kSharedFileMode) == 0 &&
            ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size()) &&
            ::fsync(fd) == 0;
  ::close(fd);
  if (ok) {
    // link fails with EEXIST instead of replacing a file, so of two processes creating it at once
    // one wins and the other uses that file.
    made = ::link(name.data(), path.c_str()) == 0;
    if (!made && errno != EEXIST) ok = false;
  }
  int saved = errno;
  ::unlink(name.data());
  errno = saved;
  return ok;
}

}  // namespace

int openSharedFile(const std::string& path, int flags, const std::string& initialText, bool* created) {
  const std::string native = platform::to_native_path(path);
  if (created) *created = false;
  // flags must not contain O_CREAT, or open would itself make an empty file and initialText would
  // never be written.
  int fd = ::open(native.c_str(), flags | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    bool made = false;
    if (!createWithContent(native, initialText, made)) return -1;
    if (created) *created = made;
    fd = ::open(native.c_str(), flags | O_CLOEXEC);
  }
  return fd;
}

int openSharedFileReported(const std::string& path, int flags, const char* modeText, int job,
                           const std::string& initialText) {
  const int fd = openSharedFile(path, flags, initialText);
  if (fd < 0) {
    const std::string text = platform::os_error_text(errno);
    error_reporter::report(ERR_OPEN_FILE, job, path.c_str(), modeText, text.c_str());
  }
  return fd;
}

bool shareProductFile(const std::string& path) {
  // Folders keep their group for new entries (set-group-id) and must be
  // searchable.
  const bool folder = platform::is_directory(path);
  return platform::set_group_access(path, "", folder ? 02770 : kSharedFileMode);
}

}  // namespace vendrax
