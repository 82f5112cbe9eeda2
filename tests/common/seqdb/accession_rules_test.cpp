/*
 * Checks how a parse rule picks an accession or description out of a title line, and what is
 * reported when it cannot. Each test sets a rule through the configuration class, which compiles
 * it, then applies it with getAccessionFromTitle, whose last argument decides whether a miss is
 * reported. The fixture's base class records the reports, so a test can compare both the picked
 * text and the exact sequence of error numbers. The rules mark their one group with \( and \).
 */
#include "common/seqdb/accession_rules.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "common/messages/error_numbers.h"
#include "quorlib/config/vx_parserule.h"
#include "tests/common/reporter_fixture.h"
#include "tests/support/string_false_positives.h"

namespace vendrax {
namespace {

class AccessionRulesTest : public testing_support::ReporterTest {
 protected:
  // Sets the rule through the bridge's copy from a configured rule.
  void setRule(parse_rule_config& rule, const char* text) {
    vx_parserule configured;
    configured.setRuleText(text);
    rule.setFromParseRule(configured);
  }

  // Keeps the order of the reports, as the test of bad rules compares the whole sequence.
  std::vector<int> numbers() {
    std::vector<int> seen;
    for (const auto& report : reports()) seen.push_back(report.number);
    return seen;
  }
};

TEST_F(AccessionRulesTest, AccessionOfTitleLines) {
  parse_rule_config rule;
  setRule(rule, ">\\([^ ]*\\)");
  ASSERT_NE(rule.compiled, nullptr);
  char out[32];
  EXPECT_STREQ(getAccessionFromTitle(">sp|P12345|ABC_YEAST Some protein", out, sizeof out, rule, true),
               "sp|P12345|ABC_YEAST");
  // A room of 4 holds three characters and the terminating null, so "short" becomes "sho".
  EXPECT_STREQ(getAccessionFromTitle(">short", out, 4, rule, true), "sho");
  EXPECT_TRUE(reports().empty());

  EXPECT_EQ(getAccessionFromTitle("no marker here", out, sizeof out, rule, false), nullptr);
  EXPECT_TRUE(reports().empty());
  // The report quotes a long title only in part: a run of 199 z is in its text, a run of 200 is
  // not.
  std::string longLine(300, 'z');
  EXPECT_EQ(getAccessionFromTitle(longLine.c_str(), out, sizeof out, rule, true), nullptr);
  auto seen = reports();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].number, ERR_NO_REGEX_MATCH);
  EXPECT_NE(seen[0].text.find(std::string(199, 'z')), std::string::npos);
  EXPECT_EQ(seen[0].text.find(std::string(200, 'z')), std::string::npos);

  // A blank after '>': the rule matches by an empty group, which is no
  // accession (reported as a title the rule misses); any other pick may
  // be empty.
  EXPECT_EQ(getAccessionFromTitle("> YBL076C ILS1", out, sizeof out, rule, true), nullptr);
  ASSERT_EQ(reports().size(), 2u);
  EXPECT_EQ(reports()[1].number, ERR_NO_REGEX_MATCH);
  EXPECT_NE(reports()[1].text.find("> YBL076C ILS1"), std::string::npos);
  // The same title with reporting off gives an empty string instead of null, so a caller that
  // passes false has to tell "matched nothing" from "no match" itself.
  EXPECT_STREQ(getAccessionFromTitle("> YBL076C ILS1", out, sizeof out, rule, false), "");
  EXPECT_EQ(reports().size(), 2u);
}

// Accessions and descriptions of every title line of a real yeast FASTA.
TEST_F(AccessionRulesTest, YeastTitleLines) {
  const char* shared = std::getenv("TOLVEX_SHARED_DATA");
  std::ifstream in(std::string(shared ? shared : "") + "/yeast/small-yeast.fasta");
  // With the variable unset the path starts at "/yeast", which normally does not exist, so the
  // test is skipped instead of failing.
  if (!in) GTEST_SKIP() << "shared test data (yeast/small-yeast.fasta) not found";
  parse_rule_config accession;
  parse_rule_config description;
  setRule(accession, ">\\([^ ]*\\)");
  setRule(description, "\"\\(.*\\)\"");
  int titles = 0;
  char out[4096];
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] != '>') continue;
    ++titles;
    SCOPED_TRACE(line);
    ASSERT_NE(getAccessionFromTitle(line.c_str(), out, sizeof out, accession, true), nullptr);
    // The expected accession runs from after '>' to the first blank. In a line without a blank,
    // find gives npos and the count npos - 1 takes the rest of the line.
    EXPECT_EQ(std::string(out), line.substr(1, line.find(' ') - 1));
    std::size_t first = line.find('"'), last = line.rfind('"');
    // Needs two different quotes. The group is greedy, so the expected text reaches from the first
    // quote to the last one, including any quotes between them.
    if (first == std::string::npos || first == last) continue;
    ASSERT_NE(getAccessionFromTitle(line.c_str(), out, sizeof out, description, true), nullptr);
    EXPECT_EQ(std::string(out), line.substr(first + 1, last - first - 1));
  }
  EXPECT_GT(titles, 0);
  EXPECT_TRUE(reports().empty());
}

TEST_F(AccessionRulesTest, MatchingIgnoresCase) {
  parse_rule_config rule;
  setRule(rule, "gene=\\([a-z0-9]*\\)");
  char out[32];
  // The rule is written in lower case, the title has upper case, and the picked text keeps the
  // case of the title.
  EXPECT_STREQ(getAccessionFromTitle(">x GENE=CDC28 kinase", out, sizeof out, rule, true), "CDC28");
}

TEST_F(AccessionRulesTest, RulesAppliedWithoutTheExpressionEngine) {
  parse_rule_config whole;
  setRule(whole, "\\(.*\\)");
  char out[8];
  EXPECT_STREQ(getAccessionFromTitle(">abcdefghij", out, sizeof out, whole, true), ">abcdef");

  parse_rule_config species;
  setRule(species, "C;Species .*:\\(.*\\)");
  char name[32];
  // The pick starts after the first colon. A greedy ".*:" in a regular expression would run on to
  // the last colon and give only "human", so this rule must not be handed to an ordinary matcher.
  EXPECT_STREQ(getAccessionFromTitle("C;Species Homo sapiens:9606:human", name, sizeof name, species, true),
               "9606:human");
  // A miss of this rule gives null without a report, although reporting is on.
  EXPECT_EQ(getAccessionFromTitle("C;Species without colon", name, sizeof name, species, true), nullptr);
  EXPECT_TRUE(reports().empty());
}

TEST_F(AccessionRulesTest, BadRulesAreRefusedAndNeverMatch) {
  struct bad_case {
    const char* text;
    int number;
  } cases[] = {
      {"\\(a\\)\\(b\\)", ERR_NEED_1_EXP_IN_PARSE_RULE},
      {">[^ ]*", ERR_NEED_1_EXP_IN_PARSE_RULE},
      {"\\(unclosed", ERR_COMPILE_PARSE_RULE},
  };
  for (const bad_case& c : cases) {
    parse_rule_config rule;
    setRule(rule, c.text);
    EXPECT_EQ(rule.compiled, nullptr) << c.text;
    char out[16];
    EXPECT_EQ(getAccessionFromTitle("ab", out, sizeof out, rule, true), nullptr) << c.text;
  }
  // Every case adds two reports, in the order of the table, and the second is always
  // ERR_COMPILE_PARSE_RULE. For the unclosed group the first has that number too.
  EXPECT_EQ(numbers(), (std::vector<int>{ERR_NEED_1_EXP_IN_PARSE_RULE, ERR_COMPILE_PARSE_RULE,
                                         ERR_NEED_1_EXP_IN_PARSE_RULE, ERR_COMPILE_PARSE_RULE,
                                         ERR_COMPILE_PARSE_RULE, ERR_COMPILE_PARSE_RULE}));
  EXPECT_NE(reports()[1].text.find("See previous error in error log"), std::string::npos);
}

TEST_F(AccessionRulesTest, RuleTextIsCutToItsRoomAndClearedOnDestruction) {
  parse_rule_config rule;
  TOLVEX_GCC12_STRING_FALSE_POSITIVE_BEGIN
  std::string longText = "\\(" + std::string(200, 'a') + "\\)";
  TOLVEX_GCC12_STRING_FALSE_POSITIVE_END
  setRule(rule, longText.c_str());
  // The text handed in has 2 + 200 + 2 = 204 characters, so the cut also loses the closing \).
  EXPECT_EQ(std::strlen(rule.text), 127u);
  // The same object is set again and again: an empty text must drop what the earlier rule left
  // behind, and a valid rule must compile afterwards.
  setRule(rule, "");
  EXPECT_STREQ(rule.text, "");
  EXPECT_EQ(rule.compiled, nullptr);
  setRule(rule, ">\\(.*\\)");
  ASSERT_NE(rule.compiled, nullptr);
  rule.clear();
  EXPECT_EQ(rule.compiled, nullptr);
  EXPECT_STREQ(rule.text, "");
}

}  // namespace
}  // namespace vendrax
