// Reader and writer of the Taxonomy_<n> sections of the main configuration
// file. Every line is stored as read (so a save writes it back, valid or not);
// the values of the known keys are read into the section's members.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>

#include "quorlib/config/line_values.h"
#include "quorlib/config/text_helpers.h"
#include "quorlib/config/vx_datfile.h"

namespace vendrax {

namespace {

namespace lv = line_values;

constexpr const char* kWordSeparators = " ,\t";

// A keyword that begins a file-list word or a rule value, with its format.
struct format_keyword {
  const char* text;
  int format;
};

constexpr format_keyword kSpeciesFileKeywords[] = {
    {"NCBI:", VX_TAX_NCBI}, {"GI2TAXID:", VX_TAX_GI2TAXID},
    {"SWISSPROT:", VX_TAX_SWISSPROT}, {"PDB:", VX_TAX_PDB}};
constexpr format_keyword kStrStrFileKeywords[] = {
    {"NCBI:", VX_TAX_NCBI}, {"SWISSPROT:", VX_TAX_SWISSPROT}, {"PDB:", VX_TAX_PDB}};
constexpr format_keyword kNodesFileKeywords[] = {{"NCBI:", VX_TAX_NCBI}};
// Rule values compare case-sensitively, in this order.
constexpr format_keyword kRuleKeywords[] = {{"NCBI", VX_TAX_NCBI},
                                            {"GI2TAXID", VX_TAX_GI2TAXID},
                                            {"SWISSPROT", VX_TAX_SWISSPROT},
                                            {"PDB", VX_TAX_PDB}};

// The keyword of the list that begins text (any case unless caseSensitive);
// null when none does.
template <std::size_t N>
const format_keyword* findKeyword(const char* text, const format_keyword (&keywords)[N],
                                  bool caseSensitive) {
  for (const format_keyword& keyword : keywords) {
    std::size_t n = std::strlen(keyword.text);
    if (caseSensitive ? std::strncmp(text, keyword.text, n) == 0
                      : compareNoCaseN(text, keyword.text, n) == 0)
      return &keyword;
  }
  return nullptr;
}

// The text between the first and the last double quote; false when the text
// holds fewer than two.
bool betweenQuotes(const std::string& text, std::string& out) {
  std::size_t first = text.find('"');
  std::size_t last = text.rfind('"');
  if (first == std::string::npos || first == last) return false;
  out = text.substr(first + 1, last - first - 1);
  return true;
}

std::string upperCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The words of text split at blanks, commas and tabs.
std::vector<std::string> splitWords(const char* text) {
  std::vector<std::string> words;
  while (*text) {
    text += std::strspn(text, kWordSeparators);
    std::size_t n = std::strcspn(text, kWordSeparators);
    if (n > 0) words.emplace_back(text, n);
    text += n;
  }
  return words;
}

}  // namespace

bool vx_datfile::readTaxonomySection(vx_filesource& source, const std::string& header) {
  // A section that cannot be taken is kept as text, so a save writes it back.
  std::optional<int> number =
      lv::leadingInt(header.c_str() + std::min<std::size_t>(9, header.size()));
  if (!number || *number < 0 || *number > kMaxTaxonomyRules) {
    errors_.addError(CFG_TAXONOMY_INVALID_ENTRY, fileName_.c_str(), header.c_str());
    return keepSectionAsText(source, header, false);
  }
  const int n = *number;
  if (taxonomyRules_[n]) {
    errors_.addError(CFG_TAXONOMY_DUPLICATE_NUMBER, n);
    return keepSectionAsText(source, header, false);
  }
  taxonomyRules_[n] = std::make_unique<vx_taxonomyrules>();
  vx_taxonomyrules& rules = *taxonomyRules_[n];
  rules.setSectionAvailable(true);

  bool taxIdSeen = false;
  std::string savedLine;  // the first line of a key that does not go with TaxID
  bool ended = readPropertyLines(source, rules, [&](const std::string& line) {
    readTaxonomyLine(rules, line, taxIdSeen, savedLine);
  });
  if (taxIdSeen && !savedLine.empty())
    errors_.addError(CFG_TAXONOMY_TAXID_INCOMPATIBLE, fileName_.c_str(), savedLine.c_str());
  return ended;
}

void vx_datfile::readTaxonomyLine(vx_taxonomyrules& rules, const std::string& line, bool& taxIdSeen,
                                  std::string& savedLine) {
  // The keys in the order they are recognised, each by the line's beginning
  // over the key's length in any case.
  enum key_index {
    kEnabled, kIdentifier, kErrorLevel, kFromRefFile, kConcatRefFileLines, kDescriptionLineSep,
    kGencodeFiles, kTaxID, kMitochondrialTranslation, kSrcDatabaseRule, kDoThisRuleFirst,
    kAccFromSpeciesLine, kSpeciesFiles, kStrStrFiles, kNodesFiles, kRule, kDefaultRule, kStrStrRule,
    kNoBreakDescLineIf, kPrefixRemoves, kSuffixRemoves, kQuickRefSearch, kKeyCount
  };
  static constexpr const char* kKeys[kKeyCount] = {
      "Enabled", "Identifier", "ErrorLevel", "FromRefFile", "ConcatRefFileLines",
      "DescriptionLineSep", "GencodeFiles", "TaxID", "MitochondrialTranslation", "SrcDatabaseRule",
      "DoThisRuleFirst", "AccFromSpeciesLine", "SpeciesFiles", "StrStrFiles", "NodesFiles", "RULE_",
      "DefaultRule", "StrStrRule", "NoBreakDescLineIf", "PrefixRemoves", "SuffixRemoves",
      "QuickRefSearch"};

  int key = 0;
  while (key < kKeyCount && compareNoCaseN(line.c_str(), kKeys[key], std::strlen(kKeys[key])) != 0)
    ++key;
  if (key == kKeyCount) return;  // another key: only stored
  const char* file = fileName_.c_str();
  const char* afterKey = line.c_str() + std::strlen(kKeys[key]);
  const std::optional<int> number = lv::leadingInt(lv::secondWord(line.c_str()).c_str());

  bool conflictsWithTaxID = key == kSrcDatabaseRule || key == kDoThisRuleFirst ||
                            key == kAccFromSpeciesLine || key == kStrStrFiles ||
                            key == kDefaultRule || key == kStrStrRule ||
                            key == kNoBreakDescLineIf || key == kPrefixRemoves ||
                            key == kSuffixRemoves || key == kQuickRefSearch ||
                            (key == kFromRefFile && number == 1);
  if (conflictsWithTaxID && savedLine.empty()) savedLine = line;

  // A number of 0 or more, or the fallback and CFG_TAXONOMY_INVALID_ENTRY.
  auto atLeastZero = [&](int fallback) {
    if (!number) return std::optional<int>();
    if (*number >= 0) return number;
    errors_.addError(CFG_TAXONOMY_INVALID_ENTRY, file, line.c_str());
    return std::optional<int>(fallback);
  };
  // The expression between the line's first and last double quote, compiled.
  auto quotedRule = [&](vx_parserule& rule) {
    std::string text;
    if (!betweenQuotes(line, text)) {
      errors_.addError(CFG_TAXONOMY_INVALID_ENTRY, file, line.c_str());
      return;
    }
    rule.setRuleText(text);
    rule.setDefined(true);
    rule.compile(&errors_);
  };
  // The words after the key and one more character, as prefix WORD suffix;
  // a further word when the list is full is reported and ends the line.
  auto words = [&](std::vector<std::string>& list, std::size_t limit, int message,
                   const char* prefix, const char* suffix) {
    std::size_t start = std::min(line.size(), std::strlen(kKeys[key]) + 1);
    for (const std::string& word : splitWords(line.c_str() + start)) {
      if (list.size() >= limit) {
        errors_.addError(message, file, static_cast<int>(limit));
        return;
      }
      list.push_back(prefix + upperCase(word) + suffix);
    }
  };
  // The words after the key, each a keyword of its list and a file name; a
  // word with another beginning, or one beyond the list's room, is reported
  // and ends the line.
  auto files = [&]<typename Entry, std::size_t N>(std::vector<Entry>& list,
                                                  const format_keyword(&keywords)[N]) {
    for (const std::string& word : splitWords(afterKey)) {
      const format_keyword* found = findKeyword(word.c_str(), keywords, false);
      if (!found || list.size() >= static_cast<std::size_t>(vx_taxonomyrules::kMaxFiles)) {
        errors_.addError(CFG_TAXONOMY_INVALID_ENTRY, file, line.c_str());
        return;
      }
      Entry entry;
      entry.setFormat(found->format);
      entry.setFileName(word.substr(std::strlen(found->text)));
      list.push_back(entry);
    }
  };

  switch (key) {
    case kEnabled: rules.enabled_ = number == 1; break;
    case kFromRefFile: rules.fromRefFile_ = number == 1; break;
    case kMitochondrialTranslation: rules.mitochondrialTranslation_ = number == 1; break;
    case kConcatRefFileLines: rules.concatRefFileLines_ = number ? *number == 1 : true; break;
    case kIdentifier: rules.identifier_ = lv::textUpTo(skipChars(afterKey, " \t"), "\r\n"); break;
    case kErrorLevel:
      if (auto value = atLeastZero(1)) rules.errorLevel_ = *value;
      break;
    case kDescriptionLineSep:
      if (auto value = atLeastZero(0)) rules.descriptionLineSep_ = static_cast<char>(*value);
      break;
    case kTaxID:
      taxIdSeen = true;
      if (number) rules.taxID_ = *number;
      break;
    case kSrcDatabaseRule: quotedRule(rules.srcDatabaseRule_); break;
    case kDoThisRuleFirst: quotedRule(rules.doThisRuleFirst_); break;
    case kAccFromSpeciesLine: quotedRule(rules.accFromSpeciesLine_); break;
    case kSpeciesFiles: files(rules.speciesFiles_, kSpeciesFileKeywords); break;
    case kStrStrFiles: files(rules.strStrFiles_, kStrStrFileKeywords); break;
    case kNodesFiles: files(rules.nodesFiles_, kNodesFileKeywords); break;
    case kGencodeFiles: files(rules.gencodeFiles_, kNodesFileKeywords); break;
    case kRule: {
      std::string name = lv::textUpTo(afterKey, " \t");
      vx_parserule_plus rule;
      if (rules.rules_.size() >= static_cast<std::size_t>(vx_taxonomyrules::kMaxRules)) {
        errors_.addError(CFG_TAXONOMY_INVALID_ENTRY, file, line.c_str());
      } else if (parseTaxonomyRuleLine(line, afterKey + name.size(), rule)) {
        rule.setName(name);
        rules.rules_.push_back(rule);
      }
      break;
    }
    case kDefaultRule: parseTaxonomyRuleLine(line, afterKey, rules.defaultRule_); break;
    case kStrStrRule: parseTaxonomyRuleLine(line, afterKey, rules.strStrRule_); break;
    case kNoBreakDescLineIf:
      words(rules.noBreakDescLineIf_, vx_taxonomyrules::kMaxNoBreakDescLineIf,
            CFG_TAXONOMY_TOO_MANY_NO_BREAKS, "", "");
      break;
    case kPrefixRemoves:
      words(rules.prefixRemoves_, vx_taxonomyrules::kMaxPrefixRemoves,
            CFG_TAXONOMY_TOO_MANY_PREFIXES, "", " ");
      break;
    case kSuffixRemoves:
      words(rules.suffixRemoves_, vx_taxonomyrules::kMaxSuffixRemoves,
            CFG_TAXONOMY_TOO_MANY_SUFFIXES, " ", "");
      break;
    case kQuickRefSearch: {
      const char* text = skipChars(afterKey, " \t");
      if (*text == '"') ++text;
      rules.quickRefSearch_ = lv::textUpTo(text, "\"\r\n");
      break;
    }
  }
}

bool vx_datfile::parseTaxonomyRuleLine(const std::string& line, const char* value,
                                       vx_parserule_plus& rule) {
  const char* file = fileName_.c_str();
  const char* p = skipChars(value, " \t");
  const format_keyword* found = findKeyword(p, kRuleKeywords, true);
  if (!found) {
    errors_.addError(CFG_TAXONOMY_INVALID_ENTRY, file, line.c_str());
    return false;
  }
  rule.setFormat(found->format);
  rule.setChopFlags(0);
  p = skipChars(p + std::strlen(found->text), " \t,");
  if (std::strncmp(p, "CHOP:", 5) != 0) {
    errors_.addError(CFG_TAXONOMY_INVALID_ENTRY, file, line.c_str());
    return false;
  }
  int flags = 0;
  for (p += 5; *p && *p != ' '; ++p) {
    switch (std::toupper(static_cast<unsigned char>(*p))) {
      case 'P': flags |= vx_parserule_plus::kChopP; break;
      case 'S': flags |= vx_parserule_plus::kChopS; break;
      case 'W': flags |= vx_parserule_plus::kChopW; break;
      default:
        errors_.addError(CFG_TAXONOMY_INVALID_ENTRY, file, line.c_str());
        return false;
    }
    rule.setChopFlags(flags);
  }
  std::string expression;
  if (!betweenQuotes(p, expression)) {
    // Once for the missing quotes and once for the rule line.
    errors_.addError(CFG_TAXONOMY_INVALID_ENTRY, file, line.c_str());
    errors_.addError(CFG_TAXONOMY_INVALID_ENTRY, file, line.c_str());
    return false;
  }
  vx_parserule* parsed = rule.getParseRule();
  parsed->setRuleText(expression);
  parsed->setDefined(true);
  parsed->compile(&errors_);
  return true;
}

void vx_datfile::writeTaxonomySection(std::FILE* file, int n) {
  writePropertyLines(file, "Taxonomy_" + std::to_string(n), *taxonomyRules_[n]);
}

}  // namespace vendrax
