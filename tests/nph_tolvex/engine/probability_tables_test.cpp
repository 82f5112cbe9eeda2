// Binomial tables, cleavage-site statistics and the ion match tables, with
// expected values worked out independently (exact integer binomials).
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "nph_tolvex/engine/scoring/binomial_tables.h"
#include "nph_tolvex/engine/scoring/cleavage_statistics.h"
#include "nph_tolvex/engine/scoring/ion_match_statistics.h"

namespace vendrax {
namespace {

TEST(BinomialTables, TableAndDirectValues) {
  EXPECT_DOUBLE_EQ(binomialCoefficient(10, 3), 120);
  EXPECT_DOUBLE_EQ(binomialCoefficient(4, 2), 6);
  EXPECT_NEAR(logBinomialCoefficient(4, 2), -10 * std::log10(6.0), 1e-12);
  EXPECT_DOUBLE_EQ(binomialCoefficient(400, 0), 1);
  EXPECT_DOUBLE_EQ(logBinomialCoefficient(400, 0), 0);
  EXPECT_NEAR(logBinomialCoefficient(400, 400), 0, 1e-9);
  for (int n : {0, 1, 57, 300}) {
    EXPECT_EQ(logBinomialCoefficient(n, 0), 0) << n;
    EXPECT_NEAR(logBinomialCoefficient(n, n), 0, 1e-9) << n;
  }
  // C(300, 150) from exact integers: 9.375970277281... e88.
  EXPECT_NEAR(binomialCoefficient(300, 150) / 9.3759702772827452e88, 1, 1e-12);
  // Beyond the table: -10 log10 C(1000, 3) and C(400, 200), exact integers.
  EXPECT_NEAR(logBinomialCoefficient(1000, 3), -82.2054477912971, 1e-8);
  EXPECT_NEAR(logBinomialCoefficient(400, 200), -1190.1263689764496, 1e-7);
  EXPECT_NEAR(binomialCoefficient(1000, 3), 166167000, 1e-3);
  // Out of range and overflowing products.
  EXPECT_EQ(binomialCoefficient(5, 6), 0);
  EXPECT_EQ(binomialCoefficient(5, -1), 0);
  const double huge = binomialCoefficient(2000, 1000);
  EXPECT_TRUE(std::isfinite(huge));
  EXPECT_GT(huge, 1e300);
  EXPECT_TRUE(std::isfinite(logBinomialCoefficient(2000, 1000)));
  EXPECT_LT(logBinomialCoefficient(2000, 1000), -3000);
}

TEST(CleavageStatistics, BucketsAreCumulative) {
  cleavage_statistics s;
  s.configure(true, 3, 100, false);
  ASSERT_TRUE(s.nextPeptideCountRow());
  EXPECT_TRUE(s.countPeptide(7));  // bucket 1
  EXPECT_TRUE(s.countPeptide(8));  // bucket 2
  EXPECT_TRUE(s.finishPeptides(16));
  EXPECT_EQ(s.rowEntry(0, 0), 0);
  EXPECT_EQ(s.rowEntry(0, 1), 1);
  EXPECT_EQ(s.rowEntry(0, 2), 2);
  EXPECT_EQ(s.rowEntry(0, 3), 2);
  EXPECT_FALSE(s.countPeptide(8 * 100));  // bucket 101 is beyond the limit
  EXPECT_EQ(s.rowEntry(0, 3), 2);
  for (int i = 0; i < cleavage_statistics::kMaxRows - 1; ++i) EXPECT_TRUE(s.nextPeptideCountRow());
  EXPECT_FALSE(s.nextPeptideCountRow());
}

TEST(CleavageStatistics, SiteProbabilityIsClamped) {
  cleavage_statistics s;
  s.configure(true, 2, 50, false);
  ASSERT_TRUE(s.nextPeptideCountRow());
  for (int x = 4; x < 8; ++x) s.countPeptide(x);  // every residue of bucket 2 is a site
  s.finishPeptides(16);
  EXPECT_DOUBLE_EQ(s.siteProbability(0, 0, 1, 4), cleavage_statistics::kLowestProbability);   // none
  EXPECT_DOUBLE_EQ(s.siteProbability(0, 1, 2, 4), cleavage_statistics::kHighestProbability);  // all
  EXPECT_DOUBLE_EQ(s.siteProbability(0, 0, 4, 16), 0.25);
  EXPECT_DOUBLE_EQ(s.siteProbability(0, 1, 2, 0), cleavage_statistics::kLowestProbability);  // no span
  s.computeRatios(0, 15);
  EXPECT_DOUBLE_EQ(s.peptideRatio(0), 4.0 / 16);
  EXPECT_TRUE(s.nonUniform());  // bucket 2 holds 1.0 per residue against 0.25
}

TEST(CleavageStatistics, ExpectedPeptidesForOneProbability) {
  cleavage_statistics full, semi;
  full.configure(false, 0, 1, false);
  semi.configure(false, 0, 1, true);
  // Worked by hand: m^(c-1) x v x T.
  EXPECT_NEAR(full.expectedForProbability(0.1, 10, 10, 1), std::pow(0.9, 9) * 2, 1e-12);  // c >= Len: v = 1
  EXPECT_NEAR(full.expectedForProbability(0.1, 5, 20, 0), std::pow(0.9, 4) * 0.34, 1e-12);
  EXPECT_DOUBLE_EQ(semi.expectedForProbability(0.1, 20, 20, 0), 1);
  EXPECT_NEAR(semi.expectedForProbability(0.1, 3, 20, 0), 4.77, 1e-12);
  // 0.4^999 underflows a double: the expectation stays positive.
  const double tiny = full.expectedForProbability(0.6, 1000, 2000, 0);
  EXPECT_GT(tiny, 0);
  EXPECT_LE(tiny, DBL_MIN);
}

TEST(CleavageStatistics, ExpectedPeptidesOverTheEntry) {
  cleavage_statistics s;
  EXPECT_EQ(s.expectedPeptides(100, 8, 1), 0);  // no statistics
  s.configure(true, 3, 100, false);
  s.nextPeptideCountRow();
  for (int x = 3; x < 64; x += 8) s.countPeptide(x);  // one site per bucket of 8
  s.finishPeptides(64);
  const double one = s.expectedForProbability(0.125, 8, 64, 1);
  EXPECT_NEAR(s.expectedPeptides(64, 8, 1), one, 1e-12);
  EXPECT_NEAR(s.expectedPeptidesInRange(0, 63, 64, 8, 1), s.expectedForProbability(1.0 * 8 / 64, 8, 64, 1), 1e-12);
}

TEST(IonMatchStatistics, TablesAgainstExactBinomials) {
  ion_match_statistics stats;
  EXPECT_EQ(stats.significantMatches(10), 11);  // not built: never significant
  stats.release();
  const ion_statistics_query queries[] = {{1500.0, 40, 0, 35}, {2200.0, 12, 0, 60}};
  stats.build(0.5, queries, 0, 0);
  EXPECT_NEAR(stats.matchProbability(), 0.05020249556377752, 1e-15);
  EXPECT_EQ(stats.largestCount(), 40 + 50);
  EXPECT_EQ(stats.matcherCapacity(), 60);
  // From exact binomials under h = 0.5 / 111 and a (see above).
  EXPECT_EQ(stats.significantMatches(10), 1);
  EXPECT_EQ(stats.significantMatches(50), 2);
  EXPECT_NEAR(stats.matchScore(10, 4), 30.090933345910894, 1e-9);
  EXPECT_NEAR(stats.matchScore(20, 4), 18.697086064173916, 1e-9);
  EXPECT_NEAR(stats.matchScore(50, 4), 8.637777252774455, 1e-9);
  EXPECT_EQ(stats.matchScore(50, 3), 0);  // ceil(50 a) = 3: not above expectation
  EXPECT_EQ(stats.matchScore(10, 11), 0);
  EXPECT_NEAR(stats.logBinomial(20, 10), -10 * std::log10(184756.0), 1e-9);
  // Rows beyond the table are computed the same way.
  EXPECT_NEAR(stats.matchScore(5000, 400), stats.logBinomial(5000, 400) - 10 * (4600 * std::log10(1 - stats.matchProbability()) +
                                                                               400 * std::log10(stats.matchProbability())), 1e-6);
  EXPECT_GE(stats.significantMatches(5000), 1);
  stats.release();
  EXPECT_FALSE(stats.built());
}

TEST(IonMatchStatistics, ToleranceLimits) {
  ion_match_statistics zero, wide;
  const ion_statistics_query q[] = {{1000.0, 20, 0, 20}};
  zero.build(0, q, 0, 0);
  EXPECT_NEAR(zero.baseProbability(), 0.00001 / 111, 1e-18);
  wide.build(500, q, 0, 0);
  EXPECT_DOUBLE_EQ(wide.matchProbability(), 0.99999);
  for (int i = 0; i <= 20; ++i) {
    EXPECT_EQ(wide.significantMatches(i), i + 1) << i;
    for (int j = 0; j <= i + 1; ++j) EXPECT_EQ(wide.matchScore(i, j), 0) << i << ' ' << j;
  }
}

}  // namespace
}  // namespace vendrax
