/*
 * Compares vendrax::line_values::leadingReal with the C library's strtod_l under
 * platform::c_locale(), which serves as the reference, so no expected numbers are written by hand.
 * A list of edge cases and then numbers printed from a seeded generator go through the same
 * helper.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/numbers.h"
#include "quorlib/config/line_values.h"

namespace {

// What the C library's reader makes of the text: the reference the leading
// real number must match, value and sign bit alike.
void expectAsStrtod(const std::string& text) {
  char* end = nullptr;
  const double expected = ::strtod_l(text.c_str(), &end, platform::c_locale());
  const std::optional<double> read = vendrax::line_values::leadingReal(text.c_str());
  // An end pointer still at the start means strtod_l found no number, which must come back as an
  // empty optional.
  if (end == text.c_str()) {
    EXPECT_FALSE(read) << '"' << text << '"';
    return;
  }
  ASSERT_TRUE(read) << '"' << text << '"';
  // NaN is unequal to itself, so EXPECT_EQ could not check it.
  if (std::isnan(expected)) {
    EXPECT_TRUE(std::isnan(*read)) << '"' << text << '"';
  } else {
    EXPECT_EQ(*read, expected) << '"' << text << '"';
  }
  // -0.0 == 0.0 holds, so only the sign bit tells "-0" from "0".
  EXPECT_EQ(std::signbit(*read), std::signbit(expected)) << '"' << text << '"';
}

TEST(LineValuesTest, LeadingRealReadsWhatTheCLibraryReads) {
  const char* texts[] = {
      "425.223389", "425.223389:1234.5", "-1.5e3,", ".5", "-.5", "5.", "1e", "1e+", "1.5e-3x", "0x1p3", "-0X10",
      "  12.5", "\t-3", "+7.25", "+", "-", ".", "-.", "e5", "", "abc", "inf", "-Infinity", "nan", "-nan(1)",
      "1e400", "-1e400", "1e-400", "4.9e-324", "2.2250738585072011e-308", "0.1000000000000000055511151231257827",
      "123456789012345678901234567890", "9007199254740993", "1--2", "3+4", "1.2.3", "-0", "-0.0e0", "00012.500",
      "1,5", "7 8",
  };
  for (const char* text : texts) expectAsStrtod(text);
  std::mt19937_64 bits(7);
  for (int i = 0; i < 3000; ++i) {
    // The shift leaves 53 bits, which a double holds exactly.
    const double value = std::ldexp(static_cast<double>(bits() >> 11), static_cast<int>(bits() % 120) - 90);
    char text[64];
    for (const char* format : {"%.6f", "%.6g", "%.17g", "%e", "%.3f:%.6g"}) {
      std::snprintf(text, sizeof text, format, value, value);
      expectAsStrtod(text);
    }
  }
}

}  // namespace
