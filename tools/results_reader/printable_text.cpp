#include "tools/results_reader/printable_text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace vendrax {

std::string printableCut(const std::string& text, std::size_t length) {
  // Every byte of the text shows as one byte at least, and a character
  // spans four bytes at most: the characters that cover the first
  // length + 1 bytes show as more than length bytes, all of them whole in
  // this head. The cut falls among them, so the rest is never looked at.
  constexpr std::size_t kLongestCharacter = 4;
  std::string out = printableText(text.substr(0, length + kLongestCharacter));
  if (out.size() <= length) return out;
  out.resize(escapedTextCut(out, length));
  return out + "...";
}

std::size_t shownWidth(const std::string& text) {
  std::size_t width = 0;
  const auto length = static_cast<std::int32_t>(text.size());
  for (std::int32_t at = 0; at < length;) {
    UChar32 c = 0;
    U8_NEXT(text.data(), at, length, c);
    if (c < 0) {
      ++width;
      continue;
    }
    const std::int8_t type = u_charType(c);
    if (type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK || type == U_FORMAT_CHAR) continue;
    const auto eastAsian = u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH);
    width += eastAsian == U_EA_WIDE || eastAsian == U_EA_FULLWIDTH ? 2 : 1;
  }
  return width;
}

printable_lines::~printable_lines() {
  if (!line_.empty()) writeLine();
  target_->pubsync();
}

printable_lines::int_type printable_lines::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  if (traits_type::to_char_type(c) == '\n') {
    writeLine();
    target_->sputc('\n');
  } else {
    line_ += traits_type::to_char_type(c);
  }
  return c;
}

// A line is written whole, when it ends (or when the filter does): a part
// might end inside a character, which would then show as bytes.
int printable_lines::sync() { return target_->pubsync(); }

void printable_lines::writeLine() {
  const std::string shown = printableText(line_);
  target_->sputn(shown.data(), static_cast<std::streamsize>(shown.size()));
  line_.clear();
}

}  // namespace vendrax
