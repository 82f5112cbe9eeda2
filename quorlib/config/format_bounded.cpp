// formatBounded: a printf that never writes past its buffer and reports how
// much of the format was left over when the buffer ran full.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/numbers.h"
#include "quorlib/config/vx_error_list.h"

namespace vendrax {

namespace {

constexpr std::size_t kMaxSpec = 18;

// Appends text to the buffer; false when it did not fit whole.
bool put(char* buffer, std::size_t size, std::size_t& used, const char* text, std::size_t len) {
  std::size_t room = size - 1 - used;
  std::size_t n = len < room ? len : room;
  std::memcpy(buffer + used, text, n);
  used += n;
  buffer[used] = '\0';
  return n == len;
}

// One conversion, whatever its length (a wide field or a long text).
template <class T>
std::string formatOne(const char* spec, T value) {
  int n = std::snprintf(nullptr, 0, spec, value);
  if (n <= 0) return {};
  std::string out(static_cast<std::size_t>(n), '\0');
  std::snprintf(out.data(), out.size() + 1, spec, value);
  return out;
}

}  // namespace

int formatBounded(char* buffer, std::size_t size, const char* format, va_list args) {
  if (!buffer || size == 0) return 0;
  buffer[0] = '\0';
  if (!format) return 0;
  platform::c_locale_scope scope;
  std::size_t used = 0;
  const char* p = format;
  while (*p) {
    if (*p != '%') {
      const char* next = std::strchr(p, '%');
      std::size_t len = next ? static_cast<std::size_t>(next - p) : std::strlen(p);
      std::size_t before = used;
      if (!put(buffer, size, used, p, len))
        return static_cast<int>(used + std::strlen(p + (used - before)));
      p += len;
      continue;
    }
    // Collect one conversion: flags, width, precision, length, conversion.
    const char* q = p + 1;
    while (*q && std::strchr("-+ #0", *q)) ++q;
    while (*q >= '0' && *q <= '9') ++q;
    if (*q == '.') {
      ++q;
      while (*q >= '0' && *q <= '9') ++q;
    }
    int longs = 0;
    while (*q == 'l' || *q == 'h') longs += (*q++ == 'l');
    char conv = *q;
    std::size_t specLen = static_cast<std::size_t>(q - p) + (conv ? 1 : 0);
    if (!conv || specLen > kMaxSpec || !std::strchr("%csdiouxXeEfgpn", conv)) {
      // Not a conversion we know: copy it as text.
      std::size_t before = used;
      if (!put(buffer, size, used, p, specLen))
        return static_cast<int>(used + std::strlen(p + (used - before)));
      p += specLen;
      continue;
    }
    char spec[kMaxSpec + 1];
    std::memcpy(spec, p, specLen);
    spec[specLen] = '\0';
    p += specLen;
    std::string out;
    switch (conv) {
      case '%': out = "%"; break;
      case 'c': out = formatOne(spec, va_arg(args, int)); break;
      case 's': {
        const char* s = va_arg(args, const char*);
        out = formatOne(spec, s ? s : "NULL");
        break;
      }
      case 'd': case 'i': case 'o': case 'u': case 'x': case 'X':
        if (longs >= 2) out = formatOne(spec, va_arg(args, long long));
        else if (longs == 1) out = formatOne(spec, va_arg(args, long));
        else out = formatOne(spec, va_arg(args, int));
        break;
      case 'e': case 'E': case 'f': case 'g':
        out = formatOne(spec, va_arg(args, double));
        break;
      case 'p': out = formatOne(spec, va_arg(args, void*)); break;
      case 'n': *va_arg(args, int*) = static_cast<int>(used); break;
    }
    if (!put(buffer, size, used, out.data(), out.size())) return static_cast<int>(used + std::strlen(p));
  }
  return static_cast<int>(used);
}

}  // namespace vendrax
