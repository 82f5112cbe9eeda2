/*
 * Checks how an alias file maps old modification names to new ones: load() reads the pairs,
 * translate() replaces an old name and notes that the alias was used, and lookup() leads from a
 * new name back to the used old one. The order matters, as lookup() finds nothing until
 * translate() has used the alias. Problems are kept in the object until getError() fetches them or
 * clearError() drops them. The fixture writes each text to a file in a temporary folder, while
 * loops over several failing files take a new object each time.
 */
#include "common/bridge/mod_aliases.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "common/messages/error_numbers.h"
#include "tests/support/temp_folder.h"

namespace vendrax {
namespace {

class ModAliasesTest : public ::testing::Test {
 protected:

  // Loads the text as an alias file.
  bool load(const std::string& text) {
    std::filesystem::path path = folder_ / "mod_aliases";
    // The unnamed stream is closed at the end of the statement, so the whole text is in the file
    // before load() opens it. Binary mode keeps "\r\n" as given.
    std::ofstream(path, std::ios::binary) << text;
    return aliases_.load(path.c_str());
  }

  void expectError(int number, const std::string& text) {
    int gotNumber = 0;
    std::string gotText;
    // A failed ASSERT leaves only this helper, and the calling test goes on.
    ASSERT_TRUE(aliases_.getError(gotNumber, gotText));
    EXPECT_EQ(gotNumber, number);
    EXPECT_EQ(gotText, text);
  }

  // Takes the name by value because translate() overwrites its argument.
  std::string translated(std::string name) {
    EXPECT_TRUE(aliases_.translate(name)) << name;
    return name;
  }

  // Has to stay above folder_, whose initializer calls temp_.path(); members are initialized in
  // the order of their declaration.
  test_support::temp_folder temp_{"tolvex_aliases"};
  std::filesystem::path folder_ = temp_.path();
  mod_aliases aliases_{7};
};

TEST_F(ModAliasesTest, NameForms) {
  ASSERT_TRUE(load("# old = new\n"
                   "\n"
                   "   \t# indented comment\n"
                   "'Oxidation (M)' = 'Oxidized = M'\n"
                   "Old = New\r\n"
                   "\t\"Phospho #1\"\t=\tPhospho (ST)\n"
                   "Tight=Packed\n"));
  EXPECT_EQ(aliases_.countAliases(), 4);
  EXPECT_EQ(translated("Oxidation (M)"), "Oxidized = M");
  // An old name without quotes keeps the blank before the equals sign, so "Old " is found and
  // "Old" is not. The new name loses its leading blank and the carriage return.
  EXPECT_EQ(translated("Old "), "New");
  EXPECT_EQ(translated("Phospho #1"), "Phospho (ST)");
  EXPECT_EQ(translated("Tight"), "Packed");
  std::string name = "Old";
  EXPECT_FALSE(aliases_.translate(name));
  // A name without an alias is left as it was, and this is not recorded as an error.
  EXPECT_EQ(name, "Old");
  int number;
  std::string text;
  EXPECT_FALSE(aliases_.getError(number, text));
  EXPECT_EQ(aliases_.getNumber(), 7);
}

TEST_F(ModAliasesTest, BadLinesStopTheLoad) {
  struct bad_case {
    const char* line;
  } cases[] = {
      {"no equals sign"}, {"= New"},          {"'Old = New"},     {"'' = New"},
      {"'Old' New"},      {"Old = 'New"},     {"Old ="},          {"Old = ''"},
  };
  for (const bad_case& c : cases) {
    mod_aliases fresh;
    std::filesystem::path path = folder_ / "bad";
    // The lines around the bad one show where the load stops: "Good" is kept, "Later" is not
    // reached, and the count is 1.
    std::ofstream(path, std::ios::binary) << "Good = Fine\n" << c.line << "\nLater = Never\n";
    EXPECT_FALSE(fresh.load(path.c_str())) << c.line;
    int number = 0;
    std::string text;
    ASSERT_TRUE(fresh.getError(number, text)) << c.line;
    EXPECT_EQ(number, ERR_INVALID_MODALIASES) << c.line;
    // The error text is the offending line without its line end.
    EXPECT_EQ(text, c.line);
    EXPECT_EQ(fresh.countAliases(), 1) << c.line;
  }
}

TEST_F(ModAliasesTest, DuplicateOldNameIsRefused) {
  EXPECT_FALSE(load("A = B\nA = C\n"));
  // The name is reported as it was stored, with the blank that stood before the equals sign.
  expectError(ERR_DUPLICATE_MODALIAS3, "A ");
  aliases_.clearError();
  int number;
  std::string text;
  EXPECT_FALSE(aliases_.getError(number, text));
}

TEST_F(ModAliasesTest, MissingFileHasNoAliases) {
  EXPECT_TRUE(aliases_.load((folder_ / "absent").c_str()));
  EXPECT_EQ(aliases_.countAliases(), 0);
}

// A file that is there but cannot be opened is not a missing one: the load
// fails, naming it and why. (A file that the account may not read is
// refused end to end, where the search runs as the web server's account.)
TEST_F(ModAliasesTest, FileThatCannotBeOpenedIsRefused) {
  std::ofstream(folder_ / "plain") << "not a folder\n";
  const struct {
    std::filesystem::path path;
    std::string why;
  } cases[] = {
      {folder_ / "dangling", "is a link to nothing (" + (folder_ / "gone").string() + ")"},
      {folder_ / "loop", "is a link that leads back to itself"},
      {folder_ / "plain" / "mod_aliases", "Not a directory"},
  };
  // One link has a target that does not exist and the other points to itself. The third path goes
  // through a regular file as if it were a folder, so its reason is the system's own text.
  std::filesystem::create_symlink(folder_ / "gone", folder_ / "dangling");
  std::filesystem::create_symlink(folder_ / "loop", folder_ / "loop");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    mod_aliases fresh;
    EXPECT_FALSE(fresh.load(c.path.c_str()));
    int number = 0;
    std::string text;
    ASSERT_TRUE(fresh.getError(number, text));
    EXPECT_EQ(number, ERR_MODALIASES_UNREADABLE);
    EXPECT_EQ(text, c.path.string() + ": " + c.why);
  }
}

TEST_F(ModAliasesTest, LongLinesAreReadWhole) {
  // The line has 701 characters, 400 and 300 with the equals sign between them.
  std::string oldName(400, 'o');
  std::string newName(300, 'n');
  ASSERT_TRUE(load(oldName + "=" + newName + "\n"));
  EXPECT_EQ(translated(oldName), newName);
}

TEST_F(ModAliasesTest, UsedNamesAndLookup) {
  ASSERT_TRUE(load("'First' = 'Common'\n'Second' = 'Common'\n'Other' = 'Elsewhere'\n"));
  std::string name = "Common";
  EXPECT_FALSE(aliases_.lookup(name));

  EXPECT_EQ(translated("First"), "Common");
  // Using the same alias twice is no clash; only a second old name with the same new name is.
  EXPECT_EQ(translated("First"), "Common");
  int number;
  std::string text;
  EXPECT_FALSE(aliases_.getError(number, text));
  EXPECT_TRUE(aliases_.lookup(name));
  EXPECT_EQ(name, "First");

  // The translation still succeeds, but the clash is recorded, since "Common" now has two used old
  // names. lookup() keeps to the first.
  EXPECT_EQ(translated("Second"), "Common");
  expectError(ERR_DUPLICATE_MODALIAS1, "Common");
  name = "Common";
  EXPECT_TRUE(aliases_.lookup(name));
  EXPECT_EQ(name, "First");
}

}  // namespace
}  // namespace vendrax
