#include "tools/results_reader/results_reader.h"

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
  for (std::size_t i = 3; i < fileLines_.size(); ++i) {
    const std::string& line = fileLines_[i];
    if (line == close) {
      closed_ = true;
      break;
    }
    if (line == open) {
      results_section s;
      s.line = static_cast<int>(i) + 1;
      if (i + 1 < fileLines_.size()) {
        const std::size_t at = fileLines_[i + 1].find(kNameKey);
        if (at != std::string::npos) {
          s.name = fileLines_[i + 1].substr(at + std::string(kNameKey).size());
          if (!s.name.empty() && s.name.back() == '"') s.name.pop_back();
        }
      }
      byName_.emplace(s.name, sections_.size());
      sections_.push_back(std::move(s));
      current = &sections_.back();
      i += 2;  // the Content-Type line and the empty line
      continue;
    }
    if (!current) continue;
    current->lines.push_back(line);
    const std::size_t eq = keyEnd(line);
    if (eq != std::string::npos) current->values.emplace(line.substr(0, eq), line.substr(eq + 1));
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

int results_reader::queryCount() const {
  int count = 0;
  while (section("query" + std::to_string(count + 1))) ++count;
  return count;
}

std::vector<std::string> results_reader::check() const {
  std::vector<std::string> problems;
  if (!closed_) problems.push_back("no closing boundary");
  const results_section* index = section("index");
  if (!index) {
    problems.push_back("no index section");
    return problems;
  }
  for (const results_section& s : sections_) {
    if (s.name == "index") continue;
    const auto at = index->values.find(s.name);
    if (at == index->values.end())
      problems.push_back("section " + s.name + " is not in the index");
    else if (std::atoi(at->second.c_str()) != s.line)
      problems.push_back("index gives line " + at->second + " for " + s.name + ", which starts at line " +
                         std::to_string(s.line));
  }
  for (const auto& [name, line] : index->values)
    if (!section(name)) problems.push_back("index names " + name + ", which the file lacks");
  return problems;
}

std::optional<peptide_line> results_reader::peptideLine(const std::string& section, int query, int rank) const {
  const std::string line = value(section, "q" + std::to_string(query) + "_p" + std::to_string(rank));
  if (line.empty() || line == "-1") return std::nullopt;
  const std::size_t semicolon = line.find(';');
  const std::vector<std::string> fields = splitFields(line.substr(0, semicolon));
  if (fields.size() < 8) return std::nullopt;
  peptide_line match;
  match.calculatedMass = std::atof(fields[1].c_str());
  match.delta = std::atof(fields[2].c_str());
  match.sequence = fields[4];
  match.modString = fields[6];
  match.score = std::atof(fields[7].c_str());
  if (semicolon != std::string::npos)
    for (const std::string& protein : splitFields(line.substr(semicolon + 1)))
      match.accessions.push_back(leadingText(protein));
  return match;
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
