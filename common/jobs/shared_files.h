// Files shared by the product's processes (counter files, job log, task
// files, node list): readable and writable by the owner and the product's
// group only, never by all users.
#pragma once

#include <string>

namespace vendrax {

inline constexpr unsigned kSharedFileMode = 0660;

// Opens a shared file with the given open flags (O_RDWR, O_WRONLY|O_APPEND).
// A missing file is created with initialText as its whole content, atomically,
// so that no other process ever sees it half written; two processes creating
// it at once agree on one file (*created tells which one made it). -1 with
// errno set on failure.
int openSharedFile(const std::string& path, int flags, const std::string& initialText = {},
                   bool* created = nullptr);

// openSharedFile that reports a failure as message 12 (the path, modeText and
// the system's error text) under job.
int openSharedFileReported(const std::string& path, int flags, const char* modeText, int job,
                           const std::string& initialText = {});

// Gives an existing file the shared files' permissions (a folder: owner and
// group may list and add entries, which take the folder's group); false with
// errno set.
bool shareProductFile(const std::string& path);

}  // namespace vendrax
