// The operations by which a search writes its files: writing, syncing,
// closing and renaming. Each one is counted, so that a test build can make
// the n-th of them in the process fail (the write-fault seam below) and
// show that no failure to write is taken for success.
#pragma once

#include <cstddef>
#include <cstdio>

namespace platform {

// A stream over the descriptor, with fdopen's mode letters, whose writes go
// through write_all and whose close goes through close_file: a write that
// fails sets the stream's error flag, a close that fails makes fclose
// return EOF. The stream owns the descriptor; on failure (nullptr, errno
// set) the descriptor is closed.
std::FILE* open_written_stream(int fd, const char* mode);

// Writes every byte (short writes and EINTR are retried). False with errno
// set: a file size limit gives EFBIG once SIGXFSZ is ignored
// (ignore_file_size_signal).
bool write_all(int fd, const void* data, std::size_t size);
// Flushes the file's data to the disk; a descriptor that cannot be synced
// (a pipe, a terminal: EINVAL) counts as synced. False with errno set.
bool sync_file(int fd);
// Closes the descriptor (it is closed whatever the result). False with
// errno set when the close reports an error.
bool close_file(int fd);
// renameat2 of a name in folder dir to another name in the same folder,
// with its flags (0 or RENAME_NOREPLACE). False with errno set.
bool rename_in(int dir, const char* from, const char* to, unsigned flags);

// A write beyond the process's file size limit (ulimit -f) then fails
// with EFBIG, to be reported like any other failure, instead of ending the
// process by SIGXFSZ without a word.
void ignore_file_size_signal();

// The write-fault seam, compiled in when the build's TOLVEX_WRITE_FAULTS
// option is set (only by name, in the test command's sanitized build; a
// Release build with it is refused at configure): with the
// environment variable TOLVEX_WRITE_FAULT set to "N:E", the N-th of the
// operations above in the process (counted from 1) fails with errno E
// without doing anything (a close still closes), and one line
// "write fault N injected: <operation>" goes to standard error; with "N+:E"
// the N-th and every later one fail so, each with its line (a disk full
// from then on). Otherwise,
// and always in builds without the seam, nothing fails here.

}  // namespace platform
