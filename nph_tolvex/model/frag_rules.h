// The fragmentation rules of one instrument as the search reads them: a
// copy, taken once at start-up, of the instrument's series numbers 1 to 25
// from the fragmentation rules file and its internal-fragment mass window in
// fixed point.
//
// Series numbers: 1 singly charged fragments; 2 and 3 doubly charged
// fragments when the precursor is at least 2+ or 3+; 4 immonium; 5 a, 6 a*,
// 7 a0; 8 b, 9 b*, 10 b0; 11 c; 12 x; 13 y, 14 y*, 15 y0; 16 z; 17 internal
// yb; 18 internal ya; 19 and 20 y must be significant or highest scoring
// (both also enable the y series); 21 z+1; 22 d and d'; 23 v; 24 w and w';
// 25 z+2.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace vendrax {

class vx_instrument_rules;

struct frag_rules {
  static constexpr int kMaxSeries = 25;
  static constexpr std::int64_t kDefaultMaxInternalMass = 20000LL * 65536;  // 20000 Da

  // Copies the title, the series flags and the two internal masses.
  void fill(const vx_instrument_rules& instrument);
  // The primary series used (a, b, c, x, y, z, z+1, z+2; 19 and 20 not
  // counted), doubled when doubly charged fragments are used.
  int countIonSeries() const;
  bool uses(int series) const { return series >= 1 && series <= kMaxSeries && series_[series]; }
  void setUsed(int series, bool used) {
    if (series >= 1 && series <= kMaxSeries) series_[series] = used;
  }
  // Series 2 or 3.
  bool doublyCharged() const { return series_[2] || series_[3]; }
  // Series 13, 19 or 20.
  bool yUsed() const { return series_[13] || series_[19] || series_[20]; }
  // Whether the ion series of that number is made: as uses, except that the
  // y series (13) is also made for 19 and 20.
  bool makesSeries(int series) const { return series == 13 ? yUsed() : uses(series); }

  std::string name;
  std::int64_t minInternalMass = 0;  // fixed point
  std::int64_t maxInternalMass = kDefaultMaxInternalMass;

 private:
  std::array<bool, kMaxSeries + 1> series_{};  // index = series number; 0 unused
};

}  // namespace vendrax
