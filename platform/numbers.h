// Locale-independent number text. Configuration files and results always use
// a decimal point, whatever locale the process runs under, so number I/O never
// goes through the process-wide locale.
#pragma once

#include <cstdint>
#include <locale.h>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Fixed notation with the given number of decimals ("%.*f" in the C locale).
std::string format_fixed(double value, int decimals);

// Shortest text that reads back to the same double.
std::string format_double(double value);

// Append the text that the C library's "%.*f" and "%.*g" write in the "C"
// locale (a negative precision counts as 6, as there), without going
// through printf: results files write tens of thousands of such numbers.
void append_fixed(std::string& out, double value, int decimals);
void append_general(std::string& out, double value, int significant);

// Whole text must be a number (leading blanks allowed, trailing blanks allowed).
std::optional<double> parse_double(std::string_view text);
std::optional<std::int64_t> parse_int64(std::string_view text);

// Whole text must be a finite decimal number as a person types one: an
// optional sign, digits with at most one decimal point (at least one digit),
// an optional exponent ("1.5e-3"); blanks around it allowed. None for
// anything else: "nan", "inf", "0x10", "2,5", "3abc", "", a value beyond
// the range of a double.
std::optional<double> parse_decimal(std::string_view text);

// Whole text must be a whole number written as parse_decimal reads a
// number, without an exponent and with a fraction, if any, of zeros only
// ("20", "+3", "20.0", "20."), within the range of 64 bits. None for
// anything else: "2.5", "2abc", "0x10", "1e3", "".
std::optional<std::int64_t> parse_whole(std::string_view text);

// The number at the start of the text as the C library's scanf reads "%d" and
// "%lf" in the "C" locale: leading white space skipped, a sign accepted,
// anything after the number ignored. None when the text does not begin with
// a number. An integer outside the range of int gives the nearer end of it.
std::optional<int> scan_int(std::string_view text);
std::optional<double> scan_double(std::string_view text);

// While alive, the calling thread's C library functions (printf, scanf, strtod
// and friends) use the "C" locale; the previous thread locale comes back at the
// end. Other threads are not affected. Nestable.
class c_locale_scope {
 public:
  c_locale_scope();
  ~c_locale_scope();
  c_locale_scope(const c_locale_scope&) = delete;
  c_locale_scope& operator=(const c_locale_scope&) = delete;

 private:
  locale_t previous_;
};

// The process's shared "C" locale object (created once, never freed).
locale_t c_locale();

}  // namespace platform
