// The bridge's copy of a Taxonomy_<n> section and of its taxonomy rule lines.
#include <cstring>
#include <string>

#include "common/bridge/engine_config.h"
#include "common/sys/file_utils.h"
#include "quorlib/config/vx_taxonomyrules.h"

namespace vendrax {

namespace {

// An owned NUL-terminated copy of a text.
std::unique_ptr<char[]> ownedText(const std::string& text) {
  // The extra byte takes the terminating NUL, which memcpy copies along with the text.
  auto copy = std::make_unique<char[]>(text.size() + 1);
  std::memcpy(copy.get(), text.c_str(), text.size() + 1);
  return copy;
}

// Owned copies of count list entries into slots (at most room), the rest
// null; returns the number copied.
template <class Slot, class Get>
std::int32_t copyList(Slot* slots, int room, int count, Get get) {
  // Entries beyond the room are dropped: a count of 12 with room for 10 copies 10. With a count of
  // 3 the later slots are not touched here, so they are null only because the caller cleared them
  // first.
  int copied = count < room ? count : room;
  for (int i = 0; i < copied; ++i) slots[i] = get(i);
  return copied;
}

}  // namespace

// Copying also compiles the rule, so a bad expression is reported from here. The source's parse
// rule is dereferenced without a test and must not be null.
void parse_rule_plus_config::setFromParseRulePlus(const vx_parserule_plus& source) {
  format = source.getFormat();
  rule.setFromParseRule(*source.getParseRule());
  chopFlags = source.getChopFlags();
  copyLimited(source.getName().c_str(), name, sizeof name);
}

// The starting values come from clear(), so a new object and a cleared one hold the same defaults.
// A new field needs its default there too.
taxonomy_rule_config::taxonomy_rule_config() { clear(); }

taxonomy_rule_config::~taxonomy_rule_config() { clear(); }

// Puts back the defaults and frees what the slots own. Not every default is zero: errorLevel,
// concatRefFileLines and standardTranslation are 1, and taxId is -1 with taxIdPresent 0.
void taxonomy_rule_config::clear() {
  enabled = 0;
  errorLevel = 1;
  fromRefFile = 0;
  concatRefFileLines = 1;
  descriptionLineSep = 0;
  for (auto& text : noBreakDescLineIf) text.reset();
  srcDatabaseRule.clear();
  doThisRuleFirst.clear();
  accFromSpeciesLine.clear();
  for (auto& file : speciesFiles) file.reset();
  speciesFileCount = 0;
  for (auto& file : strStrFiles) file.reset();
  strStrFileCount = 0;
  for (auto& file : nodesFiles) file.reset();
  nodesFileCount = 0;
  for (auto& rule : rules) rule.reset();
  ruleCount = 0;
  defaultRule.clear();
  strStrRule.clear();
  for (auto& text : prefixRemoves) text.reset();
  for (auto& text : suffixRemoves) text.reset();
  quickRefSearch[0] = '\0';
  gencodeFileCount = 0;
  for (auto& file : gencodeFiles) file.reset();
  taxId = -1;
  taxIdPresent = 0;
  standardTranslation = 1;
}

void taxonomy_rule_config::setFromTaxonomyRules(const vx_taxonomyrules* source) {
  // Clearing comes first for two reasons: a null source then leaves plain defaults, with enabled
  // 0, and copyList relies on the slots past the last copied entry being null already.
  clear();
  if (!source) return;
  const vx_taxonomyrules& section = *source;
  enabled = section.isEnabled() ? 1 : 0;
  errorLevel = section.getErrorLevel();
  fromRefFile = section.getFromRefFile() ? 1 : 0;
  concatRefFileLines = section.getConcatRefFileLines() ? 1 : 0;
  descriptionLineSep = section.getDescriptionLineSep();
  // The number copied is not kept for the text lists. The used slots are the leading ones that are
  // not null, and a full array has no null at its end.
  copyList(noBreakDescLineIf, kMaxNoBreakTexts, section.countNoBreakDescLineIf(),
           [&](int i) { return ownedText(section.getNoBreakDescLineIf(i)); });
  srcDatabaseRule.setFromParseRule(*section.getSrcDatabaseRule());
  doThisRuleFirst.setFromParseRule(*section.getDoThisRuleFirst());
  accFromSpeciesLine.setFromParseRule(*section.getAccFromSpeciesLine());
  // Each slot gets its own object constructed from the section's entry, and the stored count is
  // the number copied, so it cannot exceed kMaxFiles even when the section lists more.
  speciesFileCount = copyList(speciesFiles, kMaxFiles, section.countSpeciesFiles(), [&](int i) {
    return std::make_unique<vx_taxspeciesfiles>(*section.getSpeciesFile(i));
  });
  strStrFileCount = copyList(strStrFiles, kMaxFiles, section.countStrStrFiles(), [&](int i) {
    return std::make_unique<vx_taxspeciesfiles>(*section.getStrStrFile(i));
  });
  nodesFileCount = copyList(nodesFiles, kMaxFiles, section.countNodesFiles(), [&](int i) {
    return std::make_unique<vx_taxnodesfiles>(*section.getNodesFile(i));
  });
  // A rule is built in place because parse_rule_config cannot be copied. One whose expression
  // fails to compile still takes its slot and is counted, with a null compiled form.
  ruleCount = copyList(rules, kMaxRules, section.countRules(), [&](int i) {
    auto rule = std::make_unique<parse_rule_plus_config>();
    rule->setFromParseRulePlus(*section.getRule(i));
    return rule;
  });
  defaultRule.setFromParseRulePlus(*section.getDefaultRule());
  strStrRule.setFromParseRulePlus(*section.getStrStrRule());
  copyList(prefixRemoves, kMaxRemoves, section.countPrefixRemoves(),
           [&](int i) { return ownedText(section.getPrefixRemoves(i)); });
  copyList(suffixRemoves, kMaxRemoves, section.countSuffixRemoves(),
           [&](int i) { return ownedText(section.getSuffixRemoves(i)); });
  copyLimited(section.getQuickRefSearch().c_str(), quickRefSearch, sizeof quickRefSearch);
  gencodeFileCount = copyList(gencodeFiles, kMaxFiles, section.countGencodeFiles(), [&](int i) {
    return std::make_unique<vx_taxnodesfiles>(*section.getGencodeFile(i));
  });
  taxId = section.getTaxID();
  taxIdPresent = section.hasTaxID() ? 1 : 0;
  // The sense is reversed here: mitochondrial translation set in the section gives 0, otherwise 1,
  // which is also the default.
  standardTranslation = section.getMitochondrialTranslation() ? 0 : 1;
}

}  // namespace vendrax
