// A strict UTF-8 code-conversion facet for the standard streams, and the
// conversion of a whole 8-bit string through whatever such facet a locale
// holds. The wide side holds UTF-16 code units, one per wchar_t element,
// whatever the width of wchar_t. Sequences are checked by the rules of
// installer/pal/utf.h (over-long forms, encoded surrogates, code points above
// U+10FFFF and lone surrogates are refused); lead bytes of five- and
// six-byte sequences are taken as such and refused.
#pragma once

#include <cwchar>
#include <locale>
#include <string>

namespace PAL {

class CodeCvtUTF8 : public std::codecvt<wchar_t, char, std::mbstate_t> {
 public:
  explicit CodeCvtUTF8(std::size_t refs = 0) : std::codecvt<wchar_t, char, std::mbstate_t>(refs) {}

 protected:
  bool do_always_noconv() const noexcept override { return false; }
  int do_max_length() const noexcept override { return 6; }
  int do_encoding() const noexcept override { return 0; }
  result do_in(std::mbstate_t& state, const char* from, const char* fromEnd, const char*& fromNext, wchar_t* to,
               wchar_t* toEnd, wchar_t*& toNext) const override;
  result do_out(std::mbstate_t& state, const wchar_t* from, const wchar_t* fromEnd, const wchar_t*& fromNext,
                char* to, char* toEnd, char*& toNext) const override;
  result do_unshift(std::mbstate_t& state, char* to, char* toEnd, char*& toNext) const override;
  int do_length(std::mbstate_t& state, const char* from, const char* fromEnd, std::size_t max) const override;
};

// Converts the whole text with the locale's codecvt<wchar_t, char> facet
// into UTF-16 units. Throws PAL::StrCodeCvtError (reason 1 for a text that
// ends inside a sequence, 2 for an invalid one, with its offset) or
// PAL::AssertFailure for a facet that breaks its contract.
void ToWide(const std::string& text, const std::locale& locale, std::u16string& wide);

}  // namespace PAL
