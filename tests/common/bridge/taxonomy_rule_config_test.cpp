// The bridge's copy of a Taxonomy_<n> section, and the genetic codes it
// names.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/bridge/engine_config.h"
#include "common/messages/error_numbers.h"
#include "common/seqdb/genetic_code.h"
#include "quorlib/config/vx_taxonomyrules.h"
#include "tests/common/work_folder_fixture.h"

namespace vendrax {
namespace {

class TaxonomyRuleConfigTest : public testing_support::WorkFolderTest {
 protected:
  // Makes a rule that counts as defined, whether or not its text compiles; the compiling is left
  // to the copy into the configuration.
  static vx_parserule parseRule(const char* text) {
    vx_parserule rule;
    rule.setRuleText(text);
    rule.setDefined(true);
    return rule;
  }

  static vx_parserule_plus ruleLine(int format, int flags, const char* name, const char* text) {
    vx_parserule_plus rule;
    rule.setFormat(format);
    rule.setChopFlags(flags);
    rule.setName(name);
    rule.setParseRule(parseRule(text));
    return rule;
  }

  // One helper for the species file and gencode file entries, which are separate types with the
  // same two setters.
  template <class Entry>
  static Entry fileEntry(int format, const char* name) {
    Entry entry;
    entry.setFormat(format);
    entry.setFileName(name);
    return entry;
  }
};

TEST_F(TaxonomyRuleConfigTest, ClearedValues) {
  taxonomy_rule_config config;
  EXPECT_EQ(config.enabled, 0);
  EXPECT_EQ(config.errorLevel, 1);
  EXPECT_EQ(config.concatRefFileLines, 1);
  // The value -1 stands for no taxonomy ID, and taxIdPresent says the same as a flag; setting an
  // ID changes both.
  EXPECT_EQ(config.taxId, -1);
  EXPECT_EQ(config.taxIdPresent, 0);
  EXPECT_EQ(config.standardTranslation, 1);
  EXPECT_EQ(config.noBreakDescLineIf[0], nullptr);
  EXPECT_EQ(config.rules[0], nullptr);
  EXPECT_STREQ(config.defaultRule.rule.text, "");
}

// What the copy does beyond copying: the rules compiled (a rule that does
// not compile is reported and left without its compiled form), the lists
// ended by a null entry, the quick reference search cut to its room, the
// translation chosen; copying again replaces everything.
TEST_F(TaxonomyRuleConfigTest, SectionIsCopiedWithItsRulesCompiled) {
  vx_taxonomyrules section;
  section.setErrorLevel(3);
  section.addNoBreakDescLineIf("STRAIN");
  section.addNoBreakDescLineIf("ISOLATE");
  section.setSrcDatabaseRule(parseRule("^>\\(..\\)"));
  // The group is opened and not closed, so this rule does not compile. It is the only such rule in
  // the section, hence the one report counted below.
  section.setAccFromSpeciesLine(parseRule("\\(bad"));
  section.addSpeciesFile(fileEntry<vx_taxspeciesfiles>(3, "gi_taxid_prot.dmp"));
  section.addRule(ruleLine(1, 3, "SWISS", "OS \\(.*\\)"));
  section.setQuickRefSearch(std::string(150, 'q'));
  section.setMitochondrialTranslation(true);

  auto config = std::make_unique<taxonomy_rule_config>();
  config->setFromTaxonomyRules(&section);
  EXPECT_EQ(config->errorLevel, 3);
  // Checked with ASSERT because the next line reads through the pointer.
  ASSERT_NE(config->noBreakDescLineIf[1], nullptr);
  EXPECT_STREQ(config->noBreakDescLineIf[1].get(), "ISOLATE");
  EXPECT_EQ(config->noBreakDescLineIf[2], nullptr);
  EXPECT_NE(config->srcDatabaseRule.compiled, nullptr);
  EXPECT_EQ(config->accFromSpeciesLine.compiled, nullptr);
  ASSERT_EQ(config->ruleCount, 1);
  EXPECT_NE(config->rules[0]->rule.compiled, nullptr);
  EXPECT_EQ(config->rules[1], nullptr);
  ASSERT_EQ(config->speciesFileCount, 1);
  EXPECT_EQ(config->speciesFiles[0]->getFileName(), "gi_taxid_prot.dmp");
  // Of the 150 characters 99 are kept.
  EXPECT_EQ(std::string(config->quickRefSearch), std::string(99, 'q'));
  // Choosing the mitochondrial translation switches the standard one off; the section copied next
  // does not choose it, and the value returns to 1.
  EXPECT_EQ(config->standardTranslation, 0);
  int compileErrors = 0;
  for (const auto& report : reports()) compileErrors += report.number == ERR_COMPILE_PARSE_RULE;
  EXPECT_EQ(compileErrors, 1);

  vx_taxonomyrules fixed;
  fixed.setTaxID(4932);
  // The second section sets nothing but the ID, so any list entry still there would be left over
  // from the first copy.
  config->setFromTaxonomyRules(&fixed);
  EXPECT_EQ(config->taxId, 4932);
  EXPECT_EQ(config->taxIdPresent, 1);
  EXPECT_EQ(config->speciesFiles[0], nullptr);
  EXPECT_EQ(config->noBreakDescLineIf[0], nullptr);
  EXPECT_EQ(config->rules[0], nullptr);
  EXPECT_EQ(config->standardTranslation, 1);

  // A null section is allowed and brings back the cleared values.
  config->setFromTaxonomyRules(nullptr);
  EXPECT_EQ(config->taxId, -1);
  EXPECT_EQ(config->taxIdPresent, 0);
}

TEST_F(TaxonomyRuleConfigTest, GeneticCodesFromTheRulesGencodeFiles) {
  // One letter for each of the 64 codons, with the bases in the order T, C, A, G. CTA is at 1 * 16
  // + 0 * 4 + 2 = 18, a 'T', and TAA at 2 * 4 + 2 = 10, a '*', which translateCodon() gives as
  // '@'.
  std::string yeastMito = "FFLLSSSSYY**CCWWTTTTPPPPHHQQRRRRIIMMTTTTNNKKSSRRVVVVAAAADDEEGGGG";
  writeFile("taxonomy/first.dmp", "3\t|\tSGC2\t|\tYeast Mitochondrial\t|\t" + yeastMito + "\t|\t\t|\n");
  writeFile("taxonomy/second.dmp", "3\t|\tX\t|\tReplaced\t|\t" + std::string(64, 'A') + "\t|\t\t|\n" +
                                       "4\t|\tY\t|\tOther\t|\t" + std::string(64, 'K') + "\t|\t\t|\n");
  // Code 2 is in this file alone, so its presence in a table tells whether the default file was
  // read.
  writeFile("taxonomy/gencode.dmp", "2\t|\tZ\t|\tDefault\t|\t" + std::string(64, 'W') + "\t|\t\t|\n");

  vx_taxonomyrules section;
  section.addGencodeFile(fileEntry<vx_taxnodesfiles>(0, "first.dmp"));
  auto rule = std::make_unique<taxonomy_rule_config>();
  rule->setFromTaxonomyRules(&section);
  auto table = std::make_unique<genetic_code_table>();
  table->load(rule.get());
  EXPECT_TRUE(table->loaded);
  // The standard code is there although the file read lists only code 3.
  ASSERT_NE(table->getCodons(1), nullptr);
  EXPECT_EQ(std::string(table->getCodons(1), 64), genetic_code_table::kStandardCode);
  // Packed T, G, A (codes 1, 4, 3): a stop forward; its complement A, C, T is Thr.
  EXPECT_EQ(table->forward[1][1 | 4 << 4 | 3 << 8], '@');
  EXPECT_EQ(table->reverse[1][1 | 4 << 4 | 3 << 8], 'T');
  ASSERT_NE(table->getCodons(3), nullptr);
  EXPECT_EQ(translateCodon("CTA", table->getCodons(3)), 'T');
  EXPECT_EQ(translateCodon("TAA", table->getCodons(3)), '@');
  EXPECT_EQ(table->getCodons(2), nullptr);  // gencode.dmp is not read

  // Files are read in order; a later file replaces a code.
  section.addGencodeFile(fileEntry<vx_taxnodesfiles>(0, "second.dmp"));
  // The configuration has its own copy of the section, so the file added above is not seen until
  // the section is copied again.
  rule->setFromTaxonomyRules(&section);
  // Empties the table, the standard code included, so that what is found after the next load comes
  // from that load.
  table->reset();
  EXPECT_FALSE(table->loaded);
  EXPECT_EQ(table->getCodons(1), nullptr);
  table->load(rule.get());
  // CTA was 'T' with the first file and is 'A' now, because second.dmp gives code 3 as 64 times
  // 'A'. Code 4 is added by the same file.
  EXPECT_EQ(translateCodon("CTA", table->getCodons(3)), 'A');
  EXPECT_NE(table->getCodons(4), nullptr);

  // Without a rule, or a rule without gencode files: "gencode.dmp".
  for (const taxonomy_rule_config* none : {static_cast<const taxonomy_rule_config*>(nullptr),
                                           static_cast<const taxonomy_rule_config*>(new taxonomy_rule_config)}) {
    // Takes over the configuration allocated in the loop's list so that it is freed; for the null
    // entry there is nothing to free.
    std::unique_ptr<const taxonomy_rule_config> owned(none);
    auto fresh = std::make_unique<genetic_code_table>();
    fresh->load(none);
    ASSERT_NE(fresh->getCodons(2), nullptr);
    EXPECT_EQ(fresh->getCodons(2)[0], 'W');
    // Code 3 is only in first.dmp and second.dmp, so neither was read without a rule that names
    // it.
    EXPECT_EQ(fresh->getCodons(3), nullptr);
  }
}

}  // namespace
}  // namespace vendrax
