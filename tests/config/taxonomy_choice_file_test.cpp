/*
 * Checks how taxonomy choices are read from a buffer, a file or a web server and how they are
 * written back. A choice opens with its Title line, collects Include and Exclude ids and is
 * complete at "*" or "end". The lines are kept beside the parsed ids, so a save gives back
 * comments and blank lines, while the setters renew the lines from the values. A read that fails
 * part way keeps the choices completed before it but bars the save, which would otherwise cut the
 * file short.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "io_test_support.h"
#include "loopback_http_server.h"
#include "quorlib/config/vx_taxonomy_choice_file.h"

using vendrax::vx_taxonomy_choice;
using vendrax::vx_taxonomy_choice_file;

namespace {

// A choice file as an administrator keeps it: comments, blank lines, titles
// with the indentation marks of the search form, a choice ended by "end".
const char* const kChoiceFile =
    "# Taxonomy choices shown on the search form\n"
    "\n"
    "Title:All entries\n"
    "Include: 1\n"
    "*\n"
    "# mammals without the primates\n"
    "Title:. . Mammalia (mammals)\n"
    "Include: 40674\n"
    "# primates are listed on their own\n"
    "Exclude: 9443\n"
    "*\n"
    "Title:. . . . Homo sapiens (human)\n"
    "include:9606, 63221\n"
    "end\n"
    "\n"
    "# end of file\n";

// EXPECT_EQ is a macro and would split a bare braced list at its commas; inside this call's
// parentheses the list stays whole.
std::vector<std::int32_t> ids(std::initializer_list<std::int32_t> list) { return list; }

int count(const vx_taxonomy_choice_file& f, int number) {
  int n = 0;
  for (int i = 1; i <= f.getErrorHandler()->countErrors(); ++i)
    if (f.getErrorHandler()->getErrorNumber(i) == number) ++n;
  return n;
}

}  // namespace

TEST(TaxonomyChoiceFile, ReadsChoicesInFileOrder) {
  vx_taxonomy_choice_file f;
  EXPECT_EQ(f.getFileName(), "../config/taxonomy");
  ASSERT_TRUE(f.readFromBuffer(kChoiceFile)) << f.lastErrorText();
  ASSERT_EQ(f.countEntries(), 3);
  EXPECT_EQ(f.getEntry(0)->getTitle(), "All entries");
  EXPECT_EQ(f.getEntry(0)->getIncludes(), ids({1}));
  EXPECT_TRUE(f.getEntry(0)->getExcludes().empty());
  EXPECT_EQ(f.getEntry(1)->getTitle(), ". . Mammalia (mammals)");
  EXPECT_EQ(f.getEntry(1)->getIncludes(), ids({40674}));
  EXPECT_EQ(f.getEntry(1)->getExcludes(), ids({9443}));
  EXPECT_EQ(f.getEntry(2)->getIncludes(), ids({9606, 63221}));

  // Titles compare without regard to case, but the indentation marks belong to the name.
  EXPECT_EQ(f.getEntryByName(". . . . HOMO SAPIENS (HUMAN)"), f.getEntry(2));
  EXPECT_EQ(f.getEntryByName("Homo sapiens (human)"), nullptr);
}

TEST(TaxonomyChoiceFile, IdLists) {
  // Reading stops at the first item that is empty or not a whole number, and the ids before it
  // stay: 8, abc, 9 gives 8 alone. An empty item or an empty list is accepted without a message.
  struct row {
    const char* line;
    std::vector<std::int32_t> includes;
    int messages2819;
  } rows[] = {
      {"Include: 1, 2", {1, 2}, 0},
      {"Include:\t3,4,,5", {3, 4}, 0},  // an empty item ends the list
      {"INCLUDE: 7,", {7}, 0},
      {"Include: 8, abc, 9", {8}, 1},
      {"Include: 10x", {}, 1},  // an item read only in part is named
      {"Include: 11,0000000000000000000000000000000000000000000000000000000000000012", {11}, 1},
      {"Include: 99999999999", {}, 1},  // does not fit 32 bits
      {"Include:", {}, 0},
  };
  for (const row& x : rows) {
    vx_taxonomy_choice_file f;
    f.readFromBuffer(std::string("Title: T\n") + x.line + "\n*\n");
    ASSERT_EQ(f.countEntries(), 1) << x.line;
    EXPECT_EQ(f.getEntry(0)->getIncludes(), x.includes) << x.line;
    EXPECT_EQ(count(f, 2819), x.messages2819) << x.line;
    if (x.messages2819) {
      EXPECT_EQ(f.lastErrorText(),
                "Taxonomy file ../config/taxonomy: the following line cannot be parsed - ( T)");
    }
  }
}

TEST(TaxonomyChoiceFile, FailuresStopTheReadAndBlockTheSave) {
  // 2817 is for a line outside a choice, 2820 for a line that does not fit or a choice left open
  // at the end of the file, 2307 for a status page in place of the file. A choice counts once its
  // end mark is read, so the open B is dropped and A is kept.
  struct row {
    const char* text;
    int message;
    int choicesKept;
    const char* lineInMessage;
  } rows[] = {
      {"Title:A\nInclude: 1\n*\nInclude: 2\n", 2817, 1, "Include: 2"},
      {"Title:A\nInclude: 1\n*\nTitle:B\nInclude: 2\n", 2820, 1, "Include: 2"},
      {"Title:A\nInclude: 1\nSpecies: 9606\n*\n", 2820, 0, "Species: 9606"},
      {"Title:A\nInclude: 1\n*\n<BODY><H1>Tolvex search status page</H1>\n", 2307, 1, nullptr},
  };
  for (const row& x : rows) {
    io_test::TempFolder folder;
    std::string path = folder.write("taxonomy", x.text);
    vx_taxonomy_choice_file f(path, nullptr);
    EXPECT_FALSE(f.isOk()) << x.text;
    EXPECT_EQ(count(f, x.message), 1) << x.text;
    EXPECT_EQ(f.countEntries(), x.choicesKept) << x.text;
    if (x.lineInMessage) {
      EXPECT_NE(f.lastErrorText().find(std::string("(") + x.lineInMessage + ")"), std::string::npos)
          << f.lastErrorText();
    }
    // Saving what could be read would lose the rest of the file.
    EXPECT_FALSE(f.save());
    EXPECT_EQ(count(f, 264), 1);
    EXPECT_EQ(folder.read("taxonomy"), x.text);
  }

  // A line the reader cannot hold whole (longer than its line buffer, or
  // with a NUL byte) is refused the same way.
  for (const std::string& line : {std::string(1100, 'x'), std::string("x\0y", 3)}) {
    io_test::TempFolder folder;
    // The odd line is a comment between two good choices, so nothing but its length or its NUL
    // byte can cause the refusal. The NUL string is built with its length 3, or it would end after
    // the x.
    std::string text = "Title:A\n*\n# " + line + "\nTitle:B\n*\n";
    std::string path = folder.write("taxonomy", text);
    vx_taxonomy_choice_file f(path, nullptr);
    EXPECT_EQ(count(f, 2819), 1);
    EXPECT_FALSE(f.save());
    EXPECT_EQ(folder.read("taxonomy"), text);
  }
}

TEST(TaxonomyChoiceFile, OneSaveIsAFixedPoint) {
  // Carriage returns at the very end of the file or doubled before a LF.
  for (const char* tail : {"# last\r", "# last\r\r\n"}) {
    SCOPED_TRACE(::testing::PrintToString(tail));
    io_test::TempFolder folder;
    std::string path = folder.write("taxonomy", std::string(kChoiceFile) + tail);
    vx_taxonomy_choice_file f(path, nullptr);
    ASSERT_TRUE(f.save()) << f.lastErrorText();
    // The first save may tidy the carriage returns, so it is not compared with the input; the
    // second must then change nothing.
    const std::string once = folder.read("taxonomy");
    vx_taxonomy_choice_file again(path, nullptr);
    ASSERT_TRUE(again.save()) << again.lastErrorText();
    EXPECT_EQ(folder.read("taxonomy"), once);
  }
}

TEST(TaxonomyChoiceFile, SaveWritesTheFileBack) {
  io_test::TempFolder folder;
  std::string path = folder.write("taxonomy", kChoiceFile);
  vx_taxonomy_choice_file f(path, nullptr);
  ASSERT_TRUE(f.isOk()) << f.lastErrorText();
  ASSERT_TRUE(f.save()) << f.lastErrorText();
  std::string expected = kChoiceFile;
  // The later "# end of file" is not hit by the search, since a blank follows its "end".
  expected.replace(expected.find("end\n"), 4, "*\n");  // every choice ends with "*"
  EXPECT_EQ(folder.read("taxonomy"), expected);

  // A copy holds its own choices and writes the same file.
  vx_taxonomy_choice_file copy(f);
  // Changed between the copying and the copy's save: a shared choice would show up as an extra
  // Exclude line in the copy's file.
  f.getEntry(0)->addExclude(2);
  copy.setFileName(folder.path() + "/copy");
  ASSERT_TRUE(copy.save());
  EXPECT_EQ(folder.read("copy"), expected);

  vx_taxonomy_choice_file missing(folder.path() + "/none", nullptr);
  EXPECT_FALSE(missing.isOk());
  EXPECT_EQ(missing.countEntries(), 0);
}

TEST(TaxonomyChoiceFile, ChoiceLinesFollowTheValues) {
  vx_taxonomy_choice choice;
  choice.addInclude(2);
  choice.addExclude(1224);
  choice.addInclude(2157);
  choice.setTitle("Bacteria and Archaea");
  ASSERT_EQ(choice.countProperties(), 3);
  auto line = [&](int i) {
    return choice.getPropertyName(i) + choice.getPropertyDelimiter(i) + choice.getPropertyValue(i);
  };
  // The title comes first although it was set last. Adding 2157 rewrites the single Include line,
  // which then stands behind the Exclude line added in between.
  EXPECT_EQ(line(0), "Title:Bacteria and Archaea");
  EXPECT_EQ(line(1), "Exclude: 1224");
  EXPECT_EQ(line(2), "Include: 2,2157");

  choice.clearExcludes();
  EXPECT_EQ(choice.countProperties(), 2);
  EXPECT_TRUE(choice.getExcludes().empty());

  vx_taxonomy_choice_file f;
  ASSERT_TRUE(f.readFromBuffer("Title:X\n# note\nInclude: 5 , 6\n*\n"));
  vx_taxonomy_choice* read = f.getEntry(0);
  // Writes the list "5 , 6" anew as "5,6" but leaves the comment in its place between title and
  // list.
  read->rebuildLines();
  ASSERT_EQ(read->countProperties(), 3);
  EXPECT_EQ(read->getPropertyValue(1), "# note");
  EXPECT_EQ(read->getPropertyName(2) + read->getPropertyDelimiter(2) + read->getPropertyValue(2),
            "Include: 5,6");

  f.addEntry(choice);
  EXPECT_EQ(f.countEntries(), 2);
  EXPECT_EQ(f.getEntryByName("bacteria AND archaea")->getIncludes(), ids({2, 2157}));
  choice.setDefaults();
  EXPECT_EQ(choice.countProperties(), 0);
  EXPECT_EQ(choice.getDefaultDelimiter(), ":");
}

TEST(TaxonomyChoiceFile, FetchedFromTheWebServer) {
  io_test::LoopbackServer server([](const std::string& request) {
    // The session id in the request decides the answer, so one server plays both the working and
    // the closed service.
    bool down = request.find("sessionID=down") != std::string::npos;
    return io_test::LoopbackServer::reply(
        "200 OK", down ? "<BODY><H1>Tolvex search status page</H1></BODY>\n" : kChoiceFile);
  });
  vendrax::vx_connection_settings settings("abc", "", "", "");
  settings.setProxyType(0);  // direct, whatever the environment's proxy
  vx_taxonomy_choice_file f(server.base() + "/tolvex/cgi", &settings);
  ASSERT_TRUE(f.isOk()) << f.lastErrorText();
  EXPECT_EQ(f.countEntries(), 3);
  // A name that is a web address is fetched, with the script's path and the session id added to
  // it. The blank at the end of the expected text shows that the id ends the query.
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_NE(server.requests()[0].find("GET /tolvex/cgi/get_params.pl?Show=VX_TAXONOMY&sessionID=abc "),
            std::string::npos);

  settings.setSessionID("down");
  vx_taxonomy_choice_file down(server.base() + "/tolvex/cgi", &settings);
  EXPECT_EQ(count(down, 2307), 1);
  EXPECT_EQ(down.countEntries(), 0);
}
