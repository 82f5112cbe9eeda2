// For one instrument, the form of its fragmentation rules that MS/MS
// matching works with: the 52 fragment ion types with fixed codes, the bit
// each type occupies in 64-bit ion type masks, the number of primary types,
// which secondary types depend on which primary series, the order in which
// the results file lists the series, and the fragment mass offsets.
//
// buildOrder hands out bit positions: enabled types from the front (0, 1,
// ...), disabled ones from the back (51, 50, ...), walking the types in a
// fixed order, so that the enabled primary series occupy positions 0 to
// primaryCount - 1. The search parameters rebuild the order at every search
// stage and the offsets for every block of queries; the search threads only
// read a table.
#pragma once

#include <array>
#include <cstdint>

namespace vendrax {

struct fixed_point_masses;
struct frag_rules;

// The ion type codes. "Double" is the doubly charged form, "Nh3" and "H2o"
// the loss of ammonia (a*, b*, y*) and of water (a0, b0, y0), "Loss" the
// form with a modification's neutral loss.
enum ion_type : int {
  kIonA = 0,
  kIonANh3 = 1,
  kIonADouble = 2,
  kIonB = 3,
  kIonBNh3 = 4,
  kIonBDouble = 5,
  kIonY = 6,
  kIonYNh3 = 7,
  kIonYDouble = 8,
  kIonC = 9,
  kIonCDouble = 10,
  kIonX = 11,
  kIonXDouble = 12,
  kIonZ = 13,
  kIonZDouble = 14,
  kIonAH2o = 15,
  kIonAH2oDouble = 16,
  kIonBH2o = 17,
  kIonBH2oDouble = 18,
  kIonYH2o = 19,
  kIonYH2oDouble = 20,
  kIonANh3Double = 21,
  kIonBNh3Double = 22,
  kIonYNh3Double = 23,
  kIonImmonium = 24,
  kIonYb = 25,  // internal
  kIonYa = 26,  // internal
  kIonZ1 = 27,  // z+1
  kIonZ1Double = 28,
  kIonD = 29,
  kIonDPrime = 30,
  kIonV = 31,
  kIonW = 32,
  kIonWPrime = 33,
  kIonALoss = 34,
  kIonADoubleLoss = 35,
  kIonBLoss = 36,
  kIonBDoubleLoss = 37,
  kIonYLoss = 38,
  kIonYDoubleLoss = 39,
  kIonCLoss = 40,
  kIonCDoubleLoss = 41,
  kIonXLoss = 42,
  kIonXDoubleLoss = 43,
  kIonZLoss = 44,
  kIonZDoubleLoss = 45,
  kIonZ1Loss = 46,
  kIonZ1DoubleLoss = 47,
  kIonZ2 = 48,  // z+2
  kIonZ2Double = 49,
  kIonZ2Loss = 50,
  kIonZ2DoubleLoss = 51,
  kIonTypeCount = 52
};

// The offsets of one terminus and charge: ion type codes with their
// fixed-point offsets, in ascending order of offset.
struct ion_offset_list {
  int count = 0;
  std::array<int, kIonTypeCount> codes{};
  std::array<std::int64_t, kIonTypeCount> offsets{};
  std::int64_t first = 0;  // the smallest and largest offset (0 when empty)
  std::int64_t last = 0;

  void add(int code, std::int64_t offset);
};

class ion_series_table {
 public:
  static constexpr int kOutputSeriesCount = 19;
  // The codes the results file lists, in its order: a, a*, a++, b, b*, b++,
  // y, y*, y++, c, c++, x, x++, z, z++, z+1, z+1++, z+2, z+2++.
  static const std::array<int, kOutputSeriesCount> kOutputSeriesCodes;

  // Every code at the position equal to its code, masks to match.
  ion_series_table();

  void buildOrder(const frag_rules& rules, bool neutralLosses);
  // The offsets from the hydrogen, CO, NH3 and H2O masses (fixed point) of
  // a mass component.
  void computeOffsets(const frag_rules& rules, const fixed_point_masses& masses);

  // What the instrument uses among the secondary types.
  bool dUsed = false;    // d and d'
  bool nh3Used = false;  // a*, b* (singly or doubly)
  bool h2oUsed = false;  // a0, b0 (singly or doubly)
  bool vwUsed = false;   // v, w
  bool yNh3Used = false;
  bool yH2oUsed = false;

  int primaryCount = 0;
  int singlyOffsetTotal = 0;
  int doublyOffsetTotal = 0;
  std::array<int, kIonTypeCount> position{};            // bit position of each code
  std::array<int, kOutputSeriesCount> outputSeries{};   // positions of kOutputSeriesCodes
  std::array<std::uint64_t, kIonTypeCount> typeMask{};  // 1 << position
  // By the code of a singly charged primary series (a, b, c, x, y, z, z+1,
  // z+2): the types that depend on it; 0 for every other code.
  std::array<std::uint64_t, kIonTypeCount> dependents{};
  std::uint64_t secondaryMask = 0;  // every dependent type and the always-counted ones
  std::uint64_t alwaysCounted = 0;  // immonium, yb, ya, d, d', v, w, w'

  ion_offset_list ntermSingly;
  ion_offset_list ntermDoubly;
  ion_offset_list ctermSingly;
  ion_offset_list ctermDoubly;

 private:
  void fillMasks();
};

}  // namespace vendrax
