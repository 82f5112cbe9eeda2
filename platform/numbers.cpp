#include "platform/numbers.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace platform {

locale_t c_locale() {
  static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return loc;
}

c_locale_scope::c_locale_scope() : previous_(uselocale(c_locale())) {}
c_locale_scope::~c_locale_scope() { uselocale(previous_); }

std::string format_fixed(double value, int decimals) {
  char buf[512];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
  if (res.ec != std::errc()) {
    c_locale_scope scope;
    std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    return buf;
  }
  return std::string(buf, res.ptr);
}

namespace {

constexpr int kDefaultPrecision = 6;

void appendFormatted(std::string& out, double value, int precision, std::chars_format format, const char* printf_form) {
  if (precision < 0) precision = kDefaultPrecision;
  char buf[128];
  const auto res = std::to_chars(buf, buf + sizeof buf, value, format, precision);
  if (res.ec == std::errc()) {
    out.append(buf, res.ptr);
    return;
  }
  // Longer than the room ("%f" of 1e300 has 301 digits before the point).
  c_locale_scope scope;
  const int length = std::snprintf(nullptr, 0, printf_form, precision, value);
  if (length <= 0) return;
  const std::size_t at = out.size();
  out.resize(at + static_cast<std::size_t>(length) + 1);
  std::snprintf(out.data() + at, static_cast<std::size_t>(length) + 1, printf_form, precision, value);
  out.resize(at + static_cast<std::size_t>(length));
}

}  // namespace

void append_fixed(std::string& out, double value, int decimals) {
  appendFormatted(out, value, decimals, std::chars_format::fixed, "%.*f");
}

void append_general(std::string& out, double value, int significant) {
  appendFormatted(out, value, significant, std::chars_format::general, "%.*g");
}

std::string format_double(double value) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, res.ptr);
}

static std::string_view trim_blanks(std::string_view t) {
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t' || t.back() == '\r' || t.back() == '\n'))
    t.remove_suffix(1);
  return t;
}

std::optional<double> parse_double(std::string_view text) {
  text = trim_blanks(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  double v = 0;
  auto res = std::from_chars(text.data(), text.data() + text.size(), v);
  if (res.ec != std::errc() || res.ptr != text.data() + text.size()) return std::nullopt;
  return v;
}

std::optional<std::int64_t> parse_int64(std::string_view text) {
  text = trim_blanks(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::int64_t v = 0;
  auto res = std::from_chars(text.data(), text.data() + text.size(), v);
  if (res.ec != std::errc() || res.ptr != text.data() + text.size()) return std::nullopt;
  return v;
}

namespace {

// The parts of a decimal number as a person types one: an optional sign,
// digits with at most one decimal point (at least one digit), an optional
// exponent; blanks around it. None for any other text.
struct decimal_parts {
  std::string_view unsigned_text;  // from the first digit or point to the end
  bool negative = false;
  std::string_view whole_digits;
  std::string_view fraction_digits;
  bool exponent = false;
};

std::optional<decimal_parts> decimal_parts_of(std::string_view text) {
  text = trim_blanks(text);
  decimal_parts parts;
  std::size_t at = 0;
  const auto digits = [&] {
    const std::size_t from = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    return text.substr(from, at - from);
  };
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) parts.negative = text[at++] == '-';
  parts.unsigned_text = text.substr(at);
  parts.whole_digits = digits();
  if (at < text.size() && text[at] == '.') {
    ++at;
    parts.fraction_digits = digits();
  }
  if (parts.whole_digits.empty() && parts.fraction_digits.empty()) return std::nullopt;
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    if (digits().empty()) return std::nullopt;
    parts.exponent = true;
  }
  if (at != text.size()) return std::nullopt;
  return parts;
}

}  // namespace

std::optional<double> parse_decimal(std::string_view text) {
  const std::optional<decimal_parts> parts = decimal_parts_of(text);
  if (!parts) return std::nullopt;
  const std::string_view digits = parts->unsigned_text;
  double value = 0;
  const auto res = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (res.ec != std::errc() || res.ptr != digits.data() + digits.size() || !std::isfinite(value)) return std::nullopt;
  return parts->negative ? -value : value;
}

std::optional<std::int64_t> parse_whole(std::string_view text) {
  const std::optional<decimal_parts> parts = decimal_parts_of(text);
  if (!parts || parts->exponent || parts->fraction_digits.find_first_not_of('0') != std::string_view::npos)
    return std::nullopt;
  const std::string_view digits = parts->whole_digits;
  std::uint64_t magnitude = 0;
  if (!digits.empty()) {
    const auto res = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    if (res.ec != std::errc()) return std::nullopt;
  }
  constexpr std::uint64_t kLargest = std::uint64_t{INT64_MAX};
  if (magnitude > kLargest + (parts->negative ? 1 : 0)) return std::nullopt;
  if (!parts->negative) return static_cast<std::int64_t>(magnitude);
  return magnitude == kLargest + 1 ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
}

std::optional<int> scan_int(std::string_view text) {
  const std::string s(text);
  char* end = nullptr;
  const long v = strtol_l(s.c_str(), &end, 10, c_locale());  // saturates at the ends of long
  if (end == s.c_str()) return std::nullopt;
  return static_cast<int>(std::clamp<long>(v, INT_MIN, INT_MAX));
}

std::optional<double> scan_double(std::string_view text) {
  const std::string s(text);
  char* end = nullptr;
  const double v = strtod_l(s.c_str(), &end, c_locale());
  if (end == s.c_str()) return std::nullopt;
  return v;
}

}  // namespace platform
