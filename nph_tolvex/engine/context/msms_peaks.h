// Preparation of the fragment peaks of an MS/MS query before its block is
// searched: close peaks merged (when centroiding is asked for), the peaks
// ranked in ten intensity levels per 100 Da window, one fragment-tolerance
// window per ranked peak in mass order (with a terminating window of level
// 10), the 2 Da bin index into the windows and the 1/8 Da bins some window
// reaches. The cumulative statistics of each level are what the score
// reads.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "nph_tolvex/model/query.h"
#include "nph_tolvex/model/tolerances.h"

namespace vendrax {

inline constexpr int kPeakLevels = 10;
inline constexpr int kPeakBinShift = 17;  // 2 Da bins of fixed-point masses
inline constexpr int kPeakHitShift = 13;  // 1/8 Da bins of fixed-point masses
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

// Prepares the query's peaks: fills its peak windows, bin index and
// reached bins, sets each ion's level and pick number, and returns the
// level statistics.
query_peak_levels prepareMsmsPeaks(query& q, const peak_settings& settings);

// Where the windows of a calculated fixed-point value begin, over a
// prepared query (which outlives the lookup unchanged).
class peak_lookup {
 public:
  peak_lookup() = default;
  explicit peak_lookup(const query& q);

  // The window a walk over the windows holding value starts at: the first
  // window reaching value's 2 Da bin, when value lies above its lower edge;
  // -1 when no window can hold value. Most calculated ions find none, and
  // the reached 1/8 Da bins turn them away with one test. Inline: it runs
  // for every calculated ion.
  int firstWindowFor(std::int64_t value) const {
    const auto hit = static_cast<std::uint64_t>(value) >> kPeakHitShift;  // negative: out of range
    if (hit >= hitCount_ || !((hits_[hit >> 6] >> (hit & 63)) & 1)) return -1;
    const auto bin = static_cast<std::uint64_t>(value) >> kPeakBinShift;
    if (bin >= binCount_) return -1;
    const int w = bins_[bin];
    return w >= 0 && w < windowCount_ && value > windows_[w].lower ? w : -1;
  }

 private:
  const peak_window* windows_ = nullptr;
  int windowCount_ = 0;  // without the terminator
  const std::int16_t* bins_ = nullptr;
  std::uint64_t binCount_ = 0;
  const std::uint64_t* hits_ = nullptr;
  std::uint64_t hitCount_ = 0;  // bits
};

}  // namespace vendrax
