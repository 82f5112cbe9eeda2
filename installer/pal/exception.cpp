/*
 * Builds the message texts of the two conversion errors from a fixed prefix and the text of the
 * reason code.
 */
#include "installer/pal/exception.h"

#include <string>

namespace PAL {

namespace {

// A number in decimal digits, which need no conversion beyond widening.
std::u16string Decimal(long long value) {
  const std::string digits = std::to_string(value);
  return std::u16string(digits.begin(), digits.end());
}

// Codes 1 and 2 mean different things to the two callers, so each passes its own texts for them.
std::u16string ReasonText(int reason, const char16_t* one, const char16_t* two) {
  switch (reason) {
    case 0: return u"No error";
    case 1: return one;
    case 2: return two;
    // The reason is a plain int, so a value outside the enums can arrive: 7 gives "Unknown error
    // 7".
    default: return u"Unknown error " + Decimal(reason);
  }
}

}  // namespace

std::u16string StrCvtError::GetMessage() const {
  return u"Conversion error: " + ReasonText(reason_, u"Invalid input", u"Parsing of input incomplete");
}

std::u16string StrCodeCvtError::GetMessage() const {
  return u"Code conversion error: " +
         ReasonText(reason_, u"Input buffer exhausted", u"Character sequence invalid or has no mapping") +
         u" (offset " + Decimal(GetOffset()) + u")";
}

}  // namespace PAL
