// Appending one entry to a shared log file.
#pragma once

#include <cstddef>

namespace vendrax {

// Appends the bytes to the file at path, creating it with owner and group
// access (never all users). With lockHead, the first 4 bytes of the file are
// locked (quietly, waiting a bounded time) around the write, as every writer
// of the error log does; the entry is written whether or not the lock was
// obtained. A file that cannot be opened is skipped silently. Allocates
// nothing, so the out-of-memory handler can use it.
void appendToLogFile(const char* path, const char* text, std::size_t length, bool lockHead);

}  // namespace vendrax
