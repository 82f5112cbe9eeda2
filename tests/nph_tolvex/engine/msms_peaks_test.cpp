// Fragment peak preparation: merging close peaks, ten levels per 100 Da,
// windows in mass order and the 2 Da bin index.
#include <gtest/gtest.h>

#include "nph_tolvex/engine/context/msms_peaks.h"
#include "nph_tolvex/model/engine_names.h"
#include "nph_tolvex/model/tolerances.h"

namespace vendrax {
namespace {

TEST(MsmsPeaks, CloseAndDistantPeaks) {
  std::vector<fragment_ion> peaks = {{500.00, 30, kQuerySeriesFlags}, {500.05, 10, kQuerySeriesFlags},
                                     {500.30, 5, kQuerySeriesFlags}};
  EXPECT_EQ(mergeClosePeaks(peaks, 0.1), 2);
  EXPECT_NEAR(peaks[0].mass, (500.00 * 30 + 500.05 * 10) / 40, 1e-12);
  EXPECT_DOUBLE_EQ(peaks[0].intensity, 40);
  EXPECT_DOUBLE_EQ(peaks[1].mass, 500.30);
  std::vector<fragment_ion> silent = {{300.0, 0, 0}, {300.02, 0, 0}};
  EXPECT_EQ(mergeClosePeaks(silent, 0.1), 1);
  EXPECT_DOUBLE_EQ(silent[0].mass, 300.0);  // no intensity: the mass stays
}

TEST(MsmsPeaks, TenLevelsPerHundredDaltons) {
  query q;
  q.value = 1500;
  for (int i = 0; i < 25; ++i) q.ions.push_back({200.0 + 3 * i, 1.0 + i, kQuerySeriesFlags});  // one window
  q.ions.push_back({350.0, 7, kQueryBSeries});   // the next window
  q.ions.push_back({1600.0, 99, kQueryYSeries});  // heavier than the precursor: never ranked
  const auto levels = prepareMsmsPeaks(q, {0.5, 3, false, 0.25});
  ASSERT_EQ(q.peakWindows.size(), 12u);  // ten of the 25, the 350 peak, the terminator
  EXPECT_EQ(levels.levels[0].all, 2);
  EXPECT_EQ(levels.levels[0].nterm, 1);
  EXPECT_EQ(levels.levels[0].both, 1);
  EXPECT_EQ(levels.windowCount(), 11);
  EXPECT_DOUBLE_EQ(levels.levels[0].intensity, 25 + 7);
  // The most intense peak (272.0) has level 0 and pick 0; windows in mass order.
  for (std::size_t w = 0; w + 2 < q.peakWindows.size(); ++w) EXPECT_LT(q.peakWindows[w].lower, q.peakWindows[w + 1].lower);
  const peak_window& top = q.peakWindows[9];
  EXPECT_EQ(top.level, 0);
  EXPECT_EQ(top.pick, 0);
  EXPECT_EQ(top.lower, toFixedPoint(272.0 - 0.5));
  EXPECT_EQ(q.peakWindows.back().level, kPeakLevels);
  EXPECT_EQ(q.peakWindows.back().lower, 0);
  // The bin index leads to the first window reaching into a bin.
  const peak_lookup lookup(q);
  EXPECT_EQ(lookup.firstWindowFor(toFixedPoint(272.0)), 9);
  EXPECT_EQ(lookup.firstWindowFor(toFixedPoint(100.0)), -1);
  EXPECT_EQ(lookup.firstWindowFor(toFixedPoint(5000.0)), -1);
  // A query without peaks keeps only the terminator.
  query empty;
  EXPECT_EQ(prepareMsmsPeaks(empty, {}).windowCount(), 0);
  EXPECT_EQ(empty.peakWindows.size(), 1u);
}

}  // namespace
}  // namespace vendrax
