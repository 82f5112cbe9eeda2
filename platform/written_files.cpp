#include "platform/written_files.h"

#include <cerrno>
#include <cstdio>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#ifdef TOLVEX_WRITE_FAULTS
#include <atomic>
#endif

namespace platform {

namespace {

#ifdef TOLVEX_WRITE_FAULTS
// Which operation fails, and with which errno: TOLVEX_WRITE_FAULT="N:E", or
// "N+:E" for the N-th and every later one (a disk that is full from then on).
struct fault_plan {
  long operation = 0;  // 0: none
  bool onward = false;
  int error = 0;
};

const fault_plan& plan() {
  static const fault_plan planned = [] {
    fault_plan p;
    const char* text = std::getenv("TOLVEX_WRITE_FAULT");
    char* end = nullptr;
    if (!text) return p;
    const long operation = std::strtol(text, &end, 10);
    const bool onward = *end == '+';
    if (onward) ++end;
    if (*end != ':') return p;
    const long error = std::strtol(end + 1, &end, 10);
    if (*end != '\0' || operation < 1 || error < 1) return p;
    p.operation = operation;
    p.onward = onward;
    p.error = static_cast<int>(error);
    return p;
  }();
  return planned;
}

std::atomic<long> operations{0};

// Counts one operation; true (errno set) when it is the one to fail.
bool fault_due(const char* operation) {
  const fault_plan& p = plan();
  if (p.operation == 0) return false;
  const long count = operations.fetch_add(1) + 1;
  if (count != p.operation && !(p.onward && count > p.operation)) return false;
  char line[96];
  const int length = std::snprintf(line, sizeof line, "write fault %ld injected: %s\n", count, operation);
  if (length > 0) {
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line, static_cast<std::size_t>(length));
  }
  errno = p.error;
  return true;
}
#else
constexpr bool fault_due(const char*) { return false; }
#endif

// The stream functions of open_written_stream; the cookie is the descriptor.
int cookieFd(void* cookie) { return static_cast<int>(reinterpret_cast<std::intptr_t>(cookie)); }

ssize_t streamRead(void* cookie, char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(cookieFd(cookie), buffer, size);
    if (n >= 0 || errno != EINTR) return n;
  }
}

// A failed write returns 0, never -1: the C library takes a short count
// for an error (and sets the stream's error flag), but a negative one
// corrupts the stream's buffer.
ssize_t streamWrite(void* cookie, const char* data, std::size_t size) {
  return write_all(cookieFd(cookie), data, size) ? static_cast<ssize_t>(size) : 0;
}

int streamSeek(void* cookie, off64_t* offset, int whence) {
  const off64_t at = ::lseek64(cookieFd(cookie), *offset, whence);
  if (at < 0) return -1;
  *offset = at;
  return 0;
}

int streamClose(void* cookie) { return close_file(cookieFd(cookie)) ? 0 : -1; }

}  // namespace

std::FILE* open_written_stream(int fd, const char* mode) {
  if (fd < 0) return nullptr;
  const cookie_io_functions_t functions{streamRead, streamWrite, streamSeek, streamClose};
  std::FILE* file = ::fopencookie(reinterpret_cast<void*>(static_cast<std::intptr_t>(fd)), mode, functions);
  if (!file) {
    const int error = errno;
    ::close(fd);
    errno = error;
  }
  return file;
}

bool write_all(int fd, const void* data, std::size_t size) {
  if (fault_due("write")) return false;
  const char* at = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, at, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = EIO;
      return false;
    }
    at += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool sync_file(int fd) {
  if (fault_due("sync")) return false;
  return ::fsync(fd) == 0 || errno == EINVAL;
}

bool close_file(int fd) {
  if (fault_due("close")) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return false;
  }
  // Linux closes the descriptor even when close reports an error; EINTR
  // is no failure of the data.
  return ::close(fd) == 0 || errno == EINTR;
}

bool rename_in(int dir, const char* from, const char* to, unsigned flags) {
  if (fault_due("rename")) return false;
  return ::renameat2(dir, from, dir, to, flags) == 0;
}

void ignore_file_size_signal() { ::signal(SIGXFSZ, SIG_IGN); }

}  // namespace platform
