/*
 * Holds the taxonomy rules of one section both as typed members and as the text lines of its base
 * class. Every setter and add method stores the value and then rewrites the matching line, and the
 * clear methods empty both, so the two views agree after each call. Lists are kept on joined lines
 * that are rebuilt from the whole member list at each addition. None of these methods touches the
 * present flag; a section filled by hand needs setSectionAvailable(true) before the main file
 * writes it.
 */
#include "quorlib/config/vx_taxonomyrules.h"

#include <algorithm>

namespace vendrax {

namespace {

// Indexed directly by the VX_TAX_ format codes, so order and length must follow them from
// VX_TAX_NCBI to VX_TAX_GI2TAXID.
constexpr const char* kFormatKeywords[] = {"NCBI", "SWISSPROT", "PDB", "GI2TAXID"};
constexpr int kNoBreakEntriesPerLine = 5;

// The items joined by separator, each turned into text by show.
template <typename Item, typename Show>
std::string join(const std::vector<Item>& items, const char* separator, Show show) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += separator;
    text += show(items[i]);
  }
  return text;
}

template <typename Entry>
std::string joinTexts(const std::vector<Entry>& entries) {
  return join(entries, ",", [](const Entry& e) { return e.getText(); });
}

std::string joinWords(const std::vector<std::string>& words, const char* separator) {
  return join(words, separator, [](const std::string& w) { return w; });
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

}  // namespace

// Returns null for a code outside the table; callers have to test for it before building text.
const char* taxonomyFormatKeyword(int format) {
  return (format >= VX_TAX_NCBI && format <= VX_TAX_GI2TAXID) ? kFormatKeywords[format] : nullptr;
}

// --- Entry classes

void vx_taxfile::clear() {
  format_ = VX_TAX_NCBI;
  fileName_.clear();
}

// The caller gives the highest format its kind of entry allows; a format outside that range yields
// an empty text. Otherwise the form is keyword, colon, file name, as in "NCBI:names.dmp".
std::string vx_taxfile::textUpTo(int highest) const {
  if (format_ < VX_TAX_NCBI || format_ > highest) return std::string();
  return std::string(kFormatKeywords[format_]) + ":" + fileName_;
}

void vx_parserule_plus::clear() {
  format_ = VX_TAX_NCBI;
  chopFlags_ = 0;
  name_.clear();
  rule_.clear();
}

// A rule with flags P and W and the text X becomes NCBI, CHOP:PW "X". With no flags nothing
// follows the colon. An empty rule text or an unknown format gives an empty string, which the
// callers take to mean that no line is to be written. The name is left out, since addRule() puts
// it in the key.
std::string vx_parserule_plus::getText() const {
  const char* keyword = taxonomyFormatKeyword(format_);
  if (rule_.getRuleText().empty() || !keyword) return std::string();
  std::string text = std::string(keyword) + ", CHOP:";
  if (chopFlags_ & kChopP) text += 'P';
  if (chopFlags_ & kChopS) text += 'S';
  if (chopFlags_ & kChopW) text += 'W';
  return text + " " + quoted(rule_.getRuleText());
}

// --- The section

vx_taxonomyrules::vx_taxonomyrules() : vx_sectionproperty("\t") { vx_taxonomyrules::setDefaults(); }

// The base call removes the lines and the code after it resets the members; both are needed, or
// old values would outlive their lines. A new member has to be reset here too, as the constructor
// relies on this method for the starting values.
void vx_taxonomyrules::setDefaults() {
  vx_sectionproperty::setDefaults();
  enabled_ = false;
  identifier_.clear();
  errorLevel_ = 1;
  fromRefFile_ = false;
  concatRefFileLines_ = true;
  descriptionLineSep_ = 0;
  noBreakDescLineIf_.clear();
  speciesFiles_.clear();
  strStrFiles_.clear();
  nodesFiles_.clear();
  gencodeFiles_.clear();
  rules_.clear();
  prefixRemoves_.clear();
  suffixRemoves_.clear();
  srcDatabaseRule_.clear();
  doThisRuleFirst_.clear();
  accFromSpeciesLine_.clear();
  defaultRule_.clear();
  strStrRule_.clear();
  quickRefSearch_.clear();
  // -1 stands for no taxonomy id, the same value removeTaxID() sets.
  taxID_ = -1;
  mitochondrialTranslation_ = false;
  refusedLines_.clear();
}

// Member and line change together here and in the setters that follow; changing the member alone
// would leave the old value in the stored line.
void vx_taxonomyrules::setEnabled(bool flag) {
  enabled_ = flag;
  setPropertyValue("Enabled", flag);
}

void vx_taxonomyrules::setFromRefFile(bool flag) {
  fromRefFile_ = flag;
  setPropertyValue("FromRefFile", flag);
}

void vx_taxonomyrules::setConcatRefFileLines(bool flag) {
  concatRefFileLines_ = flag;
  setPropertyValue("ConcatRefFileLines", flag);
}

void vx_taxonomyrules::setMitochondrialTranslation(bool flag) {
  mitochondrialTranslation_ = flag;
  setPropertyValue("MitochondrialTranslation", flag);
}

void vx_taxonomyrules::setErrorLevel(int level) {
  errorLevel_ = level;
  setPropertyValue("ErrorLevel", level);
}

void vx_taxonomyrules::setDescriptionLineSep(char code) {
  descriptionLineSep_ = code;
  // The cast through unsigned char keeps codes above 127 positive where char is signed: the byte
  // 0xA7 is written as 167, not -89.
  setPropertyValue("DescriptionLineSep", static_cast<int>(static_cast<unsigned char>(code)));
}

void vx_taxonomyrules::setTaxID(int id) {
  taxID_ = id;
  setPropertyValue("TaxID", id);
}

// Takes the line away altogether, whereas setTaxID(-1) would leave a TaxID line holding -1.
void vx_taxonomyrules::removeTaxID() {
  taxID_ = -1;
  removeProperty("TaxID");
}

namespace {

// Sets the key's line to value, or removes it when value is empty.
void setOrRemove(vx_customproperty& section, const char* key, const std::string& value) {
  if (value.empty())
    section.removeProperty(key);
  else
    section.setPropertyValue(key, value);
}

}  // namespace

// An empty text removes the line, so no key without a value is left in the section.
void vx_taxonomyrules::setIdentifier(const std::string& text) {
  identifier_ = text;
  setOrRemove(*this, "Identifier", text);
}

void vx_taxonomyrules::setQuickRefSearch(const std::string& text) {
  quickRefSearch_ = text;
  // The empty text is passed on unquoted, because a pair of quotes would count as a value and keep
  // the line.
  setOrRemove(*this, "QuickRefSearch", text.empty() ? text : quoted(text));
}

namespace {

// Shared by the plain rules, whose line holds just the quoted rule text. An empty rule clears the
// member and removes the line.
void setRuleLine(vx_customproperty& section, const char* key, vx_parserule& member,
                 const vx_parserule& rule) {
  member = rule;
  const std::string& text = rule.getRuleText();
  setOrRemove(section, key, text.empty() ? text : quoted(text));
}

// Shared by the rules with format and chop flags. The member is stored even when getText() is
// empty, in which case only the line goes.
void setRulePlusLine(vx_customproperty& section, const char* key, vx_parserule_plus& member,
                     const vx_parserule_plus& rule) {
  member = rule;
  setOrRemove(section, key, rule.getText());
}

}  // namespace

void vx_taxonomyrules::setSrcDatabaseRule(const vx_parserule& rule) {
  setRuleLine(*this, "SrcDatabaseRule", srcDatabaseRule_, rule);
}

void vx_taxonomyrules::setDoThisRuleFirst(const vx_parserule& rule) {
  setRuleLine(*this, "DoThisRuleFirst", doThisRuleFirst_, rule);
}

void vx_taxonomyrules::setAccFromSpeciesLine(const vx_parserule& rule) {
  setRuleLine(*this, "AccFromSpeciesLine", accFromSpeciesLine_, rule);
}

void vx_taxonomyrules::setDefaultRule(const vx_parserule_plus& rule) {
  setRulePlusLine(*this, "DefaultRule", defaultRule_, rule);
}

void vx_taxonomyrules::setStrStrRule(const vx_parserule_plus& rule) {
  setRulePlusLine(*this, "StrStrRule", strStrRule_, rule);
}

// The line is built from all entries, not just the new one, so it reads as one comma-separated
// list. The other three file lists work the same way.
void vx_taxonomyrules::addSpeciesFile(const vx_taxspeciesfiles& entry) {
  speciesFiles_.push_back(entry);
  setPropertyValue("SpeciesFiles", joinTexts(speciesFiles_));
}

void vx_taxonomyrules::addStrStrFile(const vx_taxspeciesfiles& entry) {
  strStrFiles_.push_back(entry);
  setPropertyValue("StrStrFiles", joinTexts(strStrFiles_));
}

void vx_taxonomyrules::addNodesFile(const vx_taxnodesfiles& entry) {
  nodesFiles_.push_back(entry);
  setPropertyValue("NodesFiles", joinTexts(nodesFiles_));
}

void vx_taxonomyrules::addGencodeFile(const vx_taxnodesfiles& entry) {
  gencodeFiles_.push_back(entry);
  setPropertyValue("GencodeFiles", joinTexts(gencodeFiles_));
}

void vx_taxonomyrules::clearSpeciesFiles() {
  speciesFiles_.clear();
  removeProperty("SpeciesFiles");
}

void vx_taxonomyrules::clearStrStrFiles() {
  strStrFiles_.clear();
  removeProperty("StrStrFiles");
}

void vx_taxonomyrules::clearNodesFiles() {
  nodesFiles_.clear();
  removeProperty("NodesFiles");
}

void vx_taxonomyrules::clearGencodeFiles() {
  gencodeFiles_.clear();
  removeProperty("GencodeFiles");
}

// Each rule has a line of its own, keyed by its name: a rule named A is stored under RULE_A. A
// rule without text still joins the list but gets no line.
void vx_taxonomyrules::addRule(const vx_parserule_plus& rule) {
  rules_.push_back(rule);
  std::string text = rule.getText();
  if (!text.empty()) setPropertyValue("RULE_" + rule.getName(), text);
}

void vx_taxonomyrules::clearRules() {
  rules_.clear();
  // Removes by prefix, which reaches every rule line whatever name it was stored under.
  removePropertiesWithPrefix("RULE_");
}

void vx_taxonomyrules::addNoBreakDescLineIf(const std::string& text) {
  noBreakDescLineIf_.push_back(text);
  // This list may span several lines with the same key, so all are taken out and laid down again.
  removeProperty("NoBreakDescLineIf");
  // Puts up to five entries on a line. Seven entries give two lines: entries 0 to 4, then 5 and 6,
  // where min() stops the second group at the end of the list.
  for (std::size_t i = 0; i < noBreakDescLineIf_.size(); i += kNoBreakEntriesPerLine) {
    std::size_t end = std::min(noBreakDescLineIf_.size(), i + kNoBreakEntriesPerLine);
    std::vector<std::string> group(noBreakDescLineIf_.begin() + i,
                                   noBreakDescLineIf_.begin() + end);
    addProperty("NoBreakDescLineIf", joinWords(group, ","), "\t");
  }
}

// Entries are joined by a blank here, not a comma, so an entry that itself contains a blank looks
// like two in the line.
void vx_taxonomyrules::addPrefixRemoves(const std::string& text) {
  prefixRemoves_.push_back(text);
  setPropertyValue("PrefixRemoves", joinWords(prefixRemoves_, " "));
}

void vx_taxonomyrules::addSuffixRemoves(const std::string& text) {
  suffixRemoves_.push_back(text);
  setPropertyValue("SuffixRemoves", joinWords(suffixRemoves_, " "));
}

// One call is enough to undo the lines of all groups, since they share the key.
void vx_taxonomyrules::clearNoBreakDescLineIf() {
  noBreakDescLineIf_.clear();
  removeProperty("NoBreakDescLineIf");
}

void vx_taxonomyrules::clearPrefixRemoves() {
  prefixRemoves_.clear();
  removeProperty("PrefixRemoves");
}

void vx_taxonomyrules::clearSuffixRemoves() {
  suffixRemoves_.clear();
  removeProperty("SuffixRemoves");
}

}  // namespace vendrax
