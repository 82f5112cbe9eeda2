/*
 * Trims text, maps its case and converts between text and numbers through the standard streams.
 * The integer forms of FromString go through ReadUnsigned or ReadSigned, which open a stream over
 * the trimmed text, extract one value and have CheckRead insist that nothing is left. A failed
 * conversion leaves through Fail as a StrCvtError. The caller's locale is applied to each stream,
 * so digit grouping, the decimal point and the names of true and false follow it.
 */
#include "installer/pal/string.h"

#include <cwctype>
#include <iomanip>
#include <limits>
#include <sstream>

#include "installer/pal/exception.h"

namespace PAL {

namespace {

template <typename S> S TrimLeftOf(const S& text) {
  // Text made up of these four characters alone has no first position and comes back empty.
  const auto first = text.find_first_not_of(S{' ', '\t', '\n', '\r'});
  return first == S::npos ? S() : text.substr(first);
}

template <typename S> S TrimRightOf(const S& text) {
  const auto last = text.find_last_not_of(S{' ', '\t', '\n', '\r'});
  return last == S::npos ? S() : text.substr(0, last + 1);
}

// Each UTF-16 unit becomes one wchar_t; surrogate pairs are not joined into one character.
std::wstring Widen(const std::u16string& text) { return std::wstring(text.begin(), text.end()); }

std::u16string Narrow(const std::wstring& text) {
  std::u16string out;
  out.reserve(text.size());
  for (wchar_t c : text) out.push_back(static_cast<char16_t>(c));
  return out;
}

bool IsSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDFFF; }

template <typename Convert> std::u16string MapUnits(const std::u16string& text, Convert convert) {
  std::u16string out = text;
  for (char16_t& c : out) {
    // Half of a surrogate pair is no character by itself, so characters beyond U+FFFF keep their
    // case.
    if (IsSurrogate(c)) continue;
    const wchar_t mapped = convert(static_cast<wchar_t>(c));
    // A mapping that does not fit into one unit is ignored and the old unit stays, so the result
    // has as many units as the input.
    if (mapped >= 0 && mapped <= 0xFFFF && !IsSurrogate(static_cast<char16_t>(mapped)))
      c = static_cast<char16_t>(mapped);
  }
  return out;
}

[[noreturn]] void Fail(int reason) { throw StrCvtError(reason, __LINE__, "string"); }

// A stream over the trimmed text, with the locale and base applied.
std::wistringstream OpenStream(const std::u16string& text, int base, const std::locale& locale) {
  std::wistringstream in(Widen(Trim(text)));
  in.imbue(locale);
  // For a base other than these three the cleared basefield lets the prefix decide: 0x1F reads as
  // 31, 017 as 15 and 17 as 17.
  if (base == 8 || base == 10 || base == 16)
    in >> std::setbase(base);
  else
    in.unsetf(std::ios_base::basefield);
  return in;
}

// Reason 1 when the read failed, reason 2 when text is left.
void CheckRead(std::wistringstream& in) {
  // The failure test must come first, since unread text is also left after a failed read. In base
  // 10 "abc" and an empty text give kInvalidInput, while "12abc" reads 12 and gives kIncomplete.
  if (in.fail() || in.bad()) Fail(StrCvtError::kInvalidInput);
  if (in.peek() != std::char_traits<wchar_t>::eof()) Fail(StrCvtError::kIncomplete);
}

// The stream's reader of unsigned types takes "-1" as the largest value;
// a minus sign before an unsigned value is refused instead.
template <typename U> U ReadUnsigned(const std::u16string& text, int base, const std::locale& locale) {
  std::wistringstream in = OpenStream(text, base, locale);
  if (in.peek() == L'-') Fail(StrCvtError::kInvalidInput);
  U value{};
  in >> value;
  CheckRead(in);
  return value;
}

template <typename T> T ReadSigned(const std::u16string& text, int base, const std::locale& locale) {
  using U = std::make_unsigned_t<T>;
  // Hexadecimal is taken as a bit pattern: FFFFFFFF read as a 32-bit int gives -1 instead of
  // failing as too large. The way through ReadUnsigned also refuses a minus sign, so "-1" fails in
  // base 16 but is read in base 10.
  if (base == 16) return static_cast<T>(ReadUnsigned<U>(text, base, locale));
  std::wistringstream in = OpenStream(text, base, locale);
  T value{};
  in >> value;
  CheckRead(in);
  return value;
}

}  // namespace

std::string TrimLeft(const std::string& text) { return TrimLeftOf(text); }
std::string TrimRight(const std::string& text) { return TrimRightOf(text); }
std::string Trim(const std::string& text) { return TrimRightOf(TrimLeftOf(text)); }
std::u16string TrimLeft(const std::u16string& text) { return TrimLeftOf(text); }
std::u16string TrimRight(const std::u16string& text) { return TrimRightOf(text); }
std::u16string Trim(const std::u16string& text) { return TrimRightOf(TrimLeftOf(text)); }

std::u16string ToLower(const std::u16string& text, const std::locale& locale) {
  const auto& ctype = std::use_facet<std::ctype<wchar_t>>(locale);
  return MapUnits(text, [&](wchar_t c) { return ctype.tolower(c); });
}

std::u16string ToUpper(const std::u16string& text, const std::locale& locale) {
  const auto& ctype = std::use_facet<std::ctype<wchar_t>>(locale);
  return MapUnits(text, [&](wchar_t c) { return ctype.toupper(c); });
}

bool EqualsNoCase(const std::u16string& a, const std::u16string& b, const std::locale& locale) {
  return ToLower(a, locale) == ToLower(b, locale);
}

template <>
unsigned short FromString<unsigned short>(const std::u16string& text, int base, const std::locale& locale) {
  const unsigned value = ReadUnsigned<unsigned>(text, base, locale);
  // The value is read in the wider type and checked here, so 65536 is refused instead of being cut
  // to 0.
  if (value > std::numeric_limits<unsigned short>::max()) Fail(StrCvtError::kInvalidInput);
  return static_cast<unsigned short>(value);
}

template <> int FromString<int>(const std::u16string& text, int base, const std::locale& locale) {
  return ReadSigned<int>(text, base, locale);
}

template <>
unsigned int FromString<unsigned int>(const std::u16string& text, int base, const std::locale& locale) {
  return ReadUnsigned<unsigned>(text, base, locale);
}

template <> long FromString<long>(const std::u16string& text, int base, const std::locale& locale) {
  return ReadSigned<long>(text, base, locale);
}

// The second parameter is a flag here and not a base: non-zero accepts the locale's words for true
// and false.
template <> bool FromString<bool>(const std::u16string& text, int alpha, const std::locale& locale) {
  std::wistringstream in = OpenStream(text, 10, locale);
  const auto first = in.peek();
  const bool numeric = first != std::char_traits<wchar_t>::eof() &&
                       std::use_facet<std::ctype<wchar_t>>(locale).is(std::ctype_base::digit,
                                                                      static_cast<wchar_t>(first));
  // Text that starts with a digit is read as a number even when alpha is set, so both "1" and
  // "true" are accepted then. A numeric read takes 0 and 1; "2" fails with kInvalidInput.
  if (alpha && !numeric) in >> std::boolalpha;
  bool value = false;
  in >> value;
  CheckRead(in);
  return value;
}

// This one reads narrow text, so it repeats the two tests of CheckRead, which takes a wide stream.
double FromString(const std::string& text, const std::locale& locale) {
  std::istringstream in(Trim(text));
  in.imbue(locale);
  double value = 0;
  in >> value;
  if (in.fail() || in.bad()) Fail(StrCvtError::kInvalidInput);
  if (in.peek() != std::char_traits<char>::eof()) Fail(StrCvtError::kIncomplete);
  return value;
}

template <typename T> std::u16string ToString(T value, const std::locale& locale) {
  std::wostringstream out;
  // A locale with digit grouping puts its separators into the result, so 1234567 can come out as
  // 1,234,567.
  out.imbue(locale);
  out << value;
  return Narrow(out.str());
}

// The template's body is in this file, so a type that other files pass to ToString needs an
// instantiation here to link.
template std::u16string ToString<unsigned short>(unsigned short, const std::locale&);
template std::u16string ToString<int>(int, const std::locale&);
template std::u16string ToString<unsigned int>(unsigned int, const std::locale&);

}  // namespace PAL
