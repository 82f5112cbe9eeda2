#include "common/messages/message_format.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string_view>
#include <utility>

#include <unicode/uchar.h>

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
  arg_reader(const arg_reader&) = delete;
  arg_reader& operator=(const arg_reader&) = delete;
  template <typename T>
  T next() {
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
  printf_conversion found;
  nextPrintfConversion(text, pos, found);
  conversion c;
  c.letter = found.letter;
  pos = found.start + found.length;
  if (!c.letter || c.letter == '%') return c;
  std::string_view body = text.substr(found.start, found.length - 1);
  std::size_t modifier = body.find_last_not_of("hlLzjt") + 1;
  c.head = std::string(body.substr(0, modifier));
  c.length = lengthOf(body.substr(modifier));
  return c;
}

template <typename... Arg>
std::string printOne(const std::string& head, const char* modifier, char letter, Arg... value) {
  std::string format = head + modifier + letter;
  int n = std::snprintf(nullptr, 0, format.c_str(), value...);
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
  return filter ? filter(out) : out;
}

// Takes one conversion's argument and returns the length a string argument
// adds to the estimate.
std::size_t argumentLength(const conversion& c, arg_reader& args) {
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

// The length of the UTF-8 sequence of two to four bytes at text[at] when it
// is well formed (shortest form, no surrogate, nothing above U+10FFFF) and
// encodes a character that is not a C1 control (U+0080 to U+009F), with the
// character in code; else 0.
std::size_t printableSequenceLength(const std::string& text, std::size_t at, char32_t& code) {
  static constexpr char32_t kShortest[] = {0, 0, 0xA0, 0x800, 0x10000};
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0xC2 || lead > 0xF4) return 0;
  const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  if (text.size() - at < length) return 0;
  code = lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[at + k]);
    if ((next & 0xC0) != 0x80) return 0;
    code = code << 6 | (next & 0x3F);
  }
  if (code < kShortest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

// The characters that display as nothing or change how the text around
// them is shown, by Unicode's character database as the ICU library holds
// it: every default-ignorable code point, assigned or not (zero-width
// characters and joiners, the soft hyphen, the Hangul fillers, the
// combining grapheme joiner, variation selectors, tag characters, ...),
// every other format character (class Cf: bidirectional controls, the
// Arabic number signs, invisible operators, the interlinear annotation
// marks, ...), and the line and paragraph separators (which many viewers
// show as line breaks).
bool isInvisibleCharacter(char32_t code) {
  const auto c = static_cast<UChar32>(code);
  if (u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT)) return true;
  const std::int8_t type = u_charType(c);
  return type == U_FORMAT_CHAR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// The end of the escape or character entity that starts at text[at] ("\n",
// "\r", "\xHH", "\u{...}", "&name;"), or at itself when none starts there.
std::size_t escapeEnd(const std::string& text, std::size_t at) {
  constexpr std::size_t kLongestEntity = 10;
  const std::size_t size = text.size();
  if (text[at] == '&') {
    for (std::size_t i = at + 1; i < size && i <= at + kLongestEntity; ++i) {
      if (text[i] == ';') return i + 1;
      if (!std::isalnum(static_cast<unsigned char>(text[i])) && text[i] != '#') break;
    }
    return at;
  }
  if (at + 1 >= size) return at;
  const char kind = text[at + 1];
  if (kind == 'n' || kind == 'r') return at + 2;
  if (kind == 'x') return at + 3 < size && isHexDigit(text[at + 2]) && isHexDigit(text[at + 3]) ? at + 4 : at;
  if (kind != 'u' || at + 2 >= size || text[at + 2] != '{') return at;
  std::size_t i = at + 3;
  while (i < size && isHexDigit(text[i])) ++i;
  return i < size && text[i] == '}' && i > at + 3 ? i + 1 : at;
}

}  // namespace

std::size_t estimateMessageSize(const char* format, va_list source) {
  if (!format) return 100;
  arg_reader args(source);
  std::string_view text = format;
  std::size_t size = text.size() + 100;
  for (std::size_t pos = text.find('%'); pos != std::string_view::npos; pos = text.find('%', pos)) {
    conversion c = readConversion(text, pos);
    if (c.letter) size += argumentLength(c, args);
  }
  return size;
}

std::string formatMessage(const char* format, va_list source, argument_filter filter) {
  if (!format) return {};
  platform::c_locale_scope locale;
  arg_reader args(source);
  std::string_view text = format;
  std::string out;
  std::size_t pos = 0;
  for (std::size_t percent; (percent = text.find('%', pos)) != std::string_view::npos;) {
    out.append(text.substr(pos, percent - pos));
    pos = percent;
    conversion c = readConversion(text, pos);
    out += c.letter ? printConversion(c, args, filter) : "%";
  }
  out.append(text.substr(pos));
  return out;
}

std::string formatText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string out = formatMessage(format, args);
  va_end(args);
  return out;
}

std::string escapeForLog(const std::string& text, bool angles, bool keepLineEnds) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      char32_t code = 0;
      const std::size_t length = printableSequenceLength(text, i, code);
      if (length > 0) {
        if (isInvisibleCharacter(code)) {
          char escaped[16];
          std::snprintf(escaped, sizeof escaped, "\\u{%04X}", static_cast<unsigned>(code));
          out += escaped;
        } else {
          out.append(text, i, length);
        }
        i += length;
        continue;
      }
    }
    ++i;
    if (keepLineEnds && (c == '\n' || c == '\r')) out += static_cast<char>(c);
    else if (angles && c == '<') out += "&lt;";
    else if (angles && c == '>') out += "&gt;";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if ((c < 0x20 && c != '\t') || c >= 0x7f) {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::size_t escapedTextCut(const std::string& text, std::size_t limit) {
  if (text.size() <= limit) return text.size();
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  // The nearest escape or entity that may hold the cut starts at the last
  // '\\' or '&' before it: an escape holds neither.
  constexpr std::size_t kLongestEscape = 12;
  for (std::size_t i = cut; i-- > (cut > kLongestEscape ? cut - kLongestEscape : 0);) {
    if (text[i] != '\\' && text[i] != '&') continue;
    if (escapeEnd(text, i) > cut) cut = i;
    break;
  }
  return cut;
}

}  // namespace vendrax
