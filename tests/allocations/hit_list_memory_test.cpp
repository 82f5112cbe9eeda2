// A protein hit list holds memory for the hits it keeps, not for its
// capacity: a list that may keep four thousand hits (REPORT 1000) over a
// block of 200 masses, of which twenty proteins each matched three, holds
// the twenty kept records and the spare, each with its per-query index and
// score terms, and the three slots each kept protein touched. A list once
// made four records per reported hit, each with a full slot per mass.
#include <gtest/gtest.h>

#include <cstdint>

#include "nph_tolvex/engine/records/hit_list.h"
#include "tests/allocations/allocation_counter.h"

namespace vendrax {
namespace {

constexpr int kQueries = 200;
constexpr int kReport = 1000;
constexpr int kKept = 20;
// Per record: an index entry and the score terms for every query, and
// room for the record itself and its few slots.
constexpr std::int64_t kRecordBytes = kQueries * 32 + 4096;

TEST(HitListMemory, FollowsTheKeptHits) {
  const std::int64_t before = test_support::bytesHeld();
  hit_list list;
  list.init(1, true, kReport, kQueries + 1);
  for (int e = 0; e < kKept; ++e) {
    protein_hit& hit = list.spare();
    hit.entry = e;
    hit.scores[0] = 10 + e;
    for (int q : {1, 100, kQueries}) {
      protein_hit_query& slot = hit.touch(q);
      slot.matched = 2;
      slot.mods.init(12, false);
    }
    list.insert();
  }
  ASSERT_EQ(list.count(), kKept);
  EXPECT_EQ(list.hit(0).touchedCount(), 3);
  const std::int64_t held = test_support::bytesHeld() - before;
  EXPECT_LT(held, (kKept + 1) * kRecordBytes) << "bytes held by a list of " << kKept << " hits";

  // A merged list likewise.
  hit_list merged;
  merged.init(1, true, kReport, kQueries + 1);
  merged.mergeFrom(list);
  ASSERT_EQ(merged.count(), kKept);
  EXPECT_LT(test_support::bytesHeld() - before, 2 * (kKept + 1) * kRecordBytes);
}

}  // namespace
}  // namespace vendrax
