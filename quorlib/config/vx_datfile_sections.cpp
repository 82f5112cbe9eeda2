// Readers and writers of the Databases, PARSE, WWW, UniGene and
// Taxonomy_<n> sections of the main configuration file.
#include <algorithm>
#include <optional>
#include <string_view>

#include "platform/numbers.h"
#include "quorlib/config/text_helpers.h"
#include "quorlib/config/vx_datfile.h"

namespace vendrax {

namespace {

constexpr int kMaxRuleLength = 127;  // a parse rule text is shorter than this

void appendLine(std::string& block, const std::string& line) {
  if (!block.empty()) block += "\n";
  block += line;
}

}  // namespace

// --- Databases

bool vx_datfile::readDatabasesSection(vx_filesource& source) {
  databases_.setPresent(true);
  std::string block;  // comments before the next entry
  std::string line;
  bool ended = false;
  while (!ended && readLine(source, line)) {
    if (isEndLine(line)) {
      ended = true;
      break;
    }
    trimRight(line);
    bool commented = !line.empty() && line[0] == '#';
    std::string text = commented ? line.substr(1) : line;
    if (commented && !text.empty() && text[0] == '#') {
      appendLine(block, line);
      continue;
    }
    if (isBlankLine(text.c_str())) {
      if (!block.empty()) block += "\n";
      continue;
    }
    // An inactive entry is written back as "# " and its line, so its line
    // starts after the blanks that follow the "#".
    if (commented) text = skipChars(text.c_str(), " \t");
    vx_databaseoptions entry;
    std::string name, tooLong;
    if (entry.parseLine(text, name, tooLong)) {
      entry.setActive(!commented);
      databases_.addDatabase(entry);
      databases_.addCommentBlock(block);
      block.clear();
      continue;
    }
    // Too few values, or a field longer than its room: a commented line is a
    // comment; an active one is reported and kept as comment text, so that a
    // save does not lose it.
    if (!commented && tooLong.empty()) {
      errors_.addError(CFG_DATABASE_TOO_FEW_FIELDS, fileName_.c_str(), name.c_str());
    } else if (!commented) {
      errors_.addError(CFG_DATABASE_FIELD_TOO_LONG, fileName_.c_str(), name.c_str(), tooLong.c_str(),
                       tooLong == "name" ? vx_databaseoptions::kMaxNameLength : vx_databaseoptions::kMaxPathLength);
    }
    appendLine(block, line);
  }
  if (!block.empty()) databases_.addCommentBlock(block);
  return ended;
}

void vx_datfile::writeDatabasesSection(std::FILE* file) {
  std::fputs("Databases\n", file);
  int count = std::max(databases_.countDatabases(), databases_.countCommentBlocks());
  for (int i = 0; i < count; ++i) {
    if (i < databases_.countCommentBlocks() && !databases_.getCommentBlock(i).empty())
      std::fprintf(file, "%s\n", databases_.getCommentBlock(i).c_str());
    if (i < databases_.countDatabases()) {
      const vx_databaseoptions* db = databases_.getDatabase(i);
      std::fprintf(file, "%s%s\n", db->isActive() ? "" : "# ", db->getLine().c_str());
    }
  }
  std::fputs("end\n", file);
}

// --- PARSE

bool vx_datfile::readParseSection(vx_filesource& source) {
  parseOptions_.setPresent(true);
  return readPropertyLines(source, parseOptions_,
                           [this](const std::string& line) { readParseRuleLine(line); });
}

// A rejected line stays stored as it was read, so it is written back unchanged.
void vx_datfile::readParseRuleLine(const std::string& line) {
  const char* file = fileName_.c_str();
  if (compareNoCaseN(line.c_str(), "RULE_", 5) != 0) {
    errors_.addError(CFG_PARSE_RULE_KEY_EXPECTED, file, line.c_str());
    return;
  }
  // The number is all of the key after "RULE_", read whole: "RULE_5x" is no rule 5.
  const std::string_view key = std::string_view(line).substr(5, line.find_first_of(" \t", 5) - 5);
  const std::optional<std::int64_t> number = platform::parse_whole(key);
  const int n = number && *number >= 0 && *number < vx_parseoptions::kMaxParseRules ? static_cast<int>(*number) : -1;
  if (n < 0 || n >= vx_parseoptions::kMaxParseRules) {
    errors_.addError(CFG_PARSE_RULE_NUMBER_OUT_OF_RANGE, file, vx_parseoptions::kMaxParseRules, line.c_str());
    return;
  }
  vx_parserule* rule = parseOptions_.getParseRule(n);
  if (rule->isDefined()) {
    errors_.addError(CFG_PARSE_RULE_DEFINED_TWICE, file, n, line.c_str());
    return;
  }
  std::size_t first = line.find('"');
  std::size_t last = line.rfind('"');
  if (first == std::string::npos || first == last) {
    errors_.addError(CFG_PARSE_RULE_NOT_QUOTED, file, line.c_str());
    return;
  }
  std::string text = line.substr(first + 1, last - first - 1);
  if (static_cast<int>(text.size()) >= kMaxRuleLength) {
    errors_.addError(CFG_PARSE_RULE_TOO_LONG, file, kMaxRuleLength + 1, line.c_str());
    return;
  }
  // Compiled after the whole file is read (the databases' rules) or when
  // first needed.
  rule->setRuleText(text);
  rule->setDefined(true);
}

void vx_datfile::writeParseSection(std::FILE* file) {
  writePropertyLines(file, "PARSE", parseOptions_);
}

// --- WWW

bool vx_datfile::readWWWSection(vx_filesource& source) {
  wwwOptions_.setSectionAvailable(true);
  return readPropertyLines(source, wwwOptions_, [this](const std::string& line) {
    vx_wwwentry entry;
    if (vx_wwwoptions::parseEntryLine(line.c_str(), entry))
      wwwOptions_.addEntryOfLastLine(entry);
    else
      errors_.addError(CFG_WWW_INVALID_ENTRY, fileName_.c_str(), line.c_str());
  });
}

void vx_datfile::writeWWWSection(std::FILE* file) { writePropertyLines(file, "WWW", wwwOptions_); }

// --- UniGene: its lines are kept and written back.

bool vx_datfile::readUniGeneSection(vx_filesource& source) {
  unigeneOptions_.setSectionAvailable(true);
  return readPropertyLines(source, unigeneOptions_, nullptr, true);
}

void vx_datfile::writeUniGeneSection(std::FILE* file) {
  writePropertyLines(file, "UniGene", unigeneOptions_);
}

}  // namespace vendrax
