/*
 * Turns the codes held by PAL errors into UTF-16 message text. A Windows error is looked up in the
 * system message catalog, while the two conversion errors put their own prefix before a reason
 * chosen by ReasonText.
 */
#include "pal/exception.h"

#include "pal/msg_catalog.h"
#include "pal/utf.h"

namespace PAL {

namespace {

std::u16string ReasonText(int reason, const char16_t* one, const char16_t* two) {
  switch (reason) {
    case 0: return u"No error";
    case 1: return one;
    case 2: return two;
    // A reason outside 0 to 2 keeps its number: 7 gives "Unknown error 7".
    default: return u"Unknown error " + ToWide(std::to_string(reason));
  }
}

}  // namespace

std::u16string WindowsError::GetMessage() const {
  return SystemCatalog().Lookup(static_cast<unsigned>(code_));
}

std::u16string StrCvtError::GetMessage() const {
  return u"Conversion error: " + ReasonText(reason_, u"Invalid input", u"Parsing of input incomplete");
}

std::u16string StrCodeCvtError::GetMessage() const {
  return u"Code conversion error: " +
         ReasonText(reason_, u"Input buffer exhausted", u"Character sequence invalid or has no mapping") +
         u" (offset " + ToWide(std::to_string(GetOffset())) + u")";
}

}  // namespace PAL
