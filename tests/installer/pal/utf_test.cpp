#include "installer/pal/utf.h"

#include <gtest/gtest.h>

#include "installer/pal/exception.h"

namespace {

// "ok" or the reason and offset of the conversion error.
std::string WideOutcome(std::string_view bytes) {
  try {
    PAL::ToWide(bytes);
    return "ok";
  } catch (const PAL::StrCodeCvtError& error) {
    return std::to_string(error.GetReason()) + "@" + std::to_string(error.GetOffset());
  }
}

std::string NarrowOutcome(std::u16string_view units) {
  try {
    PAL::ToNarrow(units);
    return "ok";
  } catch (const PAL::StrCodeCvtError& error) {
    return std::to_string(error.GetReason()) + "@" + std::to_string(error.GetOffset());
  }
}

TEST(PalUtf, RoundTripsEveryEncodingLength) {
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";  // a é € 😀 z
  const std::u16string wide = PAL::ToWide(text);
  EXPECT_EQ(wide, u"a\u00E9\u20AC\xD83D\xDE00z");
  EXPECT_EQ(PAL::ToNarrow(wide), text);
  EXPECT_EQ(PAL::ToWide(""), u"");
  EXPECT_EQ(PAL::ToNarrow(u"\U0010FFFF"), "\xF4\x8F\xBF\xBF");
}

TEST(PalUtf, RefusesInvalidUtf8WithTheOffsetOfTheSequence) {
  EXPECT_EQ(WideOutcome("\xC0\x80"), "2@0");          // over-long zero
  EXPECT_EQ(WideOutcome("ab\xED\xA0\x80"), "2@2");     // encoded surrogate
  EXPECT_EQ(WideOutcome("\xF4\x90\x80\x80"), "2@0");   // above U+10FFFF
  EXPECT_EQ(WideOutcome("\xE0\x9F\xBF"), "2@0");       // over-long three bytes
  EXPECT_EQ(WideOutcome("x\x80"), "2@1");              // continuation without a lead
  EXPECT_EQ(WideOutcome("\xF8\x88\x80\x80\x80"), "2@0");  // five-byte form
  EXPECT_EQ(WideOutcome("\xE2\x82"), "1@0");           // truncated at the end
  EXPECT_EQ(WideOutcome("\xC3(x"), "2@0");             // broken continuation
}

TEST(PalUtf, RefusesLoneSurrogates) {
  EXPECT_EQ(NarrowOutcome(u"a\xDC00"), "2@1");
  EXPECT_EQ(NarrowOutcome(u"\xD83Dx"), "2@0");
  EXPECT_EQ(NarrowOutcome(u"ab\xD83D"), "2@2");  // a high surrogate at the end too
  try {
    PAL::ToNarrow(u"\xDC00");
    FAIL();
  } catch (const PAL::StrCodeCvtError& error) {
    EXPECT_EQ(error.GetMessage(), u"Code conversion error: Character sequence invalid or has no mapping (offset 0)");
  }
}

}  // namespace
