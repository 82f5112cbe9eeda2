/*
 * Checks the exchange of digits for letters in result file names, in both directions. Expected
 * letters are looked up in kScrambleTable instead of being spelled out, so the tests hold for
 * other table contents too, provided the rows keep the form the first test demands. A name that
 * cannot be converted ends the process, so such names are tried in child processes.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>

#include "common/seqdb/scramble.h"

using namespace vendrax;

namespace {

TEST(Scramble, TableRowsAreDistinctLowerCaseLetters) {
  EXPECT_EQ(checkScrambleTable(), 0);
  for (const char* row : kScrambleTable) {
    ASSERT_EQ(std::strlen(row), 10u);
    for (const char* p = row; *p; ++p) EXPECT_TRUE(std::islower(static_cast<unsigned char>(*p))) << row;
  }
}

TEST(Scramble, RoundTripKeepsLeadingZeros) {
  std::string scrambled, back;
  ASSERT_TRUE(convertResultFileName("../data/20261212/F000123.dat", scrambled, 0));
  EXPECT_EQ(scrambled.substr(0, 18), "../data/20261212/F");
  EXPECT_EQ(scrambled.substr(scrambled.size() - 4), ".dat");
  const std::string part = scrambled.substr(18, 6);
  for (char c : part) EXPECT_TRUE(std::islower(static_cast<unsigned char>(c))) << scrambled;
  // A digit's position picks the row and its value the column: in 000123 the fourth digit, 1,
  // becomes kScrambleTable[3][1].
  EXPECT_EQ(part, std::string() + kScrambleTable[0][0] + kScrambleTable[1][0] + kScrambleTable[2][0] +
                      kScrambleTable[3][1] + kScrambleTable[4][2] + kScrambleTable[5][3]);
  ASSERT_TRUE(convertResultFileName(scrambled.c_str(), back, 1));
  EXPECT_EQ(back, "../data/20261212/F000123.dat");
  // Mode 2 keeps digits and unscrambles letters.
  ASSERT_TRUE(convertResultFileName("F000123.dat", back, 2));
  EXPECT_EQ(back, "F000123.dat");
  ASSERT_TRUE(convertResultFileName(("F" + part + ".dat").c_str(), back, 2));
  EXPECT_EQ(back, "F000123.dat");
  ASSERT_TRUE(encrypt("F1.dat", back));
  EXPECT_EQ(back, std::string("F") + kScrambleTable[0][1] + ".dat");
}

TEST(Scramble, DigitConversions) {
  EXPECT_EQ(scrambleDigits("1a"), std::string() + kScrambleTable[0][1] + "a");  // non-digits stay
  // Ten digits convert, as the next check shows; an eleventh is refused.
  EXPECT_FALSE(scrambleDigits("12345678901"));
  EXPECT_EQ(unscrambleDigits(scrambleDigits("9876543210").value()), "9876543210");
  EXPECT_FALSE(unscrambleDigits("1"));  // a digit is in no row
}

TEST(Scramble, BadNamesEndTheSearchWithMessage86) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::string out;
  // A letter that is in no row of its position.
  std::string bad = std::string("F") + kScrambleTable[0][0] + "Z.dat";
  // The other cases are a name without an extension, a dot in the folder only, a name without
  // digits, mode 3, and eleven digits.
  for (const std::pair<std::string, int>& c : {std::pair<std::string, int>{bad, 1},
                                              {"F001", 0},
                                              {"a.b/F001", 0},
                                              {"nothing.dat", 0},
                                              {"F001.dat", 3},
                                              {"F12345678901.dat", 0}}) {
    EXPECT_EXIT(convertResultFileName(c.first.c_str(), out, c.second), ::testing::ExitedWithCode(86), "")
        << c.first;
  }
}

}  // namespace
