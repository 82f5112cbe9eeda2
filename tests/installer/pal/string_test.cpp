/*
 * Checks trimming, case handling and the conversions between text and numbers in PAL. Failed reads
 * are turned into short strings or numbers that hold the reason of the StrCvtError, so successes
 * and failures fit in one table. Reason 2 means that a number was read but text was left over;
 * reason 1 covers input without a usable value, including one out of range.
 */
#include "installer/pal/string.h"

#include <gtest/gtest.h>

#include "installer/pal/exception.h"

namespace {

// A default-constructed locale is a copy of the global one, which is the classic locale unless the
// program changed it.
const std::locale kLocale;

TEST(PalTrim, RemovesBlanksTabsAndLineEndsAtTheEndsOnly) {
  EXPECT_EQ(PAL::Trim(std::u16string(u" \t\r\n \n")), u"");
  EXPECT_EQ(PAL::Trim(std::u16string(u"\t a  b \r\n")), u"a  b");
  EXPECT_EQ(PAL::TrimLeft(std::u16string(u"  a ")), u"a ");
  EXPECT_EQ(PAL::TrimRight(std::u16string(u"  a \n")), u"  a");
  EXPECT_EQ(PAL::Trim(std::string(" \tx y\r\n")), "x y");
  EXPECT_EQ(PAL::Trim(std::string("\v x \f")), "\v x \f");  // only the four characters
}

TEST(PalCase, LowersEachUnitAndComparesIgnoringCase) {
  EXPECT_EQ(PAL::ToLower(u"Default Web Site", kLocale), u"default web site");
  EXPECT_TRUE(PAL::EqualsNoCase(u"Default Web Site", u"default web site", kLocale));
  EXPECT_FALSE(PAL::EqualsNoCase(u"site", u"sites", kLocale));
  const std::u16string pair = u"A\xD83D\xDE00";  // a surrogate pair stays as it is
  EXPECT_EQ(PAL::ToLower(pair, kLocale), u"a\xD83D\xDE00");
}

// Outcome of a reader: the value, or the reason of its StrCvtError.
template <typename T> std::string Read(const std::u16string& text, int base) {
  try {
    // The value is printed as a number, so a bool appears as 0 or 1.
    return "value " + std::to_string(PAL::FromString<T>(text, base, kLocale));
  } catch (const PAL::StrCvtError& error) {
    return "reason " + std::to_string(error.GetReason());
  }
}

// Blanks around a number are accepted, but not inside: "80 80" leaves text over. Base 0 takes the
// base from the prefix, so "0x10" is 16 and "010" is 8. In base 16 an int accepts a full 32-bit
// pattern, so "ffffffff" is -1, while decimal 2147483648 is out of range. Unsigned types refuse a
// minus sign instead of wrapping.
TEST(PalFromString, ReadsWholeValuesOnly) {
  struct Case {
    const char* type;
    std::u16string text;
    int base;
    std::string expected;
  };
  const Case cases[] = {
      {"ushort", u" 8080 ", 10, "value 8080"},
      {"ushort", u"65535", 10, "value 65535"},
      {"ushort", u"65536", 10, "reason 1"},
      {"ushort", u"80a", 10, "reason 2"},
      {"ushort", u"", 10, "reason 1"},
      {"ushort", u" \t ", 10, "reason 1"},
      {"ushort", u"-1", 10, "reason 1"},
      {"ushort", u"80 80", 10, "reason 2"},
      {"int", u"ff", 16, "value 255"},
      {"int", u"7fffffff", 16, "value 2147483647"},
      {"int", u"ffffffff", 16, "value -1"},
      {"int", u"0x10", 0, "value 16"},
      {"int", u"010", 0, "value 8"},
      {"int", u"-42", 10, "value -42"},
      {"int", u"2147483648", 10, "reason 1"},
      {"int", u"ff", 10, "reason 1"},
      {"uint", u"4294967295", 10, "value 4294967295"},
      {"uint", u"4294967296", 10, "reason 1"},
      {"uint", u"-5", 10, "reason 1"},
      {"long", u"-9", 10, "value -9"},
  };
  for (const Case& c : cases) {
    const std::string type = c.type;
    // A template argument cannot be chosen at run time, so the type name selects the instance; a
    // name not listed here is read as long.
    const std::string got = type == "ushort" ? Read<unsigned short>(c.text, c.base)
                            : type == "int"  ? Read<int>(c.text, c.base)
                            : type == "uint" ? Read<unsigned int>(c.text, c.base)
                                             : Read<long>(c.text, c.base);
    EXPECT_EQ(got, c.expected) << type << " of \"" << std::string(c.text.begin(), c.text.end()) << "\"";
  }
}

// For bool the second argument is a switch, not a base: nonzero also admits the names true and
// false, zero admits digits only. Numbers other than 0 and 1 are refused either way.
TEST(PalFromString, ReadsFlagsWithAndWithoutNames) {
  EXPECT_EQ(Read<bool>(u"true", 1), "value 1");
  EXPECT_EQ(Read<bool>(u"false", 1), "value 0");
  EXPECT_EQ(Read<bool>(u" 1 ", 1), "value 1");
  EXPECT_EQ(Read<bool>(u"0", 1), "value 0");
  EXPECT_EQ(Read<bool>(u"true", 0), "reason 1");
  EXPECT_EQ(Read<bool>(u"2", 0), "reason 1");
  EXPECT_EQ(Read<bool>(u"2", 1), "reason 1");
  EXPECT_EQ(Read<bool>(u"", 1), "reason 1");
}

TEST(PalFromString, ReadsDecimalNumbersFromNarrowText) {
  EXPECT_DOUBLE_EQ(PAL::FromString(std::string(" 5.008008\n"), std::locale::classic()), 5.008008);
  const auto reason = [](const char* text) {
    try {
      PAL::FromString(std::string(text), std::locale::classic());
      // Zero stands for no error, so an unexpected success fails the comparison.
      return 0;
    } catch (const PAL::StrCvtError& error) {
      return error.GetReason();
    }
  };
  EXPECT_EQ(reason("v5.8.8"), 1);
  // Reading takes 5.8 and stops at the second point, leaving ".8" over.
  EXPECT_EQ(reason("5.8.8"), 2);
}

// The classic locale has no digit grouping, so the digits come out without separators.
TEST(PalToString, WritesDecimalWithoutPadding) {
  EXPECT_EQ(PAL::ToString<unsigned short>(8080, std::locale::classic()), u"8080");
  EXPECT_EQ(PAL::ToString<int>(-17, std::locale::classic()), u"-17");
  EXPECT_EQ(PAL::ToString<unsigned int>(4294967295u, std::locale::classic()), u"4294967295");
}

}  // namespace
