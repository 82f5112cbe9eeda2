// Parse rules: compilation, matching on real title lines, the PARSE section
// object and its reader.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "quorlib/config/vx_parseoptions.h"
#include "quorlib/config/vx_parserule.h"
#include "tests/config/datfile_fixture.h"

namespace vendrax {
namespace {

using namespace vendrax::test;
namespace fs = std::filesystem;

// The rule is defined but not compiled; a test that wants to match with it must call compile()
// first.
vx_parserule makeRule(const std::string& text) {
  vx_parserule rule;
  rule.setRuleText(text);
  rule.setDefined(true);
  return rule;
}

// The text of sub-expression 1 of a compiled rule on a line, or nothing.
bool apply(const vx_parserule& rule, const std::string& line, std::string& out) {
  // Entry 0 is the whole match and entry 1 the sub-expression. Two are enough because compile()
  // accepts rules with exactly one.
  regmatch_t m[2];
  // The compiled check comes first, since regexec may only be given a pattern that regcomp has
  // prepared.
  if (!rule.isCompiled() || regexec(rule.getCompiledRule(), line.c_str(), 2, m, 0) != 0) return false;
  // The offsets count from the start of the line. For ">\([^ ]*\)" on ">NP_000549.1 hemoglobin"
  // they are 1 and 12, so 11 characters are copied.
  out.assign(line, m[1].rm_so, m[1].rm_eo - m[1].rm_so);
  return true;
}

TEST(ParseRule, CompileAcceptsExactlyOneSubExpression) {
  struct {
    const char* text;
    int message;  // 0: compiles
  } cases[] = {
      {">\\([^ ]*\\)", 0},
      {">[^ ]*", 1540},                  // none
      {"\\(a\\)\\(b\\)", 1540},           // two
      {"\\(unbalanced", 1539},           // compile error
      {"(not a group) \\(x\\)", 0},      // basic syntax: plain parentheses are literals
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    vx_error_list errors;
    vx_parserule rule = makeRule(c.text);
    EXPECT_EQ(rule.compile(&errors), c.message == 0);
    EXPECT_EQ(rule.isCompiled(), c.message == 0);
    EXPECT_EQ(errors.lastErrorNumber(), c.message);
    // A refused rule is reported as a warning, so the list stays ok.
    EXPECT_TRUE(errors.isOk());  // warnings only
  }
}

TEST(ParseRule, CompileMessagesNameTheRuleAndCount) {
  vx_error_list errors;
  makeRule("\\(a\\)\\(b\\)").compile(&errors);
  EXPECT_EQ(errors.lastErrorText(),
            "Only one sub-expression per parse rule allowed. Found 2 in \\(a\\)\\(b\\)");
  vx_parserule bad = makeRule("\\(x");
  EXPECT_FALSE(bad.compile(nullptr));  // no list: nothing recorded, still refused
  bad.compile(&errors);
  // Position -1 means the latest entry: the list already holds the 1540 from the first rule.
  EXPECT_EQ(errors.getErrorNumber(-1), 1539);
  EXPECT_NE(errors.lastErrorText().find("Error compiling the parse rule: \\(x. Error string: "),
            std::string::npos);
}

// In basic syntax a plain "|" is an ordinary character, so ">..|" matches ">sp|" and the next
// group ends at the following bar. Letter case is ignored when matching, but the extracted text
// keeps the case of the title.
TEST(ParseRule, MatchesRealTitleLinesIgnoringCase) {
  const std::string uniprot = ">sp|P69905|HBA_HUMAN Hemoglobin subunit alpha OS=Homo sapiens OX=9606";
  const std::string ncbi = ">NP_000549.1 hemoglobin subunit alpha [Homo sapiens]";
  struct {
    const char* rule;
    const std::string* title;
    const char* expected;
  } cases[] = {
      {">\\([^ ]*\\)", &ncbi, "NP_000549.1"},
      {">[^ ]* \\(.*\\)", &ncbi, "hemoglobin subunit alpha [Homo sapiens]"},
      {"\\[\\(.*\\)\\]", &ncbi, "Homo sapiens"},
      {">..|\\([^|]*\\)|", &uniprot, "P69905"},
      {">..|[^|]*|\\([^ ]*\\)", &uniprot, "HBA_HUMAN"},
      {">[^ ]* \\(.*\\) OS=", &uniprot, "Hemoglobin subunit alpha"},
      {"ox=\\([0-9]*\\)", &uniprot, "9606"},               // lower-case rule, upper-case title
      {"HEMOGLOBIN SUBUNIT \\(ALPHA\\)", &ncbi, "alpha"},  // and the other way round
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    vx_parserule rule = makeRule(c.rule);
    ASSERT_TRUE(rule.compile(nullptr));
    std::string got;
    ASSERT_TRUE(apply(rule, *c.title, got));
    EXPECT_EQ(got, c.expected);
  }
}

TEST(ParseRule, MatchesEveryYeastTitle) {
  const char* shared = std::getenv("TOLVEX_SHARED_DATA");
  // An unset variable must not reach std::string as a null pointer. The path then starts at the
  // root, and the test is skipped unless the file exists there.
  std::ifstream in(std::string(shared ? shared : "") + "/yeast/small-yeast.fasta");
  if (!in) GTEST_SKIP() << "shared test data (yeast/small-yeast.fasta) not found";
  vx_parserule accession = makeRule(">\\([^ ]*\\)");
  // The star is greedy, so the text runs from the first quote to the last one, even with quotes in
  // between; the check below uses find and rfind to match.
  vx_parserule description = makeRule("\"\\(.*\\)\"");
  ASSERT_TRUE(accession.compile(nullptr));
  ASSERT_TRUE(description.compile(nullptr));
  int titles = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] != '>') continue;
    ++titles;
    SCOPED_TRACE(line);
    std::string got;
    ASSERT_TRUE(apply(accession, line, got));
    // The first blank's position less one is the length after ">". Without a blank the count is
    // huge and substr stops at the end of the line.
    EXPECT_EQ(got, line.substr(1, line.find(' ') - 1));
    ASSERT_TRUE(apply(description, line, got));
    std::size_t first = line.find('"'), last = line.rfind('"');
    EXPECT_EQ(got, line.substr(first + 1, last - first - 1));
  }
  // A file without title lines would otherwise pass with nothing checked.
  EXPECT_GT(titles, 0);
}

TEST(ParseRule, CopyCompilesAnewOnlyWhenTheSourceIsCompiled) {
  vx_parserule compiled = makeRule(">\\([^ ]*\\)");
  ASSERT_TRUE(compiled.compile(nullptr));
  vx_parserule plain = makeRule(">\\([^ ]*\\)");

  vx_parserule a(compiled);
  EXPECT_TRUE(a.isCompiled());
  // The copy has a compiled pattern of its own, so it does not depend on the source staying alive
  // or unchanged.
  EXPECT_NE(a.getCompiledRule(), compiled.getCompiledRule());
  EXPECT_TRUE(a.isDefined());
  // Assigning an uncompiled rule must drop the old pattern, or the rule would go on matching by
  // its former text.
  a = plain;
  EXPECT_FALSE(a.isCompiled());
  EXPECT_EQ(a.getRuleText(), plain.getRuleText());

  a = compiled;
  a.clear();
  EXPECT_FALSE(a.isCompiled());
  EXPECT_FALSE(a.isDefined());
  EXPECT_EQ(a.getRuleText(), "");
}

TEST(ParseOptions, SetAndRemoveRulesKeepTheirLines) {
  vx_parseoptions parse;
  EXPECT_EQ(parse.getMaxParseRules(), 256);
  EXPECT_EQ(parse.getDefaultDelimiter(), "\t");
  parse.addPropertyLine("# accession rules");
  parse.setParseRule(5, makeRule(">\\([^ ]*\\)"));
  ASSERT_EQ(parse.countProperties(), 2);
  EXPECT_EQ(parse.getPropertyName(1), "RULE_5");
  EXPECT_EQ(parse.getPropertyDelimiter(1), "\t");
  // The stored value includes the surrounding quotes, which are not part of the rule text.
  EXPECT_EQ(parse.getPropertyValue(1), "\">\\([^ ]*\\)\"");
  EXPECT_TRUE(parse.getParseRule(5)->isDefined());

  parse.setParseRule(5, vx_parserule());  // not defined: the line goes
  EXPECT_EQ(parse.countProperties(), 1);
  EXPECT_FALSE(parse.getParseRule(5)->isDefined());

  // Only the line is added here. Its lower-case name must still be recognised when all rules are
  // removed, whereas MYRULE_1 must survive although it contains "RULE_".
  parse.addPropertyLine("rule_7\t\"x\\(y\\)\"");
  parse.addPropertyLine("MYRULE_1 kept");
  parse.setParseRule(8, makeRule("a\\(b\\)"));
  parse.removeParseRule(8);
  EXPECT_EQ(parse.getIndexOfName("RULE_8"), -1);
  parse.setParseRule(9, makeRule("a\\(b\\)"));
  parse.removeAllParseRules();
  EXPECT_FALSE(parse.getParseRule(9)->isDefined());
  ASSERT_EQ(parse.countProperties(), 2);
  // A comment line is kept entirely in the value.
  EXPECT_EQ(parse.getPropertyValue(0), "# accession rules");
  EXPECT_EQ(parse.getPropertyName(1), "MYRULE_1");
}

TEST(ParseOptions, FindOrAddRule) {
  vx_parseoptions parse;
  for (int n : {1, 2, 4}) parse.setParseRule(n, makeRule("other" + std::to_string(n)));
  parse.setParseRule(3, makeRule("same"));
  parse.setParseRule(7, makeRule("same"));
  parse.setParseRule(0, makeRule("zero"));
  bool added = true;
  // Rules 3 and 7 have the same text, and the higher number is returned.
  EXPECT_EQ(parse.findOrAddRule("same", added), 7);
  EXPECT_FALSE(added);
  // Rule 0 already holds "zero" but is not considered. Numbers 1 to 4 are taken, so the text goes
  // into 5, the lowest free one.
  EXPECT_EQ(parse.findOrAddRule("zero", added), 5);  // rule 0 is never used here
  EXPECT_TRUE(added);
  EXPECT_EQ(parse.getPropertyValueByName("RULE_5"), "\"zero\"");
  // An added rule is not compiled yet; that is left to the caller.
  EXPECT_FALSE(parse.getParseRule(5)->isCompiled());

  // Fills the remaining numbers up to 255, so that no place is left and the next new text gets -1.
  for (int n = 1; n < 256; ++n)
    if (!parse.getParseRule(n)->isDefined()) parse.setParseRule(n, makeRule("r"));
  EXPECT_EQ(parse.findOrAddRule("new", added), -1);
  EXPECT_FALSE(added);
}

TEST(ParseOptions, CopyAndDefaults) {
  vx_parseoptions parse;
  parse.setPresent(true);
  vx_parserule rule = makeRule(">\\([^ ]*\\)");
  rule.compile(nullptr);
  parse.setParseRule(2, rule);
  vx_parseoptions copy(parse);
  EXPECT_TRUE(copy.isPresent());
  EXPECT_TRUE(copy.getParseRule(2)->isCompiled());
  EXPECT_EQ(copy.countProperties(), 1);

  // Changed first, so that the last check can show setDefaults() restoring the tab.
  copy.setDefaultDelimiter("=");
  copy.setDefaults();
  EXPECT_FALSE(copy.isPresent());
  EXPECT_FALSE(copy.getParseRule(2)->isDefined());
  EXPECT_EQ(copy.countProperties(), 0);
  EXPECT_EQ(copy.getDefaultDelimiter(), "\t");
}

TEST_F(DatFile, ParseSection) {
  // These two lengths lie on either side of the limit: 126 characters are accepted, 127 are
  // refused with 1550.
  const std::string rule126(126, 'x');
  const std::string rule127(127, 'x');
  const std::string text =
      "PARSE\n"
      "RULE_0\t\"zero \\(.*\\)\"\n"
      "rule_4  \"say \"\\(hi\\)\" there\"\n"
      "RULE_256\t\"\\(x\\)\"\n"
      "RULE_-1\t\"\\(x\\)\"\n"
      "RULE_4\t\"again\"\n"
      "RULE_8\tno quotes\n"
      "RULE_5x\t\"\\(x\\)\"\n"
      "RULE_9\t\"" + rule126 + "\"\n"
      "RULE_10\t\"" + rule127 + "\"\n"
      "REGEX_1\t\"\\(x\\)\"\n"
      "# comment\n"
      "\n"
      "end\n";
  auto dat = read(text);
  // The numbers follow the order of the lines: RULE_256 and RULE_-1 out of range, the second
  // RULE_4, the missing quotes, RULE_5x, the overlong text, and the unknown name REGEX_1.
  EXPECT_EQ(numbers(*dat->getErrorHandler()),
            (std::vector<int>{1547, 1547, 1548, 1549, 1547, 1550, 1546}));
  std::string file = (dir_ / "tolvex.dat").string();
  EXPECT_EQ(dat->getErrorHandler()->errorText(1),
            "In the file " + file +
                ": all parsing rules must have numbers between 1 and 256: Rule invalid: RULE_256\t\"\\(x\\)\"");
  vx_parseoptions* parse = dat->getParseOptions();
  EXPECT_EQ(parse->getParseRule(0)->getRuleText(), "zero \\(.*\\)");
  // The text lies between the outermost quotes, so inner ones stay. The first line for rule 4
  // wins, and "again" does not replace it even though the names differ in case.
  EXPECT_EQ(parse->getParseRule(4)->getRuleText(), "say \"\\(hi\\)\" there");
  EXPECT_EQ(parse->getParseRule(9)->getRuleText(), rule126);
  EXPECT_FALSE(parse->getParseRule(10)->isDefined());
  EXPECT_FALSE(parse->getParseRule(5)->isDefined());
  EXPECT_FALSE(parse->getParseRule(8)->isDefined());
  // every line, rejected ones included, is written back unchanged
  EXPECT_EQ(saved(*dat), text);
}


}  // namespace
}  // namespace vendrax
