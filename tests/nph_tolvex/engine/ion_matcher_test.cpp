// Ion matching on hand-placed peaks: exclusive window edges, overlapping
// windows, the whole-peptide ions, significance and peak reservation; on
// the demo spectra, what the score reads against walks over every window.
#include <gtest/gtest.h>

#include <map>

#include "engine_test_support.h"
#include "nph_tolvex/engine/scoring/ion_match_statistics.h"
#include "nph_tolvex/engine/scoring/ion_matcher.h"
#include "nph_tolvex/engine/scoring/peptide_score.h"
#include "nph_tolvex/model/frag_rules.h"

namespace vendrax {
namespace {

struct matcher_fixture {
  explicit matcher_fixture(std::string_view text = "PEPTIDE") : peptide(text) {
    for (int s : {1, 8, 13}) rules.setUsed(s, true);
    table.buildOrder(rules, false);
    ladder.prepare(rules, table, 0x200, test::elementConstants());
    EXPECT_TRUE(ladder.build(test::residueMasses(), peptide, test::ntermGroup(), test::ctermGroup(), nullptr));
    q.value = 799.36;
    q.chargeMask = 0x200;
  }
  double b(int k) const { return ladder.nterm(k) / 65536.0; }
  double y(int j) const { return (ladder.cterm(j) + 2 * test::elementConstants().h) / 65536.0; }
  void prepare(std::vector<std::pair<double, double>> peaks) {
    for (const auto& [mz, intensity] : peaks) q.ions.push_back({mz, intensity, 0xC0000000u});
    levels = prepareMsmsPeaks(q, {0.5, 3, false, 0.25});
    const ion_statistics_query size{q.value, static_cast<int>(q.ions.size()), 0, levels.windowCount()};
    statistics.build(0.5, std::span(&size, 1), 0, 0);
    matcher.prepareForQuery(q, levels, rules, table, test::elementConstants(), statistics.matcherCapacity());
    ASSERT_TRUE(matcher.buildLadders(test::residueMasses(), peptide, test::ntermGroup(), test::ctermGroup(), nullptr));
    matcher.resetForPeptide();
    matcher.matchPrimarySeries();
  }
  // Peaks on b1 ... b(bCount) and y1 ... y(yCount), of falling b and rising y intensities.
  std::vector<std::pair<double, double>> ladderPeaks(int bCount, int yCount) const {
    std::vector<std::pair<double, double>> peaks;
    for (int k = 1; k <= bCount; ++k) peaks.push_back({b(k), 100.0 - k});
    for (int j = 1; j <= yCount; ++j) peaks.push_back({y(j), 50.0 + j});
    return peaks;
  }
  int window(double mz) const {
    for (int w = 0; w < matcher.windowCount(); ++w)
      if (std::abs((q.peakWindows[w].lower + q.peakWindows[w].upper) / 131072.0 - mz) < 1e-3) return w;
    return -1;
  }
  std::string_view peptide;
  frag_rules rules;
  ion_series_table table;
  ion_ladder ladder;
  query q;
  query_peak_levels levels;
  ion_match_statistics statistics;
  ion_matcher matcher;
};

TEST(IonMatcher, WindowEdgesAreExclusive) {
  matcher_fixture f;
  // b1 on the lower edge of one window, b2 on the upper edge of another, b3
  // in the middle of a third.
  f.prepare({{f.b(1) + 0.5, 10}, {f.b(2) - 0.5, 10}, {f.b(3), 10}});
  const int bBit = f.table.position[kIonB];
  EXPECT_EQ(f.matcher.peakTypeMask(f.q.peakWindows[f.window(f.b(1) + 0.5)].pick), 0u);
  EXPECT_EQ(f.matcher.peakTypeMask(f.q.peakWindows[f.window(f.b(2) - 0.5)].pick), 0u);
  const int w3 = f.window(f.b(3));
  EXPECT_EQ(f.matcher.peakTypeMask(f.q.peakWindows[w3].pick), f.table.typeMask[kIonB]);
  EXPECT_EQ(f.matcher.assigned(w3).position, 3);
  EXPECT_EQ(f.matcher.seriesCount(0, bBit), 1);
  EXPECT_DOUBLE_EQ(f.matcher.matchedIntensity(0), 10);
}

TEST(IonMatcher, OverlappingWindowsAndWholePeptideIons) {
  matcher_fixture f;
  // Two windows holding b4 (assigned to the lower one only); b7 is the
  // whole peptide: matched and assigned but not counted.
  f.prepare({{f.b(4) - 0.2, 30}, {f.b(4) + 0.2, 5}, {f.b(7), 8}});
  const int low = f.window(f.b(4) - 0.2), high = f.window(f.b(4) + 0.2), whole = f.window(f.b(7));
  ASSERT_GE(low, 0);
  ASSERT_GE(high, 0);
  for (int w : {low, high}) EXPECT_NE(f.matcher.peakTypeMask(f.q.peakWindows[w].pick) & f.table.typeMask[kIonB], 0u);
  EXPECT_EQ(f.matcher.assigned(low).position, 4);
  EXPECT_EQ(f.matcher.assigned(high).value, kNoAssignment);
  EXPECT_EQ(f.matcher.assigned(whole).position, 7);
  int counted = 0;
  for (int l = 0; l < kPeakLevels; ++l) counted += f.matcher.seriesCount(l, f.table.position[kIonB]);
  EXPECT_EQ(counted, 1);  // b4 once, b7 never
  double intensity = 0;
  for (int l = 0; l < kPeakLevels; ++l) intensity += f.matcher.matchedIntensity(l);
  EXPECT_DOUBLE_EQ(intensity, 30 + 5 + 8);
}

TEST(IonMatcher, SignificanceAndScore) {
  matcher_fixture f;
  f.prepare(f.ladderPeaks(6, 6));
  ASSERT_TRUE(f.matcher.findSignificantSeries(f.statistics));
  f.matcher.matchSecondarySeries();
  f.matcher.resolveAssignments();
  f.matcher.buildPositionMasks();
  ion_score_details details;
  const double score = scorePeptide(f.matcher, f.statistics, f.levels, f.levels.totalIntensity(), {}, details);
  EXPECT_GT(score, 20);
  EXPECT_EQ(details.matchedIons, 12);  // both series explain the same positions: chosen together
  EXPECT_EQ(details.significantMask, f.table.typeMask[kIonB] | f.table.typeMask[kIonY]);
  EXPECT_NEAR(details.matchedIntensity, f.levels.totalIntensity(), 1e-9);
  // Nothing matches a peptide of other masses; a start level of 10 scores 0.
  ion_score_details none;
  EXPECT_EQ(scoreUnmodifiedPeptide(f.matcher, f.statistics, f.levels, test::residueMasses(), "WWWWWWW",
                                   test::ntermGroup(), test::ctermGroup(), {}, none), 0);
  EXPECT_EQ(scoreUnmodifiedPeptide(f.matcher, f.statistics, f.levels, test::residueMasses(), "PEPTIDE",
                                   test::ntermGroup(), test::ctermGroup(), {10, 1}, none), 0);
  // A reserved peak is no longer counted at its level and above.
  const int before = f.matcher.peakCount(9);
  f.matcher.reservePeak(0);
  EXPECT_EQ(f.matcher.peakCount(9), before - 1);
}

TEST(IonMatcher, AssignmentsMoveToLowerLevelsFromTheHighestWindowDown) {
  // b1 of DAAAP (116.034) lies 0.036 below y1 (116.070); three windows
  // hold both, of levels 1, 2 and 0 in mass order. b1 takes the first, y1
  // the second. From the highest window down, y1 moves to the level-0
  // window first and b1 stays; the other way round b1 would take it.
  matcher_fixture f("DAAAP");
  ASSERT_LT(f.b(1), f.y(1));
  f.prepare({{f.b(1) - 0.23, 50}, {f.b(1) - 0.18, 10}, {f.b(1) - 0.13, 100}});
  const int levelOne = f.window(f.b(1) - 0.23), levelTwo = f.window(f.b(1) - 0.18), levelZero = f.window(f.b(1) - 0.13);
  ASSERT_EQ(f.q.peakWindows[levelZero].level, 0);
  EXPECT_EQ(f.matcher.assigned(levelOne).typeBit, f.table.position[kIonB]);
  EXPECT_EQ(f.matcher.assigned(levelTwo).typeBit, f.table.position[kIonY]);
  f.matcher.resolveAssignments();
  EXPECT_EQ(f.matcher.assigned(levelOne).typeBit, f.table.position[kIonB]);
  EXPECT_EQ(f.matcher.assigned(levelTwo).value, kNoAssignment);
  EXPECT_EQ(f.matcher.assigned(levelZero).typeBit, f.table.position[kIonY]);
  EXPECT_EQ(f.matcher.assigned(levelZero).position, 4);
  f.matcher.buildPositionMasks();
  EXPECT_EQ(f.matcher.positionMask(0, 4), f.table.typeMask[kIonY]);
  EXPECT_EQ(f.matcher.positionMask(0, 1), 0u);
  EXPECT_EQ(f.matcher.positionMask(1, 1), f.table.typeMask[kIonB]);
}

TEST(IonMatcher, ReusedMatcherScoresAsAFreshOne) {
  // The reset between peptides clears only what the previous peptide
  // touched: scoring others in between leaves no trace on a repeat.
  matcher_fixture f;
  f.prepare(f.ladderPeaks(6, 4));
  auto score = [&](std::string_view peptide, ion_score_details& d) {
    return scoreUnmodifiedPeptide(f.matcher, f.statistics, f.levels, test::residueMasses(), peptide,
                                  test::ntermGroup(), test::ctermGroup(), {}, d);
  };
  auto state = [&] {
    std::vector<std::int64_t> seen;
    for (int w = 0; w < f.matcher.windowCount(); ++w) {
      seen.push_back(f.matcher.assigned(w).value);
      seen.push_back(f.matcher.assigned(w).position);
      seen.push_back(static_cast<std::int64_t>(f.matcher.peakTypeMask(f.q.peakWindows[w].pick)));
    }
    for (int l = 0; l < kPeakLevels; ++l)
      for (int bit = 0; bit < f.table.primaryCount; ++bit) seen.push_back(f.matcher.seriesCount(l, bit));
    return seen;
  };
  ion_score_details first, between, again;
  const double s = score("PEPTIDE", first);
  ASSERT_GT(s, 0);
  const auto fresh = state();
  for (std::string_view other : {"EDITPEP", "PEPTIDW", "PEPTIDEK"}) score(other, between);
  EXPECT_EQ(score("PEPTIDE", again), s);
  EXPECT_EQ(again.matchedIons, first.matchedIons);
  EXPECT_EQ(again.matchedIntensity, first.matchedIntensity);
  EXPECT_EQ(state(), fresh);
}

// The matcher keeps to the windows a peptide touched and turns most ions
// away by the reached 1/8 Da bins; on the demo spectra and the peptides a
// peer program identified there (and their reverses, which match little),
// each shortcut gives what a walk over every window gives.
TEST(IonMatcher, ShortcutsAgreeWithWalksOverEveryWindowOfRealSpectra) {
  const auto spectra = test::readDemoSpectra();
  if (spectra.empty()) GTEST_SKIP() << "shared test data not found: TOLVEX_SHARED_DATA/yeast/demo.mgf";
  std::map<int, const test::spectrum*> byScan;
  for (const auto& s : spectra) byScan[s.scan] = &s;
  const frag_rules rules = test::trapRules();
  ion_series_table table;
  table.buildOrder(rules, false);
  const std::uint64_t b = table.typeMask[kIonB], y = table.typeMask[kIonY];
  const std::uint64_t allowedMasks[] = {b, y, b | y | table.typeMask[kIonBNh3] | table.typeMask[kIonYH2o], ~0ull};
  int checkedIdentifications = 0;
  for (const auto& id : test::readIdentifications()) {
    ASSERT_TRUE(byScan.count(id.scan)) << id.scan;
    SCOPED_TRACE(id.peptide);
    const auto q = test::queryOf(*byScan.at(id.scan), id.charge);
    const query_peak_levels levels = prepareMsmsPeaks(*q, {0.5, 3, false, 0.25});
    const auto& windows = q->peakWindows;
    const int count = levels.windowCount();

    // Where a walk starts: before every window holding a value, never past
    // the first; nowhere for values 1/8 Da and more from every window.
    const peak_lookup lookup(*q);
    int passed = 0;  // windows ending 1/8 Da and more below v (their upper edges rise)
    for (std::int64_t v = 0; v < windows[count - 1].upper + (4 << 16); v += 4099) {
      while (passed < count && windows[passed].upper + 8192 <= v) ++passed;
      int first = -1;
      bool near = false;
      for (int w = passed; w < count && windows[w].lower - 8192 < v; ++w) {
        if (first < 0 && windows[w].lower < v && v < windows[w].upper) first = w;
        near = near || v < windows[w].upper + 8192;
      }
      const int start = lookup.firstWindowFor(v);
      if (first >= 0) {
        ASSERT_GE(start, 0) << v;
        ASSERT_LE(start, first) << v;
      }
      if (!near) {
        ASSERT_EQ(start, -1) << v;
      }
    }

    const ion_statistics_query size{q->value, q->ionCount, 0, count};
    ion_match_statistics statistics;
    statistics.build(0.5, std::span(&size, 1), 0, 0);
    ion_matcher matcher;
    matcher.prepareForQuery(*q, levels, rules, table, test::elementConstants(), statistics.matcherCapacity());
    const std::string reversed(id.peptide.rbegin() + 1, id.peptide.rend());
    for (const std::string& peptide : {id.peptide, reversed + id.peptide.back()}) {
      ASSERT_TRUE(matcher.buildLadders(test::residueMasses(), peptide, test::ntermGroup(), test::ctermGroup(),
                                       nullptr));
      matcher.resetForPeptide();
      matcher.matchPrimarySeries();
      matcher.findSignificantSeries(statistics);
      matcher.matchSecondarySeries();

      // Moving assignments to lower-level windows, walked from the last
      // window down over all of them.
      std::vector<ion_matcher::assignment> expected;
      for (int w = 0; w < count; ++w) expected.push_back(matcher.assigned(w));
      for (int h = count - 2; h >= 0; --h) {
        const std::int64_t v = expected[h].value;
        if (v == kNoAssignment) continue;
        int holder = h;
        for (int j = h + 1; j < count && windows[j].lower < v; ++j) {
          if (expected[j].value != kNoAssignment || !expected[j].usable || windows[j].level >= windows[holder].level)
            continue;
          expected[j].value = expected[holder].value;
          expected[j].position = expected[holder].position;
          expected[j].typeBit = expected[holder].typeBit;
          expected[holder].value = kNoAssignment;
          holder = j;
        }
      }
      matcher.resolveAssignments();
      for (int w = 0; w < count; ++w) {
        ASSERT_EQ(matcher.assigned(w).value, expected[w].value) << w;
        if (expected[w].value == kNoAssignment) continue;
        ASSERT_EQ(matcher.assigned(w).position, expected[w].position) << w;
        ASSERT_EQ(matcher.assigned(w).typeBit, expected[w].typeBit) << w;
      }

      // The position masks, from every window's assignment.
      matcher.buildPositionMasks();
      const int length = static_cast<int>(peptide.size());
      std::vector<std::array<std::uint64_t, kPeakLevels>> masks(length + 1);
      for (int w = 0; w < count; ++w) {
        const auto& a = expected[w];
        if (a.value == kNoAssignment) continue;
        for (int l = windows[w].level; l < kPeakLevels; ++l) masks[a.position][l] |= std::uint64_t{1} << a.typeBit;
      }
      for (int k = 0; k <= length; ++k)
        for (int l = 0; l < kPeakLevels; ++l) ASSERT_EQ(matcher.positionMask(l, k), masks[k][l]) << k << ' ' << l;

      // The explained peaks by level, counted over every window.
      for (const std::uint64_t allowed : allowedMasks) {
        std::array<int, kPeakLevels> explained{};
        matcher.explainedPeaks(allowed, explained);
        for (int l = 0; l < kPeakLevels; ++l) {
          int full = 0;
          for (int w = 0; w < count; ++w)
            full += windows[w].pick < levels.levels[l].all && (matcher.peakTypeMask(windows[w].pick) & allowed) != 0;
          ASSERT_EQ(explained[l], full) << l << ' ' << allowed;
        }
      }
    }
    ++checkedIdentifications;
  }
  EXPECT_GE(checkedIdentifications, 10);
}

}  // namespace
}  // namespace vendrax
