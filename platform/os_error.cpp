#include "platform/os_error.h"

#include <sys/mman.h>

#include <cerrno>
#include <cstring>

namespace platform {

int last_os_error() { return errno; }

std::string os_error_text(int code) {
  char buf[512];
  buf[0] = '\0';
  // GNU strerror_r returns a pointer that may or may not be buf.
  const char* text = strerror_r(code, buf, sizeof buf);
  std::string out = text ? text : "";
  if (out.rfind("Unknown error", 0) == 0) return {};
  for (char& c : out)
    if (c == '\r' || c == '\n') c = ' ';
  return out;
}

bool is_out_of_memory_error(int code) { return code == ENOMEM || code == EAGAIN; }

bool is_thread_limit_error(int code, std::size_t stackSize) {
  if (code != EAGAIN) return false;
  // Mapped as a thread's stack is, and given back at once.
  void* stack = ::mmap(nullptr, stackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) return false;
  ::munmap(stack, stackSize);
  return true;
}

}  // namespace platform
