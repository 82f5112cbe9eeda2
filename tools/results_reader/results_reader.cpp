#include "tools/results_reader/results_reader.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <fstream>

namespace vendrax {

namespace {

constexpr const char* kBoundaryKey = "boundary=";
constexpr const char* kNameKey = "name=\"";

// Splits at the first '=' outside double quotes (accessions of the proteins
// section are quoted and may hold '=').
std::size_t keyEnd(const std::string& line) {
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

// Whole-number text, as the index and the header write it; none when the
// text is anything else.
std::optional<int> wholeNumber(const std::string& text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool isNumber(const std::string& text) {
  if (text.empty()) return false;
  char* end = nullptr;
  std::strtod(text.c_str(), &end);
  return *end == '\0';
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
  for (std::size_t number : {0, 1, 2, 3, 5, 7, 9, 10})
    if (!isNumber(fields[number])) return std::nullopt;
  peptide_line match;
  match.calculatedMass = std::atof(fields[1].c_str());
  match.delta = std::atof(fields[2].c_str());
  match.sequence = fields[4];
  match.modString = fields[6];
  match.score = std::atof(fields[7].c_str());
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

bool results_reader::read(const std::string& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot open " + path;
    return false;
  }
  fileLines_.clear();
  sections_.clear();
  unreadable_.clear();
  byName_.clear();
  closed_ = false;
  for (std::string line; std::getline(in, line);) fileLines_.push_back(line);
  if (fileLines_.size() < 3 || fileLines_[0].rfind("MIME-Version: 1.0", 0) != 0 ||
      fileLines_[1].find(kBoundaryKey) == std::string::npos) {
    *error = path + " is not a multipart results file";
    return false;
  }
  boundary_ = fileLines_[1].substr(fileLines_[1].find(kBoundaryKey) + std::string(kBoundaryKey).size());
  const std::string open = "--" + boundary_;
  const std::string close = open + "--";
  results_section* current = nullptr;
  const auto unreadable = [&](std::size_t index) {
    unreadable_.push_back(
        {static_cast<int>(index) + 1, current == nullptr, current ? current->name : std::string(), fileLines_[index]});
  };
  if (!fileLines_[2].empty()) unreadable(2);  // the MIME head ends with an empty line
  for (std::size_t i = 3; i < fileLines_.size(); ++i) {
    const std::string& line = fileLines_[i];
    if (line == close) {
      closed_ = true;
      break;
    }
    if (line == open) {
      results_section s;
      s.line = static_cast<int>(i) + 1;
      bool named = false;
      if (i + 1 < fileLines_.size()) {
        const std::size_t at = fileLines_[i + 1].find(kNameKey);
        if (at != std::string::npos) {
          s.name = fileLines_[i + 1].substr(at + std::string(kNameKey).size());
          if (!s.name.empty() && s.name.back() == '"') s.name.pop_back();
          named = true;
        }
      }
      byName_.emplace(s.name, sections_.size());
      sections_.push_back(std::move(s));
      current = &sections_.back();
      // The Content-Type line and the empty line.
      if (i + 1 < fileLines_.size() && !named) unreadable(i + 1);
      if (i + 2 < fileLines_.size() && !fileLines_[i + 2].empty()) unreadable(i + 2);
      i += 2;
      continue;
    }
    if (!current) {
      unreadable(i);
      continue;
    }
    current->lines.push_back(line);
    if (isFreeForm(current->name)) continue;
    const std::size_t eq = keyEnd(line);
    if (eq == std::string::npos || eq == 0) {
      unreadable(i);
      continue;
    }
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (isPeptidesSection(current->name) && isMatchKey(key) && value != "-1" && !readMatch(value)) unreadable(i);
    current->values.emplace(std::move(key), std::move(value));
  }
  return true;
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
  const int searched = queriesSearched();
  if (searched == 0) {
    int count = 0;
    while (section("query" + std::to_string(count + 1))) ++count;
    return count;
  }
  // A query number above the file's line count cannot be a query of it
  // (each has a section of three lines at least): that bounds the lists
  // built over the queries whatever a damaged header says.
  const int limit = static_cast<int>(std::min<std::size_t>(searched, fileLines_.size()));
  int highest = 0;
  for (const results_section& s : sections_)
    if (const std::optional<int> number = queryNumber(s.name); number && *number <= limit)
      highest = std::max(highest, *number);
  return highest;
}

results_damage results_reader::damage() const {
  results_damage damage;
  damage.unclosed = !closed_;
  if (damage.unclosed && !sections_.empty()) {
    damage.lastSection = sections_.back().name;
    damage.lastSectionLine = sections_.back().line;
  }
  damage.unreadable = unreadable_;

  damage.queriesSearched = queriesSearched();
  std::vector<int> present;
  for (const results_section& s : sections_)
    if (const std::optional<int> number = queryNumber(s.name); number && *number <= damage.queriesSearched)
      present.push_back(*number);
  std::sort(present.begin(), present.end());
  present.push_back(damage.queriesSearched + 1);
  int next = 1;
  for (int number : present) {
    if (number > next) damage.queriesWithoutSection.push_back({next, number - 1});
    next = std::max(next, number + 1);
  }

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
    else if (const std::optional<int> line = wholeNumber(at->second); line != s.line)
      damage.misplaced.push_back({s.name, at->second, line, s.line});
  }
  // In the index's order; a query searched without a section is told as
  // such already.
  for (const std::string& line : index->lines) {
    const std::size_t eq = keyEnd(line);
    if (eq == std::string::npos) continue;
    const std::string name = line.substr(0, eq);
    const std::optional<int> query = queryNumber(name);
    if (!section(name) && !(query && *query <= damage.queriesSearched)) damage.absent.push_back(name);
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
  const std::string exp = value("summary", "qexp" + number);
  best.mz = std::atof(exp.c_str());
  return best;
}

}  // namespace vendrax
