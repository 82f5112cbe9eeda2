#include "platform/numbers.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdint>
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

constexpr std::uint64_t kPowersOfTen[] = {1,
                                          10,
                                          100,
                                          1000,
                                          10000,
                                          100000,
                                          1000000,
                                          10000000,
                                          100000000,
                                          1000000000,
                                          10000000000,
                                          100000000000,
                                          1000000000000,
                                          10000000000000,
                                          100000000000000,
                                          1000000000000000,
                                          10000000000000000,
                                          100000000000000000,
                                          1000000000000000000};

// The short formats of the peak lists and results (a mass to 6 decimals,
// an intensity to 6 significant digits) are written by these, the same
// characters as std::to_chars writes, without its general machinery: the
// magnitude times 10^decimals rounded half to even, worked out exactly on
// the double's binary value. Only for a finite magnitude whose scaled
// value stays below 10^18.
std::uint64_t scaledExactly(double magnitude, int decimals) {
  if (magnitude == 0) return 0;
  int exponent = 0;
  const double fraction = std::frexp(magnitude, &exponent);
  // magnitude = whole * 2^shift, whole an integer of at most 53 bits.
  const auto whole = static_cast<std::uint64_t>(std::ldexp(fraction, 53));
  const int shift = exponent - 53;
  const unsigned __int128 scaled = static_cast<unsigned __int128>(whole) * kPowersOfTen[decimals];
  if (shift >= 0) return static_cast<std::uint64_t>(scaled << shift);
  if (shift < -120) return 0;  // far below half a unit of the last decimal
  const int drop = -shift;
  const unsigned __int128 one = 1;
  std::uint64_t kept = static_cast<std::uint64_t>(scaled >> drop);
  const unsigned __int128 rest = scaled & ((one << drop) - 1);
  const unsigned __int128 half = one << (drop - 1);
  if (rest > half || (rest == half && (kept & 1) != 0)) ++kept;
  return kept;
}

// Appends the scaled digits as a number of so many decimals.
void appendScaled(std::string& out, bool negative, std::uint64_t scaled, int decimals) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, scaled).ptr;
  std::size_t length = static_cast<std::size_t>(end - digits);
  if (negative) out += '-';
  const std::size_t count = static_cast<std::size_t>(decimals);
  if (length <= count) {
    out += '0';
    if (count > 0) {
      out += '.';
      out.append(count - length, '0');
      out.append(digits, length);
    }
    return;
  }
  out.append(digits, length - count);
  if (count > 0) {
    out += '.';
    out.append(digits + length - count, count);
  }
}

bool appendFixedShort(std::string& out, double value, int decimals) {
  if (decimals > 9 || !std::isfinite(value)) return false;
  const double magnitude = std::fabs(value);
  if (magnitude >= 1e18 / static_cast<double>(kPowersOfTen[decimals])) return false;
  appendScaled(out, std::signbit(value), scaledExactly(magnitude, decimals), decimals);
  return true;
}

// "%.Pg" written as a plain decimal (P from 1 to 9): the exponent X of the
// value rounded to P digits lies from -4 to P - 1; other values are left
// to the general writer.
bool appendGeneralShort(std::string& out, double value, int significant) {
  if (significant < 1 || significant > 9 || !std::isfinite(value)) return false;
  const double magnitude = std::fabs(value);
  if (magnitude < 1e-4 || magnitude >= 1e9) return false;
  int exponent = static_cast<int>(std::floor(std::log10(magnitude)));
  for (int tries = 0; tries < 3; ++tries) {
    if (exponent < -4 || exponent >= significant) return false;
    const int decimals = significant - 1 - exponent;
    const std::uint64_t scaled = scaledExactly(magnitude, decimals);
    if (scaled >= kPowersOfTen[significant]) {
      ++exponent;  // rounding carried into another digit, or the estimate was low
      continue;
    }
    if (scaled < kPowersOfTen[significant - 1]) {
      --exponent;  // the estimate was high
      continue;
    }
    const std::size_t at = out.size();
    appendScaled(out, std::signbit(value), scaled, decimals);
    if (decimals > 0) {
      std::size_t last = out.find_last_not_of('0');
      if (out[last] == '.') --last;
      out.resize(std::max(last + 1, at + 1));
    }
    return true;
  }
  return false;
}

void appendFormatted(std::string& out, double value, int precision, std::chars_format format, const char* printf_form) {
  if (precision < 0) precision = kDefaultPrecision;
  if (format == std::chars_format::fixed ? appendFixedShort(out, value, precision)
                                         : appendGeneralShort(out, value, precision))
    return;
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

// The value of a number of at most 15 digits and no exponent, as its digits
// over a power of ten: both exact in a double, so that the one division
// rounds as a full conversion does.
std::optional<double> shortDecimal(const decimal_parts& parts) {
  constexpr double kTens[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  if (parts.exponent || parts.whole_digits.size() + parts.fraction_digits.size() > 15) return std::nullopt;
  std::uint64_t digits = 0;
  for (const char c : parts.whole_digits) digits = digits * 10 + static_cast<std::uint64_t>(c - '0');
  for (const char c : parts.fraction_digits) digits = digits * 10 + static_cast<std::uint64_t>(c - '0');
  return static_cast<double>(digits) / kTens[parts.fraction_digits.size()];
}

std::optional<double> parse_decimal(std::string_view text) {
  const std::optional<decimal_parts> parts = decimal_parts_of(text);
  if (!parts) return std::nullopt;
  if (const std::optional<double> value = shortDecimal(*parts)) return parts->negative ? -*value : *value;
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
