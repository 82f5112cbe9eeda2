// String helpers of the installer code: trimming, case, and numbers and flags
// read from and written to text with an explicit locale. The readers accept
// only text that is wholly one value (after trimming) and throw
// PAL::StrCvtError otherwise. Wide strings are UTF-16 code units.
#pragma once

#include <locale>
#include <string>

namespace PAL {

// White space for trimming: blank, tab, line feed and carriage return.
std::string TrimLeft(const std::string& text);
std::string TrimRight(const std::string& text);
std::string Trim(const std::string& text);
std::u16string TrimLeft(const std::u16string& text);
std::u16string TrimRight(const std::u16string& text);
std::u16string Trim(const std::u16string& text);

// Each code unit replaced by the locale's lower-case (upper-case) form; the
// length stays. Surrogate units are left alone.
std::u16string ToLower(const std::u16string& text, const std::locale& locale);
std::u16string ToUpper(const std::u16string& text, const std::locale& locale);
bool EqualsNoCase(const std::u16string& a, const std::u16string& b, const std::locale& locale);

// Reads the trimmed text as one value. base: 8, 10 or 16; any other value
// takes the C prefix rules (0x hexadecimal, 0 octal, otherwise decimal).
// Reason 1 when no value can be read, it does not fit, or an unsigned
// reader meets a minus sign; reason 2 when text is left after the value.
// With base 16, int and long read the unsigned type and keep its bits (so
// ffffffff gives -1 as an int).
template <typename T> T FromString(const std::u16string& text, int base, const std::locale& locale);
template <> unsigned short FromString<unsigned short>(const std::u16string&, int, const std::locale&);
template <> int FromString<int>(const std::u16string&, int, const std::locale&);
template <> unsigned int FromString<unsigned int>(const std::u16string&, int, const std::locale&);
template <> long FromString<long>(const std::u16string&, int, const std::locale&);

// A flag: without alpha only 0 or 1; with alpha also the locale's boolean
// names ("true", "false" in the classic locale) when the text does not start
// with a digit.
template <> bool FromString<bool>(const std::u16string& text, int alpha, const std::locale& locale);

// A decimal number from 8-bit text.
double FromString(const std::string& text, const std::locale& locale);

// The value in decimal as the locale writes it, without padding.
template <typename T> std::u16string ToString(T value, const std::locale& locale);
extern template std::u16string ToString<unsigned short>(unsigned short, const std::locale&);
extern template std::u16string ToString<int>(int, const std::locale&);
extern template std::u16string ToString<unsigned int>(unsigned int, const std::locale&);

}  // namespace PAL
