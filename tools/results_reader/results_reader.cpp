#include "tools/results_reader/results_reader.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <limits>
#include <new>
#include <set>
#include <span>

#include "platform/os_error.h"

namespace vendrax {

namespace {

constexpr const char* kBoundaryKey = "boundary=";
constexpr const char* kNameKey = "name=\"";

// Where the key of a line of a section ends: at the first '=', outside
// double quotes in the proteins section, whose keys are quoted accessions
// that may hold '='. Elsewhere a key is not quoted, and a form field's name
// written into the parameters section may hold a quote.
std::size_t keyEnd(const std::string& line, const std::string& section) {
  if (section != "proteins") return line.find('=');
  bool inQuotes = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') inQuotes = !inQuotes;
    if (line[i] == '=' && !inQuotes) return i;
  }
  return std::string::npos;
}

// Splits a comma-separated list, a quoted field kept whole.
std::vector<std::string> splitFields(const std::string& text) {
  std::vector<std::string> out(1);
  bool inQuotes = false;
  for (char c : text) {
    if (c == '"') inQuotes = !inQuotes;
    if (c == ',' && !inQuotes)
      out.emplace_back();
    else
      out.back() += c;
  }
  return out;
}

bool isCount(const std::string& text) { return wholeCount(text).has_value(); }
bool isPositiveCount(const std::string& text) { return wholeNumber(text).value_or(0) > 0; }
bool isThreshold(const std::string& text) { return readNumber(text, number_form::fixed).value_or(-1) >= 0; }
bool isMass(const std::string& text) { return readNumber(text, number_form::fixed).value_or(0) > 0; }
bool isProteinHit(const std::string& text) { return readProteinHit(text).has_value(); }

// An observed value, "m/z,charges": a positive m/z, and the charges as the
// search names them ("2+", "2+,3+", "Mr", "from file"; none for a query
// without a charge).
bool isObserved(const std::string& text) {
  const std::size_t comma = text.find(',');
  if (comma == std::string::npos || !observedMz(text)) return false;
  const std::string charges = text.substr(comma + 1);
  if (charges.empty() || charges == "from file") return true;
  const auto isCharge = [](const std::string& item) {
    return item == "Mr" || (item.size() == 2 && item[0] >= '1' && item[0] <= '9' && (item[1] == '+' || item[1] == '-'));
  };
  const std::vector<std::string> items = splitFields(charges);
  return std::all_of(items.begin(), items.end(), isCharge);
}

// The values of a section that the report reads as numbers, by key (a
// numbered key is its stem followed by a query number), with the form each
// must have.
struct value_form {
  const char* key;
  bool numbered;
  bool (*readable)(const std::string& value);
};
constexpr value_form kHeaderForms[] = {{"queries", false, isPositiveCount},
                                      {"sequences_after_tax", false, isCount}};
constexpr value_form kSummaryForms[] = {{"qmass", true, isMass},      {"qexp", true, isObserved},
                                       {"qmatch", true, isCount},     {"qplughole", true, isThreshold},
                                       {"h", true, isProteinHit}};

bool isSummarySection(const std::string& section) {
  return section == "summary" || section == "decoy_summary" || section == "et_summary";
}

// Whether key is stem followed by a number from 1 ("Seq2", "qmatch17").
bool isNumberedKey(const std::string& key, const char* stem) {
  const std::size_t length = std::strlen(stem);
  return key.size() > length && key.compare(0, length, stem) == 0 && key[length] != '0' &&
         key.find_first_not_of("0123456789", length) == std::string::npos;
}

// Whether a key=value line holds a value of the form its key asks for;
// true for a key whose value the report does not read as a number.
bool holdsItsForm(const std::string& section, const std::string& key, const std::string& value) {
  const auto forms = section == "header"          ? std::span<const value_form>(kHeaderForms)
                     : isSummarySection(section) ? std::span<const value_form>(kSummaryForms)
                                                 : std::span<const value_form>();
  for (const value_form& form : forms)
    if (form.numbered ? isNumberedKey(key, form.key) : key == form.key) return form.readable(value);
  return true;
}

// The keys the search writes in a query section: the query's title, scans,
// retention time, charge, error-tolerant modifications, instrument with its
// rules, peak list and qualifiers, each once. A query section holds no
// other line, so no more lines than these.
bool isQueryKey(const std::string& key) {
  static constexpr const char* kKeys[] = {"title",    "scans",    "rtinseconds", "charge",  "IT_MODS",
                                          "INSTRUMENT", "RULES",  "INTERNALS",   "mass_min", "mass_max",
                                          "int_min",  "int_max",  "num_vals",    "num_used1", "Ions1",
                                          "Ions2",    "Ions3",    "PepTol"};
  return std::any_of(std::begin(kKeys), std::end(kKeys), [&](const char* k) { return key == k; }) ||
         isNumberedKey(key, "Seq") || isNumberedKey(key, "Comp") || isNumberedKey(key, "Tag");
}

// Whether the search may write a key of a section more than once. Each
// protein is written under its accession, which two entries of a database
// may share (every protein without one is written under ""). A form field
// whose name begins with '_' is written as the request gives it, as often
// as it gives it: a form may repeat a hidden field, the command line passes
// every such name, and a peak list's "_NAME=value" lines are added too.
// Every other key is written once in its section.
bool mayRepeat(const std::string& section, const std::string& key) {
  return section == "proteins" || (section == "parameters" && key[0] == '_');
}

// The sections whose lines are not key=value lines: documents written as
// XML, and property lines as the definition files hold them.
bool isFreeForm(const std::string& section) {
  return section == "quantitation" || section == "unimod" || section == "enzyme" || section == "taxonomy";
}

bool isPeptidesSection(const std::string& section) {
  return section == "peptides" || section == "decoy_peptides" || section == "et_peptides";
}

// Whether a key of a peptides section names a match ("q%d_p%d").
bool isMatchKey(const std::string& key) {
  const auto digits = [&](std::size_t from) {
    std::size_t to = from;
    while (to < key.size() && key[to] >= '0' && key[to] <= '9') ++to;
    return to;
  };
  if (key.empty() || key[0] != 'q') return false;
  const std::size_t query = digits(1);
  if (query == 1 || key.compare(query, 2, "_p") != 0) return false;
  const std::size_t rank = digits(query + 2);
  return rank > query + 2 && rank == key.size();
}

// A match line's value: eleven fields (missed cleavages, calculated mass,
// delta, matched ions, peptide, a count, modification string, score, ion
// series, two counts), ';' and the proteins. None when it does not read so.
std::optional<peptide_line> readMatch(const std::string& line) {
  const std::size_t semicolon = line.find(';');
  if (semicolon == std::string::npos) return std::nullopt;
  const std::vector<std::string> fields = splitFields(line.substr(0, semicolon));
  if (fields.size() != 11 || fields[4].empty()) return std::nullopt;
  for (std::size_t number : {0, 3, 5, 9, 10})
    if (!readNumber(fields[number], number_form::whole)) return std::nullopt;
  const std::optional<double> mass = readNumber(fields[1], number_form::fixed),
                              delta = readNumber(fields[2], number_form::fixed),
                              score = readNumber(fields[7], number_form::fixed);
  if (!mass || !delta || !score) return std::nullopt;
  peptide_line match;
  match.calculatedMass = *mass;
  match.delta = *delta;
  match.score = *score;
  match.sequence = fields[4];
  match.modString = fields[6];
  for (const std::string& protein : splitFields(line.substr(semicolon + 1)))
    match.accessions.push_back(leadingText(protein));
  return match;
}

// The query number of a query section's name ("query%d"); none for another
// section.
std::optional<int> queryNumber(const std::string& section) {
  if (section.rfind("query", 0) != 0 || section.size() == 5 || section[5] == '0') return std::nullopt;
  return wholeNumber(section.substr(5));
}

}  // namespace

std::optional<int> wholeNumber(const std::string& text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::int64_t> wholeCount(const std::string& text) {
  if (text.empty() || text[0] < '0' || text[0] > '9') return std::nullopt;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<double> readNumber(const std::string& text, number_form form) {
  std::size_t i = !text.empty() && text[0] == '-' ? 1 : 0;
  const auto digits = [&] {
    const std::size_t from = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    return i > from;
  };
  if (!digits()) return std::nullopt;
  if (form != number_form::whole && i < text.size() && text[i] == '.' && (++i, !digits())) return std::nullopt;
  if (form == number_form::scientific) {
    if (i + 1 >= text.size() || text[i] != 'e' || (text[i + 1] != '+' && text[i + 1] != '-')) return std::nullopt;
    i += 2;
    if (!digits()) return std::nullopt;
  }
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (i != text.size() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<double> observedMz(const std::string& observed) {
  const std::optional<double> mz = readNumber(observed.substr(0, observed.find(',')), number_form::fixed);
  return mz && *mz > 0 ? mz : std::nullopt;
}

std::optional<protein_hit_line> readProteinHit(const std::string& value) {
  std::size_t cut = value.size();
  for (int field = 0; field < 3 && cut != std::string::npos && cut > 0; ++field) cut = value.rfind(',', cut - 1);
  if (cut == std::string::npos || cut == value.size()) return std::nullopt;
  const std::vector<std::string> numbers = splitFields(value.substr(cut + 1));
  if (numbers.size() != 3) return std::nullopt;
  const std::optional<double> score = readNumber(numbers[0], number_form::scientific),
                              fraction = readNumber(numbers[1], number_form::fixed),
                              mass = readNumber(numbers[2], number_form::fixed);
  if (!score || !fraction || !(*fraction >= 0 && *fraction <= 1) || !mass || *mass < 0) return std::nullopt;
  return protein_hit_line{value.substr(0, cut), *score, *fraction, *mass};
}

std::string leadingText(const std::string& text) {
  if (text.empty() || text.front() != '"') return text.substr(0, text.find(':'));
  std::string out;
  for (std::size_t i = 1; i < text.size(); ++i) {
    if (text[i] == '"') {
      if (i + 1 < text.size() && text[i + 1] == '"') {
        out += '"';
        ++i;
        continue;
      }
      break;
    }
    out += text[i];
  }
  return out;
}

namespace {

// Of a line that cannot be read, as much is kept as a warning can show.
constexpr std::size_t kHeldTextLength = 256;
// Of each of the three lines of the MIME head: a file that does not start
// as a results file is told from a few hundred bytes.
constexpr std::size_t kHeadLineLength = 512;

// Reads the next line into text, at most limit bytes of it, without its
// line end; false at the end of the file or when reading fails (the
// stream's badbit set). whole is false when the line is longer than limit:
// the rest of it is left unread.
bool boundedLine(std::istream& in, std::size_t limit, std::string& text, bool& whole) {
  using traits = std::char_traits<char>;
  text.clear();
  whole = true;
  std::streambuf& bytes = *in.rdbuf();
  try {
    if (traits::eq_int_type(bytes.sgetc(), traits::eof())) return false;
    for (;;) {
      const traits::int_type c = bytes.sbumpc();
      if (traits::eq_int_type(c, traits::eof()) || traits::eq_int_type(c, '\n')) break;
      if (text.size() == limit) {
        bytes.sungetc();
        whole = false;
        break;
      }
      text += traits::to_char_type(c);
    }
  } catch (const std::ios_base::failure&) {  // a file buffer's read error
    in.setstate(std::ios::badbit);
    return false;
  }
  return true;
}

bool boundedLine(std::istream& in, std::size_t limit, std::string& text) {
  bool whole = true;
  return boundedLine(in, limit, text, whole);
}

// "cannot open PATH: why", the system's reason for the call that just failed
// (no such file, permission denied, a directory); without one, the failure
// alone.
std::string failureText(const char* what, const std::string& path) {
  const int code = platform::last_os_error();
  const std::string why = code != 0 ? platform::os_error_text(code) : std::string();
  return std::string(what) + " " + path + (why.empty() ? std::string() : ": " + why);
}

// Reads past the end of the current line, keeping none of it.
void skipLine(std::istream& in) { in.ignore(std::numeric_limits<std::streamsize>::max(), '\n'); }

}  // namespace

void results_reader::unreadable(const results_section* section, const std::string& text, bool tooLong) {
  if (unreadable_.size() < kFaultsShownPerKind)
    unreadable_.push_back({lines_, section == nullptr, section ? section->name : std::string(),
                           text.substr(0, kHeldTextLength), tooLong});
  ++unreadableLines_;
}

bool results_reader::read(const std::string& path, std::string* error) {
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = failureText("cannot open", path);
    return false;
  }
  const line_number before = linesBefore_;
  *this = results_reader();
  linesBefore_ = lines_ = before;
  // What is kept grows with the sections and values of the file: memory
  // refused (an address-space limit, a full machine) ends the reading with
  // a refusal that says how far it came.
  try {
    return readFrom(in, path, error);
  } catch (const std::bad_alloc&) {
    const line_number read = lines_;
    *this = results_reader();
    *error = path + " needs more memory than tolvex-results may take: it was read to line " + std::to_string(read) +
             " and is not reported; read it again with more memory (a higher ulimit -v)";
    return false;
  }
}

bool results_reader::readFrom(std::istream& in, const std::string& path, std::string* error) {
  // The next line, read no further than limit; whole is false for a longer
  // one, whose rest is passed over.
  bool whole = true;
  const auto next = [&](std::string& line, std::size_t limit) {
    if (!boundedLine(in, limit, line, whole)) return false;
    if (!whole) skipLine(in);
    endLine(line);
    return true;
  };
  // A line of the MIME head: one longer than a head's refuses the file.
  const auto headLine = [&](std::string& text) {
    if (!boundedLine(in, kHeadLineLength, text, whole) || !whole) return false;
    endLine(text);
    return true;
  };
  std::string mime, type, line;
  if (!headLine(mime) || mime.rfind("MIME-Version: 1.0", 0) != 0 || !headLine(type) ||
      type.find(kBoundaryKey) == std::string::npos || !headLine(line)) {
    *error = in.bad() ? failureText("cannot read", path) : path + " is not a multipart results file";
    return false;
  }
  boundary_ = type.substr(type.find(kBoundaryKey) + std::string(kBoundaryKey).size());
  const std::string open = "--" + boundary_;
  const std::string close = open + "--";
  results_section* current = nullptr;
  bool querySection = false;
  if (!line.empty()) unreadable(current, line);  // the MIME head ends with an empty line
  int headLines = 0;  // of a section's head still to come: its Content-Type line and an empty line
  bool passing = false;  // in a query section beyond the header's count, which is not kept
  // Room for a CR before the line end of a copy made as text.
  while (next(line, kLongestResultsLine + 1)) {
    // Longer than the search writes, once its CR is taken off: damage.
    if (whole && line.size() > kLongestResultsLine) whole = false;
    if (!whole) {
      unreadable(current, line, true);
      if (headLines > 0) --headLines;
      continue;
    }
    if (headLines == 2) {
      --headLines;
      const std::size_t at = line.find(kNameKey);
      if (at == std::string::npos) {
        unreadable(current, line);
        continue;
      }
      current->name = line.substr(at + std::string(kNameKey).size());
      if (!current->name.empty() && current->name.back() == '"') current->name.pop_back();
      const std::optional<int> query = queryNumber(current->name);
      querySection = query.has_value();
      if (query && headerQueries_ > 0 && *query > headerQueries_ && keptBeyond_++ >= kKeptBeyondCount) {
        passBeyond(*query);
        sections_.pop_back();
        current = nullptr;
        passing = true;
      }
      continue;
    }
    if (headLines == 1) {
      --headLines;
      if (!line.empty() && !passing) unreadable(current, line);
      continue;
    }
    if (line == close) {
      closed_ = true;
      readAfterClose(in);
      break;
    }
    if (line == open) {
      sections_.emplace_back().line = lines_;
      current = &sections_.back();
      querySection = false;
      headLines = 2;
      passing = false;
      continue;
    }
    if (passing) continue;
    if (!current) {
      unreadable(current, line);
      continue;
    }
    if (isFreeForm(current->name)) {
      current->lines.push_back(line);
      continue;
    }
    const std::size_t eq = keyEnd(line, current->name);
    // A line that is no key=value line, or no line of a query section, is
    // damage: told, not kept.
    if (eq == std::string::npos || eq == 0 || (querySection && !isQueryKey(line.substr(0, eq)))) {
      unreadable(current, line);
      continue;
    }
    std::string key = line.substr(0, eq);
    if (current->values.count(key) != 0) {
      // The first line of a key is kept; a repeat the search does not
      // write is damage, counted.
      if (!mayRepeat(current->name, key) && repeated_.lines++ == 0)
        repeated_ = {1, lines_, current->name, key.substr(0, kHeldTextLength)};
      continue;
    }
    std::string value = line.substr(eq + 1);
    if ((isPeptidesSection(current->name) && isMatchKey(key) && value != "-1" && !readMatch(value)) ||
        !holdsItsForm(current->name, key, value))
      unreadable(current, line);
    // The index and the proteins section keep their order too.
    if (current->name == "index" || current->name == "proteins") current->lines.push_back(line);
    const auto stored = current->values.emplace(std::move(key), std::move(value)).first;
    if (current->name == "header" && stored->first == "queries")
      headerQueries_ = std::max(wholeNumber(stored->second).value_or(0), 0);
  }
  if (in.bad()) {
    *error = failureText("cannot read", path);
    return false;
  }
  for (std::size_t i = 0; i < sections_.size(); ++i) byName_.emplace(sections_[i].name, i);
  return true;
}

std::vector<std::string> results_reader::errorTolerantAccessions() const {
  std::set<std::string> accessions;
  for (const results_section& s : sections_) {
    if (s.name != "et_peptides") continue;
    for (const auto& [key, value] : s.values)
      if (isMatchKey(key) && value != "-1")
        if (const std::optional<peptide_line> match = readMatch(value))
          accessions.insert(match->accessions.begin(), match->accessions.end());
  }
  return {accessions.begin(), accessions.end()};
}

void results_reader::passBeyond(int query) {
  // Runs kept of such sections' numbers: enough to tell them exactly in any
  // file a careless copy could make, few enough that any file is cheap.
  constexpr std::size_t kKeptRuns = 1000;
  if (!beyondRuns_.empty() && beyondRuns_.back().last + 1LL == query) {
    beyondRuns_.back().last = query;
  } else if (beyondRuns_.size() < kKeptRuns) {
    beyondRuns_.push_back({query, query});
  } else {
    ++beyondUnlisted_;
  }
}

void results_reader::endLine(std::string& line) {
  ++lines_;
  if (!line.empty() && line.back() == '\r') {
    line.pop_back();
    if (crLineEnds_++ == 0) firstCrLine_ = lines_;
  }
}

void results_reader::readAfterClose(std::istream& in) {
  const std::vector<std::string> expected = errorTolerantAccessions();
  std::size_t listed = 0;
  std::string line;
  for (;;) {
    // Room for the quotes and a CR LF line end.
    const std::size_t limit =
        std::max(kHeldTextLength, listed < expected.size() ? expected[listed].size() + 4 : std::size_t{0});
    if (!boundedLine(in, limit, line)) break;
    endLine(line);
    if (listed < expected.size() && line == '"' + expected[listed] + '"') {
      ++listed;
      continue;
    }
    afterClose_.line = lines_;
    afterClose_.text = line;
    return;
  }
  if (listed > 0 && listed < expected.size()) {
    afterClose_.listed = static_cast<line_number>(listed);
    afterClose_.accessions = static_cast<line_number>(expected.size());
    afterClose_.line = lines_ - afterClose_.listed + 1;
  }
}

const results_section* results_reader::section(const std::string& name) const {
  const auto at = byName_.find(name);
  return at == byName_.end() ? nullptr : &sections_[at->second];
}

std::string results_reader::value(const std::string& name, const std::string& key) const {
  const results_section* s = section(name);
  if (!s) return {};
  const auto at = s->values.find(key);
  return at == s->values.end() ? std::string() : at->second;
}

int results_reader::queriesSearched() const {
  const std::optional<int> queries = wholeNumber(value("header", "queries"));
  return queries && *queries > 0 ? *queries : 0;
}

int results_reader::queryCount() const {
  // A query number above the file's line count cannot be a query of it
  // (each has a section of three lines at least): that bounds the lists
  // built over the queries whatever a damaged file says.
  const auto limit = static_cast<long long>(lines_);
  int highest = 0;
  for (const results_section& s : sections_)
    if (const std::optional<int> number = queryNumber(s.name); number && *number <= limit)
      highest = std::max(highest, *number);
  return highest;
}

namespace {

// Sorted numbers as runs of consecutive ones.
std::vector<query_range> runsOf(std::vector<int> numbers) {
  std::sort(numbers.begin(), numbers.end());
  std::vector<query_range> runs;
  for (int number : numbers)
    if (!runs.empty() && (runs.back().last == number || runs.back().last + 1LL == number))
      runs.back().last = number;
    else
      runs.push_back({number, number});
  return runs;
}

// Runs in ascending order, those that overlap or follow each other joined.
std::vector<query_range> joinedRuns(std::vector<query_range> runs) {
  std::sort(runs.begin(), runs.end(), [](const query_range& a, const query_range& b) { return a.first < b.first; });
  std::vector<query_range> out;
  for (const query_range& run : runs)
    if (!out.empty() && run.first <= out.back().last + 1LL)
      out.back().last = std::max(out.back().last, run.last);
    else
      out.push_back(run);
  return out;
}

// An index entry's value as a line number: whole-number text, in 64 bits
// as the lines are counted; none for anything else.
std::optional<line_number> indexedLine(const std::string& text) {
  line_number value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool inRuns(const std::vector<query_range>& runs, int number) {
  const auto after =
      std::upper_bound(runs.begin(), runs.end(), number, [](int n, const query_range& r) { return n < r.first; });
  return after != runs.begin() && std::prev(after)->last >= number;
}

}  // namespace

results_damage results_reader::damage() const {
  results_damage damage;
  damage.unclosed = !closed_;
  if (damage.unclosed && !sections_.empty()) {
    damage.lastSection = sections_.back().name;
    damage.lastSectionLine = sections_.back().line;
  }
  damage.unreadable = unreadable_;
  damage.unreadableLines = unreadableLines_;
  damage.repeated = repeated_;
  damage.crLineEnds = crLineEnds_;
  damage.firstCrLine = firstCrLine_;
  damage.lines = lines_;
  damage.afterClose = afterClose_;

  const results_section* header = section("header");
  damage.noQueryCount = !header || header->values.count("queries") == 0;
  damage.queriesSearched = queriesSearched();
  std::vector<int> present, beyond;
  for (const results_section& s : sections_)
    if (const std::optional<int> number = queryNumber(s.name))
      (*number <= damage.queriesSearched ? present : beyond).push_back(*number);
  // Without a count that reads, the query sections are not weighed against it.
  if (damage.queriesSearched > 0) {
    std::vector<query_range> runs = runsOf(beyond);
    runs.insert(runs.end(), beyondRuns_.begin(), beyondRuns_.end());
    damage.queriesBeyondCount = joinedRuns(std::move(runs));
    damage.queriesBeyondUnlisted = beyondUnlisted_;
    damage.queriesLeftOut = std::max(keptBeyond_ - kKeptBeyondCount, 0LL);
    damage.queriesKeptBeyondCount = kKeptBeyondCount;
  }
  long long next = 1;
  for (const query_range& run : runsOf(present)) {
    if (run.first > next) damage.queriesWithoutSection.push_back({static_cast<int>(next), run.first - 1});
    next = run.last + 1LL;
  }
  if (next <= damage.queriesSearched) damage.queriesWithoutSection.push_back({static_cast<int>(next), damage.queriesSearched});

  const results_section* index = section("index");
  if (!index) {
    damage.noIndex = true;
    return damage;
  }
  for (const results_section& s : sections_) {
    if (s.name == "index") continue;
    const auto at = index->values.find(s.name);
    if (at == index->values.end())
      damage.unindexed.push_back(s.name);
    else if (const std::optional<line_number> line = indexedLine(at->second); line != s.line)
      damage.misplaced.push_back({s.name, at->second, line, s.line});
  }
  // In the index's order; a query searched without a section is told as
  // such already.
  for (const std::string& line : index->lines) {
    const std::string name = line.substr(0, keyEnd(line, index->name));
    const std::optional<int> query = queryNumber(name);
    // A section passed over as beyond the count is told as such.
    const bool passed = query && *query > damage.queriesSearched &&
                        (damage.queriesBeyondUnlisted > 0 || inRuns(damage.queriesBeyondCount, *query));
    if (!section(name) && !(query && *query <= damage.queriesSearched) && !passed) damage.absent.push_back(name);
  }
  return damage;
}

std::optional<peptide_line> results_reader::peptideLine(const std::string& section, int query, int rank) const {
  const std::string line = value(section, "q" + std::to_string(query) + "_p" + std::to_string(rank));
  if (line.empty() || line == "-1") return std::nullopt;
  return readMatch(line);
}

std::optional<best_peptide> results_reader::bestPeptide(int query) const {
  const std::optional<peptide_line> match = peptideLine("peptides", query, 1);
  if (!match) return std::nullopt;
  best_peptide best;
  best.query = query;
  best.calculatedMass = match->calculatedMass;
  best.delta = match->delta;
  best.sequence = match->sequence;
  best.score = match->score;
  if (!match->accessions.empty()) best.accession = match->accessions.front();
  const std::string number = std::to_string(query);
  best.title = value("query" + number, "title");
  best.charge = value("query" + number, "charge");
  best.mz = observedMz(value("summary", "qexp" + number)).value_or(0);
  return best;
}

}  // namespace vendrax
