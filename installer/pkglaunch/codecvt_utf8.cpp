/*
 * Adapts the strict string conversions to the codecvt interface, and drives a locale's facet over
 * a whole string. The facet methods work on whole sequences, moving the next pointers only once a
 * sequence is converted and its output fits, so no state is carried between calls. ToWide for a
 * locale feeds the text through a bounded buffer in rounds, resuming where the facet stopped, and
 * turns the facet's result codes into exceptions.
 */
#include "installer/pkglaunch/codecvt_utf8.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "installer/pal/exception.h"
#include "installer/pal/utf.h"

namespace PAL {

namespace {

using Facet = std::codecvt<wchar_t, char, std::mbstate_t>;

bool IsHighSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The length of the sequence a lead byte announces (five and six for the
// lead bytes of forms UTF-8 no longer has; one for a continuation byte).
std::size_t AnnouncedLength(unsigned char lead) {
  if (lead < 0xC0) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  if (lead < 0xF8) return 4;
  if (lead < 0xFC) return 5;
  return 6;
}

enum class Step { kOk, kPartial, kError };

// Decodes the sequence at from into one or two UTF-16 units.
Step DecodeSequence(const char* from, const char* end, std::size_t& length, std::u16string& units) {
  const auto lead = static_cast<unsigned char>(*from);
  length = AnnouncedLength(lead);
  // Tested before validity, so a sequence cut short is partial even if its present bytes are
  // already wrong. E2 82 at the end of the input, for instance, asks for a third byte.
  if (length > static_cast<std::size_t>(end - from)) return Step::kPartial;
  // Settles impossible leads without the cost of an exception. For the leads that remain, the
  // announced length is the true one, so ToWide below sees exactly one sequence.
  if (length > 4 || (lead >= 0x80 && lead <= 0xC1) || lead >= 0xF5) return Step::kError;
  try {
    units = ToWide(std::string_view(from, length));
  } catch (const StrCodeCvtError&) {
    return Step::kError;
  }
  return Step::kOk;
}

// A high surrogate that ends the text is written by itself, as the three
// bytes of its code unit.
std::string EncodeLoneHighSurrogate(char32_t unit) {
  // 0xD83D, for example, gives ED A0 BD.
  return {static_cast<char>(0xE0 | (unit >> 12)), static_cast<char>(0x80 | ((unit >> 6) & 0x3F)),
          static_cast<char>(0x80 | (unit & 0x3F))};
}

}  // namespace

Facet::result CodeCvtUTF8::do_in(std::mbstate_t&, const char* from, const char* fromEnd, const char*& fromNext,
                                 wchar_t* to, wchar_t* toEnd, wchar_t*& toNext) const {
  fromNext = from;
  toNext = to;
  std::u16string units;
  while (fromNext < fromEnd) {
    std::size_t length = 0;
    const Step step = DecodeSequence(fromNext, fromEnd, length, units);
    // fromNext still points at the lead byte, so the caller must pass the unfinished bytes again
    // together with the ones that follow.
    if (step == Step::kPartial) return partial;
    if (step == Step::kError) return error;
    // A surrogate pair is written whole or not at all; with one free element the sequence waits
    // for the next call.
    if (static_cast<std::size_t>(toEnd - toNext) < units.size()) return partial;
    for (char16_t unit : units) *toNext++ = static_cast<wchar_t>(unit);
    fromNext += length;
  }
  return ok;
}

Facet::result CodeCvtUTF8::do_out(std::mbstate_t&, const wchar_t* from, const wchar_t* fromEnd,
                                  const wchar_t*& fromNext, char* to, char* toEnd, char*& toNext) const {
  fromNext = from;
  toNext = to;
  while (fromNext < fromEnd) {
    const auto unit = static_cast<char32_t>(*fromNext);
    // The cast to char32_t makes a negative wchar_t a huge value, so this test refuses it too. A
    // low surrogate is wrong here because a valid one is consumed together with its high half.
    if (unit > 0xFFFF || IsLowSurrogate(unit)) return error;
    std::size_t used = 1;
    std::string bytes;
    // Handled apart from the other units because ToNarrow throws on a lone surrogate; the test
    // also keeps fromNext[1] below within the input.
    if (IsHighSurrogate(unit) && fromNext + 1 == fromEnd) {
      bytes = EncodeLoneHighSurrogate(unit);
    } else {
      std::u16string units(1, static_cast<char16_t>(unit));
      if (IsHighSurrogate(unit)) {
        const auto low = static_cast<char32_t>(fromNext[1]);
        if (!IsLowSurrogate(low)) return error;
        units.push_back(static_cast<char16_t>(low));
        used = 2;
      }
      // Cannot meet a lone surrogate: low ones were refused above and a high one now has its
      // partner.
      bytes = ToNarrow(units);
    }
    if (static_cast<std::size_t>(toEnd - toNext) < bytes.size()) return partial;
    toNext = std::copy(bytes.begin(), bytes.end(), toNext);
    fromNext += used;
  }
  return ok;
}

Facet::result CodeCvtUTF8::do_unshift(std::mbstate_t&, char* to, char*, char*& toNext) const {
  // The encoding has no shift state, so there is nothing to write.
  toNext = to;
  return ok;
}

int CodeCvtUTF8::do_length(std::mbstate_t&, const char* from, const char* fromEnd, std::size_t max) const {
  const char* next = from;
  std::u16string units;
  for (std::size_t count = 0; count < max && next < fromEnd; ++count) {
    std::size_t length = 0;
    // Stops before an incomplete or invalid sequence, so the returned byte count ends on a
    // sequence boundary.
    if (DecodeSequence(next, fromEnd, length, units) != Step::kOk) break;
    next += length;
  }
  return static_cast<int>(next - from);
}

// If this throws, wide may hold the part converted so far.
void ToWide(const std::string& text, const std::locale& locale, std::u16string& wide) {
  wide.clear();
  if (text.empty()) return;
  const auto& facet = std::use_facet<Facet>(locale);
  // One buffer of 128 to 1024 elements serves all rounds: a text of 10 bytes gets 128, one of 500
  // gets 500 and one of 5000 gets 1024.
  const std::size_t size = std::clamp<std::size_t>(text.size(), 128, 1024);
  if (static_cast<std::size_t>(facet.max_length()) >= size)
    throw AssertFailure(u"Buffer is not big enough", __LINE__, "string");
  std::vector<wchar_t> buffer(size);
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  const char* from = begin;
  // Declared outside the loop so that a facet with shift state can carry it from round to round.
  std::mbstate_t state{};
  // Offsets count from the start of the whole text, not from the current round.
  auto offset = [&](const char* at) { return static_cast<unsigned>(at - begin); };
  for (;;) {
    const char* fromNext = from;
    wchar_t* toNext = buffer.data();
    Facet::result result = facet.in(state, from, end, fromNext, buffer.data(), buffer.data() + size, toNext);
    if (result == Facet::noconv) {
      // Going through unsigned char keeps bytes from 0x80 up from being sign-extended: 0xE9
      // becomes U+00E9, not 0xFFE9.
      for (const char* p = from; p < end; ++p) wide.push_back(static_cast<unsigned char>(*p));
      return;
    }
    if (result == Facet::error) throw StrCodeCvtError(offset(fromNext), StrCodeCvtError::kInvalidSequence, __LINE__, "string");
    if (result != Facet::ok && result != Facet::partial)
      throw AssertFailure(u"Unexpected codecvt result", __LINE__, "string");
    for (const wchar_t* p = buffer.data(); p < toNext; ++p) wide.push_back(static_cast<char16_t>(*p));
    if (result == Facet::ok && fromNext == end) return;
    // Partial: a buffer with room left for a surrogate pair means the text
    // ended inside a sequence; otherwise the buffer was full.
    if (buffer.data() + size - toNext >= 2 || fromNext == from)
      throw StrCodeCvtError(offset(fromNext), StrCodeCvtError::kInputExhausted, __LINE__, "string");
    // At least one byte was consumed to get here, so the loop must end.
    from = fromNext;
  }
}

}  // namespace PAL
