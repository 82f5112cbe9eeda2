// The intake of the posted search form: boundary, parts, form items and the
// uploaded peak list copied into the ".tmp" file (the files themselves:
// file_upload_files.cpp).
#include "nph_tolvex/front/file_upload.h"
#include "nph_tolvex/front/search_request.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <optional>
#include <string_view>
#include <utility>

#include "common/bridge/common_config.h"
#include "common/bridge/engine_config.h"
#include "common/messages/error_numbers.h"
#include "common/messages/error_reporter.h"
#include "nph_tolvex/front/cgi_variables.h"
#include "nph_tolvex/front/command_line_fields.h"
#include "nph_tolvex/front/search_form.h"
#include "nph_tolvex/model/engine_options.h"
#include "nph_tolvex/model/query.h"
#include "platform/numbers.h"

namespace vendrax {

namespace {

constexpr int kQuoteRoom = 299;  // characters of input quoted in a message
constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

std::string_view held(const text_scanner& scanner) { return {scanner.current(), scanner.unread()}; }

// The current line without its line end; false when its end is not in the
// window although the input goes on (a line longer than the look-ahead).
bool currentLine(const text_scanner& scanner, std::string_view& line) {
  const std::string_view text = held(scanner);
  const std::size_t end = text.find_first_of("\r\n");
  line = text.substr(0, end);
  return end != std::string_view::npos || scanner.atEndOfInput();
}

// The line ends in a run of line-end characters, as the text scanner
// counts them: "\r\n" and "\n\r" one each, any other CR or LF one (a NUL
// none).
int lineEndCount(std::string_view run) {
  int count = 0;
  for (std::size_t at = 0; at < run.size(); ++at) {
    if (run[at] != '\r' && run[at] != '\n') continue;
    ++count;
    if (at + 1 < run.size() && (run[at + 1] == '\r' || run[at + 1] == '\n') && run[at + 1] != run[at]) ++at;
  }
  return count;
}

bool isBlank(std::string_view line) { return line.find_first_not_of(" \t") == std::string_view::npos; }

std::string_view trimRightBlanks(std::string_view text) {
  const std::size_t last = text.find_last_not_of(' ');
  return last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1);
}

bool equalsNoCase(std::string_view text, std::string_view other) {
  if (text.size() != other.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(other[i])))
      return false;
  }
  return true;
}

// The place of a QUERY qualifier on a line of the query area: "query(" in
// any case at the line's start or after a blank or tab, outside the
// parentheses of any other qualifier (the same letters inside a value are
// data); npos when there is none.
std::size_t findQueryQualifier(std::string_view line) {
  int depth = 0;
  for (std::size_t at = 0; at < line.size(); ++at) {
    if (line[at] == '(') {
      ++depth;
    } else if (line[at] == ')') {
      depth = std::max(depth - 1, 0);
    } else if (depth == 0 && (at == 0 || line[at - 1] == ' ' || line[at - 1] == '\t') &&
               equalsNoCase(line.substr(at, 6), "query(")) {
      return at;
    }
  }
  return std::string_view::npos;
}

// The text of a header parameter such as name="x" or filename="x" in the
// part's header lines; npos when absent.
std::size_t findParameter(std::string_view headers, std::string_view parameter) {
  for (std::size_t at = headers.find(parameter); at != std::string_view::npos;
       at = headers.find(parameter, at + 1)) {
    // "name=" must not be the tail of "filename=".
    if (parameter != "name=" || at == 0 || !std::isalpha(static_cast<unsigned char>(headers[at - 1]))) return at;
  }
  return std::string_view::npos;
}
}  // namespace

// ---------------------------------------------------------------- intake

void file_upload::readUpload() {
  reset(false);
  const cluster_config& cluster = getCommonClusterConfig();
  clusterNode_ = isClusterNode(cluster);
  clusterMaster_ = cluster.enabled && cluster.role == -1;
  baseName_ = clusterNode_ ? std::string() : run.resultsFile;
  openNodeForm();
  openRequestBody();
  readBoundary();
  readParts();
  // A node's one query file is the one the master sent.
  if (clusterNode_ && !nodeQueryFile_.empty()) dataFiles_.assign(1, nodeQueryFile_);
  buildNodeForm();
}

void file_upload::openNodeForm() {
  if (!clusterNode_) return;
  scanner_ = std::make_unique<text_scanner>(nullptr, kLookAhead, false, false);
  scanner_->setText(nodeForm_.data(), nodeForm_.size());
  std::string().swap(nodeForm_);
}

void file_upload::openRequestBody() {
  if (clusterNode_) return;
  std::int64_t length = 0;
  if (const char* text = getCgiVar("CONTENT_LENGTH")) {
    for (const char* c = text; std::isdigit(static_cast<unsigned char>(*c)) && length < (INT64_MAX - 9) / 10; ++c)
      length = length * 10 + (*c - '0');
    if (length == 0) error_reporter::report(ERR_CONTENT_LENGTH_ZERO, request_.job);
  }
  std::FILE* body = run.body;
  if (!body) {
    body = stdin;
    static char stdinBuffer[65536];
    std::setvbuf(stdin, stdinBuffer, _IOFBF, sizeof stdinBuffer);
  }
  const bool copies = !run.bareOutput;
  const engine_options& options = request_.options;
  scanner_ = std::make_unique<text_scanner>(this, kLookAhead, copies && options.SaveLastQueryAsc == 1,
                                            copies && options.SaveEveryLastQueryAsc == 1, run.window);
  scanner_->setExpectedSize(length);
  scanner_->attach(body, false);
}

void file_upload::readBoundary() {
  boundary_.clear();
  if (!scanner_) return;
  const char* contentType = getCgiVar("CONTENT_TYPE");
  if (contentType) {
    const std::string type = contentType;
    const std::size_t at = type.rfind("boundary=");
    if (at == std::string::npos) {
      error_reporter::report(ERR_NO_BOUNDARY_STR, request_.job, type.substr(0, kQuoteRoom).c_str());
      return;
    }
    std::string_view text = std::string_view(type).substr(at + 9);
    if (!text.empty() && text.front() == '"')
      text = text.substr(1, text.size() >= 2 ? text.size() - 2 : 0);
    else
      text = trimRightBlanks(text);
    if (!text.empty() && text.size() + 2 < kBoundaryRoom) {
      boundary_ = "--" + std::string(text);
      if (held(*scanner_).starts_with(boundary_)) return;
      error_reporter::report(ERR_FIRST_LINE_NOT_BOUNDARY, request_.job,
                             std::string(held(*scanner_).substr(0, boundary_.size())).c_str(), boundary_.c_str());
    } else {
      error_reporter::report(ERR_NO_BOUNDARY_STR, request_.job, type.substr(0, kQuoteRoom).c_str());
      return;
    }
  }
  // The first input line is the boundary.
  const std::string_view text = held(*scanner_);
  const std::size_t end = text.find_first_of("\r\n");
  const std::string_view line = end == std::string_view::npos ? std::string_view() : trimRightBlanks(text.substr(0, end));
  if (line.empty() || line.size() >= kBoundaryRoom || line.find('\0') != std::string_view::npos) {
    boundary_.clear();
    error_reporter::report(ERR_NO_BOUNDARY_STR, request_.job, "");
    return;
  }
  boundary_ = std::string(line);
}

void file_upload::skipPartHeaders() {
  text_scanner& s = *scanner_;
  if (!s.nextLine()) return;
  std::string_view line;
  while (currentLine(s, line) && !isBlank(line)) {
    if (!s.nextLine()) return;
  }
  s.nextLine();
}

bool file_upload::skipToBoundary(bool& closing) {
  text_scanner& s = *scanner_;
  if (!s.skipTo(boundary_.c_str())) return false;
  closing = held(s).substr(boundary_.size()).starts_with("--");
  return true;
}

void file_upload::readParts() {
  form_items& items = request_.items;
  items.clear();
  embeddedItems_.clear();
  uploadedFileName_.clear();
  fileStored_ = false;
  extraItems_ = 0;
  extraBytes_ = 0;
  extraRefused_ = false;
  research_.clear();
  intermediateName_.clear();
  areaLine_ = 0;
  headLines_ = 0;
  bool queryAreaStored = false;
  if (scanner_ && !boundary_.empty()) {
    text_scanner& s = *scanner_;
    bool closing = false;
    while (s.unread() > 0 && !closing) {
      if (!s.nextLine()) break;
      // The part's header lines, up to the empty line that ends them.
      const std::string_view text = held(s);
      std::size_t headerEnd = 0;
      for (;;) {
        const std::size_t lineEnd = text.find_first_of("\r\n", headerEnd);
        if (lineEnd == std::string_view::npos) {
          headerEnd = text.size();
          break;
        }
        if (isBlank(text.substr(headerEnd, lineEnd - headerEnd))) break;
        const bool pair = lineEnd + 1 < text.size() && text[lineEnd] != text[lineEnd + 1] &&
                          (text[lineEnd + 1] == '\r' || text[lineEnd + 1] == '\n');
        headerEnd = lineEnd + (pair ? 2 : 1);
      }
      const std::string_view headers = text.substr(0, headerEnd);
      const std::size_t nameAt = findParameter(headers, "name=");
      if (nameAt == std::string_view::npos) {
        std::string_view line;
        currentLine(s, line);
        error_reporter::report(ERR_IN_CONTENT_LINE, request_.job, std::string(line.substr(0, kQuoteRoom)).c_str());
        // The part is passed over.
        if (!skipToBoundary(closing)) break;
        continue;
      }
      std::size_t nameStart = nameAt + 5;
      if (nameStart < headers.size() && headers[nameStart] == '"') ++nameStart;
      const std::size_t nameEnd = std::min(headers.find_first_of("\"\r\n", nameStart), headers.size());
      const std::string name(trimRightBlanks(headers.substr(nameStart, nameEnd - nameStart)));
      const std::size_t fileAt = findParameter(headers, "filename=\"");
      if (name == "FILE" && fileAt != std::string_view::npos) {
        const std::size_t start = fileAt + 10;
        const std::size_t end = std::min(headers.find('"', start), headers.size());
        const std::string fileName(headers.substr(start, end - start));
        // The FILE given first is the one searched (the form's field takes
        // the first value): a later one is passed over, and named so.
        const bool first = items.find("FILE") == nullptr;
        if (first) uploadedFileName_ = fileName;
        if (!items.add("FILE", fileName, false))
          error_reporter::report(ERR_TOO_MANY_PARAMETERS, request_.job, "FILE=");
        skipPartHeaders();
        if (first && !fileName.empty()) {
          if (std::exchange(queryAreaStored, false)) dropQueryArea();
          readFilePart();
        }
        if (!skipToBoundary(closing)) break;
      } else if (name == "QUE") {
        skipPartHeaders();
        queryBoxLine_ = queryBoxFirstLine();
        if (fileStored_) {
          noteQueryBoxSkipped();
        } else if (s.unread() > 0) {
          queryAreaStored = true;
          areaNamesBefore_ = {request_.params.queryOnlyModNames.size(), request_.params.instrumentNames.size()};
          readQueryArea();
        }
        if (!skipToBoundary(closing)) break;
      } else {
        readFieldValue(name);
        closing = held(s).size() > boundary_.size() && held(s).substr(boundary_.size()).starts_with("--");
      }
    }
  }
  if (!fileStored_ && !queryAreaStored && !clusterNode_) error_reporter::report(ERR_CORRUPTED_INPUT_OR_INCOMPATIBLE_BROWSER, request_.job);
  scanner_.reset();
  run.uploadEnd = std::time(nullptr);
  closeFiles();
  keepInputCopy();
  if (!fileStored_) {
    items.append(embeddedItems_);
  }
  items.dropOverriddenItems();
  if (const form_item* intermediate = items.find("INTERMEDIATE")) intermediateName_ = intermediate->value;
  mergeResearchQueries();
  if (fileStored_ || queryAreaStored) dataFiles_.push_back(tmpPath_);
}

void file_upload::readFilePart() {
  text_scanner& s = *scanner_;
  closeFiles();
  if (!openTmp()) return;
  embeddedItems_.clear();
  fileStored_ = true;
  headLines_ = 0;
  if (s.unread() == 0) return;
  // A file saved as UTF-8 with a byte order mark: the mark is passed before
  // the parameter lines at its head as before its data.
  s.fillAhead(kUtf8ByteOrderMark.size());
  if (held(s).starts_with(kUtf8ByteOrderMark)) s.advanceOver(static_cast<std::int64_t>(kUtf8ByteOrderMark.size()));
  if (!readEmbeddedParameters(request_.items) || !copyFileBody(false))
    error_reporter::report(ERR_CORRUPTED_INPUT_OR_INCOMPATIBLE_BROWSER, request_.job);
}

void file_upload::readQueryArea() {
  text_scanner& s = *scanner_;
  embeddedItems_.clear();
  const bool headRead = readEmbeddedParameters(embeddedItems_);
  areaLine_ = headLines_;
  if (!headRead || !copyFileBody(true)) {
    error_reporter::report(ERR_CORRUPTED_INPUT_OR_INCOMPATIBLE_BROWSER, request_.job);
    return;
  }
  // The lines from the first one that asks for a query of an earlier search:
  // each keeps its place in the ".tmp" file, a line that is blank or asks
  // for a query as a blank one, so that the readers number the others as
  // the area does.
  for (;;) {
    const std::string_view text = held(s);
    if (text.size() >= boundary_.size() && equalsNoCase(text.substr(0, boundary_.size()), boundary_)) return;
    std::string_view line;
    if (!currentLine(s, line)) {
      error_reporter::report(ERR_LINE_TOO_LONG, request_.job, static_cast<int>(kLineRoom));
      return;
    }
    ++areaLine_;
    line = trimRightBlanks(line.substr(std::min(line.find_first_not_of(' '), line.size())));
    readQueryAreaLine(std::string(line), areaLine_);
    if (!s.nextLine()) {
      error_reporter::report(ERR_CORRUPTED_INPUT_OR_INCOMPATIBLE_BROWSER, request_.job);
      return;
    }
  }
}

void file_upload::readQueryAreaLine(const std::string& line, int lineNumber) {
  const std::size_t at = findQueryQualifier(line);
  if (!tmpFile_ && !openTmp()) return;
  const std::string_view kept = at == std::string_view::npos ? std::string_view(line) : std::string_view();
  if (std::fwrite(kept.data(), 1, kept.size(), tmpFile_) != kept.size() || std::fputc('\n', tmpFile_) == EOF) {
    writeFailed("write", tmpPath_);
    return;
  }
  if (at == std::string_view::npos) {
    collectQualifierNames(line, lineNumber);
    return;
  }
  // "QUERY(n)": the line goes to the ".rep" file, completed from the
  // earlier results at the end of the upload.
  const bool askedAgain = findQueryQualifier(std::string_view(line).substr(at + 6)) != std::string_view::npos;
  const std::optional<int> number = researchedQuery(line, at, lineNumber, askedAgain);
  if (!number) return;
  const std::size_t close = line.find(')', at);
  const std::string repPath = tempPath(".rep");
  if (!repFile_ && !(repFile_ = openTempFile(".rep", "w+b"))) return;
  const long offset = std::ftell(repFile_);
  if (offset < 0) {
    error_reporter::report(ERR_TEMPORARY_FILE_PROCESSING, request_.job, repPath.c_str());
    return;
  }
  const std::string text = line.substr(0, at) + line.substr(close + 1);
  collectQualifierNames(text, lineNumber);
  const std::string repLine = std::to_string(*number) + " " + text + "\n";
  if (std::fwrite(repLine.data(), 1, repLine.size(), repFile_) != repLine.size()) {
    writeFailed("write", repPath);
    return;
  }
  research_.push_back(research_record{*number, offset, lineNumber});
}

void file_upload::readFieldValue(const std::string& name) {
  text_scanner& s = *scanner_;
  skipPartHeaders();
  // The longest value, the line end before the boundary and the boundary
  // are held together, so that a value up to the limit is always seen whole.
  s.fillAhead(kItemRoom + 2 + boundary_.size());
  const std::string_view text = held(s);
  const std::size_t next = text.find(boundary_);
  std::string_view value = text.substr(0, next);
  if (next != std::string_view::npos) {
    // The line end before the boundary belongs to the boundary.
    if (value.ends_with('\n')) value.remove_suffix(1);
    if (value.ends_with('\r')) value.remove_suffix(1);
  }
  if (s.unread() == 0 || (next != std::string_view::npos && value.size() <= kItemRoom)) {
    // The value as it stands.
  } else if (next == std::string_view::npos && s.atEndOfInput() && value.size() <= kItemRoom) {
    const std::string_view head = value.substr(0, 10);
    const bool binary = head.find_first_not_of(
                            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789. \t\r\n") !=
                        std::string_view::npos;
    error_reporter::report(binary ? ERR_POSSIBLE_BINARY_FILE : ERR_CORRUPTED_INPUT_OR_INCOMPATIBLE_BROWSER, request_.job, "");
  } else {
    // A value longer than the reader takes is refused whole.
    error_reporter::report(ERR_LINE_TOO_LONG, request_.job, static_cast<int>(kItemRoom));
    s.skipTo(boundary_.c_str());
    return;
  }
  const std::size_t last = value.find_last_not_of("\r\n ");
  const std::string kept(last == std::string_view::npos ? std::string_view() : value.substr(0, last + 1));
  if (!request_.items.add(name, kept, false))
    error_reporter::report(ERR_TOO_MANY_PARAMETERS, request_.job, (name + "=").c_str());
  s.advanceOver(static_cast<std::int64_t>(next == std::string_view::npos ? text.size() : next));
}

bool file_upload::readEmbeddedParameters(form_items& target) {
  text_scanner& s = *scanner_;
  headLines_ = 0;
  const auto noEqualsAhead = [&] { return held(s).find('=') == std::string_view::npos && s.atEndOfInput(); };
  if (noEqualsAhead()) return true;
  // The line and value each field of this head was last given.
  std::map<int, std::pair<int, std::string>> given;
  for (;;) {
    std::string_view line;
    if (!currentLine(s, line)) {
      error_reporter::report(ERR_LINE_TOO_LONG, request_.job, static_cast<int>(kLineRoom));
      return true;
    }
    if (line.starts_with(boundary_)) return true;  // an upload of parameters alone
    if (isBlank(line) || std::strchr("#;!/", line.front()) != nullptr) {
      if (!isBlank(line) && line.starts_with(kBrukerReportMarker)) return true;
      ++headLines_;
      if (!s.nextLine()) return false;
      continue;
    }
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) return true;
    const std::string_view name = line.substr(0, equals);
    const std::string value(trimRightBlanks(line.substr(equals + 1)));
    const int field = lookupFormField(name);
    const int lineNumber = headLines_ + 1;
    if (field >= 0) {
      const char* fieldName = form_field_table[static_cast<std::size_t>(field)];
      if (!target.add(fieldName, value, true)) {
        error_reporter::report(ERR_TOO_MANY_PARAMETERS, request_.job, (std::string(name) + "=").c_str());
      } else if (const auto [before, isFirst] = given.try_emplace(field, lineNumber, value); !isFirst) {
        // The later line overrides the earlier, as it overrides the form;
        // fields that gather their values take both.
        if (!gathersItems(field) && before->second.second != value)
          error_reporter::report(ERR_EMBEDDED_PARAMETER_TWICE, request_.job, lineNumber, fieldName, before->second.first,
                                 value.substr(0, kQuoteRoom).c_str(), before->second.second.substr(0, kQuoteRoom).c_str());
        before->second = {lineNumber, value};
      }
    } else if (name.starts_with('_')) {
      addExtraItem(target, name, value);
    } else {
      return true;
    }
    ++headLines_;
    if (!s.nextLine()) return false;
    if (noEqualsAhead()) return true;
  }
}

void file_upload::addExtraItem(form_items& target, std::string_view name, const std::string& value) {
  const std::size_t size = name.size() + value.size();
  if (extraItems_ < kExtraItemLimit && size <= kExtraByteLimit - extraBytes_) {
    target.addUnbounded(std::string(name), value, true);
    ++extraItems_;
    extraBytes_ += size;
  } else if (!extraRefused_) {
    // Said once: the rest of a long run of such lines is passed over quietly.
    error_reporter::report(ERR_TOO_MANY_PARAMETERS, request_.job, (std::string(name) + "=").c_str());
    extraRefused_ = true;
  }
}

bool file_upload::copyFileBody(bool queryArea) {
  if (!tmpFile_ && !openTmp()) return false;
  text_scanner& s = *scanner_;
  const std::string& b = boundary_;
  const auto write = [&](const char* data, std::size_t count) {
    if (std::fwrite(data, 1, count, tmpFile_) != count) writeFailed("write", tmpPath_);
  };
  // Whether the position is at the start of a line: only a whole line is
  // looked at for a QUERY qualifier, never the rest of one cut at a
  // character of the boundary.
  bool lineStart = true;
  for (;;) {
    const std::string_view text = held(s);
    if (text.empty()) return false;
    if (queryArea && lineStart) {
      std::string_view line;
      currentLine(s, line);
      if (findQueryQualifier(line) != std::string_view::npos) return true;
      // The names the area's lines ask for join the request's.
      collectQualifierNames(line, ++areaLine_);
    }
    const std::size_t lineEnd = text.find_first_of("\r\n");
    std::size_t runEnd = lineEnd;
    lineStart = runEnd != std::string_view::npos;
    if (runEnd == std::string_view::npos) {
      runEnd = text.size();
    } else {
      runEnd = text.find_first_not_of(std::string_view("\r\n\0", 3), runEnd);
      if (runEnd == std::string_view::npos) runEnd = text.size();
    }
    const std::size_t mark = text.substr(0, runEnd).find(b.front());
    const std::size_t count = mark == std::string_view::npos ? runEnd : mark;
    // The blank lines of the run count among the area's lines.
    if (queryArea && lineStart && mark == std::string_view::npos)
      areaLine_ += lineEndCount(text.substr(lineEnd, runEnd - lineEnd)) - 1;
    write(text.data(), count);
    s.advanceOver(static_cast<std::int64_t>(count));
    if (s.unread() == 0) return false;
    if (held(s).starts_with(b)) return true;
    if (mark == std::string_view::npos) continue;  // at the start of the next line
    // The boundary's first character without the boundary: data.
    lineStart = false;
    write(s.current(), 1);
    s.advanceOver(1);
    if (s.unread() == 0) return false;
  }
}

void file_upload::buildNodeForm() {
  if (!clusterMaster_) return;
  std::string& text = nodeForm_;
  text = boundary_;
  for (const form_item& item : request_.items) {
    text += "\nContent-Disposition: form-data; name=\"" + item.name + "\"\n\n" + item.value + "\n" + boundary_;
  }
  text += "--";
}

}  // namespace vendrax
