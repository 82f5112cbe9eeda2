/*
 * Looks request variables up in the process environment until a master's lines are set, and from
 * then on in those lines alone.
 */
#include "nph_tolvex/front/cgi_variables.h"

#include <cstdlib>
#include <string_view>

namespace vendrax {

namespace {

std::optional<std::vector<std::string>>& nodeLines() {
  static std::optional<std::vector<std::string>> lines;
  return lines;
}

}  // namespace

void setNodeCgiLines(std::optional<std::vector<std::string>> lines) { nodeLines() = std::move(lines); }

const char* getCgiVar(const char* name) {
  const std::optional<std::vector<std::string>>& lines = nodeLines();
  if (!lines) return std::getenv(name);
  const char* value = nullptr;
  for (const std::string& line : *lines) {
    if (!std::string_view(line).starts_with(name)) continue;
    const std::size_t blank = line.find(' ');
    // Points into the stored line, so the result holds only until setNodeCgiLines replaces the
    // lines.
    if (blank != std::string::npos) value = line.c_str() + blank + 1;
  }
  return value;
}

}  // namespace vendrax
