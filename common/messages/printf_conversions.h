// Walks the printf conversions of a message text. Used by the catalogue
// listings to put argument names in place of the conversions.
#pragma once

#include <cstddef>
#include <string_view>

namespace vendrax {

struct printf_conversion {
  std::size_t start = 0;   // position of the '%'
  std::size_t length = 0;  // characters from the '%' to the conversion letter, both included
  char letter = 0;         // the conversion letter; '%' for "%%"
};

// Finds the first '%' at or after pos and reads the conversion it starts:
// flags from "-+0# ", width digits, a precision after '.', a length modifier
// (h, hh, l, ll, L, z, j, t), then the conversion letter. Returns false when
// no '%' is left. A '%' that does not start a valid conversion (a '*' width,
// an unknown letter, the end of the text) gives letter 0 and length 1.
bool nextPrintfConversion(std::string_view text, std::size_t pos, printf_conversion& out);

}  // namespace vendrax
