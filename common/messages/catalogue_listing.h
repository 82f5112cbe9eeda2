// Listings of the whole message catalogue for the administrator: an HTML page
// and an XML-style text. Nothing in the search program prints them; the
// tolvex-messages tool does.
#pragma once

#include <cstdio>

namespace vendrax {

// Messages 1 to 508 as an HTML page: number, text with the argument names in
// place of the conversions, help text and the actions of the message's class.
void printCatalogueHtml(std::FILE* out = stdout);

// Messages 0 to 508 as <ID> records: number, text and help broken into lines
// of at most 70 characters, one <REP_TEXT> per argument, and the severity.
void printCatalogueXml(std::FILE* out = stdout);

}  // namespace vendrax
