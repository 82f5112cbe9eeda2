/*
 * Checks how the Taxonomy_<n> sections of the main configuration file become typed values, which
 * values are refused, and how the lines are written back. Tests of the reader go through
 * datfile_fixture, which writes a file, reads it with vx_datfile and hands out one section by
 * number; messages are then looked up in the error list of the whole file. A refused line gives a
 * message and is listed by refusedLines(), yet it stays among the properties, so a save loses
 * nothing. The setter tests need no file and check the other direction, from values to lines.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "io_test_support.h"
#include "quorlib/config/vx_datfile.h"
#include "quorlib/config/vx_taxonomyrules.h"
#include "tests/support/string_false_positives.h"

using vendrax::vx_datfile;
using vendrax::vx_parserule;
using vendrax::vx_parserule_plus;
using vendrax::vx_taxnodesfiles;
using vendrax::vx_taxonomyrules;
using vendrax::vx_taxspeciesfiles;

namespace {

// A main configuration file written into a temporary folder and read.
struct datfile_fixture {
  io_test::TempFolder folder;
  std::string path;
  // Each read() replaces this object, and the pointers that readSection() and getErrorHandler()
  // gave out belong to the old one, so a test must not use them after a second read().
  std::unique_ptr<vx_datfile> dat;

  void read(const std::string& text) {
    path = folder.write("tolvex.dat", text);
    dat = std::make_unique<vx_datfile>(path, 0, nullptr);
  }
  // A file with one section Taxonomy_<n> holding the lines.
  const vx_taxonomyrules* readSection(const std::vector<std::string>& lines, int n = 1) {
    std::string text = "Taxonomy_" + std::to_string(n) + "\n";
    for (const std::string& line : lines) text += line + "\n";
    read(text + "end\n");
    // Null when no section of this number was taken, so callers assert on it before use.
    return dat->getTaxonomyRules(n);
  }
  int count(int number) const {
    const auto* errors = dat->getErrorHandler();
    int total = 0;
    // The list holds an equal message once with a count of repeats; both are added, so that a
    // message expected once is noticed if it came twice.
    for (int i = 1; i <= errors->countErrors(); ++i)
      if (errors->getErrorNumber(i) == number) total += 1 + errors->getErrorRepeats(i);
    return total;
  }
  // Gives the first message with this number, or an empty text, which then fails the comparison.
  std::string textOf(int number) const {
    const auto* errors = dat->getErrorHandler();
    for (int i = 1; i <= errors->countErrors(); ++i)
      if (errors->getErrorNumber(i) == number) return errors->errorText(i);
    return std::string();
  }
};

// A realistic section: species from an NCBI names file through rules on
// the title line, nodes and genetic codes from the NCBI dumps.
const std::vector<std::string> kRealisticSection = {
    "# NCBI nr: species in square brackets",
    "Enabled\t1",
    "Identifier\tNCBI nr FASTA",
    "ErrorLevel\t2",
    "FromRefFile\t0",
    "DescriptionLineSep\t1",
    "NoBreakDescLineIf\tNAME, STRAIN",
    "SpeciesFiles\tNCBI:names.dmp,GI2TAXID:gi_taxid_prot.dmp",
    "StrStrFiles\tSWISSPROT:speclist.txt PDB:pdb.txt",
    "NodesFiles\tNCBI:nodes.dmp",
    "GencodeFiles\tNCBI:gencode.dmp",
    "RULE_1\tNCBI, CHOP:PS \"\\[\\([^]]*\\)\\]\"",
    "RULE_2\tSWISSPROT, CHOP: \"_\\([A-Z0-9]*\\) \"",
    "DoThisRuleFirst\t\"^>gi|[0-9]*|pdb|\\(.*\\)\"",
    "DefaultRule\tNCBI, CHOP:W \"\\(.*\\)\"",
    "PrefixRemoves\tthe a",
    "SuffixRemoves\tstrain",
    "QuickRefSearch\t\"[\"",
    "MitochondrialTranslation\t1",
    "unknownKey\tkept as it is",
};

}  // namespace

TEST(TaxonomyRules, DefaultsAndEntryTexts) {
  // These are the values a section has before a key sets them. -1 stands for no TaxID.
  vx_taxonomyrules r;
  EXPECT_FALSE(r.isSectionAvailable());
  EXPECT_FALSE(r.isEnabled());
  EXPECT_EQ(r.getErrorLevel(), 1);
  EXPECT_TRUE(r.getConcatRefFileLines());
  EXPECT_EQ(r.getDescriptionLineSep(), 0);
  EXPECT_EQ(r.getTaxID(), -1);
  EXPECT_FALSE(r.hasTaxID());
  EXPECT_EQ(r.getDefaultDelimiter(), "\t");

  // Species files know the four formats 0 to 3, nodes files just NCBI. A format without a keyword
  // gives an empty text, not a bare file name.
  struct row {
    int format;
    const char* species;
    const char* nodes;
  } rows[] = {{0, "NCBI:f", "NCBI:f"}, {1, "SWISSPROT:f", ""}, {2, "PDB:f", ""},
              {3, "GI2TAXID:f", ""}, {4, "", ""}, {-1, "", ""}};
  for (const row& x : rows) {
    vx_taxspeciesfiles species;
    vx_taxnodesfiles nodes;
    species.setFormat(x.format);
    species.setFileName("f");
    nodes.setFormat(x.format);
    nodes.setFileName("f");
    EXPECT_EQ(species.getText(), x.species) << x.format;
    EXPECT_EQ(nodes.getText(), x.nodes) << x.format;
  }

  vx_parserule_plus rule;
  EXPECT_EQ(rule.getText(), "");  // no expression
  vx_parserule expression;
  expression.setRuleText("\\(.*\\)");
  rule.setParseRule(expression);
  rule.setFormat(1);
  // The flags add up as P 1, S 2 and W 4, so 7 is written as PSW. With 0 the word CHOP: stays,
  // without letters.
  rule.setChopFlags(7);
  EXPECT_EQ(rule.getText(), "SWISSPROT, CHOP:PSW \"\\(.*\\)\"");
  rule.setChopFlags(0);
  EXPECT_EQ(rule.getText(), "SWISSPROT, CHOP: \"\\(.*\\)\"");
  rule.setFormat(9);
  EXPECT_EQ(rule.getText(), "");
}

TEST(TaxonomyRules, ReadsEveryKey) {
  datfile_fixture f;
  const vx_taxonomyrules* r = f.readSection(kRealisticSection, 7);
  ASSERT_NE(r, nullptr);
  EXPECT_TRUE(f.dat->isOk()) << f.dat->lastErrorText();
  EXPECT_EQ(f.dat->getErrorHandler()->countErrors(), 0) << f.dat->lastErrorText();
  EXPECT_TRUE(r->isSectionAvailable());
  EXPECT_TRUE(r->isEnabled());
  EXPECT_EQ(r->getIdentifier(), "NCBI nr FASTA");
  EXPECT_EQ(r->getErrorLevel(), 2);
  EXPECT_FALSE(r->getFromRefFile());
  EXPECT_EQ(r->getDescriptionLineSep(), 1);
  ASSERT_EQ(r->countNoBreakDescLineIf(), 2);
  EXPECT_EQ(r->getNoBreakDescLineIf(1), "STRAIN");
  ASSERT_EQ(r->countSpeciesFiles(), 2);
  EXPECT_EQ(r->getSpeciesFile(0)->getFormat(), 0);
  EXPECT_EQ(r->getSpeciesFile(0)->getFileName(), "names.dmp");
  EXPECT_EQ(r->getSpeciesFile(1)->getFormat(), 3);
  EXPECT_EQ(r->getSpeciesFile(1)->getFileName(), "gi_taxid_prot.dmp");
  ASSERT_EQ(r->countStrStrFiles(), 2);
  EXPECT_EQ(r->getStrStrFile(1)->getText(), "PDB:pdb.txt");
  ASSERT_EQ(r->countNodesFiles(), 1);
  EXPECT_EQ(r->getNodesFile(0)->getFileName(), "nodes.dmp");
  ASSERT_EQ(r->countGencodeFiles(), 1);
  EXPECT_EQ(r->getGencodeFile(0)->getFileName(), "gencode.dmp");
  ASSERT_EQ(r->countRules(), 2);
  EXPECT_EQ(r->getRule(0)->getName(), "1");
  EXPECT_EQ(r->getRule(0)->getFormat(), 0);
  // CHOP:PS is 1 + 2, and the W of DefaultRule is 4.
  EXPECT_EQ(r->getRule(0)->getChopFlags(), 3);
  EXPECT_EQ(r->getRule(0)->getParseRule()->getRuleText(), "\\[\\([^]]*\\)\\]");
  EXPECT_TRUE(r->getRule(0)->getParseRule()->isCompiled());
  EXPECT_EQ(r->getRule(1)->getFormat(), 1);
  EXPECT_EQ(r->getRule(1)->getChopFlags(), 0);
  EXPECT_EQ(r->getDoThisRuleFirst()->getRuleText(), "^>gi|[0-9]*|pdb|\\(.*\\)");
  EXPECT_TRUE(r->getDoThisRuleFirst()->isCompiled());
  EXPECT_EQ(r->getDefaultRule()->getChopFlags(), 4);
  EXPECT_EQ(r->getDefaultRule()->getName(), "");
  EXPECT_TRUE(r->getDefaultRule()->getParseRule()->isCompiled());
  ASSERT_EQ(r->countPrefixRemoves(), 2);
  // Words are held in upper case with the blank that parts them from the rest of the name: behind
  // a prefix, ahead of a suffix.
  EXPECT_EQ(r->getPrefixRemoves(0), "THE ");
  EXPECT_EQ(r->getPrefixRemoves(1), "A ");
  ASSERT_EQ(r->countSuffixRemoves(), 1);
  EXPECT_EQ(r->getSuffixRemoves(0), " STRAIN");
  EXPECT_EQ(r->getQuickRefSearch(), "[");
  EXPECT_TRUE(r->getMitochondrialTranslation());
  EXPECT_EQ(r->getTaxID(), -1);
  // An unknown key is neither named in a message nor listed as refused.
  EXPECT_EQ(r->refusedLines(), std::vector<std::string>());
}

TEST(TaxonomyRules, SaveWritesEveryLineBack) {
  datfile_fixture f;
  std::vector<std::string> lines = kRealisticSection;
  lines.push_back("RULE_3\tNCBI, CHOP:X \"bad flag\"");  // refused, kept
  // The key is in the section already with 2; both lines must come back, each in its place.
  lines.push_back("ErrorLevel\t-2");
  f.readSection(lines, 12);
  std::string expected = "Taxonomy_12\n";
  for (const std::string& line : lines) expected += line + "\n";
  expected += "end\n";
  std::string copy = f.folder.path() + "/copy.dat";
  f.dat->setFileName(copy);
  ASSERT_TRUE(f.dat->save()) << f.dat->lastErrorText();
  EXPECT_EQ(f.folder.read("copy.dat"), expected);
}

TEST(TaxonomyRules, SectionNumbers) {
  for (const char* header : {"Taxonomy_65", "Taxonomy_-1", "Taxonomy_x"}) {
    datfile_fixture f;
    f.read(std::string(header) + "\nTaxID\t9606\nend\n");
    EXPECT_EQ(f.count(1551), 1) << header;
    // Looking through every number shows that the section was not stored under some other one,
    // such as 65 cut to 64.
    for (int n = 0; n <= vx_datfile::kMaxTaxonomyRules; ++n)
      EXPECT_EQ(f.dat->getTaxonomyRules(n), nullptr) << header;
    // The section that was not read is written back as it stood.
    f.dat->setFileName(f.folder.path() + "/copy.dat");
    ASSERT_TRUE(f.dat->save());
    EXPECT_EQ(f.folder.read("copy.dat"), std::string(header) + "\nTaxID\t9606\nend\n");
  }

  datfile_fixture f;
  // Headers compare without regard to case, so the second section repeats number 3: it gives the
  // message, and the first keeps its 9606. An empty section 64, the highest number, still counts
  // as present.
  f.read("Taxonomy_3\nTaxID\t9606\nend\ntaxonomy_3\nTaxID\t10090\nend\nTaxonomy_64\nend\n");
  EXPECT_EQ(f.count(1567), 1);
  EXPECT_EQ(f.textOf(1567), "A taxonomy rule with duplicate number 3 has been encountered");
  ASSERT_NE(f.dat->getTaxonomyRules(3), nullptr);
  EXPECT_EQ(f.dat->getTaxonomyRules(3)->getTaxID(), 9606);
  EXPECT_NE(f.dat->getTaxonomyRules(64), nullptr);
}

TEST(TaxonomyRules, TaxIDConflicts) {
  // A fixed TaxID cannot stand beside lines that would find the species in another way. The
  // message quotes the first such line, whether it came before or after TaxID, and appears once
  // even if two conflict, as DefaultRule and PrefixRemoves do in the first row. FromRefFile
  // conflicts when it is 1 but not when it is 0.
  struct row {
    std::vector<std::string> lines;
    const char* savedLine;  // null: no 1552
  } rows[] = {
      {{"TaxID\t9606", "DefaultRule\tNCBI, CHOP: \"\\(.*\\)\"", "PrefixRemoves\tthe"},
       "DefaultRule\tNCBI, CHOP: \"\\(.*\\)\""},
      {{"FromRefFile\t0", "TaxID\t9606"}, nullptr},
      {{"FromRefFile\t1", "TaxID\t9606"}, "FromRefFile\t1"},
      // The saved line is taken even when its value is refused.
      {{"StrStrFiles\tGI2TAXID:gi.dmp", "taxid 562"}, "StrStrFiles\tGI2TAXID:gi.dmp"},
      {{"QuickRefSearch\t\"[\"", "SpeciesFiles\tNCBI:names.dmp"}, nullptr},
  };
  for (const row& x : rows) {
    datfile_fixture f;
    const vx_taxonomyrules* r = f.readSection(x.lines);
    ASSERT_NE(r, nullptr);
    if (!x.savedLine) {
      EXPECT_EQ(f.count(1552), 0) << x.lines[0];
      continue;
    }
    EXPECT_TRUE(r->hasTaxID());
    EXPECT_EQ(f.count(1552), 1) << x.lines[0];
    EXPECT_EQ(f.textOf(1552), "Incompatible TAXID with some other taxonomy rule parameters in "
                              "taxonomy section of " + f.path + ": " + x.savedLine);
  }
}

TEST(TaxonomyRules, RefusedValues) {
  // Each bad line must give one message and no more, stay as a property for the save, and add no
  // rule. The last row is well formed and fails at a later step than the others, hence its
  // different number.
  struct row {
    const char* line;
    int message;  // recorded once; 0 for none
  } rows[] = {
      {"ErrorLevel\t-2", 1551},
      {"DescriptionLineSep\t-1", 1551},
      {"StrStrFiles\tGI2TAXID:gi.dmp", 1551},
      {"GencodeFiles\tNCBI:gencode.dmp,EMBL:x.dmp,NCBI:more.dmp", 1551},
      {"NodesFiles\tSWISSPROT:nodes.dmp", 1551},
      {"RULE_A\tNCBI, CHOP:X \"\\(.*\\)\"", 1551},
      {"RULE_A\tEMBL, CHOP: \"\\(.*\\)\"", 1551},
      {"RULE_A\tNCBI \"\\(.*\\)\"", 1551},
      {"RULE_A\tncbi, CHOP: \"\\(.*\\)\"", 1551},  // keywords compare case-sensitively
      {"SrcDatabaseRule\t\"unclosed", 1551},
      {"DefaultRule\tPDB, CHOP:s \"\\(a\\)\\(b\\)\"", 1540},  // compiles with two sub-expressions
  };
  for (const row& x : rows) {
    datfile_fixture f;
    const vx_taxonomyrules* r = f.readSection({x.line});
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(f.count(x.message), 1) << x.line;
    EXPECT_EQ(f.dat->getErrorHandler()->countErrors(), 1) << x.line << ": " << f.dat->lastErrorText();
    EXPECT_EQ(r->countRules(), 0) << x.line;
    EXPECT_EQ(r->countProperties(), 1) << x.line;
    // Named as refused, for the preparation of a database to name it.
    EXPECT_EQ(r->refusedLines(), std::vector<std::string>{x.line});
  }

  datfile_fixture f;
  const vx_taxonomyrules* r =
      f.readSection({"ErrorLevel -2", "DescriptionLineSep\t-1", "GencodeFiles\tNCBI:a.dmp,EMBL:x,NCBI:b.dmp",
                     "DefaultRule\tPDB, CHOP:s \"x\"", "StrStrRule\tSWISSPROT, CHOP:WX \"x\""});
  ASSERT_NE(r, nullptr);
  // A refused number leaves the default in force: -2 gives level 1 and -1 gives separator 0.
  EXPECT_EQ(r->getErrorLevel(), 1);
  EXPECT_EQ(r->getDescriptionLineSep(), 0);
  // Reading ends at the unknown EMBL, so b.dmp does not reach the list although its own entry is
  // well formed.
  ASSERT_EQ(r->countGencodeFiles(), 1);  // entries before the bad word stay
  EXPECT_EQ(r->getGencodeFile(0)->getFileName(), "a.dmp");
  EXPECT_EQ(r->getDefaultRule()->getFormat(), 2);
  // The letter s is taken in lower case, unlike the format keywords, and counts as 2.
  EXPECT_EQ(r->getDefaultRule()->getChopFlags(), 2);
  // The format and flags read before the failure stay in the rule.
  EXPECT_EQ(r->getStrStrRule()->getFormat(), 1);
  // From CHOP:WX the W is taken as 4 before X fails, and the expression behind it is not reached.
  EXPECT_EQ(r->getStrStrRule()->getChopFlags(), 4);
  EXPECT_EQ(r->getStrStrRule()->getParseRule()->getRuleText(), "");

  // Without the quoted expression the message comes twice: for the quotes
  // and for the rule line.
  datfile_fixture g;
  r = g.readSection({"RULE_x\tNCBI, CHOP:PS no quotes"});
  EXPECT_EQ(g.count(1551), 2);
  EXPECT_EQ(r->countRules(), 0);
}

TEST(TaxonomyRules, NumbersAndFlags) {
  // A separator is held in one char: 32 is a blank, and 300 wraps to 300 - 256 = 44, a comma.
  // ConcatRefFileLines is on by default and goes off for 0 and for 2 alike. A key without a value
  // changes nothing and gives no message.
  struct row {
    const char* line;
    int errorLevel;
    char separator;
    bool concat;
    bool enabled;
    int taxId;
    int errors = 0;
  } rows[] = {
      {"DescriptionLineSep\t32", 1, ' ', true, false, -1},
      {"DescriptionLineSep 300", 1, static_cast<char>(300), true, false, -1},
      {"ConcatRefFileLines", 1, 0, true, false, -1},
      {"ConcatRefFileLines 0", 1, 0, false, false, -1},
      {"ConcatRefFileLines\t2", 1, 0, false, false, -1},
      {"ENABLED 1", 1, 0, true, true, -1},
      // A number is read whole: any other word is named.
      {"Enabled yes", 1, 0, true, false, -1, 1},
      {"Enabled 1x", 1, 0, true, false, -1, 1},
      {"ErrorLevel 0.5", 1, 0, true, false, -1, 1},
      {"TaxID\t9606x", 1, 0, true, false, -1, 1},
      {"ErrorLevel", 1, 0, true, false, -1},
      {"ErrorLevel 0", 0, 0, true, false, -1},
      {"TaxID\t10090", 1, 0, true, false, 10090},
      {"TaxID", 1, 0, true, false, -1},
  };
  for (const row& x : rows) {
    datfile_fixture f;
    const vx_taxonomyrules* r = f.readSection({x.line});
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(f.dat->getErrorHandler()->countErrors(), x.errors) << x.line;
    EXPECT_EQ(r->getErrorLevel(), x.errorLevel) << x.line;
    EXPECT_EQ(r->getDescriptionLineSep(), x.separator) << x.line;
    EXPECT_EQ(r->getConcatRefFileLines(), x.concat) << x.line;
    EXPECT_EQ(r->isEnabled(), x.enabled) << x.line;
    EXPECT_EQ(r->getTaxID(), x.taxId) << x.line;
  }
}

TEST(TaxonomyRules, WordListLimits) {
  struct row {
    const char* key;
    int limit;
    int message;
    const char* text;
  } rows[] = {
      {"NoBreakDescLineIf", 300, 1555, "In taxonomy section of %s, max no breaks (300) exceeded"},
      {"PrefixRemoves", 100, 1553, "In taxonomy section of %s, max prefixes (100) exceeded"},
      {"SuffixRemoves", 100, 1554, "In taxonomy section of %s, max suffixed (100) exceeded"},
  };
  for (const row& x : rows) {
    // The limit spread over two lines is taken without a message.
    std::string first = x.key, second = x.key;
    // Odd words go to the first line and even ones to the second, so each holds half of the limit
    // and the count has to run across lines.
    for (int i = 0; i < x.limit; ++i) (i % 2 ? first : second) += " w" + std::to_string(i);
    datfile_fixture f;
    const vx_taxonomyrules* r = f.readSection({first, second});
    EXPECT_EQ(f.dat->getErrorHandler()->countErrors(), 0) << x.key;
    // r is captured by reference, so the same lambda counts the second section once r is set to it
    // below.
    auto count = [&] {
      return std::string(x.key) == "NoBreakDescLineIf" ? r->countNoBreakDescLineIf()
             : std::string(x.key) == "PrefixRemoves"   ? r->countPrefixRemoves()
                                                       : r->countSuffixRemoves();
    };
    EXPECT_EQ(count(), x.limit);

    datfile_fixture g;
    r = g.readSection({first, second + ",one,two"});
    EXPECT_EQ(g.count(x.message), 1) << x.key;
    std::string expected = x.text;
    expected.replace(expected.find("%s"), 2, g.path);
    EXPECT_EQ(g.textOf(x.message), expected);
    EXPECT_EQ(count(), x.limit);
  }
}

TEST(TaxonomyRules, FileListsAndRulesStopAtTheRecordsRoom) {
  std::string files = "SpeciesFiles\t";
  // The <= makes one entry more than fits. That last entry, names10.dmp, is the one named in the
  // first message.
  for (int i = 0; i <= vx_taxonomyrules::kMaxFiles; ++i) files += " NCBI:names" + std::to_string(i) + ".dmp";
  std::vector<std::string> lines{files};
  for (int i = 1; i <= vx_taxonomyrules::kMaxRules + 1; ++i)
    lines.push_back("RULE_" + std::to_string(i) + "\tNCBI, CHOP:W \"\\(.*\\)\"");
  datfile_fixture f;
  const vx_taxonomyrules* r = f.readSection(lines);
  EXPECT_EQ(r->countSpeciesFiles(), vx_taxonomyrules::kMaxFiles);
  EXPECT_EQ(r->countRules(), vx_taxonomyrules::kMaxRules);
  EXPECT_EQ(f.count(1551), 2);
  EXPECT_NE(f.textOf(1551).find("names10.dmp"), std::string::npos);
}

TEST(TaxonomyRules, SettersKeepLinesInStep) {
  vx_taxonomyrules r;
  r.setEnabled(true);
  r.setErrorLevel(3);
  r.setDescriptionLineSep(' ');
  r.setTaxID(9606);
  r.setIdentifier("human");
  r.setQuickRefSearch("OS=");
  vx_parserule expression;
  // The group takes the text between OS= and the next two-letter key: from "OS=Homo sapiens
  // OX=9606" it takes "Homo sapiens". [^=]* cannot cross an equals sign, which keeps it from
  // running past that key.
  expression.setRuleText("OS=\\([^=]*\\) [A-Z][A-Z]=");
  r.setSrcDatabaseRule(expression);
  vx_parserule_plus plus;
  plus.setParseRule(expression);
  plus.setChopFlags(vx_parserule_plus::kChopS);
  r.setDefaultRule(plus);
  plus.setName("OS");
  r.addRule(plus);
  vx_taxspeciesfiles names;
  names.setFileName("names.dmp");
  r.addSpeciesFile(names);
  // names is changed and added again; the first entry keeps its own values, since both appear in
  // the SpeciesFiles line below.
  names.setFormat(vendrax::VX_TAX_GI2TAXID);
  names.setFileName("gi.dmp");
  r.addSpeciesFile(names);
  r.addPrefixRemoves("THE ");
  r.addPrefixRemoves("A ");
  TOLVEX_GCC12_STRING_FALSE_POSITIVE_BEGIN
  for (int i = 0; i < 7; ++i) r.addNoBreakDescLineIf("W" + std::to_string(i));
  TOLVEX_GCC12_STRING_FALSE_POSITIVE_END

  EXPECT_EQ(r.getPropertyValueByName("Enabled"), "1");
  EXPECT_EQ(r.getPropertyValueByName("ErrorLevel"), "3");
  // The separator is set as a character but written as its number, 32 for a blank.
  EXPECT_EQ(r.getPropertyValueByName("DescriptionLineSep"), "32");
  EXPECT_EQ(r.getPropertyValueByName("TaxID"), "9606");
  EXPECT_EQ(r.getPropertyValueByName("QuickRefSearch"), "\"OS=\"");
  EXPECT_EQ(r.getPropertyValueByName("SrcDatabaseRule"), "\"OS=\\([^=]*\\) [A-Z][A-Z]=\"");
  EXPECT_EQ(r.getPropertyValueByName("DefaultRule"), "NCBI, CHOP:S \"OS=\\([^=]*\\) [A-Z][A-Z]=\"");
  EXPECT_EQ(r.getPropertyValueByName("RULE_OS"), "NCBI, CHOP:S \"OS=\\([^=]*\\) [A-Z][A-Z]=\"");
  EXPECT_EQ(r.getPropertyValueByName("SpeciesFiles"), "NCBI:names.dmp,GI2TAXID:gi.dmp");
  // The first prefix ends in a blank of its own, and another one parts the entries, hence two
  // blanks.
  EXPECT_EQ(r.getPropertyValueByName("PrefixRemoves"), "THE  A ");
  // The second search starts behind the first hit, and a difference of 1 means that the two lines
  // are neighbours.
  ASSERT_EQ(r.getIndexOfName("NoBreakDescLineIf", r.getIndexOfName("NoBreakDescLineIf") + 1) -
                r.getIndexOfName("NoBreakDescLineIf"),
            1);
  int first = r.getIndexOfName("NoBreakDescLineIf");
  // Seven words are split after the fifth, so a long list is spread over lines of five.
  EXPECT_EQ(r.getPropertyValue(first), "W0,W1,W2,W3,W4");
  EXPECT_EQ(r.getPropertyValue(first + 1), "W5,W6");
  EXPECT_EQ(r.getPropertyDelimiter(first), "\t");
  EXPECT_TRUE(r.hasTaxID());
  vx_taxonomyrules high;
  // Where char is signed this value is -56, so it has to be widened as an unsigned byte to come
  // out as 200.
  high.setDescriptionLineSep(static_cast<char>(200));  // written as the byte's value
  EXPECT_EQ(high.getPropertyValueByName("DescriptionLineSep"), "200");

  // A copy holds its own entries and lines.
  vx_taxonomyrules copy(r);
  // Each clear takes the lines of its list with it, both NoBreakDescLineIf lines included, and an
  // empty identifier removes its line.
  r.clearSpeciesFiles();
  r.clearRules();
  r.clearNoBreakDescLineIf();
  r.removeTaxID();
  r.setIdentifier("");
  EXPECT_EQ(r.getIndexOfName("SpeciesFiles"), -1);
  EXPECT_EQ(r.getIndexOfNamePrefix("RULE_"), -1);
  EXPECT_EQ(r.getIndexOfName("NoBreakDescLineIf"), -1);
  EXPECT_EQ(r.getIndexOfName("Identifier"), -1);
  EXPECT_FALSE(r.hasTaxID());
  EXPECT_EQ(r.getTaxID(), -1);
  EXPECT_EQ(copy.countSpeciesFiles(), 2);
  EXPECT_EQ(copy.countRules(), 1);
  EXPECT_TRUE(copy.getRule(0)->getParseRule()->getRuleText().size() > 0);
  EXPECT_EQ(copy.getTaxID(), 9606);
  EXPECT_EQ(copy.getPropertyValueByName("Identifier"), "human");

  copy.setDefaults();
  EXPECT_EQ(copy.countProperties(), 0);
  EXPECT_EQ(copy.countSpeciesFiles(), 0);
  EXPECT_EQ(copy.getDefaultRule()->getText(), "");
}
