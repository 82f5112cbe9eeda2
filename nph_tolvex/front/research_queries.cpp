// Re-search of earlier queries: the query area's lines that ask for
// QUERY(n) are completed with the charge and fragment ions that the earlier
// results file holds for query n; and the names the area's qualifiers ask
// for (IT_MODS, INSTRUMENT) join the request's lists; a query area given
// beside a data file is skipped, and said so.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/messages/error_numbers.h"
#include "common/messages/error_reporter.h"
#include "common/seqdb/scramble.h"
#include "common/sys/string_utils.h"
#include "nph_tolvex/front/file_upload.h"
#include "nph_tolvex/front/query_line_parser.h"
#include "nph_tolvex/front/search_request.h"
#include "nph_tolvex/model/engine_options.h"
#include "nph_tolvex/model/form_fields.h"
#include "nph_tolvex/model/tolerances.h"
#include "nph_tolvex/results/results_folder.h"
#include "platform/numbers.h"
#include "platform/paths.h"
#include "quorlib/config/line_values.h"

namespace vendrax {

namespace {

constexpr std::size_t kQuotedRoom = 63;  // characters of a faulty qualifier quoted
constexpr std::size_t kQuotedLineRoom = 299;  // characters of a faulty line quoted


bool equalsNoCase(std::string_view text, std::string_view other) {
  return text.size() == other.size() &&
         std::equal(text.begin(), text.end(), other.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
         });
}

void collectName(std::vector<std::string>& list, const std::string& name) {
  if (!name.empty() && std::find(list.begin(), list.end(), name) == list.end()) list.push_back(name);
}

// The text of a line up to its first CR or LF.
std::string_view lineOf(std::string_view text) { return text.substr(0, text.find_first_of("\r\n")); }

// The parts of a ".rep" line "n <prefix>FROM(<m/z>,<charges>) <rest>".
struct rep_line {
  std::string text;  // the line as the query area held it
  std::string prefix;
  double mz = 0;
  std::string charges;                // those that can be searched
  std::vector<std::string> unusable;  // charges no search can use, as written
  std::string rest;
};

// Where the line's "FROM(" (or "from(") begins; npos when it has none.
std::size_t fromAt(std::string_view text) {
  const std::size_t at = text.find("FROM(");
  return at != std::string_view::npos ? at : text.find("from(");
}

enum class rep_reading { read, unreadable, invalid_from };

// FROM() is read as on every query line (readFromText): a word that is
// neither the m/z nor a charge makes the line invalid.
rep_reading readRepLine(std::string_view line, rep_line& out) {
  line = lineOf(line);
  const std::size_t blank = line.find(' ');
  if (blank == std::string_view::npos) return rep_reading::unreadable;
  const std::string_view text = line.substr(blank + 1);
  out.text = std::string(text);
  const std::size_t from = fromAt(text);
  if (from == std::string_view::npos) return rep_reading::unreadable;
  out.prefix = std::string(text.substr(0, from));
  const std::string_view values = text.substr(from + 5);
  const std::size_t close = values.find(')');
  if (close == std::string_view::npos) return rep_reading::unreadable;
  const from_reading reading = readFromText(values.substr(0, close));
  if (!reading.readable) return rep_reading::invalid_from;
  if (!reading.mz) return rep_reading::unreadable;
  out.mz = *reading.mz;
  out.unusable = reading.unusable;
  if (reading.chargesGiven && (reading.unusable.empty() || reading.chargeMask != 0)) {
    char names[kChargeTextRoom];
    chargeMaskToText(reading.chargeMask, names);
    out.charges = names;
  }
  const std::size_t restAt = std::min(close + 2, values.size());
  out.rest = std::string(values.substr(std::min(values.find_first_not_of(' ', restAt), values.size())));
  return rep_reading::read;
}

// What an earlier query's section holds for its re-search: the charges of
// its "charge=" line (none without one) and the ions of its "Ions..."
// lines, joined by commas.
struct earlier_section {
  std::optional<std::string> charges;
  std::string ions;
};

// Reads the section the scanner stands at the head of, up to the next
// boundary.
earlier_section readEarlierSection(text_scanner& scanner) {
  earlier_section section;
  while (scanner.nextLine()) {
    const std::string_view held = lineOf(std::string_view(scanner.current(), scanner.unread()));
    if (held.starts_with("--")) break;
    if (held.starts_with("charge=")) {
      section.charges = std::string(held.substr(7));
    } else if (held.starts_with("Ions") && held.find('=') != std::string_view::npos) {
      section.ions += (section.ions.empty() ? "" : ",") + std::string(held.substr(held.find('=') + 1));
    }
  }
  return section;
}

// The text of a line's TITLE() qualifier; empty when it has none.
std::string titleOf(std::string_view text) {
  const std::size_t at = text.find("TITLE(");
  if (at == std::string_view::npos) return std::string();
  const std::size_t close = text.find(')', at);
  return std::string(text.substr(at + 6, close == std::string_view::npos ? std::string_view::npos : close - at - 6));
}

// The user who submitted the earlier search: the USERID line of the
// parameters section, the first of a results file; 0 when the file has no
// such line. Leaves the scanner at the end of that section, or at the head
// of the first section when that is another.
int earlierSearchOwner(text_scanner& scanner) {
  static constexpr std::string_view kHead = "Content-Type: application/x-Tolvex; name=\"";
  if (!scanner.skipTo(std::string(kHead).c_str())) return 0;
  const std::string_view held(scanner.current(), scanner.unread());
  if (!held.substr(kHead.size()).starts_with("parameters\"")) return 0;
  while (scanner.nextLine()) {
    const std::string_view held = lineOf(std::string_view(scanner.current(), scanner.unread()));
    if (held.starts_with("--")) break;
    if (held.starts_with("USERID=")) {
      const std::optional<std::int64_t> id = line_values::leadingInteger(std::string(held.substr(7)).c_str());
      return id ? static_cast<int>(std::clamp<std::int64_t>(*id, INT_MIN, INT_MAX)) : 0;
    }
  }
  return 0;
}

// The place of a results file path beneath the installation's results root,
// relative to it ("20261214/F000002.dat"); empty when the path leads
// elsewhere. The program prints and the result pages pass the path under
// InterFileRelPath; the path on disk, under InterFileBasePath, is taken too.
// Relative paths are taken from the working directory, the roots' both
// separators are read and the request's path as spelt (the program prints
// it with '/'), and ".." may move within the root, never out of it.
std::string placeBeneathResultsRoot(const std::string& path, const engine_options& options) {
  namespace fs = std::filesystem;
  const auto normal = [](const std::string& text, platform::path_origin origin) {
    std::error_code failed;
    const fs::path absolute = fs::absolute(platform::native_path(text, origin), failed);
    return failed ? fs::path() : absolute.lexically_normal();
  };
  const fs::path given = normal(path, platform::path_origin::given);
  for (const std::string* root : {&options.InterFileRelPath, &options.InterFileBasePath}) {
    const fs::path place = given.lexically_relative(normal(*root, platform::path_origin::configured));
    if (!place.empty() && *place.begin() != ".." && place != ".") return place.string();
  }
  return std::string();
}

// Opens for reading the earlier results file a re-search names. A bare file
// name is one of this search's results folder; a path must lead to a
// regular file of any day's folder beneath the results root, resolved
// beneath it: a link, or a path out of the root, is refused (EXDEV, ELOOP,
// EPERM; EINVAL for a path that names no place beneath it). -1 with errno
// set.
int openEarlierResults(const std::string& name, const results_folder& folder, const engine_options& options) {
  if (name.find_first_of("/\\") == std::string::npos) return folder.openNeighbour(name);
  const std::string place = placeBeneathResultsRoot(name, options);
  if (place.empty()) {
    errno = EINVAL;
    return -1;
  }
  return openResultsBeneath(options.InterFileBasePath, place);
}

}  // namespace

bool file_upload::splitQualifierArguments(std::string_view text, int message, int lineNumber, std::string_view keyword,
                                          std::vector<std::string>& names) {
  names.clear();
  for (std::size_t at = 0; at + keyword.size() + 2 <= text.size(); ++at) {
    if (!equalsNoCase(text.substr(at, keyword.size()), keyword)) continue;
    const std::size_t start = at + keyword.size();
    const std::size_t close = text.find(')', start);
    if (close == std::string_view::npos) {
      error_reporter::report(message, request_.job, lineNumber, std::string(text.substr(at, kQuotedRoom)).c_str());
      return false;
    }
    for (const std::string& name : splitListedNames(text.substr(start, close - start))) names.push_back(urlDecode(name));
    at = close;
  }
  return true;
}

std::optional<int> file_upload::researchedQuery(const std::string& line, std::size_t at, int lineNumber,
                                                bool askedAgain) {
  if (askedAgain) {
    error_reporter::report(ERR_QUALIFIER_GIVEN_TWICE, request_.job, kQualifierKeywords[kQualifierQuery], lineNumber,
                           line.substr(0, kQuotedLineRoom).c_str());
    return std::nullopt;
  }
  // "QUERY(2,5)", "QUERY(2abc)", "QUERY()" or a QUERY( without its ")" asks
  // for no query that could be named: the line is refused, never left out.
  const std::size_t open = at + 6;
  const std::size_t close = line.find(')', open);
  const std::optional<std::int64_t> whole =
      close == std::string::npos ? std::nullopt : platform::parse_whole(line.substr(open, close - open));
  if (!whole || *whole < INT_MIN || *whole > INT_MAX) {
    error_reporter::report(ERR_INVALID_QUERY_LINE, request_.job, std::to_string(lineNumber).c_str(),
                           line.substr(0, kQuotedLineRoom).c_str());
    return std::nullopt;
  }
  return static_cast<int>(*whole);
}

void file_upload::collectQualifierNames(std::string_view text, int lineNumber) {
  search_params& params = request_.params;
  std::vector<std::string> names;
  if (splitQualifierArguments(text, ERR_INVALID_FORMAT_IN_ITMODS, lineNumber, "IT_MODS(", names)) {
    for (const std::string& name : names) collectName(params.queryOnlyModNames, name);
  }
  if (splitQualifierArguments(text, ERR_INVALID_FORMAT_IN_QINSTRUMENT, lineNumber, "INSTRUMENT(", names) &&
      !names.empty())
    collectName(params.instrumentNames, names.front());
}

void file_upload::mergeResearchQueries() {
  if (research_.empty()) return;
  const auto finish = [&] {
    if (repFile_) std::fclose(repFile_);
    repFile_ = nullptr;
    tempFolder().removeFile(".rep");
    research_.clear();
  };
  if (intermediateName_.empty()) {
    error_reporter::report(ERR_INTERMEDIATE_FILE_NAME_MISSING, request_.job);
    finish();
    return;
  }
  std::stable_sort(research_.begin(), research_.end(),
                   [](const research_record& a, const research_record& b) { return a.query < b.query; });
  std::FILE* tmp = openTempFile(".tmp", "ab");
  repFile_ = tmp ? openTempFile(".rep", "rb") : nullptr;
  // The earlier results file: a file of this search's results folder, or
  // of any day's beneath the results root.
  std::string name = intermediateName_;
  if (request_.options.EncryptURL && !convertResultFileName(intermediateName_.c_str(), name, 2)) name.clear();
  const int fd = repFile_ && !name.empty() ? openEarlierResults(name, tempFolder(), request_.options) : -1;
  std::FILE* earlier = fd >= 0 ? ::fdopen(fd, "rb") : nullptr;
  if (repFile_ && !name.empty() && !earlier) {
    if (fd >= 0) ::close(fd);
    const std::string why = errno == EINVAL || errno == EXDEV
                                ? "not a results file of the results folders"
                                : platform::path_error_text(intermediateName_, platform::path_origin::given, errno);
    error_reporter::report(ERR_OPEN_FILE, request_.job, intermediateName_.c_str(), "rb", why.c_str());
  }
  if (tmp && repFile_ && earlier) {
    text_scanner scanner(nullptr, kLookAhead, false, false);
    scanner.attach(earlier, true);
    const auto sectionOf = [](int query) {
      return "Content-Type: application/x-Tolvex; name=\"query" + std::to_string(query) + "\"";
    };
    std::string& line = queryLineBuffer();
    request_.researchedOwner = earlierSearchOwner(scanner);
    if (!scanner.skipTo(sectionOf(1).c_str())) {
      error_reporter::report(ERR_INVALID_RE_QUERY, request_.job, 1);
    } else {
      // The section of the query the records ask for last: several lines
      // may ask for one query, each with its own qualifiers, and each is
      // searched.
      int previous = 0;
      earlier_section section;
      for (const research_record& record : research_) {
        rep_line parts;
        const bool lineRead = std::fseek(repFile_, static_cast<long>(record.offset), SEEK_SET) == 0 &&
                              std::fgets(line.data(), static_cast<int>(line.size()), repFile_);
        // The line's own FROM() gives the precursor, which the earlier
        // results do not hold: say so before the message that ends the
        // search.
        if (lineRead && fromAt(lineOf(line.c_str())) == std::string_view::npos)
          error_reporter::report(ERR_RE_QUERY_WITHOUT_FROM, request_.job, record.line, record.query);
        const rep_reading reading = lineRead ? readRepLine(line.c_str(), parts) : rep_reading::unreadable;
        if (reading == rep_reading::invalid_from) {
          error_reporter::report(ERR_INVALID_QUERY_LINE, request_.job, std::to_string(record.line).c_str(),
                                 parts.text.substr(0, kQuotedLineRoom).c_str());
          break;
        }
        if (reading != rep_reading::read ||
            (record.query != previous && !scanner.skipTo(sectionOf(record.query).c_str()))) {
          error_reporter::report(ERR_INVALID_RE_QUERY, request_.job, record.query);
          break;
        }
        if (record.query != previous) section = readEarlierSection(scanner);
        previous = record.query;
        if (!parts.unusable.empty()) {
          std::string written;
          for (const std::string& word : parts.unusable) written += (written.empty() ? "" : ",") + word;
          error_reporter::report(ERR_SPECTRUM_CHARGE_NOT_USED, request_.job, titleOf(parts.text).c_str(), record.line,
                                 written.c_str());
        }
        if (section.charges) parts.charges = *section.charges;
        const std::string& ions = section.ions;
        std::string merged =
            parts.prefix + "FROM(" + std::to_string(parts.mz) + "," + parts.charges + ") " + parts.rest;
        if (!ions.empty()) merged += (parts.rest.empty() ? "" : " ") + std::string("IONS(") + ions + ")";
        // The line's qualifiers are checked here, where its line of the
        // area is known: the ".tmp" file holds it at another place.
        int fromIndex = -1;
        bool qualifiersRead = false;
        findQualifiers(merged, &fromIndex, record.line, &qualifiersRead, request_.job);
        if (!qualifiersRead) break;
        merged += '\n';
        if (std::fwrite(merged.data(), 1, merged.size(), tmp) != merged.size()) {
          writeFailed("write", tmpPath_);
          break;
        }
      }
    }
  } else if (earlier) {
    std::fclose(earlier);
  }
  if (tmp && std::fclose(tmp) != 0) writeFailed("close", tmpPath_);
  finish();
}

std::string file_upload::queryBoxFirstLine() const {
  const std::string_view text(scanner_->current(), scanner_->unread());
  const std::string_view box = text.substr(0, text.find(boundary_));
  const std::size_t start = box.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos) return std::string();
  const std::string_view line = lineOf(box.substr(start)).substr(0, kQuotedLineRoom);
  return std::string(line.substr(0, line.find_last_not_of(" \t") + 1));
}

void file_upload::noteQueryBoxSkipped() const {
  if (!queryBoxLine_.empty())
    error_reporter::report(ERR_QUERY_BOX_BESIDE_FILE, request_.job, uploadedFileName_.c_str(), queryBoxLine_.c_str());
}

void file_upload::dropQueryArea() {
  closeFiles();
  research_.clear();
  tempFolder().removeFile(".rep");
  // The names its lines gave the request go with it.
  request_.params.queryOnlyModNames.resize(areaNamesBefore_.first);
  request_.params.instrumentNames.resize(areaNamesBefore_.second);
  noteQueryBoxSkipped();
}

}  // namespace vendrax
