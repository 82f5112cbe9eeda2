// The element and group masses of a mass component, and the counter that
// numbers its modification records: what a record reads and takes from the
// component it belongs to.
//
// Mass type index: 0 monoisotopic, 1 average.
#pragma once

#include <cstdint>

namespace vendrax {

// The masses a search calculates with. Every table with a column per mass
// type (element and fixed-point masses, residue masses, losses) holds the
// monoisotopic column at index 0 and the average column at index 1.
enum mass_type : int { kMonoisotopic = 0, kAverage = 1 };

// The column of such a table for a mass type: the average column for
// kAverage, the monoisotopic column for any other value.
constexpr int massTableIndex(int massType) { return massType == kAverage ? 1 : 0; }

// Element and group masses of one mass type.
struct element_masses {
  double hydrogen = 0;
  double oxygen = 0;
  double nitrogen = 0;
  double carbon = 0;
  double hydroxyl = 0;        // O + H
  double carbonMonoxide = 0;  // C + O
  double ammonia = 0;         // 3H + N
  double water = 0;           // O + 2H
  double electron = 0;
  double c13Difference = 0;  // the 13C isotope less carbon
};

// The same in fixed point.
struct fixed_point_masses {
  std::int64_t hydrogen = 0;
  std::int64_t hydroxyl = 0;
  std::int64_t carbonMonoxide = 0;
  std::int64_t ammonia = 0;
  std::int64_t water = 0;
  std::int64_t electron = 0;
  std::int64_t carbon = 0;
  std::int64_t oxygen = 0;
  std::int64_t nitrogen = 0;
  std::int64_t c13Difference = 0;
};

class component_masses {
 public:
  // The serial number of the next record filled from a definition, from 1.
  int nextSerial() { return serialCounter_++; }

  element_masses masses[2];
  fixed_point_masses fixed[2];

 private:
  int serialCounter_ = 1;
};

}  // namespace vendrax
