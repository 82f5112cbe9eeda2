// The query line writers, and the query files: sorting the stored lines by
// mass, writing them in blocks, reading a block back and removing it.
#include "nph_tolvex/front/query_files.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/messages/error_numbers.h"
#include "common/messages/error_reporter.h"
#include "common/sys/file_utils.h"
#include "common/sys/string_utils.h"
#include "nph_tolvex/front/file_upload.h"
#include "nph_tolvex/front/search_request.h"
#include "nph_tolvex/front/query_line_parser.h"
#include "nph_tolvex/front/search_form.h"
#include "nph_tolvex/model/engine_options.h"
#include "nph_tolvex/model/query.h"
#include "nph_tolvex/model/query_list.h"
#include "nph_tolvex/model/search_params.h"
#include "nph_tolvex/model/tolerances.h"
#include "nph_tolvex/results/results_folder.h"
#include "platform/numbers.h"

namespace vendrax {

namespace {

constexpr std::size_t kNameRoom = 299;  // characters of a title or line named in a message

// The extension of a block's query file: ".que.N".
std::string queryFileExtension(int block) { return ".que." + std::to_string(block); }

// Appends the number as the format writes it, whatever its length ("%f" of
// 1e70 is 78 characters): a cut number would lose its qualifier's ")".
void appendFormatted(std::string& line, const char* format, double value) {
  const std::size_t at = line.size();
  // The first call only measures the text and the second writes it. The "+ 1" is the terminating
  // zero, which lands on the string's own terminator. A negative length, which is how snprintf
  // reports an error, counts as 0, so nothing is appended.
  const int length = std::snprintf(nullptr, 0, format, value);
  line.resize(at + static_cast<std::size_t>(std::max(length, 0)));
  std::snprintf(line.data() + at, line.size() - at + 1, format, value);
}

// The value goes in as it stands, so it must hold no ")": the parser ends a qualifier at the first
// one. The closing blank is needed too, because findQualifiers refuses a name that starts directly
// at the previous ")".
void appendItem(std::string& line, const char* keyword, const std::string& value) {
  if (value.empty()) return;
  line += keyword;
  line += '(';
  line += value;
  line += ") ";
}

// Names a query that is left out because its observed value gives no
// relative mass within the limits at any charge of the mask.
void reportLeftOut(double observedValue, std::int32_t chargeMask, const query_line_form& form,
                   const std::string& name, int line) {
  const double mass = nearestCandidateMass(chargeMask, observedValue, form.averageMasses);
  const std::string shown = name.substr(0, kNameRoom);
  // Callers come here only when no charge gives a mass within the limits, so a mass that is not
  // above the maximum is reported as too small.
  if (mass > kMaxPeptideMass)
    error_reporter::report(ERR_QUERY_MASS_TOO_BIG, form.job, truncatedMass(mass), static_cast<int>(kMaxPeptideMass),
                           shown.c_str(), line);
  else
    error_reporter::report(ERR_QUERY_MASS_TOO_SMALL, form.job, truncatedMass(mass),
                           static_cast<int>(kMinPeptideMass), shown.c_str(), line);
  if (form.leftOut) ++*form.leftOut;
}

// "<mass> FROM(<value>,<charges>) ", or nothing when the value gives no
// relative mass within the limits under the mask (the query, named by name
// and line, reported as left out).
bool startLine(double observedValue, std::int32_t chargeMask, const query_line_form& form, const std::string& name,
               int lineNumber, std::string& line) {
  // The invalid-charge code is turned away before the mass test, so such a query gets no message
  // here and is not counted in leftOut.
  if (chargeMask & kNoChargeState) return false;
  if (!givesPeptideMass(observedValue, chargeMask, form.averageMasses)) {
    reportLeftOut(observedValue, chargeMask, form, name, lineNumber);
    return false;
  }
  std::int32_t mask = chargeMask;
  double masses[kChargeCount];
  int charges[kChargeCount];
  // The call gets a copy of the mask because it may change it, while FROM() must show the charges
  // as given. The returned count needs no check: givesPeptideMass has just made the same call and
  // found a candidate.
  chargeStateMasses(&mask, observedValue, masses, charges, false, form.job, form.averageMasses);
  char charge[kChargeTextRoom];
  chargeMaskToText(chargeMask, charge);
  // parseQueryLine requires a readable number here but works out the masses again from the FROM
  // value. "%f" keeps six decimals, so an observed 445.1200004 is read back as 445.120000.
  appendFormatted(line, "%f ", masses[0]);
  appendFormatted(line, "FROM(%f,", observedValue);
  line += charge;
  line += ") ";
  return true;
}

}  // namespace

bool givesPeptideMass(double observedValue, std::int32_t chargeMask, bool averageMasses) {
  std::int32_t mask = chargeMask;
  double masses[kChargeCount];
  int charges[kChargeCount];
  // The mask is tested after the call, which may have changed it, and the count is tested before
  // masses[0], which holds nothing when there is no candidate.
  const int count = chargeStateMasses(&mask, observedValue, masses, charges, false, 0, averageMasses);
  // Under "from file" the value itself is the candidate, held to the same
  // limits.
  return count > 0 && !(mask & kNoChargeState) && masses[0] >= kMinPeptideMass && masses[0] <= kMaxPeptideMass;
}

bool writeQueryLine(const query_line_fields& fields, const query_line_form& form, const query_origin& origin,
                    std::vector<std::string>& lines, bool clearFirst) {
  if (clearFirst) lines.clear();
  std::string line;
  // The line is built apart and appended only at the end, so a query that is left out adds nothing
  // to lines.
  if (!startLine(fields.observedValue, fields.chargeMask, form, fields.title.empty() ? origin.text : fields.title,
                 origin.line, line))
    return false;
  appendFormatted(line, "INTENSITY(%f) ", fields.intensity);
  appendItem(line, "TITLE", urlEncode(fields.title));
  // The comparison is exact, and a difference in the unit alone is enough: with 1.2 in unit 0 on
  // the form, a query's 1.2 in unit 1 is written. Value and unit go out together because
  // applyPeptideTolerance refuses one without the other.
  if (fields.tolerance != form.tolerance || fields.toleranceUnit != form.unit) {
    // Written so that it reads back as given: "%f" would write 1e-7 as 0.
    line += "peptol(" + platform::format_double(fields.tolerance) + ",";
    const int unit = fields.toleranceUnit;
    // The range test keeps the index inside the name table; a unit outside it is written as an
    // empty text.
    line += unit >= 0 && unit < kToleranceUnitCount ? kToleranceUnitNames[unit] : "";
    line += ") ";
  }
  for (const std::string& value : fields.seqValues) appendItem(line, "seq", value);
  // tagKinds may be shorter than tags, and a tag without a kind is a plain one: two tags with the
  // kinds {1} give an etag, then a tag.
  for (std::size_t i = 0; i < fields.tags.size(); ++i)
    appendItem(line, i < fields.tagKinds.size() && fields.tagKinds[i] == 1 ? "etag" : "tag", fields.tags[i]);
  appendItem(line, "comp", fields.composition);
  std::string names;
  // Each name is encoded before the join, so the only bare commas in IT_MODS() are the ones
  // between names.
  for (const std::string& name : fields.itModNames) names += (names.empty() ? "" : ",") + urlEncode(name);
  appendItem(line, "IT_MODS", names);
  appendItem(line, "INSTRUMENT", urlEncode(fields.instrument));
  std::size_t ionCount = fields.ions.size();
  if (ionCount > static_cast<std::size_t>(file_upload::kMaxPeaks)) {
    error_reporter::report(ERR_TOO_MANY_IONS, form.job, file_upload::kMaxPeaks, origin.line);
    ionCount = file_upload::kMaxPeaks;
  }
  if (ionCount > 0) {
    line += "IONS(";
    for (std::size_t i = 0; i < ionCount; ++i) {
      if (i) line += ',';
      platform::append_fixed(line, fields.ions[i].mass, 6);
      // A peak without an intensity (-1) is its mass alone, as the parser
      // reads it back.
      if (fields.ions[i].intensity != -1) {
        line += ':';
        platform::append_general(line, fields.ions[i].intensity, 6);
      }
    }
    line += ") ";
  }
  appendItem(line, "SCANS", fields.scans);
  appendItem(line, "RTINSECONDS", fields.retentionTime);
  // The line has no line end of its own. It must be stored with one, since readQueryFile takes one
  // query from each line.
  lines.push_back(std::move(line));
  return true;
}

bool writeSimpleQueryLine(double observedValue, std::int32_t chargeMask, double intensity, const query_line_form& form,
                          const query_origin& origin, std::vector<std::string>& lines, const std::string& rest) {
  // Emptied before the mass test, so after a false return the caller finds no line of an earlier
  // query in it.
  lines.clear();
  std::string line;
  if (!startLine(observedValue, chargeMask, form, origin.text, origin.line, line)) return false;
  // A negative intensity means none was given, whereas 0 is written. When rest brings its own
  // INTENSITY(), the argument must be negative, because findQualifiers refuses that qualifier
  // given twice.
  if (intensity >= 0) appendFormatted(line, "INTENSITY(%f) ", intensity);
  line += rest;
  lines.push_back(std::move(line));
  return true;
}

// Must run before writeQueryFiles, which writes the blocks in the order made here and then empties
// sortRecords_. The stable sort keeps queries of equal mass in the order they were stored.
void file_upload::sortQueries() {
  std::stable_sort(sortRecords_.begin(), sortRecords_.end(),
                   [](const query_sort_record& a, const query_sort_record& b) { return a.mass < b.mass; });
  const search_params& params = request_.params;
  int longest = longestPeptide_;
  for (const query_sort_record& record : sortRecords_) {
    double masses[kChargeCount];
    const int count = chargeListMasses(record.chargeMask, record.mass, masses, params.massType == search_params::kAverage);
    for (int i = 0; i < count; ++i) {
      const double upper = toleranceHigh(masses[i], params.peptideTolerance,
                                         static_cast<unsigned>(params.peptideToleranceUnit));
      // For example, an upper mass of 1000 gives 1000 / 56 = 17.86, cut to 17, plus 1 = 18. The
      // length starts from the value already held, so a query can only raise it; the cap is
      // applied once, after the loop.
      longest = std::max(longest, 1 + static_cast<int>(std::floor(upper / 56)));
    }
  }
  longestPeptide_ = std::min(longest, kLongestPeptideCap);
}

// One buffer serves both writeQueryFiles and readQueryFile, and each line read overwrites the
// last. Its size is the limit given to fgets, so users must not resize it.
std::string& file_upload::queryLineBuffer() {
  if (queryLine_.size() != kLineRoom) queryLine_.assign(kLineRoom, '\0');
  return queryLine_;
}

// Copies the stored lines from the ".tmp" file into numbered block files in the order of
// sortRecords_, seeking to each line by its offset. On a failure it stops, but still closes the
// files and sets the counts.
void file_upload::writeQueryFiles() {
  const engine_options& options = request_.options;
  closeFiles();  // the stored lines are read back from the ".tmp" file
  dataFiles_.clear();
  const auto openBlock = [&]() -> std::FILE* {
    // The number is taken before the path is added, so blocks count from 0. The path is added
    // before the file is opened, so dataFiles_.back() names the current block in messages and
    // blockCount includes a block that failed to open.
    const std::string extension = queryFileExtension(static_cast<int>(dataFiles_.size()));
    dataFiles_.push_back(tempPath(extension));
    return openTempFile(extension, "w+b");
  };
  // The first block is opened even when there are no records, so an empty search still has one
  // block.
  std::FILE* block = openBlock();
  std::FILE* source = block ? openTempFile(".tmp", "rb") : nullptr;
  std::int64_t blockBytes = 0;
  int blockQueries = 0;
  int lines = 0;
  largestFileQueries_ = 0;
  std::string& line = queryLineBuffer();
  bool ok = block && source;
  // ok chooses the range only once, before the first pass, so a failure inside the loop has to
  // break as well as clear ok.
  for (const query_sort_record& record : ok ? sortRecords_ : std::vector<query_sort_record>()) {
    if (std::fseek(source, static_cast<long>(record.offset), SEEK_SET) != 0 ||
        !std::fgets(line.data(), static_cast<int>(line.size()), source) || line[0] == '\0') {
      error_reporter::report(ERR_TEMPORARY_FILE_PROCESSING, request_.job, tmpPath_.c_str());
      ok = false;
      break;
    }
    const std::size_t length = std::strlen(line.data());
    // The limits are tested before a line is added, so a block can pass them by its last line.
    // With a limit of 1000 queries, a block at 999 still takes a line of three charges and ends at
    // 1002; the next line opens a new block.
    if (blockBytes >= options.SplitDataFileSize || blockQueries >= options.SplitNumberOfQueries) {
      const bool closed = std::fclose(block) == 0;
      // Cleared even when the close failed, since fclose must not be called twice on one stream
      // and the code after the loop closes any block still set. A failed close counts as a write
      // error because buffered text is written out there.
      block = nullptr;
      if (!closed) {
        writeFailed("close", dataFiles_.back());
        ok = false;
        break;
      }
      largestFileQueries_ = std::max(largestFileQueries_, blockQueries);
      block = openBlock();
      if (!block) {
        ok = false;
        break;
      }
      blockBytes = 0;
      blockQueries = 0;
    }
    if (std::fwrite(line.data(), 1, length, block) != length) {
      writeFailed("write", dataFiles_.back());
      ok = false;
      break;
    }
    blockBytes += static_cast<std::int64_t>(length);
    // Counted by charge, not by line, because parseQueryLine makes one query for each charge of a
    // line.
    blockQueries += countChargeStates(record.chargeMask);
    ++lines;
  }
  // The loop records a block's count only when it moves on to the next, so the last block is
  // counted here.
  largestFileQueries_ = std::max(largestFileQueries_, blockQueries);
  if (block && std::fclose(block) != 0) {
    writeFailed("close", dataFiles_.back());
    ok = false;
  }
  if (source) std::fclose(source);
  // Removed only after source is closed, as Windows does not delete an open file, and only when
  // every line was copied.
  if (ok) tempFolder().removeFile(".tmp");
  storedLines_ = lines;
  queries_.blockCount = static_cast<int>(dataFiles_.size());
  queries_.severalBlocks = dataFiles_.size() > 1;
  // The offsets are of no use once the ".tmp" file is gone.
  sortRecords_.clear();
}

void file_upload::readQueryFile(int block) {
  // A cluster node reads its single nodeQueryFile_ whatever the block number, so the range is
  // checked only elsewhere.
  if (!clusterNode_ && (block < 0 || static_cast<std::size_t>(block) >= dataFiles_.size())) {
    error_reporter::report(ERR_TEMPORARY_FILE_PROCESSING, request_.job, tempPath(queryFileExtension(block)).c_str());
    return;
  }
  std::FILE* file = clusterNode_ ? openFile(nodeQueryFile_.c_str(), "r") : openTempFile(queryFileExtension(block), "r");
  if (!file) return;
  std::string& line = queryLineBuffer();
  for (int number = 1; std::fgets(line.data(), static_cast<int>(line.size()), file); ++number) {
    const std::size_t length = std::strlen(line.data());
    // A missing line end is accepted only at the end of the file, where the last line may lack
    // one.
    const bool ended = length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r');
    if (!ended && !std::feof(file)) {
      // Longer than the line buffer: refused whole, never read as two queries.
      error_reporter::report(ERR_LINE_TOO_LONG, request_.job, static_cast<int>(kLineRoom));
      break;
    }
    line[std::strcspn(line.data(), "\r\n")] = '\0';
    // An empty line ends the reading; lines after it are not parsed.
    if (line[0] == '\0') break;
    double observed = 0;
    // The result is not used: a line that gives no query is passed over and reading goes on. The
    // number in its messages is the line's place in this block, not in the data file.
    parseQueryLine(request_, queries_, line.data(), &observed, number);
  }
  std::fclose(file);
}

// A cluster node deletes its file at any stage; otherwise a block stays until the last stage so
// that earlier ones can be followed by another reading. dataFiles_ keeps its entry, so the other
// blocks' numbers still hold.
void file_upload::removeQueryFile(int block, bool lastStage) {
  if (clusterNode_) {
    std::remove(nodeQueryFile_.c_str());
    return;
  }
  if (!lastStage) return;
  if (block >= 0 && static_cast<std::size_t>(block) < dataFiles_.size())
    tempFolder().removeFile(queryFileExtension(block));
}

}  // namespace vendrax
