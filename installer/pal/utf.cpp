/*
 * Converts text one code point at a time, checking each sequence before any of its output is
 * appended. ToWide takes the length from the lead byte, gathers the payload bits and splits large
 * values into surrogate pairs; ToNarrow joins pairs and writes one to four bytes. Both leave
 * through Fail at the first bad sequence, so a caller gets a complete result or an exception.
 */
#include "installer/pal/utf.h"

#include "installer/pal/exception.h"

namespace PAL {

namespace {

[[noreturn]] void Fail(std::size_t offset, int reason) {
  throw StrCodeCvtError(static_cast<unsigned>(offset), reason, __LINE__, "string");
}

// Length of the sequence a lead byte starts; 0 for a byte that cannot lead.
std::size_t SequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  // 0x80 to 0xBF are continuation bytes; 0xC0 and 0xC1 could only begin over-long forms of values
  // below 0x80.
  if (lead < 0xC2) return 0;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  if (lead < 0xF5) return 4;
  return 0;
}

// Whether the second byte is allowed after the lead (rules out over-long
// forms, encoded surrogates and code points above U+10FFFF).
bool SecondByteFits(unsigned char lead, unsigned char second) {
  // The limits are exact: E0 A0 starts at U+0800, ED 9F ends at U+D7FF, F0 90 starts at U+10000
  // and F4 8F ends at U+10FFFF.
  switch (lead) {
    case 0xE0: return second >= 0xA0 && second <= 0xBF;
    case 0xED: return second >= 0x80 && second <= 0x9F;
    case 0xF0: return second >= 0x90 && second <= 0xBF;
    case 0xF4: return second >= 0x80 && second <= 0x8F;
    default: return second >= 0x80 && second <= 0xBF;
  }
}

}  // namespace

std::u16string ToWide(std::string_view utf8) {
  std::u16string out;
  // Enough for any input, as a sequence never gives more units than it has bytes (four bytes give
  // two units).
  out.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    const std::size_t length = SequenceLength(lead);
    if (length == 0) Fail(i, StrCodeCvtError::kInvalidSequence);
    if (length == 1) {
      out.push_back(lead);
      ++i;
      continue;
    }
    // Strips the length marker from the lead: the mask is 0x1F, 0x0F or 0x07 for lengths 2, 3 and
    // 4.
    char32_t code = lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      // Checked byte by byte, so a wrong byte before the end of the text is reported as invalid,
      // not as exhausted input.
      if (i + k >= utf8.size()) Fail(i, StrCodeCvtError::kInputExhausted);
      const auto next = static_cast<unsigned char>(utf8[i + k]);
      const bool fits = k == 1 ? SecondByteFits(lead, next) : (next & 0xC0) == 0x80;
      if (!fits) Fail(i, StrCodeCvtError::kInvalidSequence);
      code = (code << 6) | (next & 0x3F);
    }
    if (code > 0xFFFF) {
      // U+1F600 leaves 0xF600, whose upper and lower ten bits give D83D and DE00.
      code -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(code));
    }
    i += length;
  }
  return out;
}

std::string ToNarrow(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    char32_t code = utf16[i];
    if (code >= 0xDC00 && code <= 0xDFFF) Fail(i, StrCodeCvtError::kInvalidSequence);
    if (code >= 0xD800 && code <= 0xDBFF) {
      // A high surrogate not followed by a low one is a lone surrogate, at the
      // end of the text as anywhere else.
      const char32_t low = i + 1 < utf16.size() ? utf16[i + 1] : 0;
      if (low < 0xDC00 || low > 0xDFFF) Fail(i, StrCodeCvtError::kInvalidSequence);
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
      // Steps over the low surrogate; the loop's own increment then passes the high one.
      ++i;
    }
    if (code < 0x80) {
      out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (code >> 6)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
      // U+20AC becomes E2 82 AC: four bits, then six, then six.
      out.push_back(static_cast<char>(0xE0 | (code >> 12)));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (code >> 18)));
      out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
  }
  return out;
}

}  // namespace PAL
