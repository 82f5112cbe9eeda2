#include "platform/heap.h"

#include <fcntl.h>
#include <malloc.h>
#include <linux/mman.h>
#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdlib>

namespace platform {

namespace {

constexpr char kHugePageModeFile[] = "/sys/kernel/mm/transparent_hugepage/enabled";
// The largest block taken from the heap; larger ones get mappings of their own.
constexpr int kLargestHeapBlock = 32 << 20;
// A block larger than what the heap has left at the program's start, so
// that allocating it makes the heap grow by the reserve.
constexpr std::size_t kGrowthProbe = std::size_t{1} << 20;
constexpr std::uintptr_t kHugePageSize = std::uintptr_t{2} << 20;

bool hugePagesOffered() {
  const int fd = ::open(kHugePageModeFile, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[128];
  const ssize_t count = ::read(fd, text, sizeof text);
  ::close(fd);
  return count > 0 && huge_pages_on_request(std::string_view(text, static_cast<std::size_t>(count)));
}

}  // namespace

bool huge_pages_on_request(std::string_view enabled_text) {
  return enabled_text.find("[always]") != std::string_view::npos ||
         enabled_text.find("[madvise]") != std::string_view::npos;
}

bool use_huge_page_heap(std::size_t reserve) {
  if (reserve == 0 || reserve > INT_MAX / 2 || !hugePagesOffered()) return false;
  const int pad = static_cast<int>(reserve);
  if (::mallopt(M_MMAP_THRESHOLD, kLargestHeapBlock) != 1 || ::mallopt(M_TOP_PAD, pad) != 1 ||
      ::mallopt(M_TRIM_THRESHOLD, 2 * pad) != 1) {
    return false;
  }
  // The heap's stretch starts on a huge page boundary: the pages below the
  // first boundary could only be small ones. The C library takes a break
  // moved by someone else as a gap it does not use.
  const auto before = reinterpret_cast<std::uintptr_t>(::sbrk(0));
  const std::uintptr_t begin = (before + kHugePageSize - 1) / kHugePageSize * kHugePageSize;
  if (begin > before && ::sbrk(static_cast<intptr_t>(begin - before)) == reinterpret_cast<void*>(-1)) return false;
  void* volatile probe = std::malloc(kGrowthProbe);
  std::free(probe);
  const auto after = reinterpret_cast<std::uintptr_t>(::sbrk(0));
  if (after <= begin) return false;
  void* const stretch = reinterpret_cast<void*>(begin);
  if (::madvise(stretch, after - begin, MADV_HUGEPAGE) != 0) return false;
  // The probe's bookkeeping has already given the stretch's first huge page
  // small pages; collapsing them makes it one huge page too (a system that
  // cannot leaves them small).
  ::madvise(stretch, kHugePageSize, MADV_COLLAPSE);
  return true;
}

}  // namespace platform
