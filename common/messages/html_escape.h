// Escaping a text for an HTML page, as the reporter does with the arguments
// of a message it shows there.
#pragma once

#include <string>

namespace vendrax {

// '"' -> "&quot;", '<' -> "&lt;", '>' -> "&gt;", '&' -> "&amp;", except an
// ampersand that already begins "&amp;", which is kept.
std::string htmlEscape(const std::string& text);

}  // namespace vendrax
