// Block preparation: windows and peptide lengths, PMF options, intensity
// groups and the log score table.
#include <gtest/gtest.h>

#include <cmath>

#include "nph_tolvex/engine/context/block_preparation.h"
#include "nph_tolvex/model/engine_names.h"
#include "nph_tolvex/model/search_params.h"
#include "nph_tolvex/model/tolerances.h"

namespace vendrax {
namespace {

// Three queries go through the same kinds record, so the checks on it right after the first call
// see that query alone.
TEST(BlockPreparation, WindowsAndPeptideLengths) {
  search_params params;
  params.peptideTolerance = 0.1;
  params.peptideToleranceUnit = kToleranceDa;
  block_kinds kinds;
  query q;
  q.value = 1000.0;
  q.flags = kQueryHasValue;
  prepareQueryWindow(q, params, 0, kinds);
  EXPECT_EQ(q.lowerWindow, toFixedPoint(999.9));
  EXPECT_EQ(q.upperWindow, toFixedPoint(1000.1));
  EXPECT_EQ(q.minPeptideLength, 4);   // 999.9 / 186 - 1
  EXPECT_EQ(q.maxPeptideLength, 18);  // 1000.1 / 56 + 1
  EXPECT_EQ(q.expectedResidues, 9);
  // 0.2 is the full width of the window, twice the 0.1 Da tolerance. The root of 0.04 + 0.25 is
  // 0.5385, and over 111 that gives about 0.00485.
  EXPECT_NEAR(q.pmfWidthFactor, std::sqrt(0.2 * 0.2 + 0.25) / 111, 1e-12);
  EXPECT_DOUBLE_EQ(q.toleranceRatio, 1.0);
  EXPECT_EQ(kinds.minPeptideLength, 4);
  EXPECT_EQ(kinds.maxPeptideLength, 18);

  query own;
  own.value = 1000.0;
  own.flags = kQueryHasValue | kQueryNtermPattern;
  own.ownTolerance = true;
  own.tolerance = 0.5;
  own.toleranceUnit = kToleranceDa;
  prepareQueryWindow(own, params, 0, kinds);
  EXPECT_DOUBLE_EQ(own.pmfWidthFactor, 1.0);
  // The ratio sets the query's own factor against the one the search-wide 0.1 Da would give: 1.0 /
  // 0.00485, about 206. A query without its own tolerance gets exactly 1.
  EXPECT_NEAR(own.toleranceRatio, 1.0 / (std::sqrt(0.2 * 0.2 + 0.25) / 111), 1e-9);
  // The caller set only the N-terminal pattern flag; the preparation adds the general qualifier
  // flag and allows ambiguous residues for the whole block.
  EXPECT_TRUE(own.flags & kQuerySequenceQualifiers);
  EXPECT_TRUE(kinds.ambiguousResiduesAllowed);

  query huge;
  huge.value = 100000.0;
  huge.flags = kQueryHasValue;
  params.isotopeErrors = 2;
  prepareQueryWindow(huge, params, toFixedPoint(1.0033548), kinds);
  // 100000.1 / 56 + 1 would be 1786 residues, so the upper length is capped.
  EXPECT_EQ(huge.maxPeptideLength, kMaxPeptideLength);
  // Two isotope errors lower the window by two 13C spacings before the division. Both sides carry
  // 16 fraction bits, so the quotient is a plain residue count: 99997.89 / 186 gives 537, less 1
  // is 536.
  EXPECT_EQ(huge.minPeptideLength, static_cast<int>((toFixedPoint(99999.9) - 2 * toFixedPoint(1.0033548)) / (186 << 16)) - 1);
}

// The base conditions turn every option on, and each row changes what its lambda names, so a
// differing result comes from that change. Several charges in a line matter only once plainPmf is
// false as well.
TEST(BlockPreparation, PmfOptions) {
  struct Case {
    pmf_conditions conditions;
    bool groups, summary, mixtures;
  };
  pmf_conditions base;
  base.positiveIntensity = base.intensitiesDiffer = true;
  base.queryCount = 20;
  // Works on a copy, so no row sees the change of another.
  const auto with = [&](auto change) {
    pmf_conditions c = base;
    change(c);
    return c;
  };
  const Case cases[] = {
      {base, true, true, true},
      {with([](pmf_conditions& c) { c.queryCount = 1001; }), false, true, false},
      {with([](pmf_conditions& c) { c.quantitation = true; }), false, false, false},
      {with([](pmf_conditions& c) { c.severalBlocks = true; }), false, false, false},
      {with([](pmf_conditions& c) { c.intensitiesDiffer = false; }), false, true, true},
      {with([](pmf_conditions& c) { c.severalChargesInALine = true; c.plainPmf = false; }), false, false, false},
      {with([](pmf_conditions& c) { c.severalChargesInALine = true; }), true, true, true},
      {with([](pmf_conditions& c) { c.fragmentsTagsOrQualifiers = true; }), false, true, false},
      {with([](pmf_conditions& c) { c.proteinSegmentMass = true; c.reportsMessages = false; }), false, true, false},
  };
  for (const auto& c : cases) {
    pmf_options o;
    settlePmfOptions(c.conditions, o, 0);
    EXPECT_EQ(o.intensityGroups, c.groups);
    EXPECT_EQ(o.proteinSummary, c.summary);
    EXPECT_EQ(o.mixtures, c.mixtures);
    // The report size follows the mixtures: 0 with them, 50 without.
    EXPECT_EQ(o.reportSize, c.mixtures ? 0 : 50);
  }
}

TEST(BlockPreparation, IntensityGroups) {
  // 25 queries: chunks of 10, 10 and 5; intensity rising with the index.
  std::vector<double> intensities(26, 0.0);
  // Queries count from 1; element 0 is only a filler.
  for (int q = 1; q <= 25; ++q) intensities[q] = q;
  bool on = true;
  const pmf_groups g = groupPmfQueries(intensities, on);
  ASSERT_TRUE(on);
  // Levels 0 to 3 hold 3 queries each (the first group reaches 12 at level
  // 3), then levels 4 to 9 one group each (3, 2, 2, 2, 2, 2... as counted).
  EXPECT_EQ(g.groupOf[10], 0);  // the most intense of its chunk
  // Query 25 tops the short last chunk, 21 to 25, so it ranks with queries 10 and 20 although
  // their intensities differ.
  EXPECT_EQ(g.groupOf[25], 0);
  EXPECT_EQ(g.groupOf[1], g.count - 1);  // the least intense of the first chunk: the last group
  // Boundaries are running totals: four levels of three chunks make 12, and the last boundary is
  // all 25 queries.
  EXPECT_EQ(g.boundaries[1], 12);
  EXPECT_EQ(g.boundaries[g.count], 25);
  EXPECT_EQ(g.order.size(), 25u);
  bool off = false;
  const pmf_groups plain = groupPmfQueries(intensities, off);
  EXPECT_EQ(plain.count, 1);
  // Without grouping the total stands at index 0, not at index count as above, and the order
  // starts with query 1.
  EXPECT_EQ(plain.boundaries[0], 25);
  EXPECT_EQ(plain.order.front(), 1);
}

TEST(BlockPreparation, LogScoreTable) {
  const log_score_table table(0.8);
  // Half the root of 0.64 + 0.25 is about 0.4717, so 1000 candidates score 10 * 0.4717 * 3, about
  // 14.15.
  const double w = 0.5 * std::sqrt(0.64 + 0.25);
  // Zero candidates must give 0, since the logarithm of 0 is minus infinity.
  EXPECT_EQ(table.logScoreOf(0), 0);
  EXPECT_DOUBLE_EQ(table.logScoreOf(1), 0);
  EXPECT_NEAR(table.logScoreOf(50), 10 * w * std::log10(50.0), 1e-12);
  EXPECT_NEAR(table.logScoreOf(1000), 10 * w * 3, 1e-12);
  // A count of candidates past 32 bits.
  EXPECT_NEAR(table.logScoreOf(5'000'000'000), 10 * w * std::log10(5e9), 1e-9);
}

}  // namespace
}  // namespace vendrax
