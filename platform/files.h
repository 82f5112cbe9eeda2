// File helpers: existence, times and sizes, directory listing by wild-card
// pattern, atomic replacement, and group/mode permissions (in place of ACLs).
#pragma once

#include <cstdint>
#include <ctime>
#include <dirent.h>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace platform {

// True when stat succeeds on the path. Both separators are accepted; a bare
// drive such as "C:" is tested as "C:/".
bool file_exists(std::string_view path);
bool is_directory(std::string_view path);

// Whether a name is there, for a reader that takes a missing file as a
// setting: present when the name exists (a symbolic link counts, wherever
// it leads: reading it tells whether it can be read); absent only when the
// folder it names can be reached and holds no such name; unknown when that
// cannot be told (a folder on the way that cannot be searched or reached,
// one that is missing, a path through a file), with errno set to why.
// Both separators are accepted.
enum class path_presence { present, absent, unknown };
path_presence presence_of(std::string_view path);
// As presence_of, and absent as well when a folder on the way is itself
// missing from a folder that is there (an installation without that
// folder). A folder on the way that is a link to nothing, or that cannot be
// entered, leaves it unknown, with errno set to why.
path_presence presence_in_tree(std::string_view path);

// What a reader of a file finds at a path. Absent exactly when presence_of
// says so (a missing folder on the way is not absent: it cannot be told
// whether the file is there); readable when it opens as a plain file; not
// readable otherwise, with why in words the user can act on: a folder, a
// link to nothing (with where it leads), a link that leads back to itself,
// a name behind a missing folder, no permission, not a plain file, or a
// read that failed part way. Both separators are accepted.
enum class file_state { absent, readable, unreadable };
struct file_access {
  file_state state = file_state::absent;
  std::string why;  // absent or not readable: why, as the user can see it
};
// Opens the path for reading: fd is the open descriptor (the caller closes
// it) when readable, else -1.
file_access open_to_read(std::string_view path, int& fd);
// As open_to_read, closing the file again.
file_access access_of(std::string_view path);
// The whole file, at most maxSize bytes, into bytes: as open_to_read, and
// not readable when a read fails part way or the file holds more.
file_access read_whole_file(std::string_view path, std::size_t maxSize, std::string& bytes);
// Why a read of a file failed after the given number of bytes (error: errno).
std::string read_failure_text(int error, std::uint64_t bytesRead);

// Modification time and size; nullopt when the file cannot be stat'ed.
std::optional<std::time_t> file_mtime(std::string_view path);
std::optional<std::int64_t> file_size(std::string_view path);

// Lists the entries of a folder whose names match a wild-card pattern ('*' and
// '?', as fnmatch without flags). "." and ".." are returned like other entries
// when the pattern matches them.
class dir_search {
 public:
  dir_search() = default;
  ~dir_search();
  dir_search(const dir_search&) = delete;
  dir_search& operator=(const dir_search&) = delete;

  // Sets the folder and pattern; the listing starts at the next call to next().
  void set(std::string_view folder, std::string_view pattern);
  // The next matching name (without folder); false when there are no more or
  // the folder cannot be listed.
  bool next(std::string& name);
  void close();

 private:
  std::string folder_;
  std::string pattern_;
  DIR* dir_ = nullptr;
  bool started_ = false;
};

// The file a save of path replaces: path itself, or the end of its chain of
// symbolic links (at most 40; the end need not exist yet), which path is
// set to. False with errno set when a link cannot be read or the chain is
// too long (ELOOP).
bool resolve_links(std::string& path);

// Whether two paths name one file as the system resolves them (links
// followed, "./x" and "x", hard links): the same device and inode. False
// when either cannot be looked at.
bool same_file(std::string_view first, std::string_view second);
// Whether path names the file open at fd, as same_file compares.
bool names_open_file(std::string_view path, int fd);

// The path by which the system knows the file open at fd, for messages
// that name it ("<path> (deleted)" once its name is removed); empty when
// it cannot be told.
std::string path_of_open_file(int fd);

// The text a symbolic link holds, whole at any length; nullopt (errno set)
// when path is no link or cannot be read.
std::optional<std::string> link_text(std::string_view path);

// The working directory, whole at any length; nullopt (errno set) when it
// cannot be read (it was removed, or a folder above it cannot be searched).
std::optional<std::string> working_folder();

// The absolute path of an existing file with every link, "." and ".."
// resolved, whole at any length; nullopt (errno set) when it cannot be.
std::optional<std::string> resolved_path(std::string_view path);

// Writes the whole content to a temporary file beside the target, flushes it
// to disk and renames it over the target (see atomic_file). On failure the
// target is unchanged, the temporary file is removed, errno is kept and false
// is returned. mode: permission bits of the new file (the old file's bits
// when it exists).
bool write_file_atomically(std::string_view path, std::string_view content, mode_t mode = 0640);

// What the name of a save's temporary file holds (below).
inline constexpr std::string_view kTemporaryFileMark = ".tolvex-tmp.";

// An open temporary file beside a target that becomes the target on commit().
// Dropped without commit(), the temporary file is removed.
//
// A target that is a symbolic link (or a chain of them, at most 40) is
// resolved: the new content replaces the file the link leads to, and the link
// stays. The temporary file is named "." + the target's name +
// ".tolvex-tmp." + six random characters, in the folder of the resolved
// target, and holds a lock (platform/locks.h, byte 0) from its creation to the
// end of the save. A save killed on the way leaves its temporary file; the
// next save of the same target removes every such file whose lock it can
// take, so a save running at the same time keeps its own. Files of other
// targets never match the name.
class atomic_file {
 public:
  explicit atomic_file(std::string_view target, mode_t mode = 0640);
  ~atomic_file();
  atomic_file(const atomic_file&) = delete;
  atomic_file& operator=(const atomic_file&) = delete;

  bool is_open() const { return fp_ != nullptr; }
  std::FILE* get() const { return fp_; }
  // Flushes, syncs and renames; false (errno kept) on any failure.
  bool commit();

 private:
  // Removes the temporary file (when one is named) and drops its lock.
  void discard();

  std::string target_;  // the resolved target
  std::string temp_;
  std::FILE* fp_ = nullptr;
  int lockFd_ = -1;  // a second descriptor of the temporary file: the lock outlives fp_
};

// Shared product files are never world-writable: owner plus the product's
// group. Sets the file's group (by name; empty keeps it) and mode. False with
// errno set on failure (an unknown group is ENOENT).
bool set_group_access(std::string_view path, std::string_view group, mode_t mode);

// Creates the folder and its parents as needed with the given mode.
bool make_folders(std::string_view path, mode_t mode = 0750);

}  // namespace platform
