/*
 * Checks the allocation wrappers and operator new on zero-sized, impossible and failing requests,
 * then the handler that ends the run when memory is used up. The handler ends the process, so it
 * runs in the child of a death test, whose exit code 255 and printed text are matched, while the
 * parent reads the log the child wrote. prepareOutOfMemoryMessage comes before the handler,
 * because the full entry and the log line depend on it; without it only the fatal line is printed.
 */
#include "common/sys/memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <barrier>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <regex>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

#include "tests/common/reporter_fixture.h"
#include "tests/support/address_sanitizer.h"

#if defined(TOLVEX_ADDRESS_SANITIZER)
// Under AddressSanitizer a failed allocation must come back as null, as it
// does without it, so that the wrappers' own failure path runs.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
#endif

namespace vendrax {
namespace {

using testing_support::ReporterTest;

// About 2^62 bytes, more than a process can be given, yet far enough from SIZE_MAX that adding a
// small header does not wrap it to a small request.
constexpr std::size_t kImpossible = SIZE_MAX / 4;

// Describes one whole entry for job 77; only the five digits and the date may vary. It serves both
// the death-test matcher and std::regex, so it must keep to syntax that both understand.
const std::string kOutOfMemoryEntry =
    R"(Error \[M00432 - Job 77 - X[0-9]{5}:memory\] - [A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4})"
    "\n   - Out of memory - \\(malloc/calloc/new\\)\n\n";

// Zero bytes is a valid request: operator new must return a pointer that is not null, and freeing
// null does nothing.
TEST(Memory, ZeroSizedAndNullRequests) {
  void* array = ::operator new[](0);
  ASSERT_NE(array, nullptr);
  ::operator delete[](array);
  void* one = ::operator new(0);
  ASSERT_NE(one, nullptr);
  ::operator delete(one);
  checkedFree(checkedMalloc(0));
  checkedFree(nullptr);
  ::operator delete(nullptr);
  EXPECT_EQ(checkedRealloc(checkedMalloc(8), 0), nullptr);  // frees the block
}

TEST(Memory, FailedRequestsThrowBadAllocation) {
  EXPECT_THROW(checkedMalloc(kImpossible), std::bad_alloc);
  EXPECT_THROW(checkedCalloc(kImpossible, 16), std::bad_alloc);  // count * size overflows
  EXPECT_THROW((void)::operator new[](kImpossible), std::bad_alloc);
  // The nothrow form is the one request here that answers a failure with null instead of an
  // exception.
  EXPECT_EQ(::operator new(kImpossible, std::nothrow), nullptr);
  try {
    checkedMalloc(kImpossible);
  } catch (const std::bad_alloc& e) {
    // libstdc++'s own std::bad_alloc says "std::bad_alloc", so this text shows that the wrappers
    // throw a class of their own derived from it.
    EXPECT_STREQ(e.what(), "bad allocation");
  }
  void* block = checkedMalloc(16);
  std::memset(block, 7, 16);
  EXPECT_THROW(checkedRealloc(block, kImpossible), std::bad_alloc);
  EXPECT_EQ(static_cast<unsigned char*>(block)[15], 7);  // the old block is still the caller's
  checkedFree(block);
}

// Limits the address space to a little above what the process uses now.
void limitAddressSpace() {
  // The first number in statm is the total size of the process in pages; multiplied by the page
  // size it gives the bytes in use, to which 256 MB are added.
  long pages = 0;
  std::ifstream("/proc/self/statm") >> pages;
  rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (256u << 20);
  struct rlimit rl = {limit, limit};
  ::setrlimit(RLIMIT_AS, &rl);
}

// The limit is set inside the death-test statement and so binds only the child; the parent can go
// on allocating.
TEST_F(ReporterTest, OutOfMemoryUnderAnAddressSpaceLimitEndsTheRunOnce) {
  prepareOutOfMemoryMessage(77);
  // A death test matches standard error only, so the child first sends its standard output there.
  EXPECT_EXIT(
      {
        ::dup2(2, 1);
        limitAddressSpace();
        try {
          // The blocks are kept on purpose: with 256 MB to spare, the fifth request of 64 MB at
          // the latest has to fail.
          for (;;) checkedMalloc(std::size_t{64} << 20);
        } catch (const std::bad_alloc&) {
          outOfMemoryHandler();
        }
      },
      ::testing::ExitedWithCode(255), "^FATAL_ERROR: M00432\n" + kOutOfMemoryEntry + "<BR>\n$");
  // regex_match has to cover the whole log, so a second entry would fail the test as surely as
  // none.
  EXPECT_TRUE(std::regex_match(readLog("errorlog.txt"), std::regex(kOutOfMemoryEntry)))
      << readLog("errorlog.txt");
}

TEST_F(ReporterTest, TwoThreadsOutOfMemoryTogetherPrintAndLogOnce) {
  prepareOutOfMemoryMessage(77);
  EXPECT_EXIT(
      {
        ::dup2(2, 1);
        std::barrier start(2);
        auto run = [&] {
          // The barrier lets both threads go at the same moment, so that they enter the handler as
          // close together as possible.
          start.arrive_and_wait();
          outOfMemoryHandler();
        };
        std::thread a(run);
        std::thread b(run);
        a.join();
        b.join();
        std::_Exit(0);  // not reached: one of the two ends the process
      },
      ::testing::ExitedWithCode(255), "^FATAL_ERROR: M00432\n" + kOutOfMemoryEntry + "<BR>\n$");
  EXPECT_TRUE(std::regex_match(readLog("errorlog.txt"), std::regex(kOutOfMemoryEntry)));
}

// The run then ends as after a report that ends it: the fatal-error hook and
// the closing step (which remove the unfinished run's files) run before the
// process ends.
TEST_F(ReporterTest, OutOfMemoryRunsTheEndStepsOfTheRun) {
  prepareOutOfMemoryMessage(77);
  // Both callbacks are set in the child and leave the parent's reporter as it was. The pattern
  // fixes the order: the entry, then the hook with the message number, then the closing step with
  // the job number.
  EXPECT_EXIT(
      {
        ::dup2(2, 1);
        error_reporter::setFatalErrorCallback([](int number) { std::fprintf(stderr, "hook %d\n", number); });
        error_reporter::setFatalClosingStep([](int job) { std::fprintf(stderr, "closing step %d\n", job); });
        outOfMemoryHandler();
      },
      ::testing::ExitedWithCode(255), "^FATAL_ERROR: M00432\n.*<BR>\nhook 432\nclosing step 77\n$");
}

TEST_F(ReporterTest, OutOfMemoryLogPathMayUseBackslashes) {
  std::string path = (root_ / "errorlog.txt").string();
  // Every separator is turned, yet the entry must reach the same errorlog.txt that readLog opens.
  std::replace(path.begin(), path.end(), '/', '\\');
  vx_tolvexoptions options;
  options.setErrorLogFile(path);
  setCommonConfig(options, vx_clusterparams());
  prepareOutOfMemoryMessage(77);
  EXPECT_EXIT(
      {
        ::dup2(2, 1);
        outOfMemoryHandler();
      },
      ::testing::ExitedWithCode(255), "^FATAL_ERROR: M00432\n");
  EXPECT_TRUE(std::regex_match(readLog("errorlog.txt"), std::regex(kOutOfMemoryEntry)))
      << readLog("errorlog.txt");
}

TEST(MemoryFreshProcess, HandlerBeforePreparationPrintsTheFatalLineAlone) {
  // This style starts the test program anew for the child, so it cannot inherit a message prepared
  // by an earlier test.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::dup2(2, 1);
        outOfMemoryHandler();
      },
      ::testing::ExitedWithCode(255), "\nFATAL_ERROR: M00432\n<BR>\n$");
}

}  // namespace
}  // namespace vendrax
