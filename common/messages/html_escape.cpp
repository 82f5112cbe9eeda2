/*
 * Escapes a text in one pass over its bytes, so multi-byte UTF-8 passes through unchanged.
 */
#include "common/messages/html_escape.h"

namespace vendrax {

std::string htmlEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    switch (text[i]) {
      case '"': out += "&quot;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      // For a kept "&amp;" only the '&' is added here and "amp;" follows through default; "&lt;"
      // becomes "&amp;lt;".
      case '&': out += text.compare(i, 5, "&amp;") == 0 ? "&" : "&amp;"; break;
      default: out += text[i];
    }
  }
  return out;
}

}  // namespace vendrax
