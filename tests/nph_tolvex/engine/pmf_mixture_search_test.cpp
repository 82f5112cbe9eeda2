// Protein mixtures of a peptide mass fingerprint search and the choice of
// the reported intensity group. Expected scores are worked out with python3
// from the block score: -10 log10 C(N, M) - 10 sum log10 f + 10/ln10 sum e.
#include "nph_tolvex/engine/pmf/pmf_mixture_search.h"

#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <set>
#include <vector>

#include "nph_tolvex/engine/context/block_preparation.h"
#include "nph_tolvex/engine/digest/peptide_candidate_matching.h"
#include "nph_tolvex/engine/records/protein_hit.h"

namespace vendrax {
namespace {

// Six queries in one group; each protein expects 0.001 random matches per
// query and matches the queries given.
class PmfMixtures : public ::testing::Test {
 protected:
  void SetUp() override {
    bool grouping = false;
    groups_ = groupPmfQueries(std::vector<double>(7, 0.0), grouping);
  }
  static protein_hit protein(std::initializer_list<int> matched) {
    protein_hit p(7);  // by query index, entry 0 unused
    for (int q = 0; q < p.queryCount(); ++q) {
      p.terms(q).consider = 1;
      p.terms(q).expected = 0.001;
    }
    for (int m : matched) {
      p.touch(m).matched = 2;
      p.touch(m).end = 9;
    }
    return p;
  }
  pmf_groups groups_;
};

TEST_F(PmfMixtures, CandidateScores) {
  // N = 6, M = 3: -10 log10 20 - 30 log10 0.001 + 10/ln10 x 0.003 (python3).
  pmf_candidate block;
  block.scope = 6;
  for (int i = 0; i < 6; ++i) block.setQuery(i, 0.001, i < 3, 0);
  block.score(groups_, 0);
  EXPECT_NEAR(block.value, 77.00272887781729, 1e-9);
  EXPECT_TRUE(block.significant);
  // A query lost to a duplicate is not counted: N = 5.
  block.setQuery(5, 0.001, 0, 1);
  block.score(groups_, 0);
  EXPECT_EQ(block.counted, 5);
  // Fewer matches than the expected number of chance matches: 0.
  for (int i = 0; i < 6; ++i) block.setQuery(i, 2.0, i < 3, 0);
  block.score(groups_, 0);
  EXPECT_EQ(block.value, 0);
  EXPECT_FALSE(block.significant);
}

TEST_F(PmfMixtures, TwoProteinsThatExplainDifferentQueries) {
  // A and B explain halves of the queries; C repeats A. A + B: M = N = 6,
  // each query expects 0.002: -60 log10 0.002 = 161.938 (python3). B + C
  // matches the same queries with the same score and is not kept again.
  pmf_mixture_search search(groups_, 6, 1);
  search.setSequences(1);  // T = 10 log10 20
  search.addCandidate(0, protein({1, 2, 3}), 0);
  search.addCandidate(0, protein({4, 5, 6}), 1);
  search.addCandidate(0, protein({1, 2, 3}), 2);
  search.searchMixtures(0);
  ASSERT_EQ(search.mixtureCount(), 1);
  EXPECT_NEAR(search.mixture(0).value, 161.93820026016112, 1e-9);
  EXPECT_EQ(search.mixture(0).members, (std::list<int>{0, 1}));
  // Member 1 lies beyond the report size of 1.
  EXPECT_EQ(search.extraProteins(), (std::set<int>{1}));
}

TEST_F(PmfMixtures, NoMixtureWithoutTwoStrongCandidates) {
  pmf_mixture_search search(groups_, 6, 50);
  search.setSequences(1);
  search.addCandidate(0, protein({1, 2, 3}), 0);
  search.searchMixtures(0);
  EXPECT_EQ(search.mixtureCount(), 0);
  // Twice 77 does not exceed T = 10 log10(20 x 10^15) = 163: no protein
  // enters a mixture.
  search.addCandidate(0, protein({4, 5, 6}), 1);
  search.setSequences(1e15);
  search.searchMixtures(0);
  EXPECT_EQ(search.mixtureCount(), 0);
  search.setSequences(1);
  search.searchMixtures(0);
  EXPECT_EQ(search.mixtureCount(), 1);
}

// A fingerprint of many queries: each protein expects the given random
// matches per query and matches the queries given.
class PmfMixtureWork : public ::testing::Test {
 protected:
  static constexpr int kQueries = 40;
  void SetUp() override {
    bool grouping = false;
    groups_ = groupPmfQueries(std::vector<double>(kQueries + 1, 0.0), grouping);
  }
  static protein_hit protein(const std::vector<int>& matched, double expected) {
    protein_hit p(kQueries + 1);
    for (int q = 0; q < p.queryCount(); ++q) {
      p.terms(q).consider = 1;
      p.terms(q).expected = expected;
    }
    for (int m : matched) {
      p.touch(m).matched = 2;
      p.touch(m).end = 9;
    }
    return p;
  }
  // A and B (four queries each), then weak proteins matching one query of
  // their own; T = 33.8.
  std::unique_ptr<pmf_mixture_search> search(int weak) const {
    auto out = std::make_unique<pmf_mixture_search>(groups_, kQueries, 50);
    out->setSequences(119.9416459509745);
    out->addCandidate(0, protein({1, 2, 3, 4}, 0.001), 0);
    out->addCandidate(0, protein({5, 6, 7, 8}, 0.001), 1);
    for (int k = 0; k < weak; ++k) out->addCandidate(0, protein({9 + k}, 0.0005), 2 + k);
    return out;
  }
  pmf_groups groups_;
};

// A weak protein scores 17.07 alone (above T / 2) but can add at most 33.09
// + 0.0435 per matched query to a set, less than T: it is never added to a
// set. Its only work is its own weighing, and itself as a set's first
// member (added and taken away again).
TEST_F(PmfMixtureWork, AProteinThatCannotRaiseASetBySignificanceIsNotAddedToIt) {
  constexpr int kWeak = 20;
  auto strong = search(0);
  strong->searchMixtures(0);
  auto mixed = search(kWeak);
  mixed->searchMixtures(0);
  ASSERT_EQ(mixed->mixtureCount(), 1);
  EXPECT_EQ(mixed->mixture(0).members, (std::list<int>{0, 1}));
  EXPECT_EQ(strong->mixtureCount(), 1);
  EXPECT_EQ(mixed->workCounted() - strong->workCounted(),
            kWeak * 4 * kQueries * pmf_mixture_search::kScoreWork);
  EXPECT_TRUE(mixed->boundedQueries().empty());
}

// Twenty-six proteins that each explain one query of their own (and
// expect 0.0001 random matches per query) make every set of up to six
// significant: the walk reaches the bound of its queries' work, keeps the
// best mixtures found so far and names every query.
TEST_F(PmfMixtures, AWalkThatReachesTheBoundKeepsTheMixturesFoundSoFar) {
  constexpr int kQueries = 26;
  bool grouping = false;
  const pmf_groups groups = groupPmfQueries(std::vector<double>(kQueries + 1, 0.0), grouping);
  pmf_mixture_search search(groups, kQueries, 50);
  search.setSequences(1);
  for (int k = 0; k < kQueries; ++k) {
    protein_hit p(kQueries + 1);
    for (int q = 0; q < p.queryCount(); ++q) {
      p.terms(q).consider = 1;
      p.terms(q).expected = 0.0001;
    }
    p.touch(k + 1).matched = 2;
    search.addCandidate(0, p, k);
  }
  search.searchMixtures(0);
  std::set<int> all;
  for (int q = 1; q <= kQueries; ++q) all.insert(q);
  EXPECT_EQ(search.boundedQueries(), all);
  EXPECT_GE(search.workCounted(), kWorkPerEntry * kQueries);
  EXPECT_LT(search.workCounted(), kWorkPerEntry * kQueries + 2 * kQueries * pmf_mixture_search::kScoreWork);
  ASSERT_EQ(search.mixtureCount(), pmf_mixture_search::kMaxMixtures);
  for (int i = 1; i < search.mixtureCount(); ++i) EXPECT_GE(search.mixture(i - 1).value, search.mixture(i).value);
}

TEST_F(PmfMixtures, CoversAndArithmetic) {
  pmf_candidate a, b;
  a.scope = b.scope = 6;
  for (int i = 0; i < 6; ++i) {
    a.setQuery(i, 0.001, i < 4, 0);
    b.setQuery(i, 0.001, i < 2, 0);
  }
  EXPECT_TRUE(a.covers(b));
  EXPECT_FALSE(b.covers(a));
  pmf_mixture m;
  m.assignScores(a);
  m.add(b, groups_, 0);
  EXPECT_EQ(m.matched[0], 2);
  EXPECT_DOUBLE_EQ(m.expected[5], 0.002);
  m.subtract(b, groups_, 0);
  EXPECT_EQ(m.matched[0], 1);
  EXPECT_DOUBLE_EQ(m.value, [&] {
    a.score(groups_, 0);
    return a.value;
  }());
}

}  // namespace
}  // namespace vendrax
