/*
 * Reads one printf conversion at a time from left to right without touching any arguments; callers
 * continue from start + length.
 */
#include "common/messages/printf_conversions.h"

#include <cstring>

namespace vendrax {

namespace {
// The space flag makes "50% of" hold the conversion "% o", which takes an argument; a literal
// percent needs "%%".
constexpr const char* kFlags = "-+0# ";
constexpr const char* kLetters = "cCdiouxXeEfgGnpsS";

bool isDigit(char c) { return c >= '0' && c <= '9'; }
// strchr also finds the set's terminator, so without the '\0' test the flag loop would run on past
// the text's end.
bool isOneOf(char c, const char* set) { return c != '\0' && std::strchr(set, c) != nullptr; }
}  // namespace

bool nextPrintfConversion(std::string_view text, std::size_t pos, printf_conversion& out) {
  std::size_t start = text.find('%', pos);
  if (start == std::string_view::npos) return false;
  // This result stands if no valid letter follows.
  out = printf_conversion{start, 1, 0};
  std::size_t i = start + 1;
  auto at = [&](std::size_t k) { return k < text.size() ? text[k] : '\0'; };
  if (at(i) == '%') {
    out.length = 2;
    out.letter = '%';
    return true;
  }
  while (isOneOf(at(i), kFlags)) ++i;
  while (isDigit(at(i))) ++i;
  if (at(i) == '.') {
    ++i;
    while (isDigit(at(i))) ++i;
  }
  if (at(i) == 'h' || at(i) == 'l') {
    char modifier = at(i++);
    // Only a doubled letter is accepted: "hl" leaves 'l' where the conversion letter must be, and
    // fails.
    if (at(i) == modifier) ++i;
  } else if (isOneOf(at(i), "Lzjt")) {
    ++i;
  }
  if (isOneOf(at(i), kLetters)) {
    out.letter = at(i);
    out.length = i - start + 1;
  }
  return true;
}

}  // namespace vendrax
