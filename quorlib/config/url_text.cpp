/*
 * Escapes and unescapes URL text byte by byte, and prepares URLs for display by dropping the
 * user-info and masking the session parameter's value. Each function builds a new string and
 * leaves its input alone.
 */
#include "quorlib/config/url_text.h"

#include <cctype>

#include "quorlib/config/text_helpers.h"

namespace vendrax {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isUnreserved(unsigned char c) {
  return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

// The query parameters whose values are hidden from error texts and logs.
constexpr std::string_view kHiddenParameter = "sessionID";

}  // namespace

// Decodes in a single pass: "%41" gives 4 * 16 + 1 = 65, "A", while "%2541" gives "%41" and is not
// decoded again. A percent sign without two hex digits after it is copied as it stands, and so is
// a plus sign.
std::string unescapeUrl(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hexValue(text[i + 1]);
      int lo = hexValue(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        // Together with the loop's own step this passes over all three characters.
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// Touches nothing but spaces, so escapes already in the URL are not escaped twice.
std::string escapeSpacesInUrl(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == ' ')
      out += "%20";
    else
      out += c;
  }
  return out;
}

std::string escapeQueryValue(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    // A plain char may be negative, which would break both isalnum and the index into kHex.
    unsigned char u = static_cast<unsigned char>(c);
    if (isUnreserved(u)) {
      out += c;
    } else {
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 15];
    }
  }
  return out;
}

std::string urlForDisplay(std::string_view url) {
  std::string out(url);
  // User-info: between "://" and an "@" that comes before the path.
  std::size_t scheme = out.find("://");
  std::size_t hostStart = scheme == std::string::npos ? 0 : scheme + 3;
  std::size_t pathStart = out.find_first_of("/?#", hostStart);
  // The search runs backwards from the path, so an "@" in the path or query is ignored and a
  // user-info that itself contains "@" goes whole.
  std::size_t at = out.rfind('@', pathStart == std::string::npos ? std::string::npos : pathStart);
  if (at != std::string::npos && at >= hostStart) out.erase(hostStart, at + 1 - hostStart);

  std::size_t query = out.find('?');
  if (query == std::string::npos) return out;
  std::string result = out.substr(0, query + 1);
  std::size_t pos = query + 1;
  // Equality is allowed for a query ending in "?" or "&": the last parameter is then empty and the
  // loop ends at the break.
  while (pos <= out.size()) {
    std::size_t end = out.find_first_of("&#", pos);
    if (end == std::string::npos) end = out.size();
    std::string_view param(out.data() + pos, end - pos);
    std::size_t eq = param.find('=');
    std::string name(param.substr(0, eq));
    // The name matches in any case, and a parameter without "=" is copied whole. So
    // "a=1&sessionid=7#x" becomes "a=1&sessionid=...#x".
    if (eq != std::string_view::npos && compareNoCase(name.c_str(), kHiddenParameter.data()) == 0)
      result += name + "=...";
    else
      result += param;
    if (end == out.size()) break;
    if (out[end] == '#') {
      result += out.substr(end);
      break;
    }
    result += '&';
    pos = end + 1;
  }
  return result;
}

}  // namespace vendrax
