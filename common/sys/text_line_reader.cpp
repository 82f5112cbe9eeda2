/*
 * Collects bytes up to LF or end of file; any tells a blank line (true) from exhausted input
 * (false).
 */
#include "common/sys/text_line_reader.h"

namespace vendrax {

bool readTextLine(std::FILE* file, std::string& line) {
  line.clear();
  int c;
  bool any = false;
  while ((c = std::getc(file)) != EOF) {
    any = true;
    if (c == '\n') break;
    line.push_back(static_cast<char>(c));
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return any;
}

}  // namespace vendrax
