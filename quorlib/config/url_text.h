// Small text helpers for web addresses.
#pragma once

#include <string>
#include <string_view>

namespace vendrax {

// Every "%" followed by two hexadecimal digits (either case) becomes the
// character with that code; everything else is copied.
std::string unescapeUrl(std::string_view text);

// Every blank becomes "%20".
std::string escapeSpacesInUrl(std::string_view text);

// Every character outside the unreserved set of URLs (letters, digits, "-",
// ".", "_", "~") becomes "%XX", so that a value cannot change the query it is
// put into.
std::string escapeQueryValue(std::string_view text);

// The address as it may appear in error texts and logs: without user name and
// password, and without the value of any "sessionID" query parameter (name
// matched in any case), which becomes "...".
std::string urlForDisplay(std::string_view url);

}  // namespace vendrax
