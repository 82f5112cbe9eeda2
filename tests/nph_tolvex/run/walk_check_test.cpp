// The check of a walk's counts against its range, with the entries of a
// BLAST-format database that its walks pass over as longer than
// MaxSequenceLen: walked, and never sequences.
#include <gtest/gtest.h>

#include <string>

#include "nph_tolvex/run/walk_check.h"

namespace vendrax {
namespace {

TEST(WalkCheck, EntriesLeftOutAreWalkedAndCountNoSequences) {
  // Each case is checked where it is written: a table of cases holding
  // vectors sets off GCC 12's false "may be used uninitialized" at -O3.
  const auto check = [](const char* name, const walk_counts& counted, const walk_range& range,
                        const std::string& difference) {
    EXPECT_EQ(walkDifference(counted, range), difference) << name;
  };
  const walk_range whole{0, 9, 1, false, 1};  // tolvex-dbprep left out one entry
  const walk_range part{0, 9, 1, false, -1};  // a part: the walk's own count serves
  const walk_range wholeTranslated{0, 9, 3, false, 1};
  check("whole, one left out", {9, {10, 10}, 1}, whole, "");
  check("part, one left out", {9, {10}, 1}, part, "");
  check("three frames", {27, {10}, 1}, wholeTranslated, "");
  check("none left out", {10, {10}, 0}, {0, 9, 1, false, 0}, "");
  check("more left out than prepared", {8, {10}, 2}, whole,
        "it passed over 2 entries as too long, not the 1 tolvex-dbprep counted");
  check("a left-out entry counted as a sequence", {10, {10}, 1}, part, "it counted 10 sequences, not 9");
  check("an entry not walked", {9, {9}, 0}, part, "the search with mass component 1 walked 9 entries, not 10");
}

}  // namespace
}  // namespace vendrax
