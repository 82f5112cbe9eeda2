// Tolerance windows, charge states and mass conversions shared by every stage
// of a search. Free functions without state of their own; the conversions
// between m/z and relative mass take the search's mass type (averageMasses:
// average, not monoisotopic, masses), which chooses the proton mass.
//
// Tolerance unit codes, for peptide and fragment tolerances alike: the
// tolerance_unit values, named by kToleranceUnitNames.
// Charge mask: bit i (0 to 16) stands for charge i - 8, so bit 8 (0x100) is
// charge 0 ("Mr": the value is already a relative mass); 0x20000 is the
// "no charge state" code that an unreadable charge text also gives; 0 means
// "from file" (the peak list gives the charge).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vendrax {

enum tolerance_unit : int {
  kTolerancePercent = 0,  // "%" of the value
  kToleranceMmu = 1,      // "mmu", millimass units
  kTolerancePpm = 2,      // "ppm" of the value
  kToleranceDa = 3,       // "Da"
  kToleranceKiloDa = 4,   // "kDa"
};
constexpr int kToleranceUnitCount = 5;
extern const char* const kToleranceUnitNames[kToleranceUnitCount];

constexpr int kChargeCount = 17;           // charges 8- to 8+
constexpr std::int32_t kChargeZeroBit = 0x100;
constexpr std::int32_t kNoChargeState = 0x20000;
constexpr std::int32_t kChargeFromFile = 0;
// Room for any text chargeMaskToText writes, terminating zero included.
constexpr int kChargeTextRoom = 64;

// The mass of an average residue, Da: a mass over it is a residue count.
constexpr double kAverageResidueMass = 111;

// Candidate relative masses of a peptide lie from 100 to 110000 Da.
constexpr double kMinPeptideMass = 100.0;
constexpr double kMaxPeptideMass = 110000.0;

// The window around value v for tolerance t in the unit; the low edge is
// never below 0. An unknown unit gives a window of width 0.
double toleranceLow(double value, double tolerance, unsigned unit);
double toleranceHigh(double value, double tolerance, unsigned unit);
// The same window widened by a second error e (errorKind kToleranceMmu or
// kToleranceDa; any other: none): the half-width is the root of the sum of
// both squares.
double toleranceLowCombined(double value, double tolerance, unsigned unit, double error, int errorKind);
double toleranceHighCombined(double value, double tolerance, unsigned unit, double error, int errorKind);

// value x 65536 + 0.5, truncated toward zero: the fixed-point form in which
// the matching code keeps every mass and window edge.
std::int64_t toFixedPoint(double value);

// A charge text read without a word: the mask of the words that name a
// charge (kChargeFromFile for "from file", kNoChargeState when no word names
// one), each word that names none, and the text trimmed of blanks, tabs and
// line ends.
struct charge_reading {
  std::int32_t mask = 0;
  std::vector<std::string> unread;
  std::string text;
  // Every word names a charge.
  bool usable() const { return unread.empty() && mask != kNoChargeState; }
};
charge_reading readChargeText(std::string_view text);

// The signed charge a word names as a whole number, as every peak-list
// format and the search form write one: "2", "+2", "2+", "02", "2.0+" are
// 2; "2-", "-2" are -2. None for anything else ("2.5", "2+x", "+2-", "",
// a word with blanks). The number may be any whole number: the caller
// holds it to the charges it searches.
std::optional<int> readChargeWord(std::string_view word);

// Reads a charge text such as "2+ and 3+", "1+,2+,3+", "+1 +2 3", "Mr",
// "2- only" or "from file" into a charge mask; the text is trimmed in place.
// Each word that names no charge is reported as message 61 and skipped; when
// no word names a charge, message 61 with the whole text and kNoChargeState.
// Messages are reported under job.
std::int32_t parseChargeText(char* text, int job);
// "Mr" for kNoChargeState, "from file" for 0, else the names of the set
// charges from 8- to 8+ joined by ","; out holds kChargeTextRoom characters.
void chargeMaskToText(std::int32_t mask, char* out);
// 0 for kNoChargeState, 1 for "from file", else the number of set charges.
int countChargeStates(std::int32_t mask);
// The lowest charge of the mask; defaultCharge for a mask of exactly charge
// 0 or of no charge.
int chargeFromMask(std::int32_t mask, int defaultCharge);

// The relative mass of an ion of the given m/z at the signed charge (charge
// 0: the value itself).
double mzToRelativeMass(double mz, int charge, bool averageMasses);

// The candidate relative masses of one observed value under each charge of
// the mask, in mask order, with their charges; masses and charges hold
// kChargeCount entries. Candidates outside 100 to 110000 Da are dropped
// (reported under job as messages 133 and 134 when report is set). A mask with
// kNoChargeState gives no candidate, becomes exactly kNoChargeState, and
// charges[0] is 9. Returns the number of candidates.
int chargeStateMasses(std::int32_t* mask, double observed, double* masses, int* charges, bool report, int job,
                      bool averageMasses);
// masses[0] = the relative mass at the mask's first charge; then the
// relative mass of the same m/z at each later charge of the mask (masses
// holds kChargeCount entries). Returns the number of masses, the first one
// included (1 for a mask of 0); 0 for kNoChargeState.
int chargeListMasses(std::int32_t mask, double relativeMass, double* masses, bool averageMasses);

// For an observed value none of whose candidates under the mask lies within
// the limits: the candidate nearest to them, the largest when every one is
// below the minimum, else the smallest above the maximum (the value itself
// under "from file").
double nearestCandidateMass(std::int32_t mask, double observed, bool averageMasses);

// A mass as the messages print it (%d): truncated, held within the int range.
int truncatedMass(double mass);

// Messages 133 and 134 under job for a candidate mass outside the limits.
void reportMassTooSmall(double mass, int job);
void reportMassTooBig(double mass, int job);

}  // namespace vendrax
