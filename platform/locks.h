// Byte-range locks shared by processes and threads.
//
// The locks are open-file-description locks (fcntl F_OFD_SETLK): a lock
// belongs to one open() of the file, so two descriptors opened separately
// exclude each other whether they live in one process (two threads) or in
// two. Descriptors made by dup() or inherited over fork() share the open file
// description and therefore share its locks. Closing another descriptor of
// the same file does not drop the lock; closing the last descriptor of the
// description does.
#pragma once

#include <cstdint>

namespace platform {

// Takes an exclusive lock on the bytes [offset, offset + length) of fd,
// waiting while another description holds any of them, but no longer than
// timeout_ms. length must be positive and fd open for writing (an exclusive
// lock needs write access: EBADF otherwise). The file position is not changed.
// Returns 0 on success, else the errno value (EAGAIN when the wait ran out,
// EINVAL for a bad range, EBADF for a bad descriptor).
int lock_region(int fd, std::int64_t offset, std::int64_t length, int timeout_ms);

// Releases the same bytes. Returns 0 on success, else the errno value.
// Unlocking bytes that are not locked succeeds.
int unlock_region(int fd, std::int64_t offset, std::int64_t length);

// Non-blocking probe: 0 when the lock was taken at once, EAGAIN when another
// description holds a conflicting lock.
int try_lock_region(int fd, std::int64_t offset, std::int64_t length);

}  // namespace platform
