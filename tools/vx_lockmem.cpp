// Stand-in for the memory-locking program vx-lockmem, which is not part of
// this system: locks one chunk of a file in memory and reports its state in
// the file's lock-record file, following the same protocol.
//
//   vx-lockmem -f <file> -s <offset> -l <length> -o <chunk number>
//
// Record <chunk> of "<file>.lck" (16 bytes, four little-endian 32-bit words):
// word 0 is the request (1 keep locked, 0 release), word 2 this program's
// state: 4 chunk locked, 7 released; 1 bad arguments, 5 the chunk could not
// be mapped, 6 it could not be locked (all three end without a lock). While
// locked, the request is polled; once it is 0 the chunk is unlocked, 7
// written and the program ends. It also ends when the lock-record file is
// removed.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "platform/files.h"
#include "platform/mapping.h"

namespace {

constexpr std::uint32_t kBadArguments = 1;
constexpr std::uint32_t kLocked = 4;
constexpr std::uint32_t kMapFailed = 5;
constexpr std::uint32_t kLockFailed = 6;
constexpr std::uint32_t kReleased = 7;

std::atomic_ref<std::uint32_t> word(std::byte* record, int index) {
  return std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(record + 4 * index));
}

bool parseNumber(const char* text, std::uint64_t& out) {
  char* end = nullptr;
  errno = 0;
  unsigned long long v = std::strtoull(text, &end, 10);
  if (errno || end == text || *end) return false;
  out = v;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string file;
  std::uint64_t offset = 0, length = 0, chunk = 0;
  bool ok = true, haveChunk = false;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "-f") file = argv[i + 1];
    else if (flag == "-s") ok = ok && parseNumber(argv[i + 1], offset);
    else if (flag == "-l") ok = ok && parseNumber(argv[i + 1], length);
    else if (flag == "-o") ok = ok && (haveChunk = parseNumber(argv[i + 1], chunk));
    else ok = false;
  }
  if (file.empty() || !haveChunk) return 2;  // no record to report into

  const std::string lockPath = file + ".lck";
  int error = 0;
  auto records = platform::file_mapping::create(lockPath, false, error);
  const std::uint64_t at = chunk * 16;
  if (!records || static_cast<std::uint64_t>(records->size()) < at + 16) return 2;
  auto view = records->map(0, static_cast<std::size_t>(records->size()), error);
  if (!view) return 2;
  std::byte* record = view->data() + at;

  auto finish = [&](std::uint32_t state) {
    word(record, 2).store(state, std::memory_order_release);
    return state == kReleased ? 0 : 1;
  };
  if (!ok) return finish(kBadArguments);

  std::shared_ptr<platform::mapped_view> locked;
  if (length > 0) {
    const std::uint64_t page = platform::mapping_granularity();
    const std::uint64_t start = offset - offset % page;
    auto target = platform::file_mapping::create(file, true, error);
    if (!target || start + (offset - start) + length > static_cast<std::uint64_t>(target->size()))
      return finish(kMapFailed);
    locked = target->map(start, static_cast<std::size_t>(length + (offset - start)), error);
    if (!locked) return finish(kMapFailed);
    if (platform::lock_pages(locked->data(), locked->size()) != 0) return finish(kLockFailed);
  }
  word(record, 2).store(kLocked, std::memory_order_release);
  while (word(record, 0).load(std::memory_order_acquire) != 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!platform::file_exists(lockPath)) break;
  }
  if (locked) platform::unlock_pages(locked->data(), locked->size());
  return finish(kReleased);
}
