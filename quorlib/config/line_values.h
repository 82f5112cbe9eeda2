// Reading the values of "key value" lines of the main configuration file:
// words, the text after a key, and numbers read the way the file's readers
// always have (a leading number, the rest of the text ignored), locale-free.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace vendrax::line_values {

// The second word of the line split at blanks and tabs; empty when none.
std::string secondWord(const char* line);

// The text from offset (clamped to the end of the line) on, with the leading
// characters of skipSet passed over.
const char* textAfter(const char* line, std::size_t offset, const char* skipSet);

// The text up to the first character of stopSet, at most maxLength characters.
std::string textUpTo(const char* text, const char* stopSet, std::size_t maxLength = std::string::npos);

// A leading integer: blanks and tabs, an optional sign, digits of the base.
// Nothing when no digit follows. Too many digits saturate at the int64 limits.
// end (optional) receives the position after the digits.
std::optional<std::int64_t> leadingInteger(const char* text, int base = 10, const char** end = nullptr);

// A leading real number in C notation (decimal point), whatever the locale.
std::optional<double> leadingReal(const char* text);

// A leading integer that fits 32 bits; nothing otherwise.
std::optional<int> leadingInt(const char* text);

}  // namespace vendrax::line_values
