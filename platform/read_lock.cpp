/*
 * Polls for a shared byte-range lock, sleeping 10 ms between tries until a steady-clock deadline.
 */
#include "platform/read_lock.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <thread>

namespace platform {

int lock_region_shared(int fd, std::int64_t offset, std::int64_t length, int timeout_ms) {
  struct flock fl{};
  fl.l_type = F_RDLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = offset;
  fl.l_len = length;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (::fcntl(fd, F_OFD_SETLK, &fl) != 0) {
    if (errno != EAGAIN && errno != EACCES) return errno;
    // Tested only after a failed try, so a timeout_ms of 0 still makes one attempt.
    if (std::chrono::steady_clock::now() >= deadline) return EAGAIN;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 0;
}

}  // namespace platform
