/*
 * Does the file work of custom actions on native paths: creating folders and shortcuts, making
 * temporary names, copying, moving and searching, and asking the user for a file or folder. Wide
 * paths are converted by Native just before a system call, and errno values become HRESULTs
 * through ErrnoCode before they are thrown. Copying and moving share CopyContent, which moving
 * needs only across file systems. The functions that log need a running custom action, because
 * LogF throws without one.
 */
#include "installer/msiu/files.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "installer/model/desktop.h"
#include "installer/model/internet_shortcut.h"
#include "installer/msiu/custom_action.h"
#include "installer/msiu/msi_error.h"
#include "installer/msiu/session.h"
#include "installer/pal/utf.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace msiu {

namespace {

constexpr unsigned kOfnFlags = 0x1000 | 0x4 | 0x2000000;  // file must exist, hide read-only, not in recent
constexpr unsigned kBifFlags = 0x51;                      // file-system folders, edit box, new style

PAL::HRESULT ErrnoCode(int err) { return PAL::HResultFromWin32(PAL::Win32ErrorFromErrno(err)); }

std::string Native(const std::u16string& path) { return platform::to_native_path(PAL::ToNarrow(path)); }

// The path with "." and ".." parts removed.
std::u16string Canonical(const std::u16string& path) {
  // The work is on the text alone, without looking at the disk: /a/./b/../c becomes /a/c, whether
  // or not b exists or is a link.
  const std::string native = Native(path);
  if (native.empty()) return path;
  return PAL::ToWide(std::filesystem::path(native).lexically_normal().string());
}

bool SameFile(const std::u16string& a, const std::u16string& b) {
  if (a == b) return true;
  struct stat sa{}, sb{};
  // Device and inode together identify a file, so links and differently spelled paths to one file
  // count as the same. If either stat fails, as for a destination that does not exist yet, the
  // answer is false and the copy or move goes ahead.
  return ::stat(Native(a).c_str(), &sa) == 0 && ::stat(Native(b).c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// Copies the file through a temporary file beside the destination; 0 or
// the errno value.
int CopyContent(const std::string& source, const std::string& destination, bool overwrite) {
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return errno;
  // Closes the source on each return below. A returned errno is read before this runs, so the
  // close cannot change it.
  std::unique_ptr<int, void (*)(int*)> closeIn(new int(in), [](int* fd) {
    ::close(*fd);
    delete fd;
  });
  struct stat status{};
  if (::fstat(in, &status) != 0) return errno;
  // Opening a folder for reading succeeds on Linux, so it has to be turned away here.
  if (S_ISDIR(status.st_mode)) return EISDIR;
  if (!overwrite) {
    // Anything at the name, a link to nothing too, is kept; a name that
    // cannot be looked at is not taken for a free one.
    const platform::path_presence presence = platform::presence_of(destination);
    if (presence == platform::path_presence::present) return EEXIST;
    if (presence == platform::path_presence::unknown) return errno;
  }
  // The mask keeps the nine permission bits and drops set-user-ID, set-group-ID and sticky: a
  // source of mode 04755 gives 0755.
  platform::atomic_file out(destination, status.st_mode & 0777);
  if (!out.is_open()) return errno;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(in, buffer, sizeof buffer);
    // A signal interrupted the read before it delivered anything, so it is simply repeated.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) break;
    // got is positive here, so the cast cannot wrap. A short write that left errno at 0 is
    // reported as EIO, because 0 would tell the caller that the copy succeeded.
    if (std::fwrite(buffer, 1, static_cast<std::size_t>(got), out.get()) != static_cast<std::size_t>(got))
      return errno ? errno : EIO;
  }
  // Success is reported only after the commit, since buffered data may still fail to reach the
  // disk at this point.
  return out.commit() ? 0 : errno;
}

// Whether the file is a program or library image (ELF, or PE: "MZ" with the
// offset of a "PE\0\0" header at 0x3C).
bool IsVersioned(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  unsigned char head[64] = {};
  const ssize_t got = ::pread(fd, head, sizeof head, 0);
  // At least four bytes must have been read before they are compared, so an empty or tiny file is
  // not versioned.
  bool versioned = got >= 4 && head[0] == 0x7F && head[1] == 'E' && head[2] == 'L' && head[3] == 'F';
  // All 64 bytes are needed because the offset fills the last four, 0x3C to 0x3F.
  if (!versioned && got == 64 && head[0] == 'M' && head[1] == 'Z') {
    // Little-endian: the bytes 80 00 00 00 give offset 128. The top byte is widened to unsigned
    // first, because shifting an int by 24 could run into its sign bit.
    const std::uint32_t offset = head[0x3C] | (head[0x3D] << 8) | (head[0x3E] << 16) | (std::uint32_t{head[0x3F]} << 24);
    unsigned char signature[4] = {};
    // An offset beyond the end of the file makes pread return fewer than four bytes, and the file
    // is then not versioned.
    versioned = ::pread(fd, signature, 4, offset) == 4 && signature[0] == 'P' && signature[1] == 'E' &&
                signature[2] == 0 && signature[3] == 0;
  }
  ::close(fd);
  return versioned;
}

// Whether the file is known to be unchanged since it was created.
bool IsUnchanged(const std::string& path) {
  struct statx status{};
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME, &status) != 0) return false;
  // Not every file system records a creation time. Without one the answer is false, so the file
  // stays in the search result.
  if ((status.stx_mask & STATX_BTIME) == 0) return false;
  const auto& m = status.stx_mtime;
  const auto& b = status.stx_btime;
  // Equal times count as unchanged, and so does a modification time older than the creation, which
  // a copy that keeps its source's time has. Created at 100.5 s and modified at 100.5 s is
  // unchanged; modified at 100.6 s is not.
  return m.tv_sec < b.tv_sec || (m.tv_sec == b.tv_sec && m.tv_nsec <= b.tv_nsec);
}

std::u16string Join(const std::u16string& folder, const std::u16string& name) {
  // An empty folder adds no slash, so names found at the top of a search stay relative: an empty
  // folder and c give c, b and c give b/c.
  if (folder.empty()) return name;
  return folder.back() == u'/' ? folder + name : folder + u"/" + name;
}

void SearchFolder(const std::u16string& root, const std::u16string& relative, std::vector<std::u16string>& list,
                  unsigned flags) {
  // relative grows with the depth while root stays fixed. For root /a and relative b, an entry c
  // is listed as b/c and opened as /a/b/c.
  const std::u16string folder = relative.empty() ? root : Join(root, relative);
  const std::u16string pattern = Join(folder, u"*");
  if (flags & kFindLog) LogF(kLogInfo, u"Searching for files in: %s", pattern);
  DIR* dir = ::opendir(Native(folder).c_str());
  if (dir == nullptr) ThrowError(ErrnoCode(errno), u"Failed to search directory: %s", pattern);
  std::unique_ptr<DIR, int (*)(DIR*)> closeDir(dir, ::closedir);
  std::vector<std::u16string> subfolders;
  for (;;) {
    // readdir returns null both at the end and on an error, and leaves errno alone at the end, so
    // it must be zero beforehand to tell the two apart.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) ThrowError(ErrnoCode(errno), u"Failed to search directory: %s", pattern);
      break;
    }
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::u16string wideName = PAL::ToWide(name);
    const std::u16string entryRelative = Join(relative, wideName);
    const std::u16string full = Join(folder, wideName);
    struct stat status{};
    // Links are not followed: a link to a folder is treated as a file, so the search does not
    // descend through it and cannot circle. An entry that vanishes between readdir and this call
    // ends the search with an exception.
    if (::fstatat(dirfd(dir), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
      ThrowError(ErrnoCode(errno), u"Failed to search directory: %s", pattern);
    if (S_ISDIR(status.st_mode)) {
      if (flags & kFindRecurse) subfolders.push_back(entryRelative);
      // Independent of kFindRecurse, so folders can be listed without being entered. The skip
      // flags below do not apply to folders.
      if (flags & kFindFolders) list.push_back(entryRelative);
      continue;
    }
    if ((flags & kFindSkipUnchanged) && IsUnchanged(Native(full))) {
      if (flags & kFindLog) LogF(kLogInfo, u"Ignoring unmodified file: %s", full);
      continue;
    }
    if ((flags & kFindSkipVersioned) && IsVersioned(Native(full))) {
      if (flags & kFindLog) LogF(kLogInfo, u"Ignoring versioned file: %s", full);
      continue;
    }
    list.push_back(entryRelative);
  }
  // Closed before going deeper, so one directory is open at a time however deep the tree is. This
  // is also why the subfolders are collected first; their contents follow the entries of this
  // folder in the list.
  closeDir.reset();
  for (const std::u16string& subfolder : subfolders) SearchFolder(root, subfolder, list, flags);
}

std::u16string Replace(std::u16string text, char16_t from, char16_t to) {
  for (char16_t& c : text)
    if (c == from) c = to;
  return text;
}

}  // namespace

int CreateDirectory(const std::u16string& path, bool ignoreExisting) {
  LogF(kLogInfo, u"Creating directory: %s", path);
  const std::string native = Native(path);
  struct stat status{};
  int result = 0;
  // stat follows links, so a link to a folder counts as an existing folder. The two codes tell a
  // folder from another kind of file at the path.
  if (::stat(native.c_str(), &status) == 0)
    result = S_ISDIR(status.st_mode) ? PAL::kErrorAlreadyExists : PAL::kErrorFileExists;
  else if (native.empty() || !platform::make_folders(native, 0755))
    result = native.empty() ? PAL::kErrorPathNotFound : PAL::Win32ErrorFromErrno(errno);
  // With ignoreExisting, a plain file at the path is let through as well. The caller has to look
  // at the returned code to know that no folder is there.
  if (result == 0 || (ignoreExisting && (result == PAL::kErrorAlreadyExists || result == PAL::kErrorFileExists)))
    return result;
  ThrowError(PAL::HResultFromWin32(result), u"Can't create directory: %s", path);
}

void CreateURLShortcut(const std::u16string& file, const std::u16string& url, const std::u16string& description) {
  LogF(kLogInfo, u"Creating URL shortcut for \"%s\" in: %s", url, file);
  std::unique_ptr<installer_model::InternetShortcut> shortcut;
  // Only negative HRESULTs are failures; zero and positive success codes pass. The same test
  // guards each step, and Save comes last, once the URL and description are set.
  if (const PAL::HRESULT result = installer_model::CreateInternetShortcut(shortcut); result < 0)
    ThrowError(result, u"Failed to get IUniformResourceLocator interface to create shortcut: %s", file);
  if (const PAL::HRESULT result = shortcut->SetURL(url); result < 0)
    ThrowError(result, u"Failed to set URL for shortcut: %s", file);
  if (const PAL::HRESULT result = shortcut->SetDescription(description); result < 0)
    ThrowError(result, u"Failed to set Description for shortcut: %s", file);
  if (const PAL::HRESULT result = shortcut->Save(PAL::ToWide(Native(file))); result < 0)
    ThrowError(result, u"Failed to save shortcut: %s", file);
}

std::u16string ToBackslashes(const std::u16string& path) { return Replace(path, u'/', u'\\'); }
std::u16string ToForwardSlashes(const std::u16string& path) { return Replace(path, u'\\', u'/'); }

std::u16string GetTempDirectory() {
  const char* tmpdir = std::getenv("TMPDIR");
  // A TMPDIR that is unset or names no folder falls back to /tmp. The slash added below lets
  // callers append a name directly.
  std::string folder = tmpdir != nullptr && platform::is_directory(tmpdir) ? tmpdir : "/tmp";
  if (folder.back() != '/') folder += '/';
  return PAL::ToWide(folder);
}

std::u16string GetTempFileName() {
  std::string name = PAL::ToNarrow(GetTempDirectory()) + "vdxXXXXXX.tmp";
  // The 4 is the length of ".tmp", which must stay after the six X that are replaced in place. The
  // call creates the file, which reserves the name; the empty file remains for the caller to use
  // or delete.
  const int fd = ::mkostemps(name.data(), 4, O_CLOEXEC);
  if (fd < 0) ThrowError(ErrnoCode(errno), u"Call to GetTempFileName() failed");
  ::close(fd);
  return PAL::ToWide(name);
}

void CopyFile(const std::u16string& source, const std::u16string& destination, bool overwrite) {
  const std::u16string from = Canonical(source), to = Canonical(destination);
  LogF(kLogInfo, u"Copying file \"%s\" to \"%s\"", from, to);
  // Checked before copying, so a file is never replaced by a copy of itself, and the call succeeds
  // even when overwrite is false.
  if (SameFile(from, to)) {
    LogMessage(kLogInfo, u"Copy file ignored - source and destination are the same.", true);
    return;
  }
  if (const int err = CopyContent(Native(from), Native(to), overwrite)) {
    const PAL::HRESULT code = ErrnoCode(err);
    ThrowError(code, u"Failed to copy \"%s\" to \"%s\".  Reason: %s", from, to, GetHResultText(code));
  }
}

void MoveFile(const std::u16string& source, const std::u16string& destination, bool replace) {
  const std::u16string from = Canonical(source), to = Canonical(destination);
  LogF(kLogInfo, u"Moving file \"%s\" to \"%s\"", from, to);
  if (SameFile(from, to)) {
    LogMessage(kLogInfo, u"Move file ignored - source and destination are the same.", true);
    return;
  }
  const std::string nativeFrom = Native(from), nativeTo = Native(to);
  int err = 0;
  // RENAME_NOREPLACE makes the kernel refuse an existing destination in the same step as the
  // rename, leaving no gap between a check and the move.
  if (::renameat2(AT_FDCWD, nativeFrom.c_str(), AT_FDCWD, nativeTo.c_str(), replace ? 0 : RENAME_NOREPLACE) != 0) {
    err = errno;
    // A rename cannot cross file systems, so the content is copied and the source removed
    // afterwards. If the copy fails the source is kept; if only the removal fails, both files
    // exist and the move is reported as failed.
    if (err == EXDEV) {
      err = CopyContent(nativeFrom, nativeTo, replace);
      if (err == 0 && ::unlink(nativeFrom.c_str()) != 0) err = errno;
    }
  }
  if (err != 0) {
    const PAL::HRESULT code = ErrnoCode(err);
    ThrowError(code, u"Failed to move \"%s\" to \"%s\".  Reason: %s", from, to, GetHResultText(code));
  }
}

void FindFiles(const std::u16string& folder, std::vector<std::u16string>& list, unsigned flags) {
  // Earlier contents are dropped even if the search then throws, in which case the list holds what
  // was found up to that point.
  list.clear();
  SearchFolder(ToForwardSlashes(folder), u"", list, flags);
}

bool BrowseForFile(int owner, std::u16string& path, const std::vector<FileFilter>& filters,
                   const std::u16string& title) {
  installer_model::BrowseRequest request;
  request.owner = owner;
  request.title = title;
  request.initialPath = path;
  request.flags = kOfnFlags;
  for (const FileFilter& filter : filters) {
    // Each part ends in a null character and one more closes the list, so a Text filter for *.txt
    // becomes Text\0*.txt\0\0.
    request.filter += filter.description + u'\0' + filter.pattern + u'\0';
  }
  if (!filters.empty()) request.filter += u'\0';
  const auto answer = installer_model::Desktop::Instance().BrowseForFile(request);
  switch (answer.kind) {
    // path changes only on a choice; after a cancel it still holds the caller's starting value.
    case installer_model::BrowseAnswer::kChoose: path = answer.path; return true;
    case installer_model::BrowseAnswer::kFail:
      ThrowError(PAL::kE_FAIL, u"Unable to open file browse dialog. (0x%x, %s)", answer.error, path);
    case installer_model::BrowseAnswer::kCancel: break;
  }
  return false;
}

bool BrowseForFolder(int owner, std::u16string& path, const std::u16string& title, int csidl, bool failIfNoRoot) {
  installer_model::Desktop& desktop = installer_model::Desktop::Instance();
  installer_model::BrowseRequest request;
  request.owner = owner;
  request.title = title;
  request.flags = kBifFlags;
  // A csidl of 0 skips the lookup. A lookup that fails throws only with failIfNoRoot; otherwise
  // the dialog opens with whatever root the request then holds.
  if (csidl != 0 && !desktop.GetFolderLocation(csidl, request.root) && failIfNoRoot)
    ThrowError(PAL::kE_INVALIDARG, u"Unable to get folder location for CSIDL %d", csidl);
  const auto answer = desktop.BrowseForFolder(request);
  // Unlike BrowseForFile, a dialog that failed is not thrown but returns false, as a cancel does.
  if (answer.kind != installer_model::BrowseAnswer::kChoose || answer.path.empty()) return false;
  path = answer.path;
  return true;
}

int FindParentDialogWindow() {
  const std::u16string title = GetProperty(u"_ParentDialogWindowTitle", false);
  if (title.empty()) return 0;
  const installer_model::Desktop& desktop = installer_model::Desktop::Instance();
  const int window = desktop.FindWindow(u"MsiDialogCloseClass", title);
  // The window of the installer's dialog class is preferred; the second lookup names no class and
  // goes by the title. 0 means that no window was found.
  return window != 0 ? window : desktop.FindWindow(u"", title);
}

}  // namespace msiu
