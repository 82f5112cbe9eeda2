// The message formatter: the input is a printf-style catalogue text, filled
// from a fixed set of arguments with and without an argument filter, and
// the size estimate taken over the same arguments.
//
// An argument list cannot be built at run time, so the arguments are five
// strings and eight doubles, and a text is taken only when it asks for at
// most five integer, character, pointer or string arguments, at most eight
// floating ones, no long double and no wide character or string: on this
// platform each of those is then read from the registers the call filled,
// whatever their order. Widths and precisions stay below 10000, so that the
// output stays small (the texts are the catalogue's, never outside input).
#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <string>

#include "common/messages/message_format.h"
#include "common/messages/printf_conversions.h"
#include "fuzz/fuzz_support.h"

namespace {

bool argumentsSuffice(const std::string& format) {
  int integers = 0;
  int floats = 0;
  vendrax::printf_conversion c;
  for (std::size_t pos = 0; vendrax::nextPrintfConversion(format, pos, c); pos = c.start + c.length) {
    if (c.letter == 0 || c.letter == '%') continue;
    const std::string conversion = format.substr(c.start, c.length);
    if (conversion.find('L') != std::string::npos) return false;
    if (std::search_n(conversion.begin(), conversion.end(), 5, 0, [](char ch, int) {
          return ch >= '0' && ch <= '9';
        }) != conversion.end()) {
      return false;
    }
    const bool text = c.letter == 's' || c.letter == 'c';
    if (c.letter == 'S' || c.letter == 'C' || (text && conversion.find('l') != std::string::npos)) {
      return false;
    }
    if (std::strchr("aAeEfFgG", c.letter) != nullptr) {
      ++floats;
    } else {
      ++integers;
    }
  }
  return integers <= 5 && floats <= 8;
}

std::string doubled(const std::string& text) { return text + text; }

void fill(vendrax::argument_filter filter, const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  vendrax::estimateMessageSize(format, args);
  vendrax::formatMessage(format, again, filter);
  va_end(again);
  va_end(args);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string format = vendrax::fuzz::text(data, size).c_str();
  if (!argumentsSuffice(format)) return 0;
  for (vendrax::argument_filter filter : {static_cast<vendrax::argument_filter>(nullptr), &doubled}) {
    fill(filter, format.c_str(), "alpha", "", "<b>&amp;</b>", "a longer string argument", "%s%n",
         1.5, -0.0, 1e308, 3.25e-310, 42.0, -7.125, 1e-5, 123456789.0);
  }
  return 0;
}
