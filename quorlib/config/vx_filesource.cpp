#include "quorlib/config/vx_filesource.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "platform/paths.h"
#include "platform/pinned_files.h"
#include "quorlib/config/text_helpers.h"
#include "quorlib/config/vx_httpurl.h"

namespace vendrax {

vx_filesource::vx_filesource(vx_error_list* errors, const vx_connection_settings* settings)
    : errors_(errors) {
  if (settings) settings_ = *settings;
}

vx_filesource::~vx_filesource() { close(); }

void vx_filesource::close() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
  text_.clear();
  text_.shrink_to_fit();
  textPos_ = 0;
  fromText_ = false;
  ended_ = false;
  cut_ = false;
}

bool vx_filesource::openFile(const std::string& name, int fetchType, bool flag) {
  close();
  int type = getFileSourceType(name.c_str());
  if (type == 3 || type == 4) {
    HttpUrl http(errors_, &settings_);
    if (!fetch(http, name, fetchType, flag)) return false;
    const std::string& reply = http.getText();
    return openFromBuffer(reply.data(), static_cast<long>(reply.size()));
  }
  file_ = openLocalFile(name, "r", errors_);
  return file_ != nullptr;
}

// Fetches the file of the given fetch type from the web address.
bool vx_filesource::fetch(HttpUrl& http, const std::string& name, int fetchType, bool flag) {
  switch (fetchType) {
    case VX_FETCH_AS_GIVEN: return http.getHttpFile(name);
    case VX_FETCH_TOLVEX_DAT: return http.getTolvexDat(name);
    case VX_FETCH_ENZYMES: return http.getEnzymes(name);
    case VX_FETCH_FRAGMENTATION_RULES: return http.getFragmentationRules(name);
    case VX_FETCH_MASSES: return http.getMasses(name);
    case VX_FETCH_MOD_FILE: return http.getModFile(name, flag);
    case VX_FETCH_UNIMOD_XML: return http.getUnimodXml(name);
    case VX_FETCH_TAXONOMY: return http.getTaxonomy(name);
    default: return false;
  }
}

bool vx_filesource::openFromBuffer(const char* text, long length) {
  close();
  if (!text || length <= 0) return false;
  text_.assign(text, static_cast<std::size_t>(length));
  fromText_ = true;
  return true;
}

// The next line without its LF into line; false at the end of the input.
bool vx_filesource::readRawLine(std::string& line, bool& hadNewline) {
  line.clear();
  hadNewline = false;
  if (fromText_) {
    if (textPos_ >= text_.size()) return false;
    std::size_t end = text_.find('\n', textPos_);
    hadNewline = end != std::string::npos;
    if (!hadNewline) end = text_.size();
    line.assign(text_, textPos_, end - textPos_);
    textPos_ = hadNewline ? end + 1 : end;
    return true;
  }
  if (!file_) return false;
  int c;
  bool any = false;
  while ((c = std::getc(file_)) != EOF) {
    any = true;
    if (c == '\n') {
      hadNewline = true;
      break;
    }
    line += static_cast<char>(c);
  }
  return any;
}

bool vx_filesource::getLine(char* buffer, int size, int& length, int& start) {
  length = 0;
  start = 0;
  if (!buffer || size < 1 || ended_) return false;
  std::string line;
  bool hadNewline = false;
  if (!readRawLine(line, hadNewline)) {
    ended_ = true;
    return false;
  }
  // Carriage returns belong to the line end, also at the end of the input
  // and when doubled: a line written back with a LF then reads the same.
  while (!line.empty() && line.back() == '\r') line.pop_back();
  // A line is handed on as a C string, so a NUL would end it early; and a
  // longer line than the buffer holds is cut. Either way the rest is not read.
  std::size_t room = std::min(line.find('\0'), static_cast<std::size_t>(size - 1));
  if (line.size() > room) {
    line.resize(room);
    cut_ = true;
    ended_ = true;
  }
  std::memcpy(buffer, line.data(), line.size());
  buffer[line.size()] = '\0';
  length = static_cast<int>(line.size());
  std::size_t first = line.find_first_not_of(" \t");
  start = static_cast<int>(first == std::string::npos ? line.size() : first);
  return true;
}

bool isServiceDownPage(const std::string& line) {
  static constexpr std::string_view kHeading = "<BODY><H1>Tolvex search status page</H1>";
  return std::string_view(line).substr(0, kHeading.size()) == kHeading;
}

int getFileSourceType(const char* name) {
  if (!name) return 0;
  std::size_t n = std::strlen(name);
  if (n <= 3) return 0;
  bool web = compareNoCaseN(name, "http:", 5) == 0 || compareNoCaseN(name, "https:", 6) == 0;
  bool xml = compareNoCase(name + n - 3, "xml") == 0;
  return (web ? 3 : 1) + (xml ? 1 : 0);
}

std::FILE* openLocalFile(const std::string& name, const char* mode, vx_error_list* errors) {
  // A file the run pinned is read from the bytes of its first read.
  const std::optional<std::FILE*> pinned = platform::open_pinned_stream(name, mode);
  std::FILE* fp = pinned ? *pinned : std::fopen(platform::to_native_path(name).c_str(), mode);
  // A folder opens for reading and then reads as an empty file: it is
  // refused as what it is, never taken for a file without lines.
  struct stat status {};
  if (fp && ::fstat(::fileno(fp), &status) == 0 && S_ISDIR(status.st_mode)) {
    std::fclose(fp);
    fp = nullptr;
    errno = EISDIR;
  }
  if (!fp && errors) errors->addOSError(CFG_FILE_OPEN_FAILED, name.c_str(), mode);
  return fp;
}

}  // namespace vendrax
