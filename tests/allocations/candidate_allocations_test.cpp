// The hot loop of the search threads allocates nothing per candidate
// peptide: after a first pass over the database has brought the search
// thread context's buffers to their sizes, a second pass makes no heap
// allocation inside matchPeptide for a candidate that no query's window
// takes, plain and with a variable modification.
//
// The scored pairs are counted and shown, not asserted: keeping a new best
// match copies it into a slot of the query's list of kept matches, whose
// texts and protein list keep their room from earlier blocks, but the slots
// move as matches are ranked, so a slot may receive a longer match than it
// held before and grow. The error-tolerant stage, which allocates the same
// way, is left to the engine benchmark: its set-up takes close to a minute
// in the sanitizer build.
#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

#include "tests/allocations/candidate_pass.h"

namespace vendrax::test {
namespace {

struct pass_case {
  const char* name;
  std::vector<std::string> variable;
  int entries;  // of the small yeast FASTA: over a thousand candidates
};

class CandidateAllocations : public ::testing::TestWithParam<pass_case> {};

TEST_P(CandidateAllocations, NoneForACandidateNoQueryTakes) {
  const pass_case& c = GetParam();
  candidate_pass run(c.variable, false, c.entries);
  if (!run.ready()) GTEST_SKIP() << "shared test data or the public unimod file not found";
  ASSERT_TRUE(run.pass(true));
  const candidate_pass::figures& f = run.counted;
  ASSERT_GT(f.candidates, 0);
  ASSERT_GT(f.unscoredCandidates, 0);
  ASSERT_GT(f.pairs, 0);
  EXPECT_EQ(f.unscoredAllocations, 0) << f.unscoredCandidates << " candidates no query took";
  std::cout << f.scoredAllocations << " allocations over " << f.pairs << " scored pairs of "
            << f.candidates - f.unscoredCandidates << " candidates\n";
}

INSTANTIATE_TEST_SUITE_P(Passes, CandidateAllocations,
                         ::testing::Values(pass_case{"Plain", {}, 8},
                                           pass_case{"Oxidation", {"Oxidation (M)"}, 8}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vendrax::test
