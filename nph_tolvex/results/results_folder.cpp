/*
 * Keeps a search's results file and its companion files together in one folder, all named as the
 * results name plus a suffix. A search claims the results name by creating a claim file, writes
 * through a duplicate of its descriptor, and install renames it to the final name. Files are
 * reached through the open folder descriptor, so they stay in that folder even if its path changes
 * meaning. The set of suffixes made here limits what may be renamed or removed, and one mutex
 * guards all of this state.
 */
#include "nph_tolvex/results/results_folder.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/beneath.h"
#include "platform/paths.h"
#include "platform/written_files.h"

namespace vendrax {

namespace {

// The folder part of a path ("." for a bare name) and its file name.
void splitPath(const std::string& path, std::string& folder, std::string& name) {
  // "/a/b" gives "/a" and "b", "/b" gives "/" and "b", and "b" gives "." and "b". A path ending in
  // a slash gives an empty name, which openLocked refuses.
  const std::size_t slash = path.find_last_of('/');
  folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  name = slash == std::string::npos ? path : path.substr(slash + 1);
}

// The descriptor when it is open on a regular file; else it is closed and
// -1 returned with errno EPERM.
int regularFileOnly(int fd) {
  // Checks the open descriptor and not the path, so the answer holds for the very file that will
  // be read. It takes ownership: on failure the descriptor is already closed.
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = EPERM;
    return -1;
  }
  return fd;
}

}  // namespace

int openResultsBeneath(const std::string& rootPath, const std::string& place) {
  const int root = ::open(platform::to_native_path(rootPath).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) return -1;
  // O_NONBLOCK keeps the open from hanging on a pipe with no writer; regularFileOnly then turns
  // such a file away.
  const int fd = platform::open_beneath(root, place, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  // Closing the root may change errno, so the error of the open is kept for the caller.
  const int openError = errno;
  ::close(root);
  errno = openError;
  return fd < 0 ? -1 : regularFileOnly(fd);
}

bool results_folder::open(const std::string& path) {
  const std::lock_guard lock(mutex_);
  return openLocked(path);
}

// The caller must hold mutex_. Opening the same path again changes nothing and keeps the claim;
// another path drops the claim and forgets the files made so far.
bool results_folder::openLocked(const std::string& path) {
  std::string folder, name;
  splitPath(path, folder, name);
  if (folder_.is_open() && folder_.path() == folder && name_ == name) return true;
  releaseLocked();
  made_.clear();
  name_.clear();
  if (name.empty()) {
    folder_.close();
    errno = EINVAL;
    return false;
  }
  if ((!folder_.is_open() || folder_.path() != folder) && !folder_.open(folder)) return false;
  // Set only once the folder is open, so after a failure the name stays empty and file creation is
  // refused.
  name_ = name;
  return true;
}

results_folder::claim_result results_folder::claim(const std::string& path) {
  const std::lock_guard lock(mutex_);
  if (!openLocked(path)) return kFailed;
  // Opening the same path keeps an earlier claim, so its descriptor is closed here before claim_
  // is overwritten.
  releaseLocked();
  claim_ = platform::claim_own_file(folder_.fd(), name_ + kClaimSuffix, O_RDWR, kFileMode);
  if (claim_ < 0) return errno == EEXIST ? kTaken : kFailed;
  made_.insert(kClaimSuffix);
  return kClaimed;
}

bool results_folder::isFor(const std::string& path) const {
  const std::lock_guard lock(mutex_);
  std::string folder, name;
  splitPath(path, folder, name);
  return folder_.is_open() && !name_.empty() && folder_.path() == folder && name_ == name;
}

int results_folder::claimForWriting() const {
  const std::lock_guard lock(mutex_);
  if (claim_ < 0) {
    errno = EBADF;
    return -1;
  }
  // The caller owns and closes this duplicate, which stays valid after release. It shares its file
  // offset with the claim.
  return ::fcntl(claim_, F_DUPFD_CLOEXEC, 0);
}

bool results_folder::exists(const std::string& suffix) const {
  const std::lock_guard lock(mutex_);
  struct stat st;
  return folder_.is_open() && ::fstatat(folder_.fd(), (name_ + suffix).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

int results_folder::createFile(const std::string& suffix, int flags) {
  const std::lock_guard lock(mutex_);
  if (!folder_.is_open() || name_.empty()) {
    errno = EBADF;
    return -1;
  }
  const int fd = platform::create_own_file(folder_.fd(), name_ + suffix, flags, kFileMode);
  if (fd >= 0) made_.insert(suffix);
  return fd;
}

int results_folder::openFile(const std::string& suffix, int flags) const {
  const std::lock_guard lock(mutex_);
  if (!folder_.is_open() || name_.empty()) {
    errno = EBADF;
    return -1;
  }
  return platform::open_own_file(folder_.fd(), name_ + suffix, flags);
}

int results_folder::openNeighbour(const std::string& fileName) const {
  const std::lock_guard lock(mutex_);
  // A neighbour must be a plain name in this folder: separators, control characters and any ".."
  // are refused, even in a name such as "a..b".
  const bool control = std::any_of(fileName.begin(), fileName.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
  if (fileName.empty() || control || fileName.find_first_of("/\\") != std::string::npos ||
      fileName.find("..") != std::string::npos) {
    errno = EINVAL;
    return -1;
  }
  if (!folder_.is_open()) {
    errno = EBADF;
    return -1;
  }
  const int fd = ::openat(folder_.fd(), fileName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  return fd < 0 ? -1 : regularFileOnly(fd);
}

bool results_folder::renameFile(const std::string& from, const std::string& to) {
  const std::lock_guard lock(mutex_);
  if (!made_.count(from)) {
    errno = ENOENT;
    return false;
  }
  const std::string source = name_ + from;
  const std::string target = name_ + to;
  // The first try never replaces a file. If the target exists it is removed and the rename tried
  // once more; a target that appears again in between ends in EEXIST.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (platform::rename_in(folder_.fd(), source.c_str(), target.c_str(), RENAME_NOREPLACE)) {
      made_.erase(from);
      made_.insert(to);
      return true;
    }
    if (errno != EEXIST) return false;
    if (attempt > 0 || !platform::remove_own_file(folder_.fd(), target)) break;
  }
  errno = EEXIST;
  return false;
}

void results_folder::removeFile(const std::string& suffix) {
  const std::lock_guard lock(mutex_);
  removeLocked(suffix);
}

// The caller must hold mutex_. A suffix not made here is ignored, so other files are left alone.
void results_folder::removeLocked(const std::string& suffix) {
  if (!made_.count(suffix)) return;
  platform::remove_own_file(folder_.fd(), name_ + suffix);
  made_.erase(suffix);
}

void results_folder::removeMatching(const std::string& pattern) {
  const std::lock_guard lock(mutex_);
  // Suffixes are collected first because removeLocked erases from made_, which would break a loop
  // running over it.
  std::vector<std::string> matching;
  for (const std::string& suffix : made_)
    if (::fnmatch(pattern.c_str(), suffix.c_str(), 0) == 0) matching.push_back(suffix);
  for (const std::string& suffix : matching) removeLocked(suffix);
}

// Needs a claim. The rename replaces an existing results file in one step, and the empty suffix
// then stands for the installed file in made_. The claim stays open until release, and a failed
// folder sync returns false although the rename has happened.
bool results_folder::install() {
  const std::lock_guard lock(mutex_);
  if (claim_ < 0) {
    errno = EBADF;
    return false;
  }
  const std::string part = name_ + kClaimSuffix;
  // Only this search's own claim is renamed, never a file put in its place.
  if (!platform::is_file_at(folder_.fd(), part, claim_)) {
    errno = ENOENT;
    return false;
  }
  if (!platform::rename_in(folder_.fd(), part.c_str(), name_.c_str(), 0)) return false;
  made_.erase(kClaimSuffix);
  made_.insert("");
  // The new name is on the disk only once the folder is.
  return platform::sync_file(folder_.fd());
}

void results_folder::release() {
  const std::lock_guard lock(mutex_);
  releaseLocked();
}

// The caller must hold mutex_. Only the descriptor is closed; the claim file stays on disk and in
// made_, so it can still be removed.
void results_folder::releaseLocked() {
  if (claim_ >= 0) ::close(claim_);
  claim_ = -1;
}

void results_folder::close() {
  const std::lock_guard lock(mutex_);
  releaseLocked();
  made_.clear();
  name_.clear();
  folder_.close();
}

}  // namespace vendrax
