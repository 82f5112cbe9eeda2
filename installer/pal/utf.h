// Strict conversions between UTF-8 (the 8-bit "ANSI" text of this system)
// and UTF-16 (the installer's wide strings). Invalid input is refused, never
// turned into replacement characters: over-long forms, encoded surrogates,
// code points above U+10FFFF and truncated sequences in UTF-8; lone
// surrogates in UTF-16. Failures throw PAL::StrCodeCvtError with the offset
// (in input units) of the failing sequence.
#pragma once

#include <string>
#include <string_view>

namespace PAL {

std::u16string ToWide(std::string_view utf8);
std::string ToNarrow(std::u16string_view utf16);

}  // namespace PAL
