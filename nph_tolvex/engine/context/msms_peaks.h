// Preparation of the fragment peaks of an MS/MS query before its block is
// searched: close peaks merged (when centroiding is asked for), the peaks
// ranked in ten intensity levels per 100 Da window, one fragment-tolerance
// window per ranked peak in mass order (with a terminating window of level
// 10), and the 2 Da bin index into the windows. The cumulative statistics
// of each level are what the score reads.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "nph_tolvex/model/query.h"
#include "nph_tolvex/model/tolerances.h"

namespace vendrax {

inline constexpr int kPeakLevels = 10;
inline constexpr int kPeakBinShift = 17;  // 2 Da bins of fixed-point masses
// The fixed-point value of an unassigned calculated fragment: 110000 Da.
inline constexpr std::int64_t kNoAssignment = std::int64_t{110000} << 16;

// Counts of the peaks of levels 0 to L: with both series bits, only the
// N-terminal bit, only the C-terminal bit, and all; and their intensity.
struct peak_level_stats {
  std::int16_t both = 0;
  std::int16_t nterm = 0;
  std::int16_t cterm = 0;
  std::int16_t all = 0;
  double intensity = 0;

  void clear() { *this = peak_level_stats{}; }
  void count(std::uint32_t series);
};

struct query_peak_levels {
  std::array<peak_level_stats, kPeakLevels> levels{};  // cumulative
  int windowCount() const { return levels[kPeakLevels - 1].all; }
  double totalIntensity() const { return levels[kPeakLevels - 1].intensity; }
};

struct peak_settings {
  double fragmentTolerance = 0.1;
  int fragmentToleranceUnit = kToleranceDa;
  bool centroid = false;
  double centroidWidth = 0.25;
};

// Merges peaks (sorted by mass) within width of the most intense remaining
// one into it, at their intensity-weighted mean mass; returns the count.
int mergeClosePeaks(std::vector<fragment_ion>& peaks, double width);

// Prepares the query's peaks: fills its peak windows and bin index, sets
// each ion's level and pick number, and returns the level statistics.
query_peak_levels prepareMsmsPeaks(query& q, const peak_settings& settings);

// The first window whose edges may hold a fixed-point value (through the
// 2 Da bin index), or -1. Inline: it runs for every calculated ion.
inline int firstWindowFor(const query& q, std::int64_t value) {
  if (value < 0) return -1;
  const std::size_t bin = static_cast<std::size_t>(value >> kPeakBinShift);
  if (bin >= q.peakBins.size()) return -1;
  return q.peakBins[bin];
}

}  // namespace vendrax
