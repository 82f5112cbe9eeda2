/*
 * Expands a printf-style format over arguments that carry their own kind. FormatList copies plain
 * text, parses each placeholder and takes the arguments in order; Number chooses between the
 * signed value and the raw bits, and Digits writes them in the wanted base. The kind of the
 * argument, not the conversion letter, decides whether it is written as text or as a number.
 */
#include "installer/pal/format.h"

#include <charconv>

namespace PAL {

namespace {

std::u16string Digits(std::uint64_t value, int base, bool upper) {
  char buffer[32];
  auto end = std::to_chars(buffer, buffer + sizeof buffer, value, base).ptr;
  std::u16string out(buffer, end);
  if (upper)
    for (char16_t& c : out)
      if (c >= u'a' && c <= u'f') c = static_cast<char16_t>(c - u'a' + u'A');
  return out;
}

std::u16string Number(const FormatArg& arg, char16_t conversion, bool half) {
  // With h, 65535 keeps the bits 0xFFFF: %hd reads them as a 16-bit signed value and gives -1, %hu
  // gives 65535.
  std::uint64_t bits = half ? (arg.Bits() & 0xFFFF) : arg.Bits();
  switch (conversion) {
    case u'd':
    case u'i': {
      const std::int64_t value = half ? static_cast<std::int16_t>(bits) : arg.Signed();
      // Subtracting in unsigned arithmetic also works for the smallest 64-bit value, whose
      // magnitude has no signed form.
      const std::u16string digits = Digits(value < 0 ? 0 - static_cast<std::uint64_t>(value) : value, 10, false);
      return value < 0 ? u"-" + digits : digits;
    }
    case u'u': return Digits(bits, 10, false);
    default: return Digits(bits, 16, conversion == u'X');
  }
}

}  // namespace

std::u16string FormatList(std::u16string_view format, std::initializer_list<FormatArg> args) {
  std::u16string out;
  auto next = args.begin();
  std::size_t i = 0;
  while (i < format.size()) {
    const char16_t c = format[i];
    if (c != u'%') {
      out.push_back(c);
      ++i;
      continue;
    }
    // %[0][width][h|l|ll]conversion
    std::size_t j = i + 1;
    const bool zero = j < format.size() && format[j] == u'0';
    if (zero) ++j;
    std::size_t width = 0;
    while (j < format.size() && format[j] >= u'0' && format[j] <= u'9') width = width * 10 + (format[j++] - u'0');
    bool half = false;
    while (j < format.size() && (format[j] == u'h' || format[j] == u'l')) half = format[j++] == u'h';
    const char16_t conversion = j < format.size() ? format[j] : u'\0';
    if (conversion == u'%' && j == i + 1) {
      out.push_back(u'%');
      i = j + 1;
      continue;
    }
    // This test comes before an argument is taken, so an unknown conversion is copied as written
    // and leaves the argument for the next placeholder.
    if (std::u16string_view(u"sdiuxX").find(conversion) == std::u16string_view::npos || next == args.end()) {
      out.append(format.substr(i, j + 1 - i));
      i = j + 1;
      continue;
    }
    const FormatArg& arg = *next++;
    std::u16string text;
    if (arg.IsText())
      text = arg.Text();
    else
      text = Number(arg, conversion == u's' ? u'd' : conversion, half);
    // Text is padded with blanks even under the 0 flag; %04x of 31 gives 001f.
    if (text.size() < width) text.insert(0, width - text.size(), zero && !arg.IsText() ? u'0' : u' ');
    out += text;
    i = j + 1;
  }
  return out;
}

}  // namespace PAL
