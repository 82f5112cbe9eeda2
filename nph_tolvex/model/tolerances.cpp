/*
 * Converts between the forms in which a search states masses: tolerance windows, charge texts,
 * charge masks, m/z and relative mass. Charge text goes through readChargeText into a mask, whose
 * set bits the later functions walk from 8- up to 8+. The mask values 0 and kNoChargeState have
 * meanings of their own and are mostly tested before the bits. Calculations run in long double and
 * are narrowed to double at the end.
 */
#include "nph_tolvex/model/tolerances.h"

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "common/messages/error_numbers.h"
#include "common/messages/error_reporter.h"
#include "platform/numbers.h"

namespace vendrax {

// Indexed by tolerance_unit, so the order must follow that enum.
const char* const kToleranceUnitNames[kToleranceUnitCount] = {"%", "mmu", "ppm", "Da", "kDa"};

namespace {

constexpr long double kHydrogenMono = 1.007825035L;
constexpr long double kHydrogenAverage = 1.00794L;
constexpr long double kElectron = 0.000549L;
// Bits 0 to 16, which leaves out kNoChargeState at bit 17.
constexpr std::int32_t kChargeBits = (1 << kChargeCount) - 1;
constexpr int kZeroIndex = 8;  // index of charge 0 in the charge table
constexpr int kMaxCharge = 8;  // of either sign

// Display names of the charges, index i standing for charge i - 8.
constexpr const char* kChargeNames[kChargeCount] = {"8-", "7-", "6-", "5-", "4-", "3-", "2-", "1-", "Mr",
                                                    "1+", "2+", "3+", "4+", "5+", "6+", "7+", "8+"};

// A hydrogen atom less its electron, about 1.007276 Da for monoisotopic masses.
long double protonMass(bool averageMasses) {
  return (averageMasses ? kHydrogenAverage : kHydrogenMono) - kElectron;
}

// Half the window in Da. For example, 10 ppm of 2000 is 0.02, and 5 mmu is 0.005 whatever the
// value.
long double halfWidth(long double value, long double tolerance, unsigned unit) {
  switch (unit) {
    case kTolerancePercent: return value * tolerance * 0.01L;
    case kToleranceMmu: return tolerance * 0.001L;
    case kTolerancePpm: return value * tolerance * 0.000001L;
    case kToleranceDa: return tolerance;
    case kToleranceKiloDa: return tolerance * 1000.0L;
    default: return 0;
  }
}

// Adds the two errors as squares: 0.3 Da combined with 0.4 Da gives 0.5 Da, not 0.7. With no
// second error the result is the plain half-width.
long double combinedHalfWidth(double value, double tolerance, unsigned unit, double error, int errorKind) {
  long double w = halfWidth(value, tolerance, unit);
  long double s = errorKind == kToleranceMmu  ? error * 0.001L
                  : errorKind == kToleranceDa ? static_cast<long double>(error)
                                              : 0;
  return std::sqrt(w * w + s * s);
}

double lowEdge(long double value, long double width) {
  long double low = value - width;
  return static_cast<double>(low < 0 ? 0 : low);
}

void reportInvalidCharge(const char* text, int job) {
  error_reporter::report(ERR_INVALID_FORM_VALUE, job, text, "CHARGE");
}

bool isSpaceOrTab(char c) { return c == ' ' || c == '\t'; }

}  // namespace

double toleranceLow(double value, double tolerance, unsigned unit) {
  return lowEdge(value, halfWidth(value, tolerance, unit));
}

double toleranceHigh(double value, double tolerance, unsigned unit) {
  return static_cast<double>(value + halfWidth(value, tolerance, unit));
}

double toleranceLowCombined(double value, double tolerance, unsigned unit, double error, int errorKind) {
  return lowEdge(value, combinedHalfWidth(value, tolerance, unit, error, errorKind));
}

double toleranceHighCombined(double value, double tolerance, unsigned unit, double error, int errorKind) {
  return static_cast<double>(value + combinedHalfWidth(value, tolerance, unit, error, errorKind));
}

// Adding a half before truncation rounds non-negative values to the nearest 1/65536.
std::int64_t toFixedPoint(double value) {
  return static_cast<std::int64_t>(static_cast<long double>(value) * 65536.0L + 0.5L);
}

// Only a trailing sign is taken off here; a leading one is left to parse_whole. So "2-" becomes 2
// with sign -1, giving -2.
std::optional<int> readChargeWord(std::string_view word) {
  int sign = 1;
  if (!word.empty() && (word.back() == '+' || word.back() == '-')) {
    sign = word.back() == '-' ? -1 : 1;
    word.remove_suffix(1);
    // A sign on either side, not on both: "+2-" names no charge.
    if (!word.empty() && (word.front() == '+' || word.front() == '-')) return std::nullopt;
  }
  if (word.empty() || word.find_first_of(" \t") != std::string_view::npos) return std::nullopt;
  const std::optional<std::int64_t> number = platform::parse_whole(word);
  // The bounds keep both the narrowing to int and the later sign change from overflowing.
  if (!number || *number < INT_MIN / 2 || *number > INT_MAX / 2) return std::nullopt;
  return sign * static_cast<int>(*number);
}

charge_reading readChargeText(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  text = first == std::string_view::npos ? std::string_view() : text.substr(first);
  while (!text.empty() && std::strchr(" \t\r\n", text.back())) text.remove_suffix(1);

  charge_reading reading;
  reading.text = text;
  if (strcasecmp(reading.text.c_str(), "from file") == 0) {
    reading.mask = kChargeFromFile;
    return reading;
  }
  std::string rest(text);
  // Cuts only the working copy, so reading.text keeps the whole trimmed text for messages.
  if (std::size_t only = rest.find(" only"); only != std::string::npos) rest.resize(only);

  std::size_t at = 0;
  while (at < rest.size()) {
    at = rest.find_first_not_of(" \t,", at);
    if (at == std::string::npos) break;
    // "and" ends a word even without blanks around it. For "2+ and 3+" the first word ends at 2,
    // at moves to 3, where "and" begins, and skips to 6; "3+" follows. Bits 10 and 11 give the
    // mask 0xC00.
    std::size_t andAt = rest.find("and", at);
    std::size_t end = std::min(rest.find_first_of(" \t,", at), andAt);
    if (end == std::string::npos) end = rest.size();
    std::string token = rest.substr(at, end - at);
    if (end == andAt) {
      at = andAt + 3;
    } else {
      at = end + 1;
      while (at < rest.size() && isSpaceOrTab(rest[at])) ++at;
      if (at == andAt) at += 3;
    }
    if (token.empty()) continue;  // "and" right after a separator
    const std::optional<int> charge = readChargeWord(token);
    if (strcasecmp(token.c_str(), "mr") == 0) {
      // Charge 0 is accepted only as "mr"; the number 0 goes to the unread words.
      reading.mask |= kChargeZeroBit;
    } else if (charge && *charge != 0 && std::abs(*charge) <= kMaxCharge) {
      reading.mask |= 1 << (kZeroIndex + *charge);
    } else {
      reading.unread.push_back(std::move(token));
    }
  }
  // A mask of 0 would mean "from file", so a text that names no charge needs its own code.
  if (reading.mask == 0) reading.mask = kNoChargeState;
  return reading;
}

std::int32_t parseChargeText(char* text, int job) {
  const charge_reading reading = readChargeText(text);
  // The trimmed text is never longer than the original, so it fits back into the caller's buffer,
  // terminating zero included.
  std::memcpy(text, reading.text.c_str(), reading.text.size() + 1);
  for (const std::string& word : reading.unread) reportInvalidCharge(word.c_str(), job);
  if (reading.mask == kNoChargeState) reportInvalidCharge(text, job);
  return reading.mask;
}

// The longest output names all 17 charges: 34 characters, 16 commas and the terminating zero make
// 51, within kChargeTextRoom.
void chargeMaskToText(std::int32_t mask, char* out) {
  std::string text;
  if (mask & kNoChargeState) {
    text = "Mr";
  } else if (mask == kChargeFromFile) {
    text = "from file";
  } else {
    for (int i = 0; i < kChargeCount; ++i) {
      if (!(mask & (1 << i))) continue;
      if (!text.empty()) text += ',';
      text += kChargeNames[i];
    }
  }
  std::memcpy(out, text.c_str(), text.size() + 1);
}

int countChargeStates(std::int32_t mask) {
  if (mask & kNoChargeState) return 0;
  if (mask == kChargeFromFile) return 1;
  return std::popcount(static_cast<std::uint32_t>(mask & kChargeBits));
}

int chargeFromMask(std::int32_t mask, int defaultCharge) {
  // Only a mask of exactly charge 0 gives the default. Together with 2+, bit 8 is met first and
  // the result is 0.
  if (mask == kChargeZeroBit) return defaultCharge;
  for (int i = 0; i < kChargeCount; ++i)
    if (mask & (1 << i)) return i - kZeroIndex;
  return defaultCharge;
}

// Removes the charge carriers: 501.007276 at 2+ gives about 1000. A negative ion has lost protons,
// so they are added back.
double mzToRelativeMass(double mz, int charge, bool averageMasses) {
  if (charge == 0) return mz;
  long double p = protonMass(averageMasses);
  if (charge > 0) return static_cast<double>(charge * (mz - p));
  return static_cast<double>(-charge * (mz + p));
}

int chargeStateMasses(std::int32_t* mask, double observed, double* masses, int* charges, bool report, int job,
                      bool averageMasses) {
  if (*mask & kNoChargeState) {
    // 9 lies outside the charges 8- to 8+, so it cannot be taken for one of them.
    charges[0] = 9;
    *mask = kNoChargeState;
    return 0;
  }
  if (*mask == kChargeFromFile) {
    // The value is passed on as it stands, without the mass limits applied below.
    masses[0] = observed;
    charges[0] = 0;
    return 1;
  }
  int count = 0;
  for (int i = 0; i < kChargeCount; ++i) {
    if (!(*mask & (1 << i))) continue;
    int charge = i - kZeroIndex;
    double mass = mzToRelativeMass(observed, charge, averageMasses);
    if (mass < kMinPeptideMass || mass > kMaxPeptideMass) {
      if (report) mass < kMinPeptideMass ? reportMassTooSmall(mass, job) : reportMassTooBig(mass, job);
      // count does not advance for a dropped candidate, so masses and charges stay paired and
      // without gaps. The result can be 0 even for a mask with charges.
      continue;
    }
    masses[count] = mass;
    charges[count] = charge;
    ++count;
  }
  return count;
}

// The first charge fixes the m/z, from which the later masses follow. With 2+ and 3+ and a mass of
// 1000, the m/z is about 501.007, and 3+ gives 1500. No mass limits are applied.
int chargeListMasses(std::int32_t mask, double relativeMass, double* masses, bool averageMasses) {
  masses[0] = relativeMass;
  if (mask & kNoChargeState) return 0;
  long double p = protonMass(averageMasses);
  long double mz = 0;
  bool first = true;
  int count = 1;
  for (int i = 0; i < kChargeCount; ++i) {
    if (!(mask & (1 << i))) continue;
    int charge = i - kZeroIndex;
    long double offset = charge > 0 ? p : charge < 0 ? -p : 0;
    long double divisor = charge == 0 ? 1 : std::abs(charge);
    if (first) {
      mz = relativeMass / divisor + offset;
      first = false;
    } else {
      masses[count++] = static_cast<double>((mz - offset) * divisor);
    }
  }
  return count;
}

double nearestCandidateMass(std::int32_t mask, double observed, bool averageMasses) {
  if (mask == kChargeFromFile) return observed;
  double largest = -HUGE_VAL;
  double smallestAbove = HUGE_VAL;
  for (int i = 0; i < kChargeCount; ++i) {
    if (!(mask & (1 << i))) continue;
    const double mass = mzToRelativeMass(observed, i - kZeroIndex, averageMasses);
    largest = std::max(largest, mass);
    if (mass > kMaxPeptideMass) smallestAbove = std::min(smallestAbove, mass);
  }
  // Relies on no candidate lying within the limits: a largest one not above the maximum is then
  // below the minimum. A mask with no charge bits other than "from file" gives minus infinity,
  // which truncatedMass turns into INT_MIN.
  return largest > kMaxPeptideMass ? smallestAbove : largest;
}

int truncatedMass(double mass) {
  // The negated comparison also catches NaN. Converting NaN or a value outside the int range would
  // be undefined.
  if (!(mass > INT_MIN)) return INT_MIN;
  if (!(mass < INT_MAX)) return INT_MAX;
  return static_cast<int>(mass);
}

void reportMassTooSmall(double mass, int job) {
  error_reporter::report(ERR_PEP_MASS_TOO_SMALL, job,
                         truncatedMass(mass), static_cast<int>(kMinPeptideMass));
}

void reportMassTooBig(double mass, int job) {
  error_reporter::report(ERR_PEP_MASS_TOO_BIG, job,
                         truncatedMass(mass), static_cast<int>(kMaxPeptideMass));
}

}  // namespace vendrax
