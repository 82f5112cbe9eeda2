/*
 * Supplies the line-level steps that definition file readers and writers build on: fetching a line
 * in raw and left-trimmed form, classifying it, parsing its numbers and writing property lines
 * back. The functions share no state; the position in the input is kept by the source passed in.
 */
#include "quorlib/chemistry/record_file.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "platform/numbers.h"
#include "quorlib/config/vx_filesource.h"

namespace vendrax::record_file {

bool readLine(vx_filesource& source, int room, line& out) {
  std::vector<char> buffer(static_cast<std::size_t>(room) + 1);
  int length = 0, start = 0;
  if (!source.getLine(buffer.data(), room + 1, length, start)) return false;
  out.raw.assign(buffer.data(), static_cast<std::size_t>(length));
  out.text.assign(buffer.data() + start, static_cast<std::size_t>(length - start));
  out.unusable = source.lineWasCut();
  return true;
}

bool startsWith(const std::string& text, const char* prefix) {
  return compareNoCaseN(text.c_str(), prefix, std::strlen(prefix)) == 0;
}

bool isCommentOrBlank(const std::string& text) { return (!text.empty() && text[0] == '#') || isBlankLine(text.c_str()); }

std::optional<double> parseNumber(std::string_view word) {
  std::optional<double> value = platform::parse_double(word);
  // Infinity and NaN are refused even if the parser accepts them, so callers can do arithmetic on
  // a returned value without checking it.
  if (value && !std::isfinite(*value)) return std::nullopt;
  return value;
}

void writeLines(std::FILE* file, const vx_customproperty& lines) {
  for (int i = 0; i < lines.countProperties(); ++i)
    std::fprintf(file, "%s%s%s\n", lines.getPropertyName(i).c_str(), lines.getPropertyDelimiter(i).c_str(),
                 lines.getPropertyValue(i).c_str());
}

}  // namespace vendrax::record_file
