// The generic peak-list format: BEGIN IONS ... END IONS blocks with
// KEY=value header lines and ion lines, lines in the query syntax, and bare
// masses; and the reader of a block's fragment ions.
#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string_view>

#include "common/messages/error_numbers.h"
#include "common/messages/error_reporter.h"
#include "common/sys/string_utils.h"
#include "nph_tolvex/front/file_upload.h"
#include "nph_tolvex/front/search_form.h"
#include "nph_tolvex/front/search_request.h"
#include "nph_tolvex/front/peak_list.h"
#include "nph_tolvex/front/query_line_parser.h"
#include "nph_tolvex/model/search_params.h"
#include "nph_tolvex/model/tolerances.h"
#include "platform/numbers.h"

namespace vendrax {

namespace {

constexpr int kQuoteRoom = 299;


bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && compareNoCase(text.data(), prefix.data(), prefix.size()) == 0;
}

std::size_t findNoCase(std::string_view text, std::string_view wanted, std::size_t from = 0) {
  for (std::size_t at = from; at + wanted.size() <= text.size(); ++at) {
    if (std::equal(wanted.begin(), wanted.end(), text.begin() + static_cast<std::ptrdiff_t>(at), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        }))
      return at;
  }
  return std::string_view::npos;
}

// The word "from" followed, after blanks or tabs, by "(".
bool lineHasFrom(std::string_view line) {
  for (std::size_t at = findNoCase(line, "from"); at != std::string_view::npos; at = findNoCase(line, "from", at + 1)) {
    const std::size_t next = line.find_first_not_of(" \t", at + 4);
    if (next != std::string_view::npos && line[next] == '(') return true;
  }
  return false;
}

// Decodes and encodes again the text of every TITLE(...), so that raw and
// encoded titles end up alike.
std::string encodeTitles(const std::string& line) {
  std::string out;
  std::size_t done = 0;
  for (std::size_t at = findNoCase(line, "title("); at != std::string::npos; at = findNoCase(line, "title(", done)) {
    const std::size_t start = at + 6;
    const std::size_t end = line.find(')', start);
    if (end == std::string::npos) break;
    out.append(line, done, start - done);
    out += urlEncode(urlDecode(line.substr(start, end - start)));
    done = end;
  }
  out.append(line, done, std::string::npos);
  return out;
}

std::string quote(const std::string& line) { return line.substr(0, kQuoteRoom); }

// The text without the blanks and tabs around it.
std::string_view trimBlanks(std::string_view text) {
  const std::size_t start = text.find_first_not_of(" \t");
  if (start == std::string_view::npos) return {};
  return text.substr(start, text.find_last_not_of(" \t") - start + 1);
}

std::string lineText(int number) { return std::to_string(number); }


// Message 88 for a line that is neither a query nor a block; when the
// line, or the root element after an XML declaration, shows a format that
// is not read, a message saying so and naming the formats that are comes
// first.
void refuseDataLine(peak_list_input& input, const std::string& line) {
  reportUnreadFormat(input, std::string_view(input.scanner.current(), input.scanner.unread()));
  input.refuseLine(line);
}

// Appends name to list when it is not there yet.
void collectName(std::vector<std::string>& list, const std::string& name) {
  if (!name.empty() && std::find(list.begin(), list.end(), name) == list.end()) list.push_back(name);
}

// A line that is the marker (BEGIN IONS, END IONS) in any case, blanks and
// tabs around it allowed, and nothing more.
bool isMarkerLine(std::string_view line, std::string_view marker) {
  const std::string_view text = trimBlanks(line);
  return text.size() == marker.size() && startsWithNoCase(text, marker);
}

// The keys a block gives at most once; the others add to one another.
constexpr std::string_view kOnceKeys[] = {"TITLE=", "PEPMASS=", "TOL=", "TOLU=",
                                          "COMP=", "SCANS=", "RTINSECONDS=", "INSTRUMENT="};

// One BEGIN IONS block as it is read.
struct generic_block {
  int startLine = 0;  // its BEGIN IONS line
  std::optional<std::string> title;  // its own TITLE= line's text
  struct given_key {
    std::string_view key;
    int line = 0;
  };
  std::vector<given_key> given;  // the keys of kOnceKeys given so far
  double precursor = 0;
  double precursorIntensity = 0;
  std::int32_t chargeMask = 0;
  struct charge_line {
    std::string value;
    int line = 0;
  };
  std::optional<charge_line> unusableCharge;  // the first CHARGE= value that names no usable charge
  std::string precursorLine;  // the PEPMASS line, which names a block without a title
  query_line_fields fields;
};

// "%", "mmu", "ppm", "Da", "kDa" compared over each name's length; the last
// match wins; -1 when none matches.
int toleranceUnitOf(std::string_view value) {
  int unit = -1;
  for (int i = 0; i < kToleranceUnitCount; ++i) {
    if (startsWithNoCase(value, kToleranceUnitNames[i])) unit = i;
  }
  return unit;
}

// Whether the line gives a key of kOnceKeys that its block gave before:
// message 576 names both lines and ends the reading (failed set).
bool givenTwice(peak_list_input& input, const std::string& line, generic_block& block) {
  const auto key = std::find_if(std::begin(kOnceKeys), std::end(kOnceKeys),
                                [&](std::string_view k) { return startsWithNoCase(line, k); });
  if (key == std::end(kOnceKeys)) return false;
  const auto before = std::find_if(block.given.begin(), block.given.end(),
                                   [&](const generic_block::given_key& given) { return given.key == *key; });
  if (before == block.given.end()) {
    block.given.push_back({*key, input.lineNumber});
    return false;
  }
  error_reporter::report(ERR_SPECTRUM_KEY_TWICE, input.job(), input.lineNumber, std::string(*key).c_str(), before->line);
  input.failed = true;
  return true;
}

// Applies a header line of a block; false when the line is no header.
bool applyBlockHeader(peak_list_input& input, const std::string& line, generic_block& block) {
  static constexpr std::string_view kTextKeys[] = {"SEQ=", "TAG=", "ETAG=", "COMP=", "SCANS=", "RTINSECONDS="};
  query_line_fields& fields = block.fields;
  const auto rest = [&](std::string_view key) { return line.substr(key.size()); };
  if (givenTwice(input, line, block)) return true;
  if (startsWithNoCase(line, "TITLE=")) {
    block.title = rest("TITLE=");
  } else if (startsWithNoCase(line, "PEPMASS=")) {
    // The m/z and the optional intensity, each a number as a whole: a line
    // without a value is message 91; one whose m/z is no number or 0 (text,
    // inf, nan) message 558; one with more or other text message 88. A
    // negative m/z gives no peptide mass: the query writer leaves the
    // spectrum out, naming it.
    const std::string value = rest("PEPMASS=");
    const std::optional<std::pair<double, double>> precursor = readMassAndIntensity(value);
    const std::optional<double> mz = platform::scan_double(value);
    if (trimBlanks(value).empty()) {
      error_reporter::report(ERR_MISSING_PEPMASS, input.job(), lineText(input.lineNumber).c_str());
      input.failed = true;
    } else if (!mz || !std::isfinite(*mz) || *mz == 0) {
      error_reporter::report(ERR_PEPMASS_NOT_A_PRECURSOR, input.job(), input.lineNumber, quote(line).c_str());
      input.failed = true;
    } else if (!precursor) {
      input.refuseLine(line);
    } else {
      block.precursor = precursor->first;
      block.precursorIntensity = precursor->second;
      block.precursorLine = line;
    }
  } else if (startsWithNoCase(line, "CHARGE=")) {
    const charge_reading charges = readChargeText(rest("CHARGE="));
    block.chargeMask |= charges.mask;
    // A charge that cannot be searched is named with its spectrum when the
    // block ends; the block's title may come after it.
    if (!charges.usable() && !block.unusableCharge) block.unusableCharge = {rest("CHARGE="), input.lineNumber};
  } else if (startsWithNoCase(line, "TOL=")) {
    const std::optional<double> tolerance = platform::parse_decimal(rest("TOL="));
    if (!tolerance) {
      input.refuseLine(line);
    } else if (!(*tolerance > 0)) {
      error_reporter::report(ERR_SPECTRUM_TOLERANCE_NOT_ABOVE_ZERO, input.job(), input.lineNumber,
                             std::string(trimBlanks(rest("TOL="))).c_str());
      input.failed = true;
    } else {
      fields.tolerance = *tolerance;
    }
  } else if (startsWithNoCase(line, "TOLU=")) {
    // Read without the blanks around it, as TOL= is; a unit that names none
    // is refused, never searched as the form's.
    const std::string unitText(trimBlanks(rest("TOLU=")));
    const int unit = toleranceUnitOf(unitText);
    if (unit < 0) {
      error_reporter::report(ERR_SPECTRUM_TOLERANCE_UNIT_UNKNOWN, input.job(), input.lineNumber, quote(unitText).c_str(),
                             "%, mmu, ppm, Da or kDa");
      input.failed = true;
    } else {
      fields.toleranceUnit = unit;
    }
  } else if (startsWithNoCase(line, "IT_MODS=")) {
    for (const std::string& name : splitListedNames(rest("IT_MODS="))) {
      fields.itModNames.push_back(name);
      input.collectModName(name);
    }
  } else if (startsWithNoCase(line, "INSTRUMENT=")) {
    std::string name = rest("INSTRUMENT=");
    name.erase(0, name.find_first_not_of(" \t"));
    name.erase(name.find_last_not_of(" \t") + 1);
    fields.instrument = name;
    input.collectInstrument(name);
  } else {
    const auto key = std::find_if(std::begin(kTextKeys), std::end(kTextKeys),
                                  [&](std::string_view k) { return startsWithNoCase(line, k); });
    if (key == std::end(kTextKeys)) return false;
    const std::string value = rest(*key);
    // These values go into the query line as they are: a ")" would end
    // their qualifier there and let the rest be read as other qualifiers.
    if (value.find(')') != std::string::npos) {
      input.refuseLine(line);
      return true;
    }
    if (*key == "SEQ=") {
      fields.seqValues.push_back(value);
    } else if (*key == "TAG=" || *key == "ETAG=") {
      fields.tags.push_back(value);
      fields.tagKinds.push_back(*key == "ETAG=" ? 1 : 0);
    } else if (*key == "COMP=") {
      fields.composition = value;
    } else if (*key == "SCANS=") {
      fields.scans = value;
    } else {
      fields.retentionTime = value;
    }
  }
  return true;
}

// The name of a block in the messages that leave it out: its title, else
// its PEPMASS line.
const std::string& blockName(const generic_block& block) {
  return block.title ? *block.title : block.precursorLine;
}

// A block without a title of its own has none: the first such block after
// one that had a title is named (message 578), since that title is not its.
void noteUntitled(peak_list_input& input, const generic_block& block) {
  if (block.title) {
    input.titleBefore = *block.title;
  } else if (!input.titleBefore.empty() && !input.untitledNamed) {
    input.untitledNamed = true;
    error_reporter::report(ERR_SPECTRUM_WITHOUT_TITLE, input.job(), block.startLine, quote(input.titleBefore).c_str());
  }
}

// The query line of a finished block. A tolerance of the block's own is
// held to the limit of the form's (message 277). In an MS/MS ion search a
// block without fragment ions or tags has nothing to score: it is left out
// (message 555); a sequence query may be its precursor and qualifiers alone.
void finishBlock(peak_list_input& input, generic_block& block, std::vector<peak> ions,
                 std::vector<std::string>& lines) {
  query_line_fields& fields = block.fields;
  if ((fields.tolerance != input.form.tolerance || fields.toleranceUnit != input.form.unit) &&
      !input.upload.request().params.checkPeptideTolerance(fields.tolerance, fields.toleranceUnit, searchTextTables(), input.job())) {
    input.failed = true;
    return;
  }
  if (ions.empty() && fields.tags.empty() && input.upload.request().params.searchType == search_params::kMsms) {
    input.leaveOutWithoutIons(blockName(block), block.startLine);
    return;
  }
  fields.title = block.title.value_or(std::string());
  fields.chargeMask = block.chargeMask & ~kNoChargeState;
  if (block.unusableCharge && !input.leaveOutCharge(blockName(block), block.unusableCharge->line,
                                                    block.unusableCharge->value, fields.chargeMask,
                                                    ERR_SPECTRUM_CHARGE_UNUSABLE))
    return;
  fields.observedValue = block.precursor;
  if (fields.chargeMask == 0) fields.chargeMask = ions.empty() ? input.defaultChargeMask : input.formCharges(block.startLine);
  if (input.failed) return;
  noteUntitled(input, block);
  fields.intensity = block.precursorIntensity;
  fields.ions = std::move(ions);
  writeQueryLine(fields, input.form, query_origin{block.startLine, block.precursorLine}, lines, true);
}

// Ends the reading at a line with "=" where a fragment ion stands (an
// unknown key, or a key after the peaks): message 500 names it.
bool refusedAsKey(peak_list_input& input, const std::string& line) {
  if (line.find('=') == std::string::npos) return false;
  error_reporter::report(ERR_INVALID_EMBEDDED_PARAM, input.job(), lineText(input.lineNumber).c_str(), quote(line).c_str());
  input.failed = true;
  return true;
}

// Ends the reading at a line that begins a block inside another: the END
// IONS line before it is missing (message 112 names it).
bool beginsAnotherBlock(peak_list_input& input, const std::string& line) {
  if (!isMarkerLine(line, "BEGIN IONS")) return false;
  error_reporter::report(ERR_MISSING_END_IONS, input.job(), input.lineNumber);
  input.failed = true;
  return true;
}

// Reads a block from its BEGIN IONS line and leaves the input at its END
// IONS line.
void readBlock(peak_list_input& input, std::vector<std::string>& lines) {
  generic_block block;
  block.startLine = input.lineNumber;
  block.fields.tolerance = input.form.tolerance;
  block.fields.toleranceUnit = input.form.unit;
  std::string line;
  for (;;) {
    if (!input.nextLine() || !input.currentLine(line)) {
      if (!input.failed) error_reporter::report(ERR_MISSING_END_IONS, input.job(), input.lineNumber);
      input.failed = true;
      return;
    }
    if (isCommentOrBlank(line)) continue;
    if (isMarkerLine(line, "END IONS")) {
      if (block.precursor != 0) {
        finishBlock(input, block, {}, lines);
      } else {
        error_reporter::report(ERR_MISSING_PEPMASS, input.job(), lineText(block.startLine).c_str());
        input.failed = true;
      }
      return;
    }
    if (beginsAnotherBlock(input, line)) return;
    if (applyBlockHeader(input, line, block)) {
      if (input.failed) return;
      continue;
    }
    // The first fragment ion.
    if (refusedAsKey(input, line)) return;
    if (block.precursor == 0) {
      // Named by the BEGIN IONS line that lacks it.
      error_reporter::report(ERR_MISSING_PEPMASS, input.job(), lineText(block.startLine).c_str());
      input.failed = true;
      return;
    }
    bool dropped = false;
    std::vector<peak> ions = readPeakBlock(input, block.startLine, peak_block_mode::generic, &dropped);
    if (input.failed || dropped) return;
    if (ions.empty())
      input.leaveOutWithoutIons(blockName(block), block.startLine);
    else
      finishBlock(input, block, std::move(ions), lines);
    return;
  }
}

}  // namespace

int peak_list_input::job() const { return upload.request().job; }

void collected_names::addTo(search_params& params) const {
  for (const std::string& name : modNames) collectName(params.queryOnlyModNames, name);
  for (const std::string& name : instruments) collectName(params.instrumentNames, name);
}

void peak_list_input::collect(std::vector<std::string> collected_names::*kept,
                              std::vector<std::string> search_params::*list, const std::string& name) {
  if (clusterNode) return;
  if (names != nullptr)
    (names->*kept).push_back(name);
  else
    collectName(upload.request().params.*list, name);
}

void peak_list_input::collectModName(const std::string& name) {
  collect(&collected_names::modNames, &search_params::queryOnlyModNames, name);
}

void peak_list_input::collectInstrument(const std::string& name) {
  collect(&collected_names::instruments, &search_params::instrumentNames, name);
}

void peak_list_input::leaveOutWithoutIons(const std::string& spectrum, int line) {
  error_reporter::report(ERR_SPECTRUM_WITHOUT_IONS, job(), quote(spectrum).c_str(), line);
  if (form.leftOut) ++*form.leftOut;
}

void peak_list_input::refuseIntensity(std::string_view word) {
  error_reporter::report(ERR_NOT_AN_ION_INTENSITY, job(), lineNumber, std::string(word).c_str());
  failed = true;
}

void peak_list_input::refuseLine(const std::string& line) {
  error_reporter::report(ERR_INVALID_QUERY_LINE, job(), lineText(lineNumber).c_str(), quote(line).c_str());
  failed = true;
}

std::optional<double> peak_list_input::numberOf(std::string_view word, const std::string& line) {
  const std::optional<double> value = platform::parse_decimal(word);
  if (!value) refuseLine(line);
  return value;
}

bool peak_list_input::currentLine(std::string& line) {
  if (scanner.unread() == 0) return false;
  const std::string_view held(scanner.current(), scanner.unread());
  const std::size_t end = held.find_first_of("\r\n");
  const std::size_t length = end == std::string_view::npos ? held.size() : end;
  if (length >= file_upload::kLineRoom || (end == std::string_view::npos && !scanner.atEndOfInput())) {
    error_reporter::report(ERR_LINE_TOO_LONG, job(), static_cast<int>(file_upload::kLineRoom));
    failed = true;
    return false;
  }
  line.assign(held.data(), length);
  // A NUL ends the line's text, as it ends every text the readers pass on.
  line.resize(std::strlen(line.c_str()));
  return true;
}

query_line_fields peak_list_input::spectrumFields(std::string title, double observed, std::int32_t chargeMask,
                                                  double intensity, std::vector<peak> ions) const {
  query_line_fields fields;
  fields.title = std::move(title);
  fields.observedValue = observed;
  fields.chargeMask = chargeMask;
  fields.intensity = intensity;
  fields.tolerance = form.tolerance;
  fields.toleranceUnit = form.unit;
  fields.ions = std::move(ions);
  return fields;
}

std::int32_t peak_list_input::formCharges(int line) {
  if (!chargeGiven) {
    error_reporter::report(ERR_SPECTRUM_WITHOUT_CHARGE, job(), line);
    failed = true;
  }
  return defaultChargeMask;
}

bool peak_list_input::leaveOutCharge(const std::string& spectrum, int line, const std::string& written,
                                     std::int32_t otherCharges, int refusal) {
  const bool searchable = otherCharges != 0 || chargeGiven;
  error_reporter::report(searchable ? ERR_SPECTRUM_CHARGE_NOT_USED : refusal, job(), spectrum.c_str(), line,
                         written.c_str());
  if (!searchable) failed = true;
  return searchable;
}

bool peak_list_input::matchableIon(double mass, int line, const std::string& written) {
  const double smallest = upload.request().params.smallestFragmentIon();
  if (mass > smallest) return true;
  if (!smallIonNamed) {
    smallIonNamed = true;
    std::string limit;
    platform::append_general(limit, smallest, 6);
    error_reporter::report(ERR_FRAGMENT_IONS_TOO_SMALL, job(), limit.c_str(), line, quote(written).c_str());
  }
  return false;
}

std::optional<int> peak_list_input::earlierFingerprintMass(double mass, int place) {
  const auto [first, isFirst] = fingerprintMasses.try_emplace(mass, place);
  if (isFirst) return std::nullopt;
  return first->second;
}

bool peak_list_input::nextLine() {
  // At the end of the input the number stays at the file's last line: a
  // message about the end names a line the file has.
  if (!scanner.nextLine()) return false;
  ++lineNumber;
  return true;
}

bool isCommentOrBlank(const std::string& line) {
  return line.find_first_not_of(" \t") == std::string::npos || std::strchr("#;!/", line[0]) != nullptr;
}

std::string withoutThousandsSeparators(std::string_view word) {
  std::string kept(word);
  const std::size_t start = word.find_first_not_of("+-");
  const std::size_t end = std::min(word.find_first_of(".eE"), word.size());
  if (start == std::string_view::npos || word.find(',', end) != std::string_view::npos) return kept;
  const std::vector<std::string_view> groups = splitWords(word.substr(start, end - start), ",");
  std::string joined(word.substr(0, start));
  for (std::size_t i = 0; i < groups.size(); ++i) {
    const bool grouped = groups[i].find_first_not_of("0123456789") == std::string_view::npos &&
                         (i == 0 ? groups[i].size() <= 3 : groups[i].size() == 3);
    if (!grouped) return kept;
    joined += groups[i];
  }
  // A comma at either end or two together are no separators either.
  if (std::count(word.begin(), word.end(), ',') + 1 != static_cast<std::ptrdiff_t>(groups.size())) return kept;
  return joined + std::string(word.substr(end));
}

namespace {

// The mass and intensity words of a peak line (its words given), the ASC
// peak number passed, Sciex thousands separators removed, into fields: how
// many there are (at most two). The whole line counts, however long.
std::size_t peakFields(std::span<const std::string_view> words, peak_block_mode mode,
                       std::array<std::string, 2>& fields) {
  const std::size_t first = mode == peak_block_mode::asc && !words.empty() ? 1 : 0;
  std::size_t count = 0;
  for (std::size_t i = first; i < words.size() && count < fields.size(); ++i, ++count) {
    if (mode == peak_block_mode::sciex)
      fields[count] = withoutThousandsSeparators(words[i]);
    else
      fields[count].assign(words[i]);
  }
  return count;
}

// Whether a line between the first ion of a generic block and its END IONS
// line (of so many words) is a peak line: a key line (message 500) and
// another block's BEGIN IONS line (message 112) end the reading. A peak
// line of more than a mass and an intensity is read as those two; the
// first is named (message 579).
bool acceptsGenericPeakLine(peak_list_input& input, const std::string& line, std::size_t words) {
  if (refusedAsKey(input, line) || beginsAnotherBlock(input, line)) return false;
  if (words > 2 && !input.furtherColumnsNamed) {
    input.furtherColumnsNamed = true;
    error_reporter::report(ERR_PEAK_LINE_FURTHER_COLUMNS, input.job(), input.lineNumber, quote(line).c_str());
  }
  return true;
}

}  // namespace

std::vector<peak> readPeakBlock(peak_list_input& input, int startLine, peak_block_mode mode, bool* droppedBlock,
                                const peak_block_end& endsBefore) {
  const bool generic = mode == peak_block_mode::generic;
  std::vector<peak> peaks;
  bool ownDropped = false;
  bool& dropped = droppedBlock ? *droppedBlock : ownDropped;
  dropped = false;
  std::string line;
  // The line's words and fields, their room kept from line to line.
  std::vector<std::string_view> words;
  std::array<std::string, 2> fields;
  bool lineHeld = false;  // line holds the current line already
  for (;;) {
    if (!lineHeld && !input.currentLine(line)) break;
    lineHeld = false;
    if (!generic && line.find_first_not_of(" \t") == std::string::npos) {
      // A Sciex list is one spectrum, of the form's one precursor: a blank
      // line inside it is passed, never the start of another.
      if (!input.nextLine()) break;
      if (mode == peak_block_mode::sciex) continue;
      break;
    }
    // A line that begins the next spectrum (files joined without a blank
    // line) ends this one, never read as its peak.
    if (endsBefore && endsBefore(line)) break;
    // Blank and comment lines among a generic block's peaks are passed.
    const bool passed = generic && isCommentOrBlank(line);
    splitWordsInto(passed ? std::string_view() : std::string_view(line), " \t", words);
    if (generic && !passed && !acceptsGenericPeakLine(input, line, words.size())) return {};
    const std::size_t fieldCount = peakFields(words, mode, fields);
    if (fieldCount == 1) {
      // A word that is no mass (a key line after the peaks) is named as the
      // line it is, not as an ion without its intensity.
      if (!input.numberOf(fields[0], line)) return {};
      error_reporter::report(ERR_NO_ION_INTENSITY, input.job(), input.lineNumber);
      input.failed = true;
      return {};
    }
    if (fieldCount == 2) {
      // Each a number as a whole: a mass or an intensity read from a part of
      // its text would be another.
      const std::optional<double> massValue = input.numberOf(fields[0], line);
      const std::optional<double> intensityValue = platform::parse_decimal(fields[1]);
      if (!massValue) return {};
      if (!intensityValue || *intensityValue < 0) {
        input.refuseIntensity(fields[1]);
        return {};
      }
      const double mass = *massValue;
      const double intensity = *intensityValue;
      if (mass == 0) {
        // A line of mass 0 holds no ion.
      } else if (!input.matchableIon(mass, input.lineNumber, line)) {
        // Left out, named.
      } else if (!dropped) {
        if (static_cast<int>(peaks.size()) == file_upload::kMaxPeaks - 1) {
          error_reporter::report(ERR_TOO_MANY_IONS, input.job(), file_upload::kMaxPeaks, startLine);
          if (input.form.leftOut) ++*input.form.leftOut;
          dropped = true;
        } else {
          peaks.push_back(peak{mass, intensity});
        }
      }
    }
    if (!input.nextLine()) break;
    if (generic && input.currentLine(line)) {
      if (isMarkerLine(line, "END IONS")) return dropped ? std::vector<peak>() : peaks;
      lineHeld = true;
    }
    if (input.failed) return {};
  }
  if (input.failed) return {};
  if (!generic) return dropped ? std::vector<peak>() : peaks;
  error_reporter::report(ERR_MISSING_END_IONS, input.job(), input.lineNumber);
  input.failed = true;
  return {};
}

bool readTgf(peak_list_input& input, std::vector<std::string>& lines) {
  lines.clear();
  std::string line;
  while (!input.failed && input.currentLine(line)) {
    if (!isCommentOrBlank(line)) {
      input.queryLine = input.lineNumber;
      if (line.find('(') != std::string::npos) {
        const std::size_t blank = line.find(' ');
        const std::optional<std::pair<double, double>> mass =
            blank == std::string::npos ? std::nullopt : readMassAndIntensity(std::string_view(line).substr(0, blank));
        if (lineHasFrom(line)) {
          lines.push_back(encodeTitles(line));
        } else if (mass) {
          writeSimpleQueryLine(mass->first, input.defaultChargeMask, -1, input.form, query_origin{input.lineNumber, line},
                               lines, line.substr(blank));
        } else {
          refuseDataLine(input, line);
          return false;
        }
      } else if (isMarkerLine(line, "BEGIN IONS")) {
        readBlock(input, lines);
        if (input.failed) return false;
      } else {
        const std::optional<std::pair<double, double>> mass = readMassAndIntensity(line);
        if (!mass) {
          refuseDataLine(input, line);
          return false;
        }
        if (mass->second < 0) {
          input.refuseIntensity(splitWords(line, " \t")[1]);
          return false;
        }
        writeSimpleQueryLine(mass->first, input.defaultChargeMask, mass->second, input.form,
                             query_origin{input.lineNumber, line}, lines);
      }
    }
    const bool more = input.nextLine();
    if (!lines.empty()) return true;
    if (!more) break;
  }
  return false;
}

}  // namespace vendrax
