#include "common/messages/printable_text.h"

#include <cctype>
#include <cstdint>
#include <cstdio>

#include <unicode/uchar.h>

namespace vendrax {

namespace {

// The length of the UTF-8 sequence of two to four bytes at text[at] when it
// is well formed (shortest form, no surrogate, nothing above U+10FFFF) and
// encodes a character that is not a C1 control (U+0080 to U+009F), with the
// character in code; else 0.
std::size_t printableSequenceLength(const std::string& text, std::size_t at, char32_t& code) {
  static constexpr char32_t kShortest[] = {0, 0, 0xA0, 0x800, 0x10000};
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0xC2 || lead > 0xF4) return 0;
  const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  if (text.size() - at < length) return 0;
  code = lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[at + k]);
    if ((next & 0xC0) != 0x80) return 0;
    code = code << 6 | (next & 0x3F);
  }
  if (code < kShortest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

// The characters that display as nothing or change how the text around
// them is shown, by Unicode's character database as the ICU library holds
// it: every default-ignorable code point, assigned or not (zero-width
// characters and joiners, the soft hyphen, the Hangul fillers, the
// combining grapheme joiner, variation selectors, tag characters, ...),
// every other format character (class Cf: bidirectional controls, the
// Arabic number signs, invisible operators, the interlinear annotation
// marks, ...), and the line and paragraph separators (which many viewers
// show as line breaks).
bool isInvisibleCharacter(char32_t code) {
  const auto c = static_cast<UChar32>(code);
  if (u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT)) return true;
  const std::int8_t type = u_charType(c);
  return type == U_FORMAT_CHAR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// The end of the escape or character entity that starts at text[at] ("\n",
// "\r", "\t", "\xHH", "\u{...}", "&name;"), or at itself when none starts there.
std::size_t escapeEnd(const std::string& text, std::size_t at) {
  constexpr std::size_t kLongestEntity = 10;
  const std::size_t size = text.size();
  if (text[at] == '&') {
    for (std::size_t i = at + 1; i < size && i <= at + kLongestEntity; ++i) {
      if (text[i] == ';') return i + 1;
      if (!std::isalnum(static_cast<unsigned char>(text[i])) && text[i] != '#') break;
    }
    return at;
  }
  if (at + 1 >= size) return at;
  const char kind = text[at + 1];
  if (kind == 'n' || kind == 'r' || kind == 't') return at + 2;
  if (kind == 'x') return at + 3 < size && isHexDigit(text[at + 2]) && isHexDigit(text[at + 3]) ? at + 4 : at;
  if (kind != 'u' || at + 2 >= size || text[at + 2] != '{') return at;
  std::size_t i = at + 3;
  while (i < size && isHexDigit(text[i])) ++i;
  return i < size && text[i] == '}' && i > at + 3 ? i + 1 : at;
}

}  // namespace

std::string printableText(const std::string& text, bool angles) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      char32_t code = 0;
      const std::size_t length = printableSequenceLength(text, i, code);
      if (length > 0) {
        if (isInvisibleCharacter(code)) {
          char escaped[16];
          std::snprintf(escaped, sizeof escaped, "\\u{%04X}", static_cast<unsigned>(code));
          out += escaped;
        } else {
          out.append(text, i, length);
        }
        i += length;
        continue;
      }
    }
    ++i;
    if (angles && c == '<') out += "&lt;";
    else if (angles && c == '>') out += "&gt;";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else if (c < 0x20 || c >= 0x7f) {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::size_t escapedTextCut(const std::string& text, std::size_t limit) {
  if (text.size() <= limit) return text.size();
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  // The nearest escape or entity that may hold the cut starts at the last
  // '\\' or '&' before it: an escape holds neither.
  constexpr std::size_t kLongestEscape = 12;
  for (std::size_t i = cut; i-- > (cut > kLongestEscape ? cut - kLongestEscape : 0);) {
    if (text[i] != '\\' && text[i] != '&') continue;
    if (escapeEnd(text, i) > cut) cut = i;
    break;
  }
  return cut;
}

}  // namespace vendrax
