// Match probability tables and the protein score of a peptide mass
// fingerprint, with expected values worked out independently (python3,
// formulas written out by hand: see each case).
#include "nph_tolvex/engine/scoring/match_probability.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "nph_tolvex/engine/context/block_preparation.h"
#include "nph_tolvex/engine/records/block_plan.h"
#include "nph_tolvex/engine/scoring/mod_site_statistics.h"
#include "nph_tolvex/engine/records/protein_hit.h"
#include "nph_tolvex/model/cleavage_rules.h"
#include "nph_tolvex/model/mass_component.h"
#include "nph_tolvex/model/query.h"
#include "nph_tolvex/model/query_list.h"
#include "tests/nph_tolvex/engine/pmf_test_support.h"
#include "tests/nph_tolvex/model_test_support.h"

namespace vendrax {
namespace {

double f(char residue) { return aminoAcidFrequencies[residue - 'A']; }

// A query of a plain mass as the block preparation leaves it under a
// search tolerance of 0 Da: the window factor is 0.5 / 111.
query& addQuery(query_list& list, double value) {
  auto q = std::make_unique<query>();
  q->flags = kQueryHasValue;
  q->value = value;
  q->toleranceRatio = 1;
  q->pmfWidthFactor = 0.5 / 111;
  q->expectedResidues = static_cast<int>(std::lround(value / 111));
  query& kept = *q;
  list.addQuery(std::move(q), query_list::kMaxQueries, 0);
  return kept;
}

match_probability_setup noEnzymeSetup(int maxPeptideLength = 50, int maxProteinLength = 100000) {
  match_probability_setup s;
  s.peptideTolerance = 0;
  s.toleranceUnit = kToleranceDa;
  s.maxPeptideLength = maxPeptideLength;
  s.maxProteinLength = maxProteinLength;
  return s;
}

class MatchProbability : public model_test::ReportingTest {
 protected:
  query_list queries_;
  match_probability_tables tables_;
};

TEST_F(MatchProbability, FactorialsAndPowers) {
  tables_.build(noEnzymeSetup(), queries_);
  EXPECT_DOUBLE_EQ(factorial(0), 1);
  EXPECT_DOUBLE_EQ(factorial(5), 120);
  EXPECT_DOUBLE_EQ(factorial(170), factorial(169));
  EXPECT_DOUBLE_EQ(factorial(1000), factorial(169));
  EXPECT_NEAR(factorial(169) / 4.2690680090047052e304, 1, 1e-12);
  EXPECT_DOUBLE_EQ(factorial(1001), 1);
  EXPECT_DOUBLE_EQ(factorial(-1), 1);
  EXPECT_DOUBLE_EQ(integerPower(2, 10), 1024);
  EXPECT_DOUBLE_EQ(integerPower(2, -2), 0.25);
  EXPECT_DOUBLE_EQ(integerPower(0.5, 0), 1);
  EXPECT_DOUBLE_EQ(integerPower(3, 5), 243);
}

TEST_F(MatchProbability, CompositionProbabilityAndCounts) {
  tables_.build(noEnzymeSetup(), queries_);
  const std::string k = "K";
  const std::string kr = "KR";
  int one = 1, two = 2;
  EXPECT_NEAR(compositionProbability(1, &k, &one, 1), f('K'), 1e-15);
  // Exactly one K in three residues: 3 pK (1 - pK)^2.
  EXPECT_NEAR(compositionProbability(1, &k, &one, 3), 3 * f('K') * std::pow(1 - f('K'), 2), 1e-15);
  // Two of K or R in four residues: C(4, 2) p^2 (1 - p)^2 with p = pK + pR.
  const double p = f('K') + f('R');
  EXPECT_NEAR(compositionProbability(1, &kr, &two, 4), 6 * p * p * (1 - p) * (1 - p), 1e-15);
  // A peptide shorter than the residues it must hold.
  EXPECT_EQ(compositionProbability(1, &k, &two, 1), 0);

  // Counts of two open residues within a total of 3: (1,1), (2,1), (1,2).
  int counts[2] = {0, 0};
  std::vector<std::pair<int, int>> seen;
  for (bool more = nextCompositionCounts(true, counts, 3, 1); more; more = nextCompositionCounts(false, counts, 3, 1))
    seen.emplace_back(counts[0], counts[1]);
  EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{1, 1}, {2, 1}, {1, 2}}));
  EXPECT_FALSE(nextCompositionCounts(true, counts, 1, 1));  // two residues need a length of 2
}

TEST_F(MatchProbability, RowsAndTheirLengths) {
  // Rows 1-127, 128-252 by 4, 256-496 by 16, 512-960 by 64, 1024-1792 by
  // 256, 2048 and 3072, 4096, 8192, 24576, 90112 and the longest, 100000:
  // 127 + 32 + 16 + 8 + 4 + 2 + 1 + 1 + 1 + 1 + 1 rows.
  EXPECT_EQ(tables_.build(noEnzymeSetup(), queries_), 194);
  const match_probability_tables& t = tables_;
  EXPECT_EQ(t.rowOf(127), 126);
  EXPECT_EQ(t.firstLengthOfRow(t.rowOf(129)), 128);  // 129 is nearer to 128 than to 132
  EXPECT_EQ(t.firstLengthOfRow(t.rowOf(130)), 130);  // a tie goes to the next row (132)
  EXPECT_EQ(t.rowOf(130), t.rowOf(132));
  EXPECT_EQ(t.rowOf(300000), t.rowCount() - 1);
  // No enzyme, a window of 0 Da counts as 0.5 Da: (j - k + 1) x 0.5 / 111 / j.
  EXPECT_NEAR(t.windowValue(t.rowOf(100), 10), 91 * 0.5 / 111 / 100, 1e-15);
  // Narrow windows (0.01 Da either side) still count at least 0.5 Da.
  match_probability_setup narrow = noEnzymeSetup();
  narrow.peptideTolerance = 0.01;
  tables_.build(narrow, queries_);
  EXPECT_NEAR(t.windowValue(t.rowOf(100), 10), 91 * std::sqrt(0.02 * 0.02 + 0.25) / 111 / 100, 1e-15);
}

TEST_F(MatchProbability, TrypsinRows) {
  // w (1 - g)^(e-1) g (h + 2) (C(9,0) + C(9,1) g / (1 - g)) / j for j = 100,
  // k = 10, one missed cleavage, g = (pK + pR)(1 - pP), w = 0.5 / 111; and
  // for k = j the middle factor is 1 (python3).
  const cleavage_rules enzyme = test::trypsin();
  match_probability_setup s = noEnzymeSetup(100, 1000);
  s.enzyme = &enzyme;
  s.missedCleavages = 1;
  tables_.build(s, queries_);
  const match_probability_tables& t = tables_;
  EXPECT_NEAR(t.windowValue(t.rowOf(100), 10) / 4.075637101926511e-05, 1, 1e-9);
  EXPECT_NEAR(t.windowValue(t.rowOf(100), 100) / 9.459962795739467e-09, 1, 1e-9);
}

TEST_F(MatchProbability, QualifierProbabilities) {
  auto seqQuery = [&](const char* text) -> query& {
    query& q = addQuery(queries_, 1110);
    q.seqTexts.push_back(text);
    q.flags |= kQuerySequenceQualifiers;
    return q;
  };
  seqQuery("N-K");   // 1: anchored: pK at every length
  seqQuery("AC");    // 2: unanchored: 1 - (1 - pA pC)^(n - 1)
  seqQuery("*-K");   // 3: one residue is a palindrome: 1 - (1 - pK)^n
  seqQuery("*-AC");  // 4: either orientation: 1 - (1 - pA pC)^(2(n - 1))
  query& comp = addQuery(queries_, 1110);  // 5: exactly two K
  comp.composition.push_back({"K", 2});
  comp.flags |= kQueryComposition;
  addQuery(queries_, 1110);  // 6: no qualifiers
  tables_.build(noEnzymeSetup(), queries_);
  const match_probability_tables& t = tables_;
  const double ac = f('A') * f('C');
  for (int n : {1, 2, 7, 30}) {
    SCOPED_TRACE(n);
    EXPECT_NEAR(t.qualifierProbability(1, n), f('K'), 1e-15);
    EXPECT_NEAR(t.qualifierProbability(2, n), 1 - std::pow(1 - ac, n - 1), 1e-15);
    EXPECT_NEAR(t.qualifierProbability(3, n), 1 - std::pow(1 - f('K'), n), 1e-15);
    EXPECT_NEAR(t.qualifierProbability(4, n), 1 - std::pow(1 - ac, 2 * (n - 1)), 1e-15);
    const double twoK = n < 2 ? 0 : n * (n - 1) / 2.0 * f('K') * f('K') * std::pow(1 - f('K'), n - 2);
    EXPECT_NEAR(t.qualifierProbability(5, n), twoK, 1e-15);
    EXPECT_EQ(t.qualifierProbability(6, n), 1);
  }
  EXPECT_TRUE(t.qualifierProbabilities(6).empty());
}

TEST_F(MatchProbability, HeavyCompositionQueryIsReported) {
  query& comp = addQuery(queries_, 15000);
  comp.composition.push_back({"K", 1});
  comp.flags |= kQueryComposition;
  comp.job = 29;
  tables_.build(noEnzymeSetup(200), queries_);
  EXPECT_EQ(numbers(), std::vector<int>{361});
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_EQ(reports_[0].job, 29);
  EXPECT_NE(reports_[0].text.find("14208"), std::string::npos);
  // Beyond 128 residues the value of 128 residues is used.
  const match_probability_tables& t = tables_;
  EXPECT_DOUBLE_EQ(t.qualifierProbability(1, 150), t.qualifierProbability(1, 128));
}

TEST_F(MatchProbability, TagProbabilities) {
  query& q = addQuery(queries_, 1110);
  auto tag = std::make_unique<tag_qualifier>();
  tag->lowMass = 300;
  tag->highMass = 500;
  ASSERT_TRUE(tag->parse("A[KR](DE|G)", 3, 0));
  q.tags.push_back(std::move(tag));
  q.flags |= kQueryTag;
  tables_.build(noEnzymeSetup(), queries_);
  const tag_qualifier& t = *q.tags[0];
  const double group = f('D') * f('E') + f('G');
  EXPECT_NEAR(t.tagProbability, f('A') * (f('K') + f('R')) * group, 1e-15);
  EXPECT_NEAR(t.positionProbabilities[0], f('A'), 1e-15);
  EXPECT_NEAR(t.positionProbabilities[2], group, 1e-15);
  EXPECT_NEAR(t.reversePositionProbabilities[0], group, 1e-15);
  EXPECT_NEAR(t.reversePositionProbabilities[2], f('A'), 1e-15);
}

// Scoring: a protein of 100 residues, no enzyme, 0 Da tolerance, peptides of
// ten residues: lambda = 100 x (101 - 10) x 0.5 / 111 / 100 = 0.40991, p =
// 1 - e^-lambda = 0.33629 per query.
class PmfProteinScore : public MatchProbability {
 protected:
  void SetUp() override {
    MatchProbability::SetUp();
    for (int i = 0; i < 3; ++i) addQuery(queries_, 1110);
    tables_.build(noEnzymeSetup(), queries_);
    bool grouping = false;
    groups_ = groupPmfQueries(std::vector<double>(4, 0.0), grouping);
    setup_.tables = &tables_;
    setup_.queries = &queries_;
    setup_.groups = &groups_;
    setup_.plan = &plan_;
  }
  protein_hit hit(std::initializer_list<int> matched) {
    protein_hit h(4);  // by query index, entry 0 unused
    for (int q = 0; q < h.queryCount(); ++q) h.terms(q).consider = 1;
    for (int m : matched) {
      h.touch(m).matched = 2;
      h.touch(m).start = 20;
      h.touch(m).end = 29;  // ten residues
    }
    return h;
  }
  pmf_groups groups_;
  block_plan plan_;
  pmf_score_setup setup_;
};

TEST_F(PmfProteinScore, TwoOfThreeQueriesMatched) {
  // N = 3, M = 2, S = 3p, A = 2 log10 p, B = lambda: -10 log10 C(3, 2) -
  // 10 A + 10 log10(e) B = 6.474725570476374 (python3).
  protein_hit h = hit({1, 2});
  scorePmfProtein(h, setup_, 100, pmf_pass::first);
  EXPECT_NEAR(h.scores[0], 6.474725570476374, 1e-9);
  EXPECT_FALSE(h.refined[0]);
  EXPECT_FALSE(pmfRefiningWanted(h, groups_));  // below 10

  // Nothing matched: 0 at every level.
  protein_hit none = hit({});
  scorePmfProtein(none, setup_, 100, pmf_pass::first);
  EXPECT_EQ(none.scores[0], 0);

  // One match of three does not exceed the summed chances (1.009): 0.
  protein_hit one = hit({1});
  scorePmfProtein(one, setup_, 100, pmf_pass::first);
  EXPECT_EQ(one.scores[0], 0);

  // An excluded match counts as unmatched; so does an error-tolerant tag
  // match, whose peptide length is the query's residue estimate.
  protein_hit excluded = hit({1, 2});
  excluded.touch(2).excluded = 1;
  scorePmfProtein(excluded, setup_, 100, pmf_pass::first);
  EXPECT_EQ(excluded.scores[0], 0);
  queries_.queryAt(2)->flags |= kQueryErrorTolerantTag;
  protein_hit tagged = hit({1, 2});
  scorePmfProtein(tagged, setup_, 100, pmf_pass::first);
  EXPECT_EQ(tagged.scores[0], 0);
}

TEST_F(PmfProteinScore, UnconsideredQueriesAndMixtureValues) {
  // Query 3 is not considered (lost to a duplicate): N = 2, M = 2, B = 0:
  // -10 log10 C(2, 2) - 20 log10 p = 9.465 (python3: 9.46516...).
  protein_hit h = hit({1, 2});
  h.terms(3).consider = 0;
  plan_.mixtures = true;
  scorePmfProtein(h, setup_, 100, pmf_pass::first);
  EXPECT_NEAR(h.scores[0], -20 * std::log10(1 - std::exp(-91 * 0.5 / 111)), 1e-9);
  EXPECT_DOUBLE_EQ(h.terms(3).expected, 0.9);
  EXPECT_NEAR(h.terms(1).expected, 91 * 0.5 / 111, 1e-12);

  // The first weight is the tolerance ratio: a query with its own window
  // twice as wide expects twice the random matches.
  queries_.queryAt(1)->toleranceRatio = 2;
  scorePmfProtein(h, setup_, 100, pmf_pass::first);
  EXPECT_NEAR(h.terms(1).expected, 2 * 91 * 0.5 / 111, 1e-12);
}

TEST_F(PmfProteinScore, LevelsAccumulateAndRefiningReplacesLowerScores) {
  // Level 0: query 1 alone; level 1: queries 1-3.
  groups_.count = 2;
  groups_.boundaries.fill(0);
  groups_.boundaries[1] = 1;
  groups_.boundaries[2] = 3;
  groups_.groupOf = {0, 0, 1, 1};
  protein_hit h = hit({1, 2});
  scorePmfProtein(h, setup_, 100, pmf_pass::first);
  // Level 0: N = M = 1, -10 log10 p = 4.7326 (python3: 4.73258...).
  EXPECT_NEAR(h.scores[0], -10 * std::log10(1 - std::exp(-91 * 0.5 / 111)), 1e-9);
  EXPECT_NEAR(h.scores[1], 6.474725570476374, 1e-9);

  // Refining from the entry's own cleavage sites: a K every tenth residue
  // (trypsin), so the measured lambda differs; a level keeps the lower score.
  mod_site_statistics measured;
  measured.configure(true, 7, 10, false);
  mass_component component;
  measured.init(component);
  cleavage_statistics& sites = measured.peptides();
  ASSERT_TRUE(sites.nextPeptideCountRow());
  for (int position = 10; position < 100; position += 10) sites.countPeptide(position);
  sites.finishPeptides(100);
  measured.computeFrequencies(20, 100, component);
  setup_.measured = &measured;
  setup_.component = &component;
  plan_.mixtures = true;
  const std::array<double, kReportLevels> first = h.scores;
  scorePmfProtein(h, setup_, 100, pmf_pass::refining);
  for (int level = 0; level < 2; ++level) {
    EXPECT_LE(h.scores[level], first[level]);
    EXPECT_EQ(h.refined[level], h.scores[level] < first[level]);
  }
  // The refining lambda: the expected peptides of the entry's sites (in
  // the peptide's range when matched) times the second weight, the
  // query's window factor; the tolerance ratio plays no part.
  queries_.queryAt(3)->toleranceRatio = 5;
  scorePmfProtein(h, setup_, 100, pmf_pass::refining);
  EXPECT_NEAR(h.terms(3).refinedExpected, sites.expectedPeptides(100, 10, 0) * 0.5 / 111, 1e-15);
  EXPECT_NEAR(h.terms(1).refinedExpected, sites.expectedPeptidesInRange(20, 29, 100, 10, 0) * 0.5 / 111, 1e-15);
  EXPECT_GT(h.terms(3).refinedExpected, 0);
}

TEST_F(PmfProteinScore, RefiningIsWantedFromTenUnlessSwitchedOff) {
  protein_hit h = hit({});
  h.scores[0] = 10;
  EXPECT_TRUE(pmfRefiningWanted(h, groups_));
  modSiteStatisticsOff = true;
  EXPECT_FALSE(pmfRefiningWanted(h, groups_));
  modSiteStatisticsOff = false;
  h.scores[0] = 9.99;
  EXPECT_FALSE(pmfRefiningWanted(h, groups_));
}

TEST_F(PmfProteinScore, LongProteinUsesTheLongestRowAndIsReported) {
  tables_.build(noEnzymeSetup(50, 1000), queries_);
  protein_hit h = hit({1, 2});
  setup_.job = 77;
  scorePmfProtein(h, setup_, 300000, pmf_pass::first);
  EXPECT_EQ(numbers(), std::vector<int>{2});
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_EQ(reports_[0].job, 77);
  EXPECT_NE(reports_[0].text.find("x = 300000"), std::string::npos);
  EXPECT_TRUE(std::isfinite(h.scores[0]));
}

}  // namespace
}  // namespace vendrax
