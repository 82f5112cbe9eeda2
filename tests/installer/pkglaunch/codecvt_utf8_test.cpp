/*
 * Checks the UTF-8 facet in both directions. Reading goes through PAL::ToWide with a locale that
 * carries the facet, and bad input shows up as a StrCodeCvtError with a reason and a byte offset.
 * Writing and measuring call the facet directly, because the result code and the end pointers are
 * what matters there. In both directions characters above U+FFFF are held as surrogate pairs, even
 * where the unit type is wchar_t.
 */
#include "installer/pkglaunch/codecvt_utf8.h"

#include <gtest/gtest.h>

#include "installer/pal/exception.h"

namespace {

using Facet = std::codecvt<wchar_t, char, std::mbstate_t>;

// The locale takes over the new facet, so callers have nothing to delete.
std::locale Utf8() { return std::locale(std::locale::classic(), new PAL::CodeCvtUTF8); }

TEST(CodeCvtUTF8, ConvertsValidText) {
  struct Case {
    std::string bytes;
    std::u16string units;
  } cases[] = {
      {"", u""},
      {"plain", u"plain"},
      {"\xC3\xA9", u"\u00E9"},
      {"\xE2\x82\xAC", u"\u20AC"},
      {"\xF0\x9F\x98\x80", std::u16string{char16_t(0xD83D), char16_t(0xDE00)}},
      {"\xF4\x8F\xBF\xBF", std::u16string{char16_t(0xDBFF), char16_t(0xDFFF)}},
  };
  for (const Case& c : cases) {
    std::u16string wide;
    PAL::ToWide(c.bytes, Utf8(), wide);
    EXPECT_EQ(wide, c.units) << c.bytes;
  }
}

// Reason 2 marks an illegal sequence, reason 1 a text that ends inside one. The offset is where
// the sequence starts, not the byte that broke it: "ok" followed by three of four bytes gives 2.
TEST(CodeCvtUTF8, RefusesInvalidAndTruncatedText) {
  struct Case {
    std::string bytes;
    int reason;
    unsigned offset;
  } cases[] = {
      {std::string("\xC0\x80", 2), 2, 0},   // over-long zero
      {"ab\xED\xA0\x80", 2, 2},             // encoded surrogate
      {"\xF4\x90\x80\x80", 2, 0},           // above U+10FFFF
      {"x\x80y", 2, 1},                     // continuation byte without a lead
      {"\xF8\x88\x80\x80\x80", 2, 0},       // a five-byte form
      {"\xE2\x82", 1, 0},                   // the text ends inside a sequence
      {"ok\xF0\x9F\x98", 1, 2},
  };
  for (const Case& c : cases) {
    std::u16string wide;
    try {
      PAL::ToWide(c.bytes, Utf8(), wide);
      // Without this line a conversion that wrongly succeeds would pass unnoticed.
      ADD_FAILURE() << "no error for " << testing::PrintToString(c.bytes);
    } catch (const PAL::StrCodeCvtError& error) {
      EXPECT_EQ(error.GetReason(), c.reason) << testing::PrintToString(c.bytes);
      EXPECT_EQ(error.GetOffset(), c.offset) << testing::PrintToString(c.bytes);
    }
  }
}

TEST(CodeCvtUTF8, LongTextCrossesTheWorkBuffer) {
  // 3000 bytes fill the 1024-unit buffer three times; the pair of the last
  // character must not be split between two passes.
  std::string text(1023, 'a');
  // The 1023 letters leave one free unit in the first pass, but this character needs two, so the
  // pair has to wait for the next pass.
  text += "\xF0\x9F\x98\x80";
  text += std::string(3000 - text.size(), 'b');
  std::u16string wide;
  PAL::ToWide(text, Utf8(), wide);
  // Four of the 3000 bytes become two units, which leaves 2998.
  ASSERT_EQ(wide.size(), 2998u);
  EXPECT_EQ(wide[1023], char16_t(0xD83D));
  EXPECT_EQ(wide[1024], char16_t(0xDE00));
  EXPECT_EQ(wide.back(), u'b');
}

TEST(CodeCvtUTF8, WritesUtf16AsUtf8) {
  const std::locale utf8 = Utf8();
  // The reference is valid only while a locale holds the facet, so the locale is kept in a named
  // variable.
  const auto& facet = std::use_facet<Facet>(utf8);
  struct Case {
    std::u16string units;
    Facet::result result;
    std::string bytes;
  } cases[] = {
      {u"A\u00E9\u20AC", Facet::ok, "A\xC3\xA9\xE2\x82\xAC"},
      {std::u16string{char16_t(0xD83D), char16_t(0xDE00)}, Facet::ok, "\xF0\x9F\x98\x80"},
      {std::u16string{char16_t(0xD83D)}, Facet::ok, "\xED\xA0\xBD"},  // a high surrogate ending the text
      {std::u16string{char16_t(0xDC00)}, Facet::error, ""},
      {std::u16string{char16_t(0xD83D), u'x'}, Facet::error, ""},
  };
  for (const Case& c : cases) {
    // Each wchar_t carries one UTF-16 unit, so a pair takes two elements.
    const std::wstring from(c.units.begin(), c.units.end());
    char out[16];
    std::mbstate_t state{};
    const wchar_t* fromNext = nullptr;
    char* toNext = nullptr;
    EXPECT_EQ(facet.out(state, from.data(), from.data() + from.size(), fromNext, out, out + sizeof out, toNext),
              c.result);
    // toNext marks the end of what was written, so after an error the string is empty.
    EXPECT_EQ(std::string(out, toNext), c.bytes);
  }
  // No room for the three bytes of the euro sign: partial, nothing written.
  const std::wstring euro(1, wchar_t(0x20AC));
  char small[2];
  std::mbstate_t state{};
  const wchar_t* fromNext = nullptr;
  char* toNext = nullptr;
  EXPECT_EQ(facet.out(state, euro.data(), euro.data() + 1, fromNext, small, small + 2, toNext), Facet::partial);
  EXPECT_EQ(toNext, small);
}

TEST(CodeCvtUTF8, LengthCountsWholeLegalSequences) {
  const std::locale utf8 = Utf8();
  const auto& facet = std::use_facet<Facet>(utf8);
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xC0\x80";
  std::mbstate_t state{};
  // Up to 10 units are asked for, but counting stops before the illegal C0 80: 1 + 2 + 3 = 6
  // bytes. With a limit of 2 units it stops after 1 + 2 = 3 bytes.
  EXPECT_EQ(facet.length(state, text.data(), text.data() + text.size(), 10), 6);
  EXPECT_EQ(facet.length(state, text.data(), text.data() + text.size(), 2), 3);
  EXPECT_EQ(facet.max_length(), 6);
  EXPECT_FALSE(facet.always_noconv());
}

}  // namespace
