#include "common/sys/memory.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unistd.h>
#include <utility>

#include "common/messages/error_numbers.h"
#include "common/messages/error_reporter.h"
#include "common/messages/fatal_end.h"
#include "common/messages/log_append.h"
#include "common/sys/vx_mutex.h"
#include "platform/paths.h"

namespace vendrax {

namespace {

// Held back from the start of the run for the end steps after memory has
// run out: removing the run's files takes a few small allocations, which by
// then would find nothing left (other threads take what is freed). The
// thread that runs the end steps is served from it in order, and nothing of
// it is given back; what it cannot serve comes from the heap as before.
constexpr std::size_t kEndStepsReserve = std::size_t{1} << 20;

struct end_steps_memory {
  unsigned char* begin = nullptr;
  std::size_t used = 0;
};
end_steps_memory endSteps;
thread_local bool runsEndSteps = false;

void* fromEndStepsReserve(std::size_t size) {
  constexpr std::size_t kAlign = alignof(std::max_align_t);
  const std::size_t rounded = (size + kAlign - 1) / kAlign * kAlign;
  if (endSteps.begin == nullptr || rounded > kEndStepsReserve - endSteps.used) return nullptr;
  void* block = endSteps.begin + endSteps.used;
  endSteps.used += rounded;
  return block;
}

bool inEndStepsReserve(const void* pointer) {
  const auto* p = static_cast<const unsigned char*>(pointer);
  return endSteps.begin != nullptr && p >= endSteps.begin && p < endSteps.begin + kEndStepsReserve;
}

// Everything the handler needs is prepared beforehand, because nothing can
// be allocated when it runs: the path whole, the message in fixed storage.
struct out_of_memory_record {
  vx_mutex mutex;
  std::string errorLogPath;
  char message[512] = "";
  int job = 0;
  bool printed = false;
};

out_of_memory_record oom;

void copyCut(char* field, std::size_t size, const std::string& text) {
  std::size_t n = std::min(text.size(), size - 1);
  std::memcpy(field, text.data(), n);
  field[n] = '\0';
}

void writeAll(int fd, const char* text) {
  std::size_t left = std::strlen(text);
  while (left > 0) {
    ssize_t n = ::write(fd, text, left);
    if (n <= 0) return;
    text += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace

void* checkedMalloc(std::size_t size) {
  void* p = std::malloc(size);
  if (!p && size != 0) throwOutOfMemory();
  return p;
}

void* checkedCalloc(std::size_t count, std::size_t size) {
  void* p = std::calloc(count, size);
  if (!p && count != 0 && size != 0) throwOutOfMemory();
  return p;
}

void* checkedRealloc(void* pointer, std::size_t size) {
  void* p = std::realloc(pointer, size);
  if (!p && size != 0) throwOutOfMemory();
  return p;
}

void checkedFree(void* pointer) {
  if (pointer && !inEndStepsReserve(pointer)) std::free(pointer);
}

void prepareOutOfMemoryMessage(int job) {
  std::string path = platform::to_native_path(error_reporter::logPaths().errorLog);
  std::string message =
      error_reporter::formatToString(ERR_FAILED_TO_ALLOCATE_MEMORY, job) +
      "\n\n";
  std::lock_guard lock(oom.mutex);
  oom.errorLogPath = std::move(path);
  copyCut(oom.message, sizeof oom.message, message);
  oom.job = job;
  if (endSteps.begin == nullptr) endSteps.begin = static_cast<unsigned char*>(std::malloc(kEndStepsReserve));
}

void endUnlessMemoryAtStart() {
  if (throwReserveHeld()) return;
  writeAll(STDOUT_FILENO, "FATAL_ERROR: M00432\n<BR>\n");
  _exit(255);
}

void outOfMemoryHandler() {
  bool printedNow = false;
  oom.mutex.lock();
  if (!oom.printed) {
    std::fflush(stdout);
    writeAll(STDOUT_FILENO, "FATAL_ERROR: M00432\n");
    writeAll(STDOUT_FILENO, oom.message);
    writeAll(STDOUT_FILENO, "<BR>\n");
    appendToLogFile(oom.errorLogPath.c_str(), oom.message, std::strlen(oom.message), true);
    oom.printed = true;
    printedNow = true;
  }
  const int job = oom.job;
  oom.mutex.unlock();
  // The run ends as after any report that ends it: the fatal-error hook and
  // the closing step remove what the unfinished run leaves behind.
  if (!printedNow) return;
  runsEndSteps = true;
  endFailedRun(ERR_FAILED_TO_ALLOCATE_MEMORY, job, 255);
}

}  // namespace vendrax

// The program's global allocation: malloc underneath, std::bad_alloc on
// failure, never a null result. A request of 0 bytes takes 1 byte.
namespace {

void* allocateAtLeastOne(std::size_t size) {
  if (vendrax::runsEndSteps) {
    if (void* block = vendrax::fromEndStepsReserve(size ? size : 1)) return block;
  }
  return vendrax::checkedMalloc(size ? size : 1);
}

void* allocateAtLeastOne(std::size_t size, const std::nothrow_t&) noexcept {
  return std::malloc(size ? size : 1);
}

}  // namespace

void* operator new(std::size_t size) { return allocateAtLeastOne(size); }
void* operator new[](std::size_t size) { return allocateAtLeastOne(size); }
void* operator new(std::size_t size, const std::nothrow_t& tag) noexcept {
  return allocateAtLeastOne(size, tag);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return allocateAtLeastOne(size, tag);
}
void operator delete(void* p) noexcept { vendrax::checkedFree(p); }
void operator delete[](void* p) noexcept { vendrax::checkedFree(p); }
void operator delete(void* p, std::size_t) noexcept { vendrax::checkedFree(p); }
void operator delete[](void* p, std::size_t) noexcept { vendrax::checkedFree(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { vendrax::checkedFree(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { vendrax::checkedFree(p); }
