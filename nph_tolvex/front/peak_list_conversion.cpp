// The peak-list conversion: recognises the format of the uploaded peak
// list, reads it into query lines, checks and stores each line, and writes
// the sorted query files; and the readers of PMF mass lists.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "common/messages/error_numbers.h"
#include "common/messages/error_reporter.h"
#include "common/sys/string_utils.h"
#include "nph_tolvex/front/file_upload.h"
#include "nph_tolvex/front/search_request.h"
#include "nph_tolvex/front/peak_list.h"
#include "nph_tolvex/front/query_line_parser.h"
#include "nph_tolvex/front/search_form.h"
#include "nph_tolvex/front/peak_list_pipeline.h"
#include "nph_tolvex/model/engine_options.h"
#include "nph_tolvex/model/query.h"
#include "nph_tolvex/model/query_list.h"
#include "nph_tolvex/model/search_params.h"
#include "nph_tolvex/model/tolerances.h"
#include "nph_tolvex/results/results_folder.h"
#include "platform/numbers.h"

namespace vendrax {

namespace {

constexpr std::size_t kQuoteRoom = 299;  // characters of a line quoted in a message


bool holds(std::string_view text, std::string_view wanted) { return text.find(wanted) != std::string_view::npos; }

constexpr std::size_t kShownRoom = 50;  // characters of a line named in a hint

// Peak-list formats that no reader takes, by what a line of theirs begins
// with (an MS2 file's header and spectrum lines, the root element of the
// XML formats).
struct unread_format {
  const char* name;
  const char* lineStart;
};
constexpr unread_format kUnreadFormats[] = {
    {"MS2", "H\t"}, {"MS2", "S\t"}, {"mzML", "<mzML"}, {"mzML", "<indexedmzML"}, {"mzXML", "<mzXML"}};

// How the text held from the start of a file shows that it is written in
// UTF-16, two bytes a character, which the text readers do not take: a
// UTF-16 byte order mark, or a zero byte beside each of its first two
// characters (no text of one byte a character holds one). Null otherwise.
const char* utf16Sign(std::string_view text) {
  if (text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF")) return "it begins with a UTF-16 byte order mark";
  const auto zeroAt = [&](std::size_t at) { return text[at] == '\0'; };
  if (text.size() >= 4 && zeroAt(0) != zeroAt(1) && zeroAt(0) == zeroAt(2) && zeroAt(1) == zeroAt(3))
    return "a zero byte stands beside each of its characters";
  return nullptr;
}

// The first element of an XML document held from its start, after its
// declaration, processing instructions, comments and document type: its
// offset, or npos when none begins in the text held.
std::size_t rootElementAt(std::string_view held) {
  std::size_t at = 0;
  while ((at = held.find('<', at)) != std::string_view::npos && at + 1 < held.size()) {
    if (held[at + 1] != '?' && held[at + 1] != '!') return at;
    at = held.substr(at, 4) == "<!--" ? held.find("-->", at) : held.find('>', at);
    if (at == std::string_view::npos) break;
    ++at;
  }
  return std::string_view::npos;
}

bool readDta(peak_list_input& input, std::vector<std::string>& lines) { return readDtaOrPkl(input, lines, false); }
bool readPkl(peak_list_input& input, std::vector<std::string>& lines) { return readDtaOrPkl(input, lines, true); }

// The reader of each format in an MS/MS or sequence query search; none for
// a Bruker report (no query) and for the XML formats, read as documents.
constexpr spectrum_reader kSpectrumReaders[kPeakListFormatCount] = {
    readTgf, readDta, readAsc, readPkl, readPerSeptive, readPerSeptive, readSciex, nullptr, nullptr, nullptr};

// The form's PRECURSOR as a number; 0 when it is not given or not above 0.
// A text that is no number is refused.
double formPrecursor(const search_request& request) {
  const double value = fieldNumber(request.job, "PRECURSOR", request.fields.value(kFieldPRECURSOR)).value_or(0);
  return value > 0 ? value : 0;
}

// One PMF peak of the line as a query line, stored at once; false when
// reading stops. A mass or intensity that reads as an infinity or NaN is
// message 88; a mass an earlier line gave is left out (message 584).
bool storePmfPeak(peak_list_input& input, pmf_store store, double mass, double intensity, const std::string& line) {
  if (!std::isfinite(mass) || !std::isfinite(intensity)) {
    error_reporter::report(ERR_INVALID_QUERY_LINE, input.job(), std::to_string(input.lineNumber).c_str(),
                           line.substr(0, kQuoteRoom).c_str());
    return false;
  }
  if (const std::optional<int> first = input.earlierFingerprintMass(mass, input.lineNumber)) {
    error_reporter::report(ERR_FINGERPRINT_MASS_TWICE, input.job(), input.lineNumber,
                           platform::format_double(mass).c_str(), *first, *first);
    return true;
  }
  std::vector<std::string> lines;
  writeSimpleQueryLine(mass, input.defaultChargeMask, intensity, input.form, query_origin{input.lineNumber, line}, lines);
  if (lines.empty()) return true;
  if (input.upload.storedQueryCount() + 1 > file_upload::kPmfQueryLimit) {
    error_reporter::report(ERR_TOO_MANY_QUERIES_FOR_PMF, input.job(), file_upload::kPmfQueryLimit);
    return false;
  }
  return store(input.upload, lines, input.lineNumber);
}

// Whether the line begins with head, after any blanks or tabs.
bool beginsWith(const std::string& line, std::string_view head) {
  const std::size_t start = line.find_first_not_of(" \t");
  return start != std::string::npos && std::string_view(line).substr(start).starts_with(head);
}

// A line of two numbers or more and nothing else: a table's data row.
bool isDataRow(const std::string& line) {
  const std::vector<std::string_view> words = splitWords(line, " \t");
  return words.size() >= 2 && std::all_of(words.begin(), words.end(), [](std::string_view word) {
           return platform::parse_decimal(word).has_value();
         });
}

// Passes lines until one that begins with head; false (message naming the
// line) at a data row, which shows the head missing, or at the end.
bool passUntil(peak_list_input& input, std::string_view head, int message) {
  std::string line;
  while (input.currentLine(line)) {
    if (beginsWith(line, head)) return true;
    if (isDataRow(line) || !input.nextLine()) break;
  }
  if (!input.failed) error_reporter::report(message, input.job(), input.lineNumber);
  return false;
}

bool storeThroughUpload(file_upload& upload, const std::vector<std::string>& lines, int lineNumber) {
  return upload.storeQueryLines(lines, lineNumber);
}

}  // namespace

std::optional<unread_format_line> reportUnreadFormat(const peak_list_input& input, std::string_view held) {
  unread_format_line shown{input.lineNumber, 1, held.substr(0, held.find_first_of("\r\n"))};
  if (shown.text.starts_with("<?xml")) {
    const std::size_t root = rootElementAt(held);
    if (root == std::string_view::npos) return std::nullopt;
    const std::size_t lineStart = held.find_last_of('\n', root) + 1;  // 0 on the first line
    shown.line += static_cast<int>(std::count(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(root), '\n'));
    shown.column = static_cast<int>(root - lineStart) + 1;
    shown.text = held.substr(root, held.find_first_of("\r\n", root) - root);
  }
  const auto format = std::find_if(std::begin(kUnreadFormats), std::end(kUnreadFormats),
                                   [&](const unread_format& f) { return shown.text.starts_with(f.lineStart); });
  if (format == std::end(kUnreadFormats)) return std::nullopt;
  error_reporter::report(ERR_PEAK_LIST_FORMAT_NOT_READ, input.job(), format->name, shown.line,
                         std::string(shown.text.substr(0, kShownRoom)).c_str(), peakListFormatList().c_str());
  return shown;
}

namespace {

// A line of a mass list as read: the mass, and the intensity with its word
// when the line gives one.
struct mass_line {
  double mass = 0;
  double intensity = -1;
  std::string intensityWord;
};

// The mass and the optional intensity of a mass-list line, each a number
// read whole, and nothing more: a third field is the second half of a
// number written with a decimal comma ("1416,7216 100") as often as
// anything else. A mass that no peptide has, split at a comma from the rest
// of its word, is only the word's first digits: a mass written with
// thousands separators ("1,416.72") is read whole, and one written
// otherwise ("1.416,72") is no mass. None for a line refused.
std::optional<mass_line> readMassLine(const peak_list_input& input, const std::string& line) {
  const std::vector<std::string_view> fields = splitWords(line, " ,\t:;");
  if (fields.empty()) return std::nullopt;
  std::optional<double> mass = platform::parse_decimal(fields[0]);
  std::string_view intensity = fields.size() > 1 ? fields[1] : std::string_view();
  std::size_t count = fields.size();
  const std::vector<std::string_view> words = splitWords(line, " \t:;");
  if (mass && words[0].find(',') != std::string_view::npos &&
      !givesPeptideMass(*mass, input.defaultChargeMask, input.form.averageMasses)) {
    const std::string whole = withoutThousandsSeparators(words[0]);
    if (whole == words[0]) return std::nullopt;
    mass = platform::parse_decimal(whole);
    intensity = words.size() > 1 ? words[1] : std::string_view();
    count = words.size();
  }
  if (count > 2 || !mass) return std::nullopt;
  mass_line read{*mass, -1, std::string(intensity)};
  if (!intensity.empty()) {
    const std::optional<double> value = platform::parse_decimal(intensity);
    if (!value) return std::nullopt;
    read.intensity = *value;
  }
  return read;
}

}  // namespace

void readMassList(peak_list_input& input, pmf_store store) {
  std::string line;
  while (input.currentLine(line)) {
    if (!isCommentOrBlank(line)) {
      const std::optional<mass_line> read = readMassLine(input, line);
      if (!read) {
        const std::string shown = line.size() > 50 ? line.substr(0, 50) + "..." : line;
        error_reporter::report(ERR_INVALID_QUERY_LINE, input.job(), std::to_string(input.lineNumber).c_str(), shown.c_str());
        return;
      }
      // An intensity is never below 0, as a fragment's is not.
      if (!read->intensityWord.empty() && read->intensity < 0) {
        input.refuseIntensity(read->intensityWord);
        return;
      }
      if (!storePmfPeak(input, store, read->mass, read->intensity, line)) return;
    }
    if (!input.nextLine()) return;
  }
}

bool readPeakTableHead(peak_list_input& input) {
  std::string line;
  if (!input.currentLine(line) || !beginsWith(line, "\"Peak Table\"")) {
    if (!input.failed) error_reporter::report(ERR_PERCEPTIVE_FORMAT_START, input.job(), input.lineNumber);
    return false;
  }
  if (!input.nextLine() || !passUntil(input, "Center X", ERR_PERCEPTIVE_CENTER_X)) return false;
  if (!input.nextLine() || !input.currentLine(line) || !beginsWith(line, "STD.Misc")) {
    if (!input.failed) error_reporter::report(ERR_PERCEPTIVE_STD_MISC, input.job(), input.lineNumber);
    return false;
  }
  return true;
}

bool readPeakTableRows(peak_list_input& input, const peak_table_row& row) {
  std::string line;
  bool afterRow = false;
  while (input.nextLine() && input.currentLine(line)) {
    const std::vector<std::string_view> words = splitWords(line, " \t");
    // A blank line is passed, neither a row nor the line after one.
    if (words.empty()) continue;
    // Data rows are every other line; the line after a row is passed unless
    // it begins with a number: a table whose rows stand on consecutive
    // lines is read whole.
    if (afterRow) {
      afterRow = false;
      if (words.empty() || !platform::parse_decimal(words[0])) continue;
    }
    afterRow = true;
    // The first two columns, each a number as a whole.
    std::optional<double> intensity = -1.0;
    const std::optional<double> mass = input.numberOf(words[0], line);
    if (mass && words.size() > 1) intensity = input.numberOf(words[1], line);
    if (!mass || !intensity) return false;
    if (words.size() > 1 && *intensity < 0) {
      input.refuseIntensity(words[1]);
      return false;
    }
    if (*mass != 0 && !row(*mass, *intensity, line)) return false;
  }
  return !input.failed;
}

void readPeakTable(peak_list_input& input, pmf_store store) {
  if (!readPeakTableHead(input)) return;
  readPeakTableRows(input, [&](double mass, double intensity, const std::string& line) {
    return storePmfPeak(input, store, mass, intensity, line);
  });
}

void readBrukerReport(peak_list_input& input, pmf_store store) {
  std::string line;
  if (!input.currentLine(line) || !line.starts_with(kBrukerReportMarker)) {
    if (!input.failed) error_reporter::report(ERR_BRUKER_FORMAT_START, input.job(), input.lineNumber);
    return;
  }
  // The head is looked for up to the first data row, which shows it
  // missing.
  for (;;) {
    if (!input.nextLine() || !input.currentLine(line) || isDataRow(line)) {
      if (!input.failed) error_reporter::report(ERR_BRUKER_PEAK_MASS_LINE, input.job(), input.lineNumber);
      return;
    }
    const std::vector<std::string_view> words = splitWords(line, " \t");
    if (!words.empty() && words[0] == "Peak" && holds(line, "Mass")) break;
  }
  while (input.nextLine() && input.currentLine(line)) {
    // A line that begins with a number is a peak row: its number, mass and
    // intensity, each a number as a whole. Rows with any of them 0 count not.
    const std::vector<std::string_view> words = splitWords(line, " \t");
    const std::optional<double> number = words.empty() ? std::nullopt : platform::parse_decimal(words[0]);
    if (!number) continue;
    if (words.size() < 3) {
      input.refuseLine(line);
      return;
    }
    const std::optional<double> mass = input.numberOf(words[1], line);
    const std::optional<double> intensity = mass ? input.numberOf(words[2], line) : std::nullopt;
    if (!intensity) return;
    if (*intensity < 0) {
      input.refuseIntensity(words[2]);
      return;
    }
    if (*number != 0 && *mass != 0 && *intensity != 0 && !storePmfPeak(input, store, *mass, *intensity, line)) return;
  }
}

bool file_upload::storeQueryLines(const std::vector<std::string>& lines, int lineNumber) {
  if (!scratchQuery_) {
    scratchQuery_ = std::make_unique<query>(1);
    scratchInfo_ = std::make_unique<query_info>(1);
  }
  if (!tmpFile_ && !openTmp()) return false;
  const engine_options& options = request_.options;
  for (const std::string& line : lines) {
    if (storedQueries_ >= options.MaxQueries) {
      error_reporter::report(ERR_TOO_MANY_QUERIES, request_.job, query_list::kMaxQueries, options.MaxQueries);
      return false;
    }
    if (line.size() + 2 > kLineRoom || line.find_first_of("\r\n") != std::string::npos) {
      // The query files carry each query as one line of the line buffer.
      error_reporter::report(ERR_LINE_TOO_LONG, request_.job, static_cast<int>(kLineRoom));
      return false;
    }
    double observed = 0;
    std::int32_t mask = parseQueryLine(request_, queries_, line.c_str(), &observed, lineNumber, scratchInfo_.get(), scratchQuery_.get());
    const std::int32_t lineMask = mask;
    double masses[kChargeCount];
    int charges[kChargeCount];
    const int candidates = chargeStateMasses(&mask, observed, masses, charges, false, request_.job,
                                                 request_.params.massType == search_params::kAverage);
    if (candidates < 1 || (mask & kNoChargeState)) {
      ++leftOut_;  // the parser named it
      continue;
    }
    const long offset = std::ftell(tmpFile_);
    if (offset < 0 || std::fwrite(line.data(), 1, line.size(), tmpFile_) != line.size() ||
        std::fputc('\n', tmpFile_) == EOF) {
      writeFailed("write", tmpPath_);
      return false;
    }
    sortRecords_.push_back(query_sort_record{masses[0], offset, lineMask});
    ++storedQueries_;
    storedCandidates_ += candidates;
  }
  return true;
}

void file_upload::convertPeakList() {
  if (clusterNode_) return;
  dataFiles_.clear();
  sortRecords_.clear();
  storedQueries_ = 0;
  storedCandidates_ = 0;
  leftOut_ = 0;
  closeFiles();
  if (tmpPath_.empty()) tmpPath_ = tempPath(".tmp");
  // The upload's copy is read from ".tmp.unsort" while the query lines are
  // stored in a new ".tmp".
  if (!tempFolder().renameFile(".tmp", ".tmp.unsort")) {
    writeFailed("rename", tmpPath_ + " to " + tempPath(".tmp.unsort"));
    return;
  }
  if (!openTmp()) return;
  const search_params& params = request_.params;
  const search_form_settings& settings = request_.settings;
  const int plainBefore = request_.queryLinesSeen.plainQueries;
  int format = settings.peakListFormat;
  text_scanner scanner(nullptr, kLookAhead, false, false);
  std::FILE* unsorted = openTempFile(".tmp.unsort", "rb");
  if (unsorted) {
    scanner.attach(unsorted, true);
    // An upload without any data is the user's to mend, not a fault of
    // the server's files.
    if (scanner.unread() == 0) error_reporter::report(ERR_NO_QUERIES, request_.job);
    // The file's lines are numbered as the user's file numbers them: from
    // after the parameter lines at its head, which the upload took out.
    const int firstLine = 1 + headLines_;
    peak_list_input input{scanner, *this, firstLine, settings.defaultChargeMask,
                          query_line_form{params.peptideTolerance, params.peptideToleranceUnit, params.massType == search_params::kAverage,
                                          request_.job, &leftOut_},
                          false, false, formPrecursor(request_), settings.chargeGiven, firstLine};
    const std::string_view text(scanner.current(), scanner.unread());
    if (format != kFormatBrukerXml && holds(text, "<mzData ") && holds(text, "<?xml ")) {
      format = kFormatMzData;
    } else if (format != kFormatMzData && params.searchType == search_params::kPmf && holds(text, "<pklist ") &&
               holds(text, "<?xml ")) {
      format = kFormatBrukerXml;
    }
    if (format == kFormatBrukerXml || format == kFormatMzData) {
      if (const std::optional<unread_format_line> unread = reportUnreadFormat(input, text)) {
        // Another format's document: its root element is named as any
        // element the format does not expect, before the schema's
        // validation would name it as one the schema does not declare.
        const std::string root(unread->text.substr(1, unread->text.find_first_of(" \t/>") - 1));
        error_reporter::report(ERR_XML_WRONG_FORMAT, request_.job, root.c_str(), unread->line, unread->column);
      } else {
        // The document is read from its start, whatever the scanner holds.
        std::rewind(unsorted);
        if (format == kFormatBrukerXml)
          readBrukerXml(input, unsorted);
        else
          readMzData(input, unsorted);
      }
    } else if (const char* sign = utf16Sign(text)) {
      error_reporter::report(ERR_PEAK_LIST_UTF16, request_.job, sign);
    } else if (params.searchType != search_params::kPmf) {
      if (const spectrum_reader reader = kSpectrumReaders[format]) {
        readAndStoreSpectra(
            input, reader,
            [this](const std::vector<std::string>& lines, int lineNumber) { return storeQueryLines(lines, lineNumber); },
            request_.params);
      }
    } else {
      if (holds(text, "\"Peak Table\"") && holds(text, "Center X")) format = kFormatPkm;
      if (holds(text, "Analysis Data Report")) format = kFormatBrukerReport;
      if (format == kFormatBrukerReport)
        readBrukerReport(input, storeThroughUpload);
      else if (format == kFormatPkm)
        readPeakTable(input, storeThroughUpload);
      else
        readMassList(input, storeThroughUpload);
    }
    // A file whose every spectrum was left out is not searched as one
    // without data: the messages that named them say why.
    if (!input.failed && storedQueries_ == 0 && leftOut_ > 0)
      error_reporter::report(ERR_EVERY_QUERY_LEFT_OUT, request_.job);
  }
  tempFolder().removeFile(".tmp.unsort");
  closeFiles();
  const engine_options& options = request_.options;
  if (storedQueries_ > options.MaxQueries)
    error_reporter::report(ERR_TOO_MANY_QUERIES, request_.job, query_list::kMaxQueries, options.MaxQueries);
  sortQueries();
  writeQueryFiles();
  const int plain = request_.queryLinesSeen.plainQueries - plainBefore;
  const bool plainOnly = storedCandidates_ > 0 && plain >= storedCandidates_;
  if (plainOnly && params.errorTolerant())
    error_reporter::report(ERR_PMF_NOT_ALLOWED_WITH_NEW_ET, request_.job);
  else if (plainOnly && storedCandidates_ >= kPmfQueryLimit)
    error_reporter::report(ERR_TOO_MANY_QUERIES_FOR_PMF, request_.job, kPmfQueryLimit);
  else if (params.searchType == search_params::kMsms && storedQueries_ > 0 && !request_.queryLinesSeen.ionsOrTagsPresent)
    // An MS/MS search in which no query holds a fragment ion scores
    // precursor masses alone: said, never searched silently.
    error_reporter::report(ERR_MSMS_SEARCH_WITHOUT_IONS, request_.job);
}

}  // namespace vendrax
