// Taxonomy ids of FASTA entries from their titles.
#include "common/seqdb/db_compress_taxonomy.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "common/bridge/engine_config.h"
#include "common/messages/error_numbers.h"
#include "common/messages/error_reporter.h"
#include "common/seqdb/accession_rules.h"
#include "quorlib/config/vx_taxonomyrules.h"

namespace vendrax {

namespace {

// The name classes accepted from the fourth field of an NCBI line, compared exactly. A line with
// another class adds no name; the first two such lines of a file are reported, the later ones
// skipped silently.
constexpr const char* kNameClasses[] = {
    "scientific name", "synonym",         "misspelling",         "preferred common name", "common name",
    "misnomer",        "includes",        "in-part",             "unknown",               "anamorph",
    "acronym",         "equivalent name", "blast name",          "preferred acronym",     "teleomorph",
    "genbank synonym", "genbank common name", "genbank acronym", "genbank anamorph"};
constexpr int kReportedNameClasses = 2;
// Longest texts taken by the source-database rule and by a species rule.
constexpr std::size_t kSourceNameLength = 30;
constexpr std::size_t kSpeciesLength = 256;

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Cuts trailing characters only. Stored names and looked-up texts both pass through here, so "Homo
// sapiens. " and "Homo sapiens" meet as the same key.
std::string trimName(std::string name) {
  while (!name.empty() && std::strchr("\t.,:; ", name.back()) != nullptr) name.pop_back();
  return name;
}

// Applies a rule and returns its text (cut to room - 1), or nothing.
bool takeText(const parse_rule_config& rule, const std::string& line, std::size_t room, std::string& out) {
  // A rule without text takes nothing. On either failure out keeps its old value, so callers can
  // offer optional rules and fall back. The room includes the closing NUL, hence the + 1 at the
  // callers.
  if (rule.text[0] == '\0') return false;
  std::vector<char> buffer(room);
  if (getAccessionFromTitle(line.c_str(), buffer.data(), static_cast<int>(room), rule, false) == nullptr) return false;
  out = buffer.data();
  return true;
}

// The fields of an NCBI dump line ("a\t|\tb\t|\t...").
std::vector<std::string> dumpFields(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  while (start <= line.size()) {
    std::size_t stop = line.find("\t|", start);
    if (stop == std::string::npos) stop = line.size();
    fields.push_back(line.substr(start, stop - start));
    // Steps over the separator and at most one tab after it, so that an empty field survives:
    // "1\t|\troot\t|\t\t|\tscientific name\t|" gives 1, root, an empty text, scientific name and a
    // last empty text.
    start = stop + 2;
    if (start < line.size() && line[start] == '\t') ++start;
  }
  return fields;
}

}  // namespace

// Has to run after the last addition and before a lookup, since both lookups are binary searches.
// Among equal names it puts the lowest id first, and that is the one found.
void species_dictionary::sort() {
  std::sort(names.begin(), names.end());
  std::sort(gis.begin(), gis.end());
}

// INT32_MIN is the lowest possible id, so the search lands on the first pair bearing the name. 0
// means no match.
std::int32_t species_dictionary::find(const std::string& name) const {
  const auto at = std::lower_bound(names.begin(), names.end(), std::pair<std::string, std::int32_t>(name, INT32_MIN));
  return at != names.end() && at->first == name ? at->second : 0;
}

std::int32_t species_dictionary::findGi(std::uint64_t gi) const {
  const auto at = std::lower_bound(gis.begin(), gis.end(), std::pair<std::uint64_t, std::int32_t>(gi, INT32_MIN));
  return at != gis.end() && at->first == gi ? at->second : 0;
}

namespace {

// Reads one species file of the given format into dictionary.
bool readSpeciesFile(const std::string& path, int format, species_dictionary& dictionary, int jobNumber,
                     std::vector<std::string>& errorTexts) {
  std::ifstream in(path);
  if (!in) {
    error_reporter::report(ERR_MISSING_NODE_FILE, jobNumber, path.c_str());
    errorTexts.push_back(error_reporter::formatToString(ERR_MISSING_NODE_FILE, jobNumber,
                                                        path.c_str()));
    return false;
  }
  int badClasses = 0;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    switch (format) {
      case VX_TAX_NCBI: {
        const auto fields = dumpFields(line);
        if (fields.size() < 4 || !std::isdigit(static_cast<unsigned char>(line[0]))) break;
        const std::string& nameClass = fields[3];
        if (std::find(std::begin(kNameClasses), std::end(kNameClasses), nameClass) == std::end(kNameClasses)) {
          if (badClasses++ < kReportedNameClasses) {
            error_reporter::report(ERR_TAXONOMY_NAME_CLASS, jobNumber, nameClass.c_str(),
                                   path.c_str());
            errorTexts.push_back(error_reporter::formatToString(ERR_TAXONOMY_NAME_CLASS, jobNumber, nameClass.c_str(), path.c_str()));
          }
          break;
        }
        dictionary.names.emplace_back(trimName(fields[1]), std::atoi(fields[0].c_str()));
        break;
      }
      case VX_TAX_SWISSPROT:
        // "HUMAN E   9606: N=Homo sapiens": the code and the official name. The
        // colon is at 14, or at 15 where the node field has seven digits (as
        // in today's species lists).
        if (line.size() > 15 && (line[14] == ':' || line[15] == ':') && std::strchr("ABEV", line[6]) != nullptr &&
            line[6] != '\0') {
          // In the sample line atoi starts at index 7, skips the blanks and stops at the colon:
          // 9606. The id is stored under HUMAN and HOMO SAPIENS, in upper case because lookups of
          // this format are upper-cased too.
          const std::int32_t id = std::atoi(line.c_str() + 7);
          dictionary.names.emplace_back(upper(trimName(line.substr(0, line.find(' ')))), id);
          const std::size_t name = line.find("N=", 15);
          if (name != std::string::npos) dictionary.names.emplace_back(upper(trimName(line.substr(name + 2))), id);
        }
        break;
      case VX_TAX_GI2TAXID: {
        char* end = nullptr;
        const std::uint64_t gi = std::strtoull(line.c_str(), &end, 10);
        // strtoull leaves end just after the GI, and atoi reads the taxonomy id from there. A line
        // without a leading number leaves end at the line's start and is skipped.
        if (end != line.c_str()) dictionary.gis.emplace_back(gi, std::atoi(end));
        break;
      }
      default:
        break;
    }
  }
  return true;
}

}  // namespace

bool entry_taxonomy::load(const std::string& folder, int jobNumber, std::vector<std::string>& errorTexts) {
  bool ok = true;
  // GI-to-taxonomy pairs are read only when a rule looks numbers up.
  bool giWanted = rule_.defaultRule.format == VX_TAX_GI2TAXID || rule_.strStrRule.format == VX_TAX_GI2TAXID;
  for (int r = 0; r < rule_.ruleCount && r < taxonomy_rule_config::kMaxRules; ++r) {
    giWanted = giWanted || (rule_.rules[r] && rule_.rules[r]->format == VX_TAX_GI2TAXID);
  }
  // Shared by both calls of the lambda below, so one load gives the PDB warning at most once. The
  // warning does not turn the result false.
  bool pdbSeen = false;
  auto readAll = [&](const std::unique_ptr<vx_taxspeciesfiles>* files, int count, species_dictionary* target) {
    for (int i = 0; i < count && i < taxonomy_rule_config::kMaxFiles; ++i) {
      if (!files[i]) continue;
      const int format = files[i]->getFormat();
      if (format < VX_TAX_NCBI || format > VX_TAX_GI2TAXID || (format == VX_TAX_GI2TAXID && !giWanted)) continue;
      if (format == VX_TAX_PDB) {
        // The PDB species-line form is not read; the rule's other files are.
        if (!pdbSeen) {
          errorTexts.push_back(
              error_reporter::formatToString(ERR_PDB_TAXONOMY_WARNING, jobNumber));
        }
        pdbSeen = true;
        continue;
      }
      // The read stands before "&& ok" so that an earlier failure does not skip this file. Files
      // of one format add to the same dictionary. Folder and name are joined as they are, so the
      // slash between them must already be in one of them.
      ok = readSpeciesFile(folder + files[i]->getFileName(), format, target[format], jobNumber, errorTexts) && ok;
    }
  };
  readAll(rule_.speciesFiles, rule_.speciesFileCount, dictionaries_);
  readAll(rule_.strStrFiles, rule_.strStrFileCount, strStr_);
  for (auto& d : dictionaries_) d.sort();
  for (auto& d : strStr_) d.sort();
  return ok;
}

// Cuts the text at separators outside brackets and drops the blanks before each part. With ';' as
// separator, "A [x; y]; B" gives "A [x; y]" and "B". A NUL separator leaves the text in one piece;
// an empty text gives no parts.
std::vector<std::string> entry_taxonomy::splitParts(const std::string& text) const {
  std::vector<std::string> parts;
  const char separator = rule_.descriptionLineSep;
  std::size_t start = 0;
  while (start < text.size()) {
    while (start < text.size() && (text[start] == ' ' || text[start] == '\t')) ++start;
    int depth = 0;
    std::size_t at = start;
    for (; at < text.size(); ++at) {
      const char c = text[at];
      if (c == '(' || c == '[') ++depth;
      else if ((c == ')' || c == ']') && depth > 0) --depth;
      else if (c == separator && separator != '\0' && depth == 0) {
        // A separator followed directly by one of the listed texts, in either case, does not end
        // the part. Blanks after the separator are not skipped here, so they count in the
        // comparison.
        const std::string after = upper(text.substr(at + 1));
        bool noBreak = false;
        for (int k = 0; k < taxonomy_rule_config::kMaxNoBreakTexts && rule_.noBreakDescLineIf[k]; ++k) {
          const std::string word = upper(rule_.noBreakDescLineIf[k].get());
          if (!word.empty() && after.compare(0, word.size(), word) == 0) noBreak = true;
        }
        if (!noBreak) break;
      }
    }
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
  return parts;
}

// Turns the text a rule took into a taxonomy id, or 0. The cuts chosen by chopFlags come before
// the trim, because they can leave blanks or punctuation at the end that would spoil the exact
// dictionary match.
std::int32_t entry_taxonomy::lookUpSpecies(const parse_rule_plus_config& rule, std::string species) const {
  const int format = rule.format;
  if (format < VX_TAX_NCBI || format > VX_TAX_GI2TAXID) return 0;
  if (species.size() >= 2 && ((species.front() == '(' && species.back() == ')') ||
                              (species.front() == '"' && species.back() == '"'))) {
    species = species.substr(1, species.size() - 2);
  }
  if (rule.chopFlags & 1) {  // P: leading texts of the prefix list, repeatedly
    // Passes repeat until one removes nothing, so the list's order does not matter: with "a " and
    // "the " listed, "the a mouse" becomes "a mouse", then "mouse". An empty prefix always matches
    // and would keep the loop running, hence the check.
    for (bool removed = true; removed;) {
      removed = false;
      for (int k = 0; k < taxonomy_rule_config::kMaxRemoves && rule_.prefixRemoves[k]; ++k) {
        const std::string prefix = rule_.prefixRemoves[k].get();
        if (!prefix.empty() && species.compare(0, prefix.size(), prefix) == 0) {
          species.erase(0, prefix.size());
          removed = true;
        }
      }
    }
  }
  if (rule.chopFlags & 2) {  // S: cut at the first suffix of the list
    for (int k = 0; k < taxonomy_rule_config::kMaxRemoves && rule_.suffixRemoves[k]; ++k) {
      // The first listed suffix that occurs decides, even when a later one stands further left in
      // the text. An empty suffix would be found at 0 and erase everything, which the check of its
      // first character prevents.
      const std::size_t at = species.find(rule_.suffixRemoves[k].get());
      if (at != std::string::npos && rule_.suffixRemoves[k][0] != '\0') {
        species.erase(at);
        break;
      }
    }
  }
  species = trimName(species);
  if (format == VX_TAX_SWISSPROT) species = upper(species);
  const species_dictionary& dictionary = dictionaries_[format];
  if (format == VX_TAX_GI2TAXID) return dictionary.findGi(std::strtoull(species.c_str(), nullptr, 10));
  // With flag 4, "Escherichia coli, K12" is asked whole, then as "Escherichia coli" and as
  // "Escherichia" before 0 is returned; the trim takes off the comma the cut leaves. Each round
  // shortens the text, so the loop ends.
  while (true) {
    if (const std::int32_t id = dictionary.find(species)) return id;
    const std::size_t blank = species.find_last_of(' ');
    if (!(rule.chopFlags & 4) || blank == std::string::npos) return 0;  // W: drop the last word
    species = trimName(species.substr(0, blank));
  }
}

// The first name of the strstr dictionaries found inside the text (the
// longest name when several begin at the same place).
std::int32_t entry_taxonomy::searchInside(const std::string& text) const {
  const std::string haystack = upper(text);
  std::size_t bestAt = std::string::npos, bestLength = 0;
  std::int32_t best = 0;
  for (const auto& dictionary : strStr_) {
    for (const auto& [name, id] : dictionary.names) {
      if (name.empty()) continue;
      const std::size_t at = haystack.find(upper(name));
      if (at == std::string::npos) continue;
      // The earliest place wins across the dictionaries: in "HOMO SAPIENS LIVER" both HOMO and
      // HOMO SAPIENS begin at 0, and the longer gives the id. On a full tie the name met first
      // stays.
      if (at < bestAt || (at == bestAt && name.size() > bestLength)) {
        bestAt = at;
        bestLength = name.size();
        best = id;
      }
    }
  }
  return best;
}

// Resolves each part of the title by the rule of its source database or the default rule. The
// search inside the text runs only when that rule takes no text, not when its text is missing from
// the dictionary. searched ends as the last text taken, and stays empty for a fixed id.
std::vector<std::int32_t> entry_taxonomy::find(const std::string& title, const std::vector<std::string>& accessions,
                                               std::string& searched) const {
  searched.clear();
  if (rule_.taxIdPresent) return {rule_.taxId};
  std::string text = title;
  std::string first;
  if (takeText(rule_.doThisRuleFirst, text, title.size() + 1, first)) text = first;

  std::vector<std::int32_t> ids;
  const std::vector<std::string> parts = splitParts(text);
  for (std::size_t part = 0; part < parts.size(); ++part) {
    // Which accession the part belongs to.
    std::size_t place = part;
    std::string accession;
    if (takeText(rule_.accFromSpeciesLine, parts[part], kSpeciesLength + 1, accession)) {
      const auto at = std::find(accessions.begin(), accessions.end(), accession);
      if (at != accessions.end()) place = static_cast<std::size_t>(at - accessions.begin());
    }
    // The rule of the part's source database, else the default rule.
    const parse_rule_plus_config* rule = &rule_.defaultRule;
    std::string source;
    if (takeText(rule_.srcDatabaseRule, parts[part], kSourceNameLength + 1, source)) {
      for (int r = 0; r < rule_.ruleCount && r < taxonomy_rule_config::kMaxRules; ++r) {
        // The loop goes on after a match, so the last rule of that name is used.
        if (rule_.rules[r] && source == rule_.rules[r]->name) rule = rule_.rules[r].get();
      }
    }
    std::int32_t id = 0;
    std::string species;
    if (takeText(rule->rule, parts[part], kSpeciesLength + 1, species)) {
      searched = species;
      id = lookUpSpecies(*rule, species);
    } else if (rule_.strStrRule.rule.text[0] != '\0' &&
               takeText(rule_.strStrRule.rule, parts[part], kSpeciesLength + 1, species)) {
      searched = species;
      id = searchInside(species);
    }
    if (id <= 0) continue;
    // At the accession's place when that is free, else after the others.
    if (place >= ids.size() && place < accessions.size()) ids.resize(place + 1, 0);
    // A 0 marks a free place: with three accessions, a first id for place 2 gives {0, 0, id}. An
    // id whose place is taken or lies beyond the accessions is appended.
    if (place < ids.size() && ids[place] == 0) ids[place] = id;
    else ids.push_back(id);
  }
  // Places left at 0 drop out, so an index into the result need not be the index of the accession.
  ids.erase(std::remove(ids.begin(), ids.end(), 0), ids.end());
  return ids;
}

}  // namespace vendrax
