#include "common/messages/printable_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/utf8.h>

#include "common/messages/message_format.h"

namespace vendrax {
namespace {

// Bytes that are not printable text are written as characters, so that a
// quoted line of a binary file neither drives a terminal nor breaks a log
// line; well-formed UTF-8 stays readable, and a second pass changes nothing.
TEST(PrintableText, WritesBytesThatAreNotPrintableText) {
  struct Case {
    std::string text;
    std::string escaped;
  } cases[] = {
      {"\x7f" "ELF\x02\x01\x01", "\\x7FELF\\x02\\x01\\x01"},
      {"a\nb\rc\td", "a\\nb\\rc\\td"},
      {"\x1b[2J\x1b]0;title\x07", "\\x1B[2J\\x1B]0;title\\x07"},
      // Two-, three- and four-byte characters stay.
      {"Prot\xc3\xa9ine \xe2\x82\xac \xf0\x9f\x94\xac", "Prot\xc3\xa9ine \xe2\x82\xac \xf0\x9f\x94\xac"},
      {"\xc2\xa0 \xc2\x9b", "\xc2\xa0 \\xC2\\x9B"},                      // U+00A0 stays, the C1 control U+009B not
      {"\xff\xfe", "\\xFF\\xFE"},                                         // never UTF-8
      {"\xc0\xaf \xe0\x80\xaf", "\\xC0\\xAF \\xE0\\x80\\xAF"},           // overlong forms of '/'
      {"\xed\xa0\x80", "\\xED\\xA0\\x80"},                                 // a surrogate
      {"\xf4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},                         // above U+10FFFF
      {"caf\xc3", "caf\\xC3"},                                             // cut short at the end
      {"\xc3(", "\\xC3("},                                                 // cut short by the next character
      {"\xe2\x82", "\\xE2\\x82"},
      // Bidirectional controls and zero-width characters, which reorder or
      // hide what a terminal shows, are written as their code points.
      {"a\xe2\x80\xaegpj.exe", "a\\u{202E}gpj.exe"},                   // right-to-left override
      {"\xe2\x80\xaa\xe2\x80\xac \xe2\x81\xa6\xe2\x81\xa9", "\\u{202A}\\u{202C} \\u{2066}\\u{2069}"},
      {"x\xe2\x80\x8by\xe2\x80\x8f\xef\xbb\xbf", "x\\u{200B}y\\u{200F}\\u{FEFF}"},
      // So are the other invisible characters: the Arabic letter mark, the
      // line and paragraph separators, the word joiner and invisible
      // operators, the soft hyphen, the tag characters (the unassigned
      // U+E0000 of their block too) and the interlinear annotation marks.
      {"\xd8\x9c \xe2\x80\xa8 \xe2\x80\xa9", "\\u{061C} \\u{2028} \\u{2029}"},
      {"\xe2\x81\xa0\xe2\x81\xa4 \xc2\xad", "\\u{2060}\\u{2064} \\u{00AD}"},
      {"\xf3\xa0\x80\x80\xf3\xa0\x80\x81\xf3\xa0\x81\xbf \xef\xbf\xb9", "\\u{E0000}\\u{E0001}\\u{E007F} \\u{FFF9}"},
      // And the characters that are not format characters but display as
      // nothing: the Hangul fillers, the combining grapheme joiner, the
      // variation selectors and the Mongolian free variation selector.
      {"\xe3\x85\xa4\xe1\x85\x9f\xef\xbe\xa0", "\\u{3164}\\u{115F}\\u{FFA0}"},
      {"a\xcd\x8f\xef\xb8\x8f\xf3\xa0\x84\x80\xe1\xa0\x8b", "a\\u{034F}\\u{FE0F}\\u{E0100}\\u{180B}"},
      {"\xe2\x80\x90 \xe2\x80\xaf", "\xe2\x80\x90 \xe2\x80\xaf"},  // the hyphen U+2010 and a narrow blank stay
  };
  for (const Case& c : cases) {
    EXPECT_EQ(printableText(c.text), c.escaped) << c.text;
    EXPECT_EQ(printableText(c.escaped), c.escaped) << c.text;
  }
  EXPECT_EQ(printableText("<b>\x1b", true), "&lt;b&gt;\\x1B");
}

// The code points that a file of Unicode's character database gives a
// value of one of its properties ("0600..0605    ; Cf # ..." lines).
std::vector<bool> codePointsOf(const std::string& path, std::initializer_list<std::string_view> values) {
  std::vector<bool> found(0x110000, false);
  std::ifstream in(path);
  EXPECT_TRUE(in) << path << " cannot be read: scripts/setup.sh installs it (Debian's unicode-data)";
  for (std::string line; std::getline(in, line);) {
    line = line.substr(0, line.find('#'));
    const std::size_t semicolon = line.find(';');
    if (semicolon == std::string::npos) continue;
    std::string value = line.substr(semicolon + 1);
    value.erase(0, value.find_first_not_of(' '));
    value.erase(value.find_last_not_of(' ') + 1);
    if (std::find(values.begin(), values.end(), value) == values.end()) continue;
    unsigned first = 0, last = 0;
    const int read = std::sscanf(line.c_str(), "%x..%x", &first, &last);
    EXPECT_GE(read, 1) << line;
    if (read < 2) last = first;
    for (unsigned code = first; code <= last && code < found.size(); ++code) found[code] = true;
  }
  return found;
}

// Every code point against Unicode's published properties (Debian's copy
// of the character database, not the ICU library the code asks): control
// characters are written as bytes; the characters that display as nothing
// (default-ignorable code points, assigned or not), the format characters
// and the line and paragraph separators as \u{HHHH}; every other character
// stays as it is.
TEST(PrintableText, EscapesExactlyTheCharactersThatDisplayAsNothing) {
  const std::vector<bool> ignorable =
      codePointsOf("/usr/share/unicode/DerivedCoreProperties.txt", {"Default_Ignorable_Code_Point"});
  const std::vector<bool> invisible =
      codePointsOf("/usr/share/unicode/extracted/DerivedGeneralCategory.txt", {"Cf", "Zl", "Zp"});
  const std::vector<bool> control = codePointsOf("/usr/share/unicode/extracted/DerivedGeneralCategory.txt", {"Cc"});
  ASSERT_TRUE(ignorable[0x3164] && ignorable[0xE0100] && invisible[0x202E] && control[0x1B])
      << "the character database files do not read as expected";
  int escaped = 0;
  for (UChar32 code = 0; code <= 0x10FFFF; ++code) {
    if (U_IS_SURROGATE(code)) continue;
    char utf8[5] = {};
    int32_t length = 0;
    U8_APPEND_UNSAFE(utf8, length, code);
    const std::string text(utf8, static_cast<std::size_t>(length));
    std::string expected = text;
    if (control[code]) {
      expected.clear();
      for (unsigned char byte : text)
        expected += code == '\n'   ? "\\n"
                    : code == '\r' ? "\\r"
                    : code == '\t' ? "\\t"
                                   : formatText("\\x%02X", byte);
    } else if (ignorable[code] || invisible[code]) {
      expected = formatText("\\u{%04X}", static_cast<unsigned>(code));
      ++escaped;
    }
    ASSERT_EQ(printableText("a" + text + "b"), "a" + expected + "b") << std::hex << code;
  }
  EXPECT_GT(escaped, 4000);  // the default-ignorable code points alone are some 4,170
}

// A cut of escaped text never splits an escape, an entity or a character:
// it moves back to its start.
TEST(PrintableText, EscapedTextCutKeepsEscapesWhole) {
  struct Case {
    std::string text;
    std::size_t limit;
    std::size_t cut;
  } cases[] = {
      {"abc", 5, 3},           {"abcdef", 4, 4},        {"ab\\x1B", 4, 2},      {"ab\\x1B", 6, 6},
      {"ab\\x1Bc", 5, 2},     {"a\\n", 2, 1},          {"a\\u{202E}b", 8, 1},  {"a\\u{202E}b", 9, 9},
      {"x&amp;y", 4, 1},       {"x&amp;y", 6, 6},       {"R&D x", 3, 3},         {"\xc3\xa9\xc3\xa9", 3, 2},
      {"\\\\x", 1, 1},     {"a\\tb", 2, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(escapedTextCut(c.text, c.limit), c.cut) << c.text << " " << c.limit;
}

}  // namespace
}  // namespace vendrax
