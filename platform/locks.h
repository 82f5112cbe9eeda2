// Byte-range locks shared by processes and threads.
//
// The locks are open-file-description locks (fcntl F_OFD_SETLK): a lock
// belongs to one open() of the file, so two descriptors opened separately
// exclude each other whether they live in one process (two threads) or in
// two. Descriptors made by dup() or inherited over fork() share the open file
// description and therefore share its locks. Closing another descriptor of
// the same file does not drop the lock; closing the last descriptor of the
// description does.
//
// A lock is exclusive (excludes every other lock on any of its bytes) or
// shared (excludes only exclusive locks, so several readers hold the same
// bytes at once). Every operation leaves the file position unchanged and
// returns 0 on success, else the errno value: EINVAL for a negative offset or
// a length that is not positive, EBADF for a descriptor that is not open (or
// not open for the access the lock needs), EAGAIN when another description
// holds a conflicting lock and the wait, if any, ran out. A signal during a
// wait does not end it.
#pragma once

#include <cstdint>

namespace platform {

// Takes an exclusive lock on the bytes [offset, offset + length) of fd,
// waiting while another description holds any of them, but no longer than
// timeout_ms. fd must be open for writing.
int lock_region(int fd, std::int64_t offset, std::int64_t length, int timeout_ms);

// Takes a shared lock on the same kind of range, waiting no longer than
// timeout_ms while an exclusive lock is held on any of its bytes. fd must be
// open for reading.
int lock_region_shared(int fd, std::int64_t offset, std::int64_t length, int timeout_ms);

// Non-blocking exclusive lock: 0 when the lock was taken at once, EAGAIN when
// another description holds a conflicting lock.
int try_lock_region(int fd, std::int64_t offset, std::int64_t length);

// Releases the bytes, whichever kind of lock this description holds on them.
// Unlocking bytes that are not locked succeeds.
int unlock_region(int fd, std::int64_t offset, std::int64_t length);

}  // namespace platform
