// The fragmentation rules of one instrument as the search reads them: a
// copy, taken once at start-up, of the instrument's series numbers 1 to 25
// from the fragmentation rules file and its internal-fragment mass window in
// fixed point.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace vendrax {

class vx_instrument_rules;

// The series numbers of the fragmentation rules file. a* and b* are the
// ammonia losses, a0 and b0 the water losses.
enum frag_series : int {
  kSeriesSingly = 1,         // singly charged fragments
  kSeriesDoublyIf2Plus = 2,  // doubly charged fragments when the precursor is at least 2+
  kSeriesDoublyIf3Plus = 3,  // ... at least 3+
  kSeriesImmonium = 4,
  kSeriesA = 5,
  kSeriesANh3 = 6,  // a*
  kSeriesAH2o = 7,  // a0
  kSeriesB = 8,
  kSeriesBNh3 = 9,   // b*
  kSeriesBH2o = 10,  // b0
  kSeriesC = 11,
  kSeriesX = 12,
  kSeriesY = 13,
  kSeriesYNh3 = 14,  // y*
  kSeriesYH2o = 15,  // y0
  kSeriesZ = 16,
  kSeriesInternalYb = 17,
  kSeriesInternalYa = 18,
  kSeriesYSignificant = 19,  // y must be significant (also enables y)
  kSeriesYHighest = 20,      // y must be highest scoring (also enables y)
  kSeriesZPlus1 = 21,
  kSeriesD = 22,  // d and d'
  kSeriesV = 23,
  kSeriesW = 24,  // w and w'
  kSeriesZPlus2 = 25,
};

struct frag_rules {
  static constexpr int kMaxSeries = 25;
  static constexpr std::int64_t kDefaultMaxInternalMass = 20000LL * 65536;  // 20000 Da

  // Copies the title, the series flags and the two internal masses.
  void fill(const vx_instrument_rules& instrument);
  // The primary series used (a, b, c, x, y, z, z+1, z+2; kSeriesYSignificant
  // and kSeriesYHighest not counted), doubled when doubly charged fragments
  // are used.
  int countIonSeries() const;
  bool uses(int series) const { return series >= 1 && series <= kMaxSeries && series_[series]; }
  void setUsed(int series, bool used) {
    if (series >= 1 && series <= kMaxSeries) series_[series] = used;
  }
  bool doublyCharged() const { return series_[kSeriesDoublyIf2Plus] || series_[kSeriesDoublyIf3Plus]; }
  bool yUsed() const { return series_[kSeriesY] || series_[kSeriesYSignificant] || series_[kSeriesYHighest]; }
  // Whether the ion series of that number is made: as uses, except that the
  // y series is also made for kSeriesYSignificant and kSeriesYHighest.
  bool makesSeries(int series) const { return series == kSeriesY ? yUsed() : uses(series); }

  std::string name;
  std::int64_t minInternalMass = 0;  // fixed point
  std::int64_t maxInternalMass = kDefaultMaxInternalMass;

 private:
  std::array<bool, kMaxSeries + 1> series_{};  // index = series number; 0 unused
};

}  // namespace vendrax
