/*
 * Reduces a query's fragment peaks to a ranked set of fixed-point windows and indexes them for
 * quick lookup. prepareMsmsPeaks sorts the peaks, optionally merges close ones, ranks them by
 * intensity in mass windows, and writes the windows with a coarse bin table and a finer bitmap.
 * All of it is stored in the query, and peak_lookup only points into that storage.
 */
#include "nph_tolvex/engine/context/msms_peaks.h"

#include <algorithm>
#include <limits>

#include "nph_tolvex/model/engine_names.h"
#include "nph_tolvex/model/tolerances.h"

namespace vendrax {

namespace {

constexpr double kLevelWindow = 100.0;

}  // namespace

// Bits outside the series mask are ignored. A peak with neither series bit still counts in all, so
// all can exceed the sum of the other three.
void peak_level_stats::count(std::uint32_t series) {
  const std::uint32_t bits = series & kQuerySeriesFlags;
  if (bits == kQuerySeriesFlags) ++both;
  else if (bits == kQueryBSeries) ++nterm;
  else if (bits == kQueryYSeries) ++cterm;
  ++all;
}

// Needs peaks in mass order, because each walk outwards stops at the first peak beyond width. The
// most intense remaining peak absorbs its neighbours; a mass of 0 marks an absorbed one. With a
// width of 0.3, 500.0 at intensity 30 and 500.2 at 10 become 500.05 at 40.
int mergeClosePeaks(std::vector<fragment_ion>& peaks, double width) {
  const int count = static_cast<int>(peaks.size());
  std::vector<bool> done(peaks.size(), false);
  for (;;) {
    int taken = -1;
    for (int i = 0; i < count; ++i)
      if (!done[i] && peaks[i].mass != 0 && (taken < 0 || peaks[i].intensity > peaks[taken].intensity)) taken = i;
    if (taken < 0) break;
    // Distances are measured from this original mass, so the reach does not drift as peaks are
    // absorbed.
    const double centre = peaks[taken].mass;
    double weighted = peaks[taken].mass * peaks[taken].intensity;
    double total = peaks[taken].intensity;
    auto absorb = [&](int i) {
      if (peaks[i].mass == 0) return true;
      if (std::abs(peaks[i].mass - centre) > width) return false;
      weighted += peaks[i].mass * peaks[i].intensity;
      total += peaks[i].intensity;
      peaks[i].mass = 0;
      return true;
    };
    for (int i = taken - 1; i >= 0 && absorb(i); --i) {
    }
    for (int i = taken + 1; i < count && absorb(i); ++i) {
    }
    // Peaks without intensity have no weighted mean, so the mass stays as it was.
    if (total != 0) peaks[taken].mass = weighted / total;
    peaks[taken].intensity = total;
    done[taken] = true;
  }
  std::erase_if(peaks, [](const fragment_ion& p) { return p.mass == 0; });
  return static_cast<int>(peaks.size());
}

query_peak_levels prepareMsmsPeaks(query& q, const peak_settings& settings) {
  query_peak_levels stats;
  auto& peaks = q.ions;
  std::stable_sort(peaks.begin(), peaks.end(), [](const fragment_ion& a, const fragment_ion& b) { return a.mass < b.mass; });
  if (settings.centroid) mergeClosePeaks(peaks, settings.centroidWidth);
  q.peakWindows.clear();
  q.peakBins.clear();
  q.peakHits.clear();
  if (peaks.empty()) {
    // Even without peaks the list holds its closing entry, which peak_lookup subtracts from the
    // count.
    q.peakWindows.push_back(peak_window{});
    return stats;
  }
  for (auto& p : peaks) {
    p.pick = -1;
    p.level = kPeakLevels;
  }
  // Ten rounds over the 100 Da windows: each round gives every window its
  // most intense peak not yet ranked (lighter than the precursor).
  const double start = std::max(peaks.front().mass, 0.0);
  int pick = 0;
  for (int level = 0; level < kPeakLevels; ++level) {
    // Levels are cumulative: each starts from the totals of the level before and adds its own
    // picks.
    if (level > 0) stats.levels[level] = stats.levels[level - 1];
    std::size_t first = 0;
    for (int k = 0; start + kLevelWindow * k < q.value; ++k) {
      const double low = start + kLevelWindow * k, high = low + kLevelWindow;
      while (first < peaks.size() && peaks[first].mass < low) ++first;
      int best = -1;
      for (std::size_t i = first; i < peaks.size() && peaks[i].mass < high; ++i) {
        if (peaks[i].level != kPeakLevels || peaks[i].mass >= q.value) continue;
        if (best < 0 || peaks[i].intensity > peaks[best].intensity) best = static_cast<int>(i);
      }
      if (best < 0) continue;
      // Keeps pick within its 16-bit field, and with it the window index stored in the bins. Later
      // rounds stop here too.
      if (pick == std::numeric_limits<std::int16_t>::max()) break;
      peaks[best].level = level;
      peaks[best].pick = static_cast<std::int16_t>(pick++);
      stats.levels[level].count(peaks[best].series);
      stats.levels[level].intensity += std::max(peaks[best].intensity, 0.0);
    }
  }
  const auto upperOf = [&](double mass) {
    return toFixedPoint(toleranceHigh(mass, settings.fragmentTolerance, settings.fragmentToleranceUnit));
  };
  const std::size_t bins = static_cast<std::size_t>(std::max<std::int64_t>(upperOf(peaks.back().mass), 0) >> kPeakBinShift);
  q.peakBins.assign(bins + 1, -1);
  // Each coarse bin covers a whole number of fine ones; the bit count is then rounded up to full
  // 64-bit words.
  const std::int64_t hits = ((static_cast<std::int64_t>(bins) + 1) << (kPeakBinShift - kPeakHitShift));
  q.peakHits.assign(static_cast<std::size_t>(hits + 63) / 64, 0);
  for (const auto& p : peaks) {
    if (p.level == kPeakLevels) continue;
    peak_window w;
    w.lower = toFixedPoint(toleranceLow(p.mass, settings.fragmentTolerance, settings.fragmentToleranceUnit));
    w.upper = upperOf(p.mass);
    w.intensity = p.intensity;
    w.series = p.series;
    w.level = static_cast<std::int16_t>(p.level);
    w.pick = p.pick;
    const auto index = static_cast<std::int16_t>(q.peakWindows.size());
    // The first window to touch a bin keeps it, so in mass order each bin names its lowest window
    // index, or -1 if none reaches it.
    for (std::int64_t b = w.lower >> kPeakBinShift; b <= (w.upper >> kPeakBinShift); ++b)
      if (b >= 0 && static_cast<std::size_t>(b) < q.peakBins.size() && q.peakBins[b] < 0) q.peakBins[b] = index;
    for (std::int64_t b = std::max<std::int64_t>(w.lower >> kPeakHitShift, 0); b <= (w.upper >> kPeakHitShift) && b < hits; ++b)
      q.peakHits[static_cast<std::size_t>(b) / 64] |= std::uint64_t{1} << (b % 64);
    q.peakWindows.push_back(w);
  }
  q.peakWindows.push_back(peak_window{});
  return stats;
}

// Holds raw pointers into the query's vectors, so the query must outlive the lookup and must not
// be prepared again meanwhile. The window count leaves out the closing entry.
peak_lookup::peak_lookup(const query& q)
    : windows_(q.peakWindows.data()),
      windowCount_(std::max(static_cast<int>(q.peakWindows.size()) - 1, 0)),
      bins_(q.peakBins.data()),
      binCount_(q.peakBins.size()),
      hits_(q.peakHits.data()),
      hitCount_(q.peakHits.size() * 64) {}

}  // namespace vendrax
