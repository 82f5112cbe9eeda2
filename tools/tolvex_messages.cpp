// tolvex-messages: prints the message catalogue as an HTML page (--html) or
// as an XML-style listing (--xml) on standard output.
#include <cstdio>
#include <cstring>

#include "common/messages/catalogue_listing.h"

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--html") == 0) {
    vendrax::printCatalogueHtml();
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--xml") == 0) {
    vendrax::printCatalogueXml();
    return 0;
  }
  std::fprintf(stderr, "usage: %s --html|--xml\n", argc > 0 ? argv[0] : "tolvex-messages");
  return 2;
}
