/*
 * Fills printf-style texts by splitting the format at each '%' and handing the conversions one by
 * one to snprintf, which lets string arguments be filtered separately from the format's own text.
 * The size estimate and the formatting walk the format alike: readConversion splits off a
 * conversion, then an arg_reader yields its argument. Arguments can only be taken in order and
 * with their exact type, so every conversion must consume its own, even where its output is not
 * wanted, or all later ones are misread.
 */
#include "common/messages/message_format.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string_view>
#include <utility>

#include "common/messages/printf_conversions.h"
#include "platform/numbers.h"

namespace vendrax {

namespace {

// Owns a copy of the caller's argument list, so that every pass walks the
// arguments from their start.
class arg_reader {
 public:
  explicit arg_reader(va_list source) { va_copy(args_, source); }
  ~arg_reader() { va_end(args_); }
  // Each va_copy needs exactly one va_end, so a reader must not be copied.
  arg_reader(const arg_reader&) = delete;
  arg_reader& operator=(const arg_reader&) = delete;
  template <typename T>
  T next() {
    // T must be the type after default promotion: char and short arrive as int, float as double.
    return va_arg(args_, T);
  }

 private:
  va_list args_;
};

enum class length_kind { none, hh, h, l, ll, j, z, t, L };

// One conversion: its text up to the length modifier, the length modifier
// and the conversion letter ('\0' when the '%' starts no conversion).
struct conversion {
  std::string head;
  length_kind length = length_kind::none;
  char letter = '\0';
};

length_kind lengthOf(std::string_view modifier) {
  static const std::pair<std::string_view, length_kind> kinds[] = {
      {"hh", length_kind::hh}, {"ll", length_kind::ll}, {"h", length_kind::h}, {"l", length_kind::l},
      {"L", length_kind::L},   {"z", length_kind::z},   {"j", length_kind::j}, {"t", length_kind::t}};
  for (const auto& [text, kind] : kinds)
    if (modifier == text) return kind;
  return length_kind::none;
}

// Reads the conversion that starts at the first '%' at or after pos and moves
// pos past it (past the '%' alone when it starts no conversion).
conversion readConversion(std::string_view text, std::size_t& pos) {
  // The result is not checked: callers must have found a '%' at or after pos. Without one, pos
  // would fall back to 0.
  printf_conversion found;
  nextPrintfConversion(text, pos, found);
  conversion c;
  c.letter = found.letter;
  pos = found.start + found.length;
  if (!c.letter || c.letter == '%') return c;
  std::string_view body = text.substr(found.start, found.length - 1);
  // The leading '%' always stops this search, so it cannot fail. For "%-5ld" the body is "%-5l",
  // the head "%-5" and the modifier "l".
  std::size_t modifier = body.find_last_not_of("hlLzjt") + 1;
  c.head = std::string(body.substr(0, modifier));
  c.length = lengthOf(body.substr(modifier));
  return c;
}

template <typename... Arg>
std::string printOne(const std::string& head, const char* modifier, char letter, Arg... value) {
  std::string format = head + modifier + letter;
  // The first call only measures; the second writes into a buffer with one byte more for the
  // terminator, which is then cut off.
  int n = std::snprintf(nullptr, 0, format.c_str(), value...);
  // Zero is an empty result; a negative value is a failure, such as a wide character the locale
  // cannot encode, and gives empty text too.
  if (n <= 0) return {};
  std::string out(static_cast<std::size_t>(n) + 1, '\0');
  std::snprintf(out.data(), out.size(), format.c_str(), value...);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string printInteger(const conversion& c, arg_reader& args) {
  bool isSigned = c.letter == 'd' || c.letter == 'i';
  switch (c.length) {
    case length_kind::l:
      return isSigned ? printOne(c.head, "l", c.letter, args.next<long>())
                      : printOne(c.head, "l", c.letter, args.next<unsigned long>());
    case length_kind::ll:
      return isSigned ? printOne(c.head, "ll", c.letter, args.next<long long>())
                      : printOne(c.head, "ll", c.letter, args.next<unsigned long long>());
    case length_kind::j:
      return isSigned ? printOne(c.head, "j", c.letter, args.next<std::intmax_t>())
                      : printOne(c.head, "j", c.letter, args.next<std::uintmax_t>());
    case length_kind::z:
    case length_kind::t:
      return isSigned ? printOne(c.head, "z", c.letter, args.next<std::ptrdiff_t>())
                      : printOne(c.head, "z", c.letter, args.next<std::size_t>());
    // Both short kinds are read as int; the modifier kept in the format makes snprintf narrow the
    // value.
    case length_kind::hh:
      return printOne(c.head, "hh", c.letter, args.next<int>());
    case length_kind::h:
      return printOne(c.head, "h", c.letter, args.next<int>());
    default:
      return isSigned ? printOne(c.head, "", c.letter, args.next<int>())
                      : printOne(c.head, "", c.letter, args.next<unsigned>());
  }
}

bool isWide(const conversion& c) {
  return c.letter == 'S' || c.letter == 'C' || (c.length == length_kind::l && (c.letter == 's' || c.letter == 'c'));
}

// Formats one conversion; the text of %s and %c goes through the filter.
std::string printConversion(const conversion& c, arg_reader& args, argument_filter filter) {
  std::string out;
  switch (c.letter) {
    case '%':
      return "%";
    case 'n':
      // The pointer is taken but not written through, so that the arguments after it stay in step.
      args.next<void*>();
      return {};
    case 'p':
      return printOne(c.head, "", 'p', args.next<void*>());
    case 'e': case 'E': case 'f': case 'g': case 'G':
      return c.length == length_kind::L ? printOne(c.head, "L", c.letter, args.next<long double>())
                                        : printOne(c.head, "", c.letter, args.next<double>());
    case 's': case 'S':
      if (isWide(c)) {
        const wchar_t* w = args.next<const wchar_t*>();
        // %S is printed as %ls. A null pointer is replaced because printf leaves it undefined;
        // width and precision still apply, so "%.3s" of null gives "(nu".
        out = printOne(c.head, "l", 's', w ? w : L"(null)");
      } else {
        const char* s = args.next<const char*>();
        out = printOne(c.head, "", 's', s ? s : "(null)");
      }
      break;
    case 'c': case 'C':
      out = isWide(c) ? printOne(c.head, "l", 'c', args.next<std::wint_t>())
                      : printOne(c.head, "", 'c', args.next<int>());
      break;
    default:
      return printInteger(c, args);
  }
  // Only strings and characters get here; the numeric, pointer and "%%" cases have returned
  // unfiltered.
  return filter ? filter(out) : out;
}

// Takes one conversion's argument and returns the length a string argument
// adds to the estimate.
std::size_t argumentLength(const conversion& c, arg_reader& args) {
  // Width and precision are ignored, and a wide string counts its characters, not its bytes, so
  // the sum is an estimate and not a bound.
  if ((c.letter == 's' || c.letter == 'S') && isWide(c)) {
    const wchar_t* w = args.next<const wchar_t*>();
    return w ? std::wcslen(w) : 0;
  }
  if (c.letter == 's') {
    const char* s = args.next<const char*>();
    return s ? std::strlen(s) : 0;
  }
  printConversion(c, args, nullptr);  // takes the argument with its own type
  return 0;
}

}  // namespace

std::size_t estimateMessageSize(const char* format, va_list source) {
  if (!format) return 100;
  arg_reader args(source);
  std::string_view text = format;
  std::size_t size = text.size() + 100;
  // readConversion moves pos at least one character on, so the loop ends. "%s: %d" with "abc"
  // gives 6 + 100 + 3 = 109.
  for (std::size_t pos = text.find('%'); pos != std::string_view::npos; pos = text.find('%', pos)) {
    conversion c = readConversion(text, pos);
    if (c.letter) size += argumentLength(c, args);
  }
  return size;
}

std::string formatMessage(const char* format, va_list source, argument_filter filter) {
  if (!format) return {};
  // Held until the return, so that it covers every snprintf call below.
  platform::c_locale_scope locale;
  arg_reader args(source);
  std::string_view text = format;
  std::string out;
  std::size_t pos = 0;
  for (std::size_t percent; (percent = text.find('%', pos)) != std::string_view::npos;) {
    out.append(text.substr(pos, percent - pos));
    pos = percent;
    conversion c = readConversion(text, pos);
    // For a '%' that starts no conversion, pos is just past it, so the characters after it are
    // copied as plain text by the next append.
    out += c.letter ? printConversion(c, args, filter) : "%";
  }
  out.append(text.substr(pos));
  return out;
}

std::string formatText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // formatMessage works on its own copy of the list, so args is still ours to end.
  std::string out = formatMessage(format, args);
  va_end(args);
  return out;
}

}  // namespace vendrax
