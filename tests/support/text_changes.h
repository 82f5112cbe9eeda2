// Changes to a sound text file, line by line, for the readers' tables of
// changes: each test takes a small file that reads rightly, applies one
// change at a time and checks that the reader gives the same queries or a
// numbered message naming the changed line. Lines are numbered from 1 as
// the readers number them; a text is taken with "\n" line ends.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace vendrax::test_support {

// The text's lines without their line ends (a last line without one
// included).
inline std::vector<std::string> textLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The lines joined again, each ended by lineEnd; the last one without it
// when finalEnd is false.
inline std::string joinLines(const std::vector<std::string>& lines, const std::string& lineEnd = "\n",
                             bool finalEnd = true) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    text += lines[i];
    if (i + 1 < lines.size() || finalEnd) text += lineEnd;
  }
  return text;
}

// The text with other line ends: "\r\n", "\r" alone, or none after the
// last line (finalEnd false).
inline std::string withLineEnds(const std::string& text, const std::string& lineEnd, bool finalEnd = true) {
  return joinLines(textLines(text), lineEnd, finalEnd);
}

// Line `number` given twice, the copy right after it.
inline std::string lineTwice(const std::string& text, std::size_t number) {
  auto lines = textLines(text);
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(number), lines.at(number - 1));
  return joinLines(lines);
}

// Line `number` left out.
inline std::string withoutLine(const std::string& text, std::size_t number) {
  auto lines = textLines(text);
  lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(number - 1));
  return joinLines(lines);
}

// A line put in before line `number` (after the last one when number is one
// more than the count), so that it becomes line `number`.
inline std::string withLineAt(const std::string& text, std::size_t number, const std::string& line) {
  auto lines = textLines(text);
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(number - 1), line);
  return joinLines(lines);
}

// Line `number` written as `line`.
inline std::string withLineAs(const std::string& text, std::size_t number, const std::string& line) {
  auto lines = textLines(text);
  lines.at(number - 1) = line;
  return joinLines(lines);
}

}  // namespace vendrax::test_support
