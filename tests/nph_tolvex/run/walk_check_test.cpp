// The check of a walk's counts against its range, with the entries of a
// BLAST-format database that its walks pass over as longer than
// MaxSequenceLen: walked, and never sequences.
#include <gtest/gtest.h>

#include <string>

#include "nph_tolvex/run/walk_check.h"

namespace vendrax {
namespace {

TEST(WalkCheck, EntriesLeftOutAreWalkedAndCountNoSequences) {
  struct walk_case {
    const char* name;
    walk_counts counted;
    walk_range range;
    std::string difference;
  };
  const walk_range whole{0, 9, 1, false, 1};  // tolvex-dbprep left out one entry
  const walk_range part{0, 9, 1, false, -1};  // a part: the walk's own count serves
  const walk_range wholeTranslated{0, 9, 3, false, 1};
  for (const walk_case& c : {
           walk_case{"whole, one left out", {9, {10, 10}, 1}, whole, ""},
           walk_case{"part, one left out", {9, {10}, 1}, part, ""},
           walk_case{"three frames", {27, {10}, 1}, wholeTranslated, ""},
           walk_case{"none left out", {10, {10}, 0}, {0, 9, 1, false, 0}, ""},
           walk_case{"more left out than prepared", {8, {10}, 2}, whole,
                     "it passed over 2 entries as too long, not the 1 tolvex-dbprep counted"},
           walk_case{"a left-out entry counted as a sequence", {10, {10}, 1}, part, "it counted 10 sequences, not 9"},
           walk_case{"an entry not walked", {9, {9}, 0}, part, "the search with mass component 1 walked 9 entries, not 10"},
       }) {
    EXPECT_EQ(walkDifference(c.counted, c.range), c.difference) << c.name;
  }
}

}  // namespace
}  // namespace vendrax
