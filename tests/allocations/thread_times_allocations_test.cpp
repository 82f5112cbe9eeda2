// A search thread records its processor times as its walk ends, also when
// it ended because memory ran out: recording them allocates nothing, so it
// cannot throw where nothing would catch it (which would abort the run
// instead of ending it through the out-of-memory handler).
#include <gtest/gtest.h>

#include "common/sys/vx_thread.h"
#include "tests/allocations/allocation_counter.h"

namespace vendrax::test {
namespace {

TEST(ThreadTimesAllocations, RecordingAThreadsTimesAllocatesNothing) {
  cpu_times times;
  const std::int64_t before = test_support::allocationsCounted();
  test_support::countAllocations(true);
  times.recordThread();
  times.record();
  test_support::countAllocations(false);
  EXPECT_EQ(test_support::allocationsCounted(), before);
  EXPECT_GT(times.elapsed, 0);
}

}  // namespace
}  // namespace vendrax::test
