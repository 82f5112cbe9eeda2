/*
 * Checks the property list that configuration sections build on, and the text helpers beside it. A
 * line is split into name, delimiter and value, and the three together give the line back with its
 * inner spacing. The tests then change, add, remove and activate lines and look at the result by
 * index, so the order of the calls in a test decides which index is meant.
 */
#include <gtest/gtest.h>

#include <clocale>

#include "quorlib/config/text_helpers.h"
#include "quorlib/config/vx_customproperty.h"

using vendrax::vx_customproperty;

namespace {
std::string line(const vx_customproperty& p, int i) {
  return p.getPropertyName(i) + p.getPropertyDelimiter(i) + p.getPropertyValue(i);
}
}  // namespace

// Blanks, tabs and colons form the delimiter, as in "Name:: v" with ":: ". An equals sign does
// not: "Key = value " has the value "= value ", trailing blank included. A comment is a value
// without a name.
TEST(CustomProperty, SplitsLines) {
  struct Case { const char* in; const char* name; const char* delim; const char* value; } cases[] = {
      {"\tkey\t\tvalue", "key", "\t\t", "value"},
      {"   # a comment", "", "", "# a comment"},
      {"    ", "", "", ""},
      {"", "", "", ""},
      {"Key = value ", "Key", " ", "= value "},
      {"Name:: v\r\n", "Name", ":: ", "v"},
      {"alone", "alone", "", ""},
      {"trail \t", "trail", " \t", ""},
  };
  for (const auto& c : cases) {
    vx_customproperty p;
    p.addPropertyLine(c.in);
    ASSERT_EQ(p.countProperties(), 1);
    EXPECT_EQ(p.getPropertyName(0), c.name) << c.in;
    EXPECT_EQ(p.getPropertyDelimiter(0), c.delim) << c.in;
    EXPECT_EQ(p.getPropertyValue(0), c.value) << c.in;
  }
}

TEST(CustomProperty, SetValueKeepsSpellingAndAddsNew) {
  vx_customproperty p;
  p.addPropertyLine("MaxQueries\t\t10");
  p.setPropertyValue("maxqueries", std::string("20"));
  EXPECT_EQ(line(p, 0), "MaxQueries\t\t20");
  p.setPropertyValue("NewKey", std::string("v"));
  EXPECT_EQ(line(p, 1), "NewKey v");
  // The last argument puts the new line first and moves the others down, which is why "bare" below
  // has index 3.
  p.setPropertyValue("First", std::string("1"), true);
  EXPECT_EQ(line(p, 0), "First 1");
  p.addPropertyLine("bare");
  // "bare" has no delimiter of its own, so the default blank is put before the value.
  p.setPropertyValueAt(3, "x");
  EXPECT_EQ(line(p, 3), "bare x");
}

TEST(CustomProperty, DoubleIsLocaleIndependent) {
  const char* old = std::setlocale(LC_ALL, nullptr);
  // Copied because a later setlocale() may overwrite the string it returned.
  std::string saved = old ? old : "C";
  if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "de_DE.UTF-8 locale not installed";
  vx_customproperty p;
  p.setPropertyValue("Half", 0.5);
  // Restored before the check, so that the German locale, with its decimal comma, does not reach
  // other tests.
  std::setlocale(LC_ALL, saved.c_str());
  EXPECT_EQ(p.getPropertyValue(0), "0.5000000");
}

TEST(CustomProperty, RemovalsAndActivation) {
  vx_customproperty p;
  for (const char* l : {"RULE_1 \"a\"", "rule_2 \"b\"", "MYRULE_3 x", "# c", "Other y"}) p.addPropertyLine(l);
  // The prefix is matched in any case, but at the start of the name alone: rule_2 goes, MYRULE_3
  // stays.
  p.removePropertiesWithPrefix("RULE_");
  ASSERT_EQ(p.countProperties(), 3);
  EXPECT_EQ(p.getPropertyName(0), "MYRULE_3");
  p.removeAllNamedProperties();
  ASSERT_EQ(p.countProperties(), 1);
  p.addPropertyLine("#  Disabled\t5");
  // Without the given delimiter in the comment the call fails and leaves the line as it was, so
  // the second try can succeed.
  EXPECT_FALSE(p.activateCommentedProperty(1, "="));
  EXPECT_TRUE(p.activateCommentedProperty(1, "\t"));
  EXPECT_EQ(p.getPropertyName(1), "Disabled");
  EXPECT_EQ(p.getPropertyValue(1), "5");
  p.setDefaultDelimiter("");
  EXPECT_EQ(p.getDefaultDelimiter(), " ");
}

TEST(TextHelpers, Basics) {
  EXPECT_EQ(vendrax::compareNoCaseN("rule_12", "RULE_", 5), 0);
  EXPECT_EQ(vendrax::compareNoCaseN("RUL", "RULE_", 5), -1);
  EXPECT_TRUE(vendrax::isBlankLine(" \t\x1a\r\n"));
  EXPECT_TRUE(vendrax::isBlankLine(nullptr));
  EXPECT_FALSE(vendrax::isBlankLine(" x"));
  std::string s = "abc \t\r\n";
  vendrax::trimRight(s);
  EXPECT_EQ(s, "abc");
}
