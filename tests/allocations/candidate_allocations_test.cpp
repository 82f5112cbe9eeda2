// The hot loop of the search threads allocates nothing per candidate
// peptide: after a first pass over the database has brought the search
// thread context's buffers to their sizes, a second pass makes no heap
// allocation inside matchPeptide, neither for a candidate that no query's
// window takes nor for one scored against queries and kept: plain, with a
// variable modification, and in the error-tolerant stage (over the first
// entry and the first spectra only: every unimod modification is tried
// there, so these already score thousands of pairs).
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
  bool errorTolerant;
  int entries;  // of the small yeast FASTA
  int spectra;  // of the demo spectra; 0 for all
};

void PrintTo(const pass_case& c, std::ostream* out) { *out << c.name; }

class CandidateAllocations : public ::testing::TestWithParam<pass_case> {};

TEST_P(CandidateAllocations, NoneOnASecondPass) {
  const pass_case& c = GetParam();
  candidate_pass run(c.variable, c.errorTolerant, c.entries, c.spectra);
  if (!run.ready()) GTEST_SKIP() << "shared test data or the public unimod file not found";
  ASSERT_TRUE(run.pass(true));
  const candidate_pass::figures& f = run.counted;
  ASSERT_GT(f.unscoredCandidates, 0);
  ASSERT_GT(f.candidates, f.unscoredCandidates);
  ASSERT_GT(f.pairs, 0);
  EXPECT_EQ(f.unscoredAllocations, 0) << f.unscoredCandidates << " candidates no query took";
  EXPECT_EQ(f.scoredAllocations, 0);
  std::cout << f.scoredAllocations << " allocations over " << f.pairs << " scored pairs of "
            << f.candidates - f.unscoredCandidates << " candidates\n";
}

INSTANTIATE_TEST_SUITE_P(Passes, CandidateAllocations,
                         ::testing::Values(pass_case{"Plain", {}, false, 8, 0},
                                           pass_case{"Oxidation", {"Oxidation (M)"}, false, 8, 0},
                                           pass_case{"ErrorTolerant", {"Oxidation (M)"}, true, 1, 4}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vendrax::test
