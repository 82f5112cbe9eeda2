// Files a process makes for itself in a folder that other accounts may write
// as well (a results folder shared by the product's group).
//
// Guarantees:
// - The folder is opened once; every name is then created, opened and
//   removed relative to that descriptor, so a folder renamed or replaced by
//   a link afterwards cannot redirect the files.
// - A file is created only where no name exists yet (O_CREAT, O_EXCL and
//   O_NOFOLLOW together): a symbolic link, a folder or another account's file
//   standing at the name is never written through, truncated or removed.
// - A regular file of our own account at the name is a stale file of a
//   process that ended: it is removed, and the name created anew.
// - A claim file excludes every other claimant of its name for as long as its
//   creator holds it open, in this process or another, and is taken over
//   once its creator has ended (the creator's lock went with it).
//
// Names are single file names: empty names, ".", ".." and names holding '/'
// fail with EINVAL.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace platform {

// A folder held open by its descriptor.
class own_folder {
 public:
  own_folder() = default;
  ~own_folder() { close(); }
  own_folder(const own_folder&) = delete;
  own_folder& operator=(const own_folder&) = delete;

  // Opens the folder at path (links on the way are followed: the path is the
  // caller's own). Closes a folder opened before. False with errno set.
  bool open(std::string_view path);
  void close();
  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // The path the folder was opened with.
  const std::string& path() const { return path_; }
  // The names of the folder's entries that match a wild-card pattern ('*'
  // and '?'), "." and ".." left out; empty when it cannot be listed.
  std::vector<std::string> list(std::string_view pattern) const;

 private:
  int fd_ = -1;
  std::string path_;
};

// Creates name in the folder dir for the access of flags (O_WRONLY or O_RDWR,
// with O_APPEND if wanted) and gives it mode exactly (the umask does not
// narrow it); a stale file of our own is replaced (see above). Returns the
// descriptor (close-on-exec), or -1 with errno set: EEXIST when something
// that is not ours stands at the name.
int create_own_file(int dir, std::string_view name, int flags, mode_t mode);

// Opens an existing regular file of our own at name with flags (O_RDONLY,
// O_WRONLY, O_RDWR, O_APPEND), never following a link (ELOOP). Anything
// else at the name fails with EPERM. -1 with errno set on failure.
int open_own_file(int dir, std::string_view name, int flags);

// Removes name when it is a regular file of our own; true when no such file
// is left (removed now, or not there). Anything else at the name stays, and
// the result is false.
bool remove_own_file(int dir, std::string_view name);

// Claims name in dir: creates it as create_own_file does and takes an
// exclusive lock on it (platform/locks.h) that lasts while the returned
// descriptor, or a dup() of it, stays open. A name whose lock another
// descriptor holds is a live claim and fails with EEXIST; so does anything
// that is not a regular file of our own. An unlocked regular file of our own
// is the claim of a process that ended: it is removed and claimed anew.
// flags and mode as for create_own_file (the access must include writing).
int claim_own_file(int dir, std::string_view name, int flags, mode_t mode);

// True when the descriptor is the file that stands at name in dir (a link at
// the name is not followed).
bool is_file_at(int dir, std::string_view name, int fd);

}  // namespace platform
