/*
 * Makes a folder with a random name under tmp and later removes it with its contents. make keeps
 * one descriptor on tmp and one on the new folder, and remove works through these, so it empties
 * the folder that was made and not whatever a path leads to by then. remove must run before the
 * destructor, which closes both and deletes nothing.
 */
#include "tools/node_service/job_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/random.h"

namespace vendrax {

namespace {

// Removes everything in the folder open as dir, the folders in it with
// their contents; symbolic links are removed, never followed. False when
// something stayed.
bool emptyFolder(int dir) {
  // Opened anew because closedir closes the descriptor it works on; dir stays open for the caller.
  const int listing = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* entries = listing < 0 ? nullptr : ::fdopendir(listing);
  if (entries == nullptr) {
    if (listing >= 0) ::close(listing);
    return false;
  }
  bool emptied = true;
  while (const dirent* entry = ::readdir(entries)) {
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    struct stat st = {};
    if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      emptied = false;
      continue;
    }
    if (!S_ISDIR(st.st_mode)) {
      // The removal stands before emptied in the test, so it is tried even after an earlier
      // failure.
      emptied = ::unlinkat(dir, name, 0) == 0 && emptied;
      continue;
    }
    // With O_NOFOLLOW the open fails if a link has taken the folder's place since fstatat.
    const int inner = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const bool innerEmptied = inner >= 0 && emptyFolder(inner);
    if (inner >= 0) ::close(inner);
    emptied = innerEmptied && ::unlinkat(dir, name, AT_REMOVEDIR) == 0 && emptied;
  }
  ::closedir(entries);
  return emptied;
}

}  // namespace

job_folder::~job_folder() {
  if (folder_ >= 0) ::close(folder_);
  if (tmp_ >= 0) ::close(tmp_);
}

bool job_folder::make(const std::string& tmp, int job) {
  ::mkdir(tmp.c_str(), 0770);
  tmp_ = ::open(tmp.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (tmp_ < 0) return false;
  static constexpr char kCharacters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char random[6];
    if (!platform::random_bytes(random, sizeof random)) return false;
    std::string name = "job" + std::to_string(job) + "_";
    // The minus one leaves out the terminating zero, giving 62 characters: byte 65 becomes index
    // 3, which is D.
    for (unsigned char byte : random) name += kCharacters[byte % (sizeof kCharacters - 1)];
    if (::mkdirat(tmp_, name.c_str(), 0700) != 0) {
      // Only a name already taken leads to another draw; a different error ends the search.
      if (errno == EEXIST) continue;
      return false;
    }
    name_ = name;
    folder_ = ::openat(tmp_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    return folder_ >= 0;
  }
  return false;
}

void job_folder::remove() {
  if (folder_ < 0) return;
  struct stat made = {}, standing = {};
  if (::fstatat(tmp_, name_.c_str(), &standing, AT_SYMLINK_NOFOLLOW) != 0) return;
  // Device and inode together identify a folder, so another one standing under the same name is
  // not touched.
  if (::fstat(folder_, &made) != 0 || made.st_dev != standing.st_dev || made.st_ino != standing.st_ino) {
    std::fprintf(stderr, "vx-tolvexnode: %s is not the folder made for its worker; left alone\n",
                 workerPath().c_str());
    return;
  }
  if (!emptyFolder(folder_) || ::unlinkat(tmp_, name_.c_str(), AT_REMOVEDIR) != 0)
    std::fprintf(stderr, "vx-tolvexnode: cannot remove %s\n", workerPath().c_str());
}

}  // namespace vendrax
