// Reading the lines of a Taxonomy_<n> section: the values of the known keys
// go into the section's members; the lines themselves are stored by the
// caller as read, so a save writes them back, valid or not.
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <optional>

#include "platform/numbers.h"
#include "quorlib/config/line_values.h"
#include "quorlib/config/text_helpers.h"
#include "quorlib/config/vx_taxonomyrules.h"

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

// Reads a taxonomy rule value (`NCBI, CHOP:PS "expression"`) into rule and
// compiles it; line is the whole line for the messages. False
// (CFG_TAXONOMY_INVALID_ENTRY) when the value is malformed; the format and
// flags read before stay set.
bool readRuleValue(const std::string& line, const char* value, vx_parserule_plus& rule,
                   vx_error_list& errors, const char* file) {
  const char* p = skipChars(value, " \t");
  const format_keyword* found = findKeyword(p, kRuleKeywords, true);
  if (!found) {
    errors.addError(CFG_TAXONOMY_INVALID_ENTRY, file, line.c_str());
    return false;
  }
  rule.setFormat(found->format);
  rule.setChopFlags(0);
  p = skipChars(p + std::strlen(found->text), " \t,");
  if (std::strncmp(p, "CHOP:", 5) != 0) {
    errors.addError(CFG_TAXONOMY_INVALID_ENTRY, file, line.c_str());
    return false;
  }
  int flags = 0;
  for (p += 5; *p && *p != ' '; ++p) {
    switch (std::toupper(static_cast<unsigned char>(*p))) {
      case 'P': flags |= vx_parserule_plus::kChopP; break;
      case 'S': flags |= vx_parserule_plus::kChopS; break;
      case 'W': flags |= vx_parserule_plus::kChopW; break;
      default:
        errors.addError(CFG_TAXONOMY_INVALID_ENTRY, file, line.c_str());
        return false;
    }
    rule.setChopFlags(flags);
  }
  std::string expression;
  if (!betweenQuotes(p, expression)) {
    // Once for the missing quotes and once for the rule line.
    errors.addError(CFG_TAXONOMY_INVALID_ENTRY, file, line.c_str());
    errors.addError(CFG_TAXONOMY_INVALID_ENTRY, file, line.c_str());
    return false;
  }
  vx_parserule* parsed = rule.getParseRule();
  parsed->setRuleText(expression);
  parsed->setDefined(true);
  parsed->compile(&errors);
  return true;
}

}  // namespace

void vx_taxonomyrules::beginRead() {
  setSectionAvailable(true);
  taxIdRead_ = false;
  lineAgainstTaxID_.clear();
  refusedLines_.clear();
}

void vx_taxonomyrules::endRead(vx_error_list& errors, const std::string& fileName) {
  if (taxIdRead_ && !lineAgainstTaxID_.empty())
    errors.addError(CFG_TAXONOMY_TAXID_INCOMPATIBLE, fileName.c_str(), lineAgainstTaxID_.c_str());
}

void vx_taxonomyrules::readLine(const std::string& line, vx_error_list& errors,
                                const std::string& fileName) {
  if (!readValue(line, errors, fileName)) refusedLines_.push_back(line);
}

bool vx_taxonomyrules::readValue(const std::string& line, vx_error_list& errors,
                                 const std::string& fileName) {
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
  if (key == kKeyCount) return true;  // another key: only stored
  const char* file = fileName.c_str();
  const char* afterKey = line.c_str() + std::strlen(kKeys[key]);
  // The number of a numeric key, read whole: a word that is no whole number
  // ("1x", "9606.5", "yes") is named, and the key read as without a number.
  const std::string word = lv::secondWord(line.c_str());
  const std::optional<std::int64_t> whole = platform::parse_whole(word);
  const std::optional<int> number =
      whole && *whole >= INT_MIN && *whole <= INT_MAX ? std::optional<int>(static_cast<int>(*whole)) : std::nullopt;
  const bool numeric = key == kEnabled || key == kFromRefFile || key == kMitochondrialTranslation ||
                       key == kConcatRefFileLines || key == kErrorLevel || key == kDescriptionLineSep ||
                       key == kTaxID;
  // False once the line is refused, whatever the error list keeps of it.
  bool read = true;
  const auto refuse = [&](int message, auto detail) {
    errors.addError(message, file, detail);
    read = false;
  };
  if (numeric && !number && !word.empty()) refuse(CFG_TAXONOMY_INVALID_ENTRY, line.c_str());

  bool conflictsWithTaxID = key == kSrcDatabaseRule || key == kDoThisRuleFirst ||
                            key == kAccFromSpeciesLine || key == kStrStrFiles ||
                            key == kDefaultRule || key == kStrStrRule ||
                            key == kNoBreakDescLineIf || key == kPrefixRemoves ||
                            key == kSuffixRemoves || key == kQuickRefSearch ||
                            (key == kFromRefFile && number == 1);
  if (conflictsWithTaxID && lineAgainstTaxID_.empty()) lineAgainstTaxID_ = line;

  // A number of 0 or more, or the fallback and CFG_TAXONOMY_INVALID_ENTRY.
  auto atLeastZero = [&](int fallback) {
    if (!number) return std::optional<int>();
    if (*number >= 0) return number;
    refuse(CFG_TAXONOMY_INVALID_ENTRY, line.c_str());
    return std::optional<int>(fallback);
  };
  // The expression between the line's first and last double quote, compiled.
  auto quotedRule = [&](vx_parserule& rule) {
    std::string text;
    if (!betweenQuotes(line, text)) {
      refuse(CFG_TAXONOMY_INVALID_ENTRY, line.c_str());
      return;
    }
    rule.setRuleText(text);
    rule.setDefined(true);
    read = rule.compile(&errors) && read;
  };
  // The words after the key and one more character, as prefix WORD suffix;
  // a further word when the list is full is reported and ends the line.
  auto words = [&](std::vector<std::string>& list, std::size_t limit, int message,
                   const char* prefix, const char* suffix) {
    std::size_t start = std::min(line.size(), std::strlen(kKeys[key]) + 1);
    for (const std::string& word : splitWords(line.c_str() + start)) {
      if (list.size() >= limit) {
        refuse(message, static_cast<int>(limit));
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
      if (!found || list.size() >= static_cast<std::size_t>(kMaxFiles)) {
        refuse(CFG_TAXONOMY_INVALID_ENTRY, line.c_str());
        return;
      }
      Entry entry;
      entry.setFormat(found->format);
      entry.setFileName(word.substr(std::strlen(found->text)));
      list.push_back(entry);
    }
  };

  switch (key) {
    case kEnabled: enabled_ = number == 1; break;
    case kFromRefFile: fromRefFile_ = number == 1; break;
    case kMitochondrialTranslation: mitochondrialTranslation_ = number == 1; break;
    case kConcatRefFileLines: concatRefFileLines_ = number ? *number == 1 : true; break;
    case kIdentifier: identifier_ = lv::textUpTo(skipChars(afterKey, " \t"), "\r\n"); break;
    case kErrorLevel:
      if (auto value = atLeastZero(1)) errorLevel_ = *value;
      break;
    case kDescriptionLineSep:
      if (auto value = atLeastZero(0)) descriptionLineSep_ = static_cast<char>(*value);
      break;
    case kTaxID:
      taxIdRead_ = true;
      if (number) taxID_ = *number;
      break;
    case kSrcDatabaseRule: quotedRule(srcDatabaseRule_); break;
    case kDoThisRuleFirst: quotedRule(doThisRuleFirst_); break;
    case kAccFromSpeciesLine: quotedRule(accFromSpeciesLine_); break;
    case kSpeciesFiles: files(speciesFiles_, kSpeciesFileKeywords); break;
    case kStrStrFiles: files(strStrFiles_, kStrStrFileKeywords); break;
    case kNodesFiles: files(nodesFiles_, kNodesFileKeywords); break;
    case kGencodeFiles: files(gencodeFiles_, kNodesFileKeywords); break;
    case kRule: {
      std::string name = lv::textUpTo(afterKey, " \t");
      vx_parserule_plus rule;
      if (rules_.size() >= static_cast<std::size_t>(kMaxRules)) {
        refuse(CFG_TAXONOMY_INVALID_ENTRY, line.c_str());
      } else if (readRuleValue(line, afterKey + name.size(), rule, errors, file)) {
        // Kept for a save even when its expression does not compile.
        rule.setName(name);
        rules_.push_back(rule);
        read = rule.getParseRule()->isCompiled() && read;
      } else {
        read = false;
      }
      break;
    }
    case kDefaultRule:
      read = readRuleValue(line, afterKey, defaultRule_, errors, file) &&
             defaultRule_.getParseRule()->isCompiled() && read;
      break;
    case kStrStrRule:
      read = readRuleValue(line, afterKey, strStrRule_, errors, file) &&
             strStrRule_.getParseRule()->isCompiled() && read;
      break;
    case kNoBreakDescLineIf:
      words(noBreakDescLineIf_, kMaxNoBreakDescLineIf, CFG_TAXONOMY_TOO_MANY_NO_BREAKS, "", "");
      break;
    case kPrefixRemoves:
      words(prefixRemoves_, kMaxPrefixRemoves, CFG_TAXONOMY_TOO_MANY_PREFIXES, "", " ");
      break;
    case kSuffixRemoves:
      words(suffixRemoves_, kMaxSuffixRemoves, CFG_TAXONOMY_TOO_MANY_SUFFIXES, " ", "");
      break;
    case kQuickRefSearch: {
      const char* text = skipChars(afterKey, " \t");
      if (*text == '"') ++text;
      quickRefSearch_ = lv::textUpTo(text, "\"\r\n");
      break;
    }
  }
  return read;
}

}  // namespace vendrax
