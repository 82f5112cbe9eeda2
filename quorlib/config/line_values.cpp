/*
 * Splits words and reads leading numbers from null-terminated text without changing it. The number
 * readers return nothing when no number starts the text, and leadingInt narrows what
 * leadingInteger finds.
 */
#include "quorlib/config/line_values.h"

#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/numbers.h"

namespace vendrax::line_values {

namespace {
constexpr const char* kBlanks = " \t";
}

// Only blanks and tabs separate words, so a line end stays attached to the word. With one word, p
// reaches the terminator and the result is empty.
std::string secondWord(const char* line) {
  if (!line) return std::string();
  const char* p = line + std::strspn(line, kBlanks);
  p += std::strcspn(p, kBlanks);
  p += std::strspn(p, kBlanks);
  return std::string(p, std::strcspn(p, kBlanks));
}

// The result points into line and lives only as long as it does.
const char* textAfter(const char* line, std::size_t offset, const char* skipSet) {
  std::size_t length = std::strlen(line);
  const char* p = line + (offset < length ? offset : length);
  return p + std::strspn(p, skipSet);
}

std::string textUpTo(const char* text, const char* stopSet, std::size_t maxLength) {
  std::size_t n = std::strcspn(text, stopSet);
  return std::string(text, n < maxLength ? n : maxLength);
}

std::optional<std::int64_t> leadingInteger(const char* text, int base, const char** end) {
  const char* p = text + std::strspn(text, kBlanks);
  bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  auto digit = [base](char c) -> int {
    int d = (c >= '0' && c <= '9') ? c - '0' : -1;
    return d < base ? d : -1;
  };
  if (digit(*p) < 0) return std::nullopt;
  // Accumulated as a negative number so that INT64_MIN is reachable.
  std::int64_t value = 0;
  bool saturated = false;
  for (; digit(*p) >= 0; ++p) {
    int d = digit(*p);
    // Tests before multiplying, so value * base - d cannot overflow. In base 10 with value
    // -922337203685477580, a digit 8 still fits and gives INT64_MIN, while a 9 saturates.
    if (!saturated && value < (INT64_MIN + d) / base) saturated = true;
    // Once saturated, the loop still runs over the remaining digits, so that end lands after the
    // whole number.
    if (!saturated) value = value * base - d;
  }
  if (end) *end = p;
  if (saturated) return negative ? INT64_MIN : INT64_MAX;
  // INT64_MIN has no positive counterpart, so 9223372036854775808 without a minus sign gives
  // INT64_MAX.
  if (!negative) return value == INT64_MIN ? INT64_MAX : -value;
  return value;
}

std::optional<double> leadingReal(const char* text) {
  // A plain decimal number ("425.223389", "-1.5e3"), as peak lists hold
  // thousands of them, is read without the C library's general reader. The
  // rest goes through that: blanks, a plus sign, hexadecimal, infinity and
  // NaN, and values beyond the range of double.
  const char* digits = text[0] == '-' ? text + 1 : text;
  if ((*digits >= '0' && *digits <= '9') || *digits == '.') {
    // from_chars needs an end pointer; this scan may take in too much, as in "1-2", where
    // from_chars itself stops after the 1.
    const char* numberEnd = digits;
    while ((*numberEnd >= '0' && *numberEnd <= '9') || *numberEnd == '.' || *numberEnd == 'e' || *numberEnd == 'E' ||
           *numberEnd == '+' || *numberEnd == '-') {
      ++numberEnd;
    }
    double value = 0;
    const auto [end, error] = std::from_chars(text, numberEnd, value);
    // For "0x1A" from_chars stops at the x with 0, so the text goes on to strtod_l, which reads
    // hexadecimal.
    if (error == std::errc() && *end != 'x' && *end != 'X') return value;
  }
  char* end = nullptr;
  double value = ::strtod_l(text, &end, platform::c_locale());
  if (end == text) return std::nullopt;
  return value;
}

std::optional<int> leadingInt(const char* text) {
  auto value = leadingInteger(text);
  // Saturated values lie outside int too, so overlong numbers also give nothing.
  if (!value || *value < INT_MIN || *value > INT_MAX) return std::nullopt;
  return static_cast<int>(*value);
}

}  // namespace vendrax::line_values
