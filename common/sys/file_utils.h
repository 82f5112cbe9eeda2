// File operations shared by the common services and the search engine:
// opening with a numbered message on failure, existence, size and times,
// creating folder paths, byte-range locks that other processes and threads
// respect, raw 64-bit descriptor I/O with a line reader, and directory
// listing. Paths may use '/' or '\' as separators, but for a path a user
// gave that openFile is told of.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>

#include "platform/files.h"
#include "platform/paths.h"

namespace vendrax {

// fopen of the path, read as its origin says (platform/paths.h): either
// separator in a configured path, a given path (a user's) as spelt. On
// failure with report set, message 12 with the path, the mode and why
// (platform::path_error_text). Null on failure.
std::FILE* openFile(const char* path, const char* mode, bool report = true,
                    platform::path_origin origin = platform::path_origin::configured);

// Read-only: opened for binary reading. Otherwise opened for reading and
// writing, created or truncated, owner read/write permission. On failure
// message 12 with the path, "reading" or "writing" and the error text: put
// into *errorText when given (nothing reported), else reported. Returns the
// descriptor or -1.
int openRawFile(const char* path, bool readOnly, std::string* errorText = nullptr);

bool fileExists(const char* path);  // a bare drive "X:" is tested as "X:/"
bool isDirectory(const char* path);
std::int64_t getFileSize64(const char* path);  // 0 when it cannot be stat'ed

// Creates every missing folder of the path, the last component included.
// The server and share of a UNC path ("\\server\share\...") are never
// created. A path may be of any length. False for an empty path, a failed
// creation, or when the whole path is not a folder at the end.
bool makeDirectoryPath(const char* path);

// Last-write time in seconds since 1970; 0 (message 263 reported) on failure.
std::time_t getFileModificationTime(const char* path);
// Sets the last-access and last-write times; false (message 295) on failure.
bool setFileModificationTime(const char* path, std::time_t seconds);

// How long lockFileRegion waits for another holder in the running program.
inline constexpr int kLockWaitMs = 10000;
// Sets that wait (at least 1 ms) for the rest of the process; tests shorten
// it.
void setLockWaitMs(int ms);

// Exclusive lock on [offset, offset + length) of fd, waiting up to about 10
// seconds (kLockWaitMs) for another holder; fd must be open for writing.
// Returns 0 on success; otherwise -1 with errno set (EAGAIN: another holder
// kept the bytes past the wait) and, unless quiet, message 267 naming the
// file reported. Locks exclude other open() descriptions of the
// file, in this process or another (see platform/locks.h).
int lockFileRegion(int fd, long long offset, long long length, bool quiet = false);
// Releases the bytes; 0 on success, message 267 reported on failure.
int unlockFileRegion(int fd, long long offset, long long length);

// Low-level descriptor I/O. writeRaw is true when every byte was written.
long long readRaw(int fd, void* buffer, std::size_t count);
bool writeRaw(int fd, const void* data, std::size_t count);
int closeRaw(int fd);
// origin 1: from the current position, 2: from the end, else from the start.
// Returns the new position or -1.
long long seekRaw64(int fd, long long offset, int origin);
long long tellRaw64(int fd);

// Reads one text line of at most size - 1 characters from fd into buffer and
// terminates it; returns its length. lineEnded is set when the line's end
// (CR, LF or CR LF) was consumed; a longer line comes back in pieces with
// lineEnded clear. eof is set when nothing more could be read. skipEmpty
// passes over empty lines.
int readRawLine(int fd, char* buffer, int size, bool& lineEnded, bool skipEmpty, bool& eof);

// The product's two groups (NTIUserGroup and NTMonitorGroup of the Options
// section). The program's entry hands them over once (setCommonConfig) before
// it starts any thread; until then they are the Options section's defaults.
struct file_groups {
  std::string userGroup;
  std::string monitorGroup;
};
void setFileGroups(const file_groups& groups);

// Gives the product's two groups access to a file or folder (isFile 1) or to the file that
// holds a named object (any other value); never world access. Returns 0 on
// success, -1 after a failure (reported, unless the object is the error log
// itself, whose report would go into that very file).
int setFilePermissions(const char* objectName, int isFile);
// The callers' form (path, read, write, all users): the same group access.
int setFilePermissions(const char* path, int read, int write, int allUsers);

// Standard input is always binary on this platform; kept for the callers.
void setStdinBinary();

// Directory search by wild-card pattern ("folder/*.txt"; '*' and '?').
struct find_record {
  platform::dir_search search;
  std::string name;
};
// 0 when a name was found (name points into the record), 1 when none.
int findFirstFile(const char* pattern, find_record& record, const char*& name);
int findNextFile(find_record& record, const char*& name);
void findClose(find_record& record);

// When the text holds a "%NAME%" reference to a set environment variable,
// writes the text with the first reference replaced by its value; otherwise
// copies the text unchanged.
void expandEnvironmentReference(const char* source, std::string& out);

// Copies at most size - 1 characters and terminates (size 0 writes nothing).
void copyLimited(const char* text, char* out, std::size_t size);

// A file's bytes (at most maxSize) and the modification date of the read
// that gave them: read from the disk, whatever the run pinned, and read
// again when the file changed while it was read, so that the date is
// always that of the bytes. nullopt when it is not a regular file that can
// be read whole, or kept changing.
struct dated_bytes {
  std::string bytes;
  std::time_t date = 0;
};
std::optional<dated_bytes> readDatedFile(const std::string& path, std::size_t maxSize);

}  // namespace vendrax
