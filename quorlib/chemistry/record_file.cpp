#include "quorlib/chemistry/record_file.h"

#include <cmath>
#include <vector>

#include "platform/files.h"
#include "platform/numbers.h"
#include "quorlib/config/config_message_numbers.h"
#include "quorlib/config/quorlib_internal.h"
#include "quorlib/config/vx_filesource.h"

namespace vendrax::record_file {

bool readLine(vx_filesource& source, int room, line& out) {
  std::vector<char> buffer(static_cast<std::size_t>(room) + 1);
  int length = 0, start = 0;
  if (!source.getLine(buffer.data(), room + 1, length, start)) return false;
  out.raw.assign(buffer.data(), static_cast<std::size_t>(length));
  out.text.assign(buffer.data() + start, static_cast<std::size_t>(length - start));
  out.unusable = source.lineWasCut() || out.raw.find('\0') != std::string::npos;
  return true;
}

bool isCommentOrBlank(const std::string& text) { return (!text.empty() && text[0] == '#') || isBlankLine(text.c_str()); }

std::optional<double> parseNumber(std::string_view word) {
  std::optional<double> value = platform::parse_double(word);
  if (value && !std::isfinite(*value)) return std::nullopt;
  return value;
}

void writeLines(std::FILE* file, const vx_customproperty& lines) {
  for (int i = 0; i < lines.countProperties(); ++i)
    std::fprintf(file, "%s%s%s\n", lines.getPropertyName(i).c_str(), lines.getPropertyDelimiter(i).c_str(),
                 lines.getPropertyValue(i).c_str());
}

bool save(vx_error_list& errors, const std::string& fileName, bool readIncomplete,
          const std::function<void(std::FILE*)>& write) {
  if (readIncomplete) {
    errors.addError(CFG_FILE_WRITE_FAILED, fileName.c_str());
    return false;
  }
  quorlib_internal::locale_setter locale;
  platform::atomic_file out(fileName);
  if (!out.is_open()) {
    errors.addOSError(CFG_FILE_OPEN_FAILED, fileName.c_str(), "w");
    return false;
  }
  write(out.get());
  if (std::ferror(out.get()) || !out.commit()) {
    errors.addOSError(CFG_FILE_WRITE_FAILED, fileName.c_str());
    return false;
  }
  return true;
}

}  // namespace vendrax::record_file
