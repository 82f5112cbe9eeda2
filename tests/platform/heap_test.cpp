/*
 * Checks the set-up that lets a program's heap use huge pages. One test feeds mode texts to the
 * parser. The other applies the same parser to the kernel's own setting and, only if asking is
 * allowed, forks a child that sets up its heap, fills a block and counts page faults. The child's
 * verdict comes back as its exit code.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/heap.h"
#include "tests/support/address_sanitizer.h"

namespace {

// The brackets mark the mode in force, so the same three words give true or false depending on
// which one is bracketed.
TEST(HeapTest, HugePagesOnRequestOnlyInTheChosenModesThatAllowAsking) {
  const struct {
    const char* text;
    bool expected;
  } cases[] = {
      {"always [madvise] never\n", true},
      {"[always] madvise never\n", true},
      {"always madvise [never]\n", false},
      {"always madvise never\n", false},  // no mode chosen
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::huge_pages_on_request(c.text), c.expected) << c.text;
}

// In a child, as the set-up changes the process's allocator: 8 MiB of
// fresh heap filled after the set-up take a few faults, not one per page.
TEST(HeapTest, FreshHeapAfterTheSetUpFaultsOncePerHugePage) {
#if defined(TOLVEX_ADDRESS_SANITIZER)
  GTEST_SKIP() << "the sanitizer's allocator has no heap to set up";
#else
  std::ifstream mode("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string text;
  if (!std::getline(mode, text) || !platform::huge_pages_on_request(text)) {
    GTEST_SKIP() << "this system offers no huge pages on request";
  }
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const auto minorFaults = [] {
      rusage usage{};
      ::getrusage(RUSAGE_SELF, &usage);
      return usage.ru_minflt;
    };
    if (!platform::use_huge_page_heap(std::size_t{64} << 20)) ::_exit(2);
    constexpr std::size_t kSize = std::size_t{8} << 20;
    const long before = minorFaults();
    // The volatile pointer keeps the compiler from dropping the block and its filling, which would
    // leave no faults to count.
    void* volatile block = std::malloc(kSize);
    std::memset(block, 1, kSize);
    // With huge pages of 2 MiB, 8 MiB need about 4 faults; the limit of 64 leaves room for the
    // allocator's own.
    const long faults = minorFaults() - before;
    std::free(block);
    ::_exit(faults < 64 ? 0 : 1);  // small pages would take 2048
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: one fault per small page; 2: the set-up failed";
#endif
}

}  // namespace
