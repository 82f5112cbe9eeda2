// File and shell helpers of the installer actions: folders, Internet
// shortcuts, slashes, temporary files, copying, moving and listing files,
// the browse dialogs and the installer's own dialog window. Paths are
// accepted with either separator and used with '/' on disk. Progress is
// logged as information; failures throw MSIError.
#pragma once

#include <string>
#include <vector>

namespace msiu {

// Creates the folder and its missing parents (mode 0755). Returns 0, or,
// with ignoreExisting, 183 for a folder that exists already and 80 for
// another file of that name; otherwise those fail too.
int CreateDirectory(const std::u16string& path, bool ignoreExisting);
// Saves an Internet shortcut file; COM must be initialised.
void CreateURLShortcut(const std::u16string& file, const std::u16string& url, const std::u16string& description);

std::u16string ToBackslashes(const std::u16string& path);
std::u16string ToForwardSlashes(const std::u16string& path);

// The temporary folder (TMPDIR, else /tmp), ending in '/'.
std::u16string GetTempDirectory();
// A new, empty file there (mode 0600), named "vdx" + six characters + ".tmp".
std::u16string GetTempFileName();

// Copies (moves) the file after removing "." and ".." parts from both paths.
// Paths naming the same file are left alone. A copy is written to a
// temporary file beside the destination and renamed over it, so a failed
// copy never leaves half a file. A move across file systems copies and
// then removes the source. Without overwrite (replace) an existing
// destination fails.
void CopyFile(const std::u16string& source, const std::u16string& destination, bool overwrite);
void MoveFile(const std::u16string& source, const std::u16string& destination, bool replace);

inline constexpr unsigned kFindLog = 0x01;
inline constexpr unsigned kFindRecurse = 0x02;
inline constexpr unsigned kFindFolders = 0x04;
// Files whose last change is not later than their creation (the file
// system must record creation times; where it does not, no file is
// skipped).
inline constexpr unsigned kFindSkipUnchanged = 0x08;
// Programs and libraries (ELF or PE images), which carry their own version.
inline constexpr unsigned kFindSkipVersioned = 0x10;

// Lists the folder: paths relative to it, a folder's entries before those
// of its subfolders. Symbolic links are listed, never followed.
void FindFiles(const std::u16string& folder, std::vector<std::u16string>& list, unsigned flags);

struct FileFilter {
  std::u16string description;
  std::u16string pattern;  // wildcard specs separated by ';'
};

// The browse dialogs (shown through the desktop model). True when the user
// chose a file (folder), which is then in path.
bool BrowseForFile(int owner, std::u16string& path, const std::vector<FileFilter>& filters,
                   const std::u16string& title);
bool BrowseForFolder(int owner, std::u16string& path, const std::u16string& title, int csidl, bool failIfNoRoot);

// The window of the installer dialog named by "_ParentDialogWindowTitle";
// 0 when the property is empty or no window has that title.
int FindParentDialogWindow();

}  // namespace msiu
