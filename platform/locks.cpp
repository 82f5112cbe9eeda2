/*
 * Takes and releases byte-range locks through one non-blocking fcntl call. The blocking forms
 * repeat that call with growing pauses until it gives something other than EAGAIN or the deadline
 * passes.
 */
#include "platform/locks.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <thread>

namespace platform {

namespace {

int set_lock(int fd, std::int64_t offset, std::int64_t length, short type) {
  // A length of 0 would mean "to the end of the file" to fcntl, so it is refused.
  if (offset < 0 || length <= 0) return EINVAL;
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(offset);
  fl.l_len = static_cast<off_t>(length);
  fl.l_pid = 0;  // required to be 0 for OFD locks
  while (::fcntl(fd, F_OFD_SETLK, &fl) != 0) {
    if (errno == EINTR) continue;
    // Both codes can mean a conflicting lock; folding them into EAGAIN gives the wait loop one
    // value to test.
    return (errno == EACCES) ? EAGAIN : errno;
  }
  return 0;
}

// Retries while the bytes are held elsewhere, pausing 1 ms at first and up to
// 50 ms later, until the deadline.
int wait_for_lock(int fd, std::int64_t offset, std::int64_t length, short type, int timeout_ms) {
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + std::chrono::milliseconds(timeout_ms);
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    int rc = set_lock(fd, offset, length, type);
    // The deadline is checked after the attempt, so a timeout of 0 still tries once.
    if (rc != EAGAIN || clock::now() >= deadline) return rc;
    std::this_thread::sleep_for(pause);
    // Doubles from 1 ms; 32 is still below 50 and becomes 64, where it stays.
    if (pause < std::chrono::milliseconds(50)) pause *= 2;
  }
}

}  // namespace

int lock_region(int fd, std::int64_t offset, std::int64_t length, int timeout_ms) {
  return wait_for_lock(fd, offset, length, F_WRLCK, timeout_ms);
}

int lock_region_shared(int fd, std::int64_t offset, std::int64_t length, int timeout_ms) {
  return wait_for_lock(fd, offset, length, F_RDLCK, timeout_ms);
}

int try_lock_region(int fd, std::int64_t offset, std::int64_t length) {
  return set_lock(fd, offset, length, F_WRLCK);
}

int unlock_region(int fd, std::int64_t offset, std::int64_t length) {
  return set_lock(fd, offset, length, F_UNLCK);
}

}  // namespace platform
