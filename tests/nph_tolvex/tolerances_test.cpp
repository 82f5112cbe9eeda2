// Tolerance windows, charge texts and masks, m/z conversion, fixed point.
#include "nph_tolvex/model/tolerances.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/messages/error_numbers.h"
#include "tests/nph_tolvex/model_test_support.h"

namespace vendrax {
namespace {

// Monoisotopic proton: hydrogen 1.007825035 less the electron 0.000549.
constexpr double kProton = 1.007276035;
// The job the reports are made under.
constexpr int kJob = 4127;

// Tables of inputs and single calls run through the tolerance, charge and fixed-point functions,
// and the messages they raise are read back from reports_, which the base fixture fills. Reports
// pile up within a test, so a test that counts them again clears the list first. The charge checks
// share one mask layout: charge z sits at bit z + 8, so 8- is 0x1, Mr is 0x100, 1+ is 0x200 and 8+
// is 0x10000.
class TolerancesTest : public model_test::ReportingTest {};

// The tolerance is turned into daltons before it is taken off or added: 10 % of 1000 is 100, 10
// mmu is 0.01, 10 ppm of 1000 is 0.01 and 10 kDa is 10000.
TEST_F(TolerancesTest, EachUnitInBothDirections) {
  struct row {
    double value, tolerance;
    unsigned unit;
    double low, high;
  } rows[] = {
      {1000, 10, kTolerancePercent, 900, 1100},
      {1000, 10, kToleranceMmu, 999.99, 1000.01},
      {1000, 10, kTolerancePpm, 999.99, 1000.01},
      {1000, 10, kToleranceDa, 990, 1010},
      {1000, 10, kToleranceKiloDa, 0, 11000},  // the low edge clamped
      {50, 100, kTolerancePercent, 0, 100},    // 50 - 50
      {0.5, 1, kToleranceDa, 0, 1.5},          // clamped, not -0.5
      {1000, 10, 7, 1000, 1000},               // an unknown unit: no width
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.unit);
    EXPECT_NEAR(toleranceLow(r.value, r.tolerance, r.unit), r.low, 1e-9);
    EXPECT_NEAR(toleranceHigh(r.value, r.tolerance, r.unit), r.high, 1e-9);
  }
  // Compared exactly, because the near comparison above would also accept an edge a hair below 0.
  EXPECT_EQ(toleranceLow(0.5, 1, kToleranceDa), 0.0);
  // The name table is indexed by the unit constants, so its order has to follow their values.
  EXPECT_STREQ(kToleranceUnitNames[kTolerancePpm], "ppm");
  EXPECT_STREQ(kToleranceUnitNames[kToleranceKiloDa], "kDa");
}

TEST_F(TolerancesTest, CombinedWindowsAddTheErrorsInQuadrature) {
  // 3 mmu with a second error of 4 mmu (or 0.004 Da): half-width 5 mmu.
  EXPECT_NEAR(toleranceLowCombined(1000, 3, kToleranceMmu, 4, kToleranceMmu), 999.995, 1e-9);
  // The second error is scaled by its own unit: 0.004 Da is 4 mmu, and sqrt(9 + 16) gives 5 mmu.
  EXPECT_NEAR(toleranceHighCombined(1000, 3, kToleranceMmu, 0.004, kToleranceDa), 1000.005, 1e-9);
  // Another error kind adds nothing; the low edge stays at 0 or above.
  EXPECT_NEAR(toleranceHighCombined(1000, 3, kToleranceMmu, 4, kTolerancePpm), 1000.003, 1e-9);
  // The combined half-width is 5 Da, so the edge would be -4 without the floor.
  EXPECT_EQ(toleranceLowCombined(1, 3, kToleranceDa, 4, kToleranceDa), 0.0);
}

// Masks add up from the bits: 1+, 2+ and 3+ are 0x200 | 0x400 | 0x800 = 0xE00, and 2- with 3+ is
// 0x40 | 0x800 = 0x840. A bad item beside good ones costs one report and is skipped. An empty text
// costs one and a text whose only item is bad costs two, both ending in kNoChargeState. That
// differs from 0, the result for "From FILE".
TEST_F(TolerancesTest, ChargeTexts) {
  struct row {
    const char* text;
    std::int32_t mask;
    int invalidReports;
  } rows[] = {
      {"1+, 2+ and 3+", 0xE00, 0},
      {"1+,2+,3+", 0xE00, 0},
      {"+1 +2 3", 0xE00, 0},
      {"2+and3+", 0xC00, 0},
      {"  2+ and 3+\r\n", 0xC00, 0},
      {"2+ only", 0x400, 0},
      {"From FILE", 0, 0},
      {"MR", 0x100, 0},
      {"mr and 1+", 0x300, 0},
      {"1-, 2-", 0xC0, 0},
      {"-8 and 8+", 0x10001, 0},
      {"2+, x and 3+", 0xC00, 1},
      {"", kNoChargeState, 1},
      {"9+", kNoChargeState, 2},
      // Whole numbers however written; other numbers and words are none.
      {"02+ and 3.0+", 0xC00, 0},
      {"2.0-, +03", 0x840, 0},
      {"0", kNoChargeState, 2},
      {"2.5+", kNoChargeState, 2},
      {"+2-", kNoChargeState, 2},
      {"2+x", kNoChargeState, 2},
      {"1e0+", kNoChargeState, 2},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.text);
    reports_.clear();
    // parseChargeText changes the text it is given, so each row is copied from its literal into a
    // writable buffer.
    char text[64];
    std::strcpy(text, r.text);
    EXPECT_EQ(parseChargeText(text, kJob), r.mask);
    EXPECT_EQ(reports_.size(), static_cast<std::size_t>(r.invalidReports));
    for (const auto& report : reports_) {
      EXPECT_EQ(report.number, ERR_INVALID_FORM_VALUE);
      EXPECT_EQ(report.job, kJob);
      EXPECT_NE(report.text.find("\"CHARGE\" parameter"), std::string::npos);
    }
  }
  char text[] = "  2+ and 3+\r\n";
  parseChargeText(text, kJob);
  EXPECT_STREQ(text, "2+ and 3+");  // trimmed in place
  reports_.clear();
  char bad[] = "9+";
  parseChargeText(bad, kJob);
  // A wrong count ends the test here, before the index below could run past the list.
  ASSERT_EQ(reports_.size(), 2u);
  EXPECT_EQ(reports_[0].text, "Invalid value (9+) specified for the \"CHARGE\" parameter");
}

// chargeFromMask gives the lowest charge set, but Mr standing alone gives the default: 0x100
// yields 1, while Mr with 1+ yields 0. Bit 18 (0x40000) lies past 8+ at bit 16, so it prints
// nothing, counts nothing and yields the default.
TEST_F(TolerancesTest, ChargeMasksPrintedAndCounted) {
  struct row {
    std::int32_t mask;
    const char* text;
    int count;
    int first;  // chargeFromMask with default 1
  } rows[] = {
      {0x100, "Mr", 1, 1},
      {kNoChargeState, "Mr", 0, 1},
      {0x200 | 0x800, "1+,3+", 2, 1},
      {0, "from file", 1, 1},
      {0x40000, "", 0, 1},
      {0x1 | 0x10000, "8-,8+", 2, -8},
      {0x100 | 0x200, "Mr,1+", 2, 0},
      {0x400 | 0x800, "2+,3+", 2, 2},
      {0x80, "1-", 1, -1},
      {0x1FFFF, "8-,7-,6-,5-,4-,3-,2-,1-,Mr,1+,2+,3+,4+,5+,6+,7+,8+", 17, -8},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.mask);
    char out[kChargeTextRoom];
    chargeMaskToText(r.mask, out);
    EXPECT_STREQ(out, r.text);
    EXPECT_EQ(countChargeStates(r.mask), r.count);
    EXPECT_EQ(chargeFromMask(r.mask, 1), r.first);
  }
  // Every printed mask reads back to itself.
  for (std::int32_t mask : {0x200, 0x400 | 0x800, 0x100 | 0x80, 0x1FFFF}) {
    // kNoChargeState is left out of this loop because it prints as "Mr", the same text as 0x100,
    // and so cannot read back to itself.
    char out[kChargeTextRoom];
    chargeMaskToText(mask, out);
    EXPECT_EQ(parseChargeText(out, kJob), mask) << out;
  }
}

// The mass is |z| times the m/z, with the proton taken off for positive charges and added for
// negative ones. Charge 0 means the value is already a neutral mass and stays as it is.
TEST_F(TolerancesTest, MzToRelativeMass) {
  EXPECT_NEAR(mzToRelativeMass(500, -1, false), 501.007276035, 1e-9);
  EXPECT_NEAR(mzToRelativeMass(500, 2, false), 2 * (500 - kProton), 1e-9);
  EXPECT_NEAR(mzToRelativeMass(500, -3, false), 3 * (500 + kProton), 1e-9);
  EXPECT_EQ(mzToRelativeMass(500, 0, false), 500.0);
  // Average masses: hydrogen 1.00794.
  EXPECT_NEAR(mzToRelativeMass(500, 1, true), 500 - (1.00794 - 0.000549), 1e-9);
  EXPECT_EQ(mzToRelativeMass(500, 0, true), 500.0);
}

TEST_F(TolerancesTest, CandidateMassesOfOnePeak) {
  double masses[kChargeCount];
  int charges[kChargeCount];
  std::int32_t mask = 0x200 | 0x400;
  // At m/z 60 the 1+ mass is 58.99, under the minimum of 100, while the 2+ mass is 117.99. Only 2+
  // is kept, and it moves up to index 0.
  ASSERT_EQ(chargeStateMasses(&mask, 60, masses, charges, true, kJob, false), 1);
  EXPECT_EQ(charges[0], 2);
  EXPECT_NEAR(masses[0], 2 * (60 - kProton), 1e-9);
  ASSERT_EQ(numbers(), (std::vector<int>{ERR_PEP_MASS_TOO_SMALL}));
  EXPECT_EQ(reports_[0].job, kJob);
  EXPECT_NE(reports_[0].text.find("Peptide mass of 58 is too small. The minimum mass allowed is 100."),
            std::string::npos);

  // The limits themselves are kept; beyond them the entry goes, reported or not.
  reports_.clear();
  mask = 0x100;
  EXPECT_EQ(chargeStateMasses(&mask, 100, masses, charges, true, kJob, false), 1);
  EXPECT_EQ(chargeStateMasses(&mask, 110000, masses, charges, true, kJob, false), 1);
  EXPECT_EQ(chargeStateMasses(&mask, 110000.001, masses, charges, false, kJob, false), 0);
  EXPECT_TRUE(reports_.empty());
  // A huge value must take the same path as one just over the limit and end in a report.
  EXPECT_EQ(chargeStateMasses(&mask, 1e300, masses, charges, true, kJob, false), 0);
  ASSERT_EQ(numbers(), (std::vector<int>{ERR_PEP_MASS_TOO_BIG}));
  EXPECT_EQ(reports_[0].job, kJob);
  EXPECT_NE(reports_[0].text.find("The maximum mass allowed is 110000."), std::string::npos);

  // Order of the mask, negative charges included.
  mask = 0x40 | 0x100 | 0x800;  // 2-, Mr, 3+
  // Entries come out from the lowest bit up, so the arrays run from the most negative charge to
  // the most positive.
  ASSERT_EQ(chargeStateMasses(&mask, 700, masses, charges, false, kJob, false), 3);
  EXPECT_EQ(charges[0], -2);
  EXPECT_NEAR(masses[0], 2 * (700 + kProton), 1e-9);
  EXPECT_EQ(charges[1], 0);
  EXPECT_EQ(masses[1], 700.0);
  EXPECT_EQ(charges[2], 3);

  mask = 0;
  // With an empty mask the value passes through as a neutral mass, and the minimum of 100 is not
  // applied to it: 42 is kept.
  ASSERT_EQ(chargeStateMasses(&mask, 42, masses, charges, true, kJob, false), 1);
  EXPECT_EQ(masses[0], 42.0);
  EXPECT_EQ(charges[0], 0);

  // kNoChargeState overrides any charge bit set with it. The 1+ mass of m/z 500 would be within
  // the limits, yet nothing is returned.
  mask = kNoChargeState | 0x200;
  EXPECT_EQ(chargeStateMasses(&mask, 500, masses, charges, true, kJob, false), 0);
  EXPECT_EQ(mask, kNoChargeState);
  // 9 lies outside the charges -8 to 8, so it cannot be taken for a real one.
  EXPECT_EQ(charges[0], 9);

  // Average masses take the average proton.
  mask = 0x400;
  ASSERT_EQ(chargeStateMasses(&mask, 700, masses, charges, false, kJob, true), 1);
  EXPECT_NEAR(masses[0], 2 * (700 - (1.00794 - 0.000549)), 1e-9);
}

TEST_F(TolerancesTest, MassesAtTheOtherChargesOfAMask) {
  double masses[kChargeCount];
  // The mass given belongs to the lowest charge of the mask. 2000 at 2+ means an m/z of 1000 plus
  // a proton, and the same peak read as 3+ is 3 * 1000 = 3000.
  ASSERT_EQ(chargeListMasses(0x400 | 0x800, 2000, masses, false), 2);
  EXPECT_EQ(masses[0], 2000.0);
  EXPECT_NEAR(masses[1], 3000.0, 1e-9);
  // Mr is the lowest state here, so 1000 is itself the m/z that 2+ is worked out from.
  ASSERT_EQ(chargeListMasses(0x100 | 0x400, 1000, masses, false), 2);
  EXPECT_NEAR(masses[1], 2 * (1000 - kProton), 1e-9);
  // Going from 1- to 1+ crosses neutral: the m/z is 1000 less a proton, and 1+ takes off a second
  // one.
  ASSERT_EQ(chargeListMasses(0x80 | 0x200, 1000, masses, false), 2);  // 1- then 1+
  EXPECT_NEAR(masses[1], 1000 - 2 * kProton, 1e-9);
  ASSERT_EQ(chargeListMasses(0x80 | 0x200, 1000, masses, true), 2);
  EXPECT_NEAR(masses[1], 1000 - 2 * (1.00794 - 0.000549), 1e-9);
  EXPECT_EQ(chargeListMasses(0, 5, masses, false), 1);
  EXPECT_EQ(chargeListMasses(kNoChargeState, 5, masses, false), 0);
  EXPECT_EQ(masses[0], 5.0);
}

// A dalton is 65536 units. The conversion adds half a unit and truncates, which is why -1.0 gives
// -65536 + 0.5, cut to -65535.
TEST_F(TolerancesTest, FixedPointAtTheBinEdges) {
  constexpr double kUnit = 1.0 / 65536;
  EXPECT_EQ(toFixedPoint(1.0), 65536);
  // This result is beyond 32 bits, so the fixed-point type has to be wider.
  EXPECT_EQ(toFixedPoint(110000.0), 7208960000LL);
  EXPECT_EQ(toFixedPoint(-1.0), -65535);  // truncated toward zero
  // Half-dalton query bins (>> 15) and two-dalton peak bins (>> 17).
  EXPECT_EQ(toFixedPoint(0.5) >> 15, 1);
  EXPECT_EQ(toFixedPoint(0.5 - kUnit / 2) >> 15, 1);  // within half a unit rounds up
  EXPECT_EQ(toFixedPoint(0.5 - kUnit) >> 15, 0);
  EXPECT_EQ(toFixedPoint(1000.0) >> 15, 2000);
  // 1000.5 starts bin 2001, and one unit below it still falls in bin 2000.
  EXPECT_EQ(toFixedPoint(1000.5 - kUnit) >> 15, 2000);
  EXPECT_EQ(toFixedPoint(2.0) >> 17, 1);
  EXPECT_EQ(toFixedPoint(2.0 - kUnit) >> 17, 0);
  EXPECT_EQ(toFixedPoint(4000.0 - kUnit) >> 17, 1999);
}

}  // namespace
}  // namespace vendrax
