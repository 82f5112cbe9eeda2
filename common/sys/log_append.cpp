/*
 * O_APPEND makes the kernel place each write at the file's current end, so entries from several
 * processes follow one another without a seek.
 */
#include "common/sys/log_append.h"

#include <fcntl.h>
#include <unistd.h>

#include "common/sys/file_utils.h"

namespace vendrax {

void appendToLogFile(const char* path, const char* text, std::size_t length, bool lockHead) {
  if (!path || !*path) return;
  int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0660);
  if (fd < 0) return;
  // Closing the descriptor releases the lock.
  if (lockHead) lockFileRegion(fd, 0, 4, true);
  writeRaw(fd, text, length);
  ::close(fd);
}

}  // namespace vendrax
