// Appending one entry to a shared log file.
#pragma once

#include <cstddef>
#include <string>

namespace vendrax {

// Appends the bytes to the file at path, creating it with owner and group
// access (never all users). With lockHead, the first 4 bytes of the file are
// locked around the write, as every writer of the error log does: waiting at
// most a second, and not at all once its lock was not had in this process. The
// entry is written whether or not the lock was obtained; a lock not had is
// said on standard error, naming the log and why. A file that cannot be
// opened is skipped silently. Allocates nothing and reports no numbered
// message, so the out-of-memory handler and the message reporter can use it.
void appendToLogFile(const char* path, const char* text, std::size_t length, bool lockHead);

// The same for a log path as the configuration names it, with either
// separator.
void appendToLogFile(const std::string& configuredPath, const std::string& text, bool lockHead);

}  // namespace vendrax
