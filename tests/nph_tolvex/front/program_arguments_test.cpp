// The command line of the search program: the mode, the options, and what a
// web request's query string can and cannot choose.
#include <gtest/gtest.h>

#include <vector>

#include "nph_tolvex/front/program_arguments.h"

namespace vendrax {
namespace {

program_arguments read(std::vector<const char*> argv, const char* queryString = nullptr) {
  return readProgramArguments(static_cast<int>(argv.size()), argv.data(), queryString);
}

TEST(program_arguments, ModeIsTheFirstArgumentAsAtoiReadsIt) {
  const struct {
    const char* text;
    int mode;
    bool valid;
  } cases[] = {{"1", 1, true},     {"  5", 5, true},   {"+3", 3, true},   {"4097", 4097, true}, {"4096", 4096, false},
               {"0", 0, false},    {"6", 6, false},    {"-1", -1, false}, {"abc", 0, false},    {"2x", 2, true},
               {"--version", 0, false}, {"99999999999", 0, false}};
  for (const auto& c : cases) {
    const program_arguments arguments = read({"nph-tolvex1", c.text});
    EXPECT_EQ(arguments.mode, c.mode) << c.text;
    EXPECT_EQ(arguments.validMode(), c.valid) << c.text;
  }
}

TEST(program_arguments, OptionsInAnyOrder) {
  const program_arguments arguments =
      read({"nph-tolvex1", "1", "--jobNumber", "42", "-commandline", "-f", "out.dat", "stray", "--taskID", "16.95",
            "--sessionID", "abc"});
  EXPECT_EQ(arguments.mode, 1);
  EXPECT_EQ(arguments.jobNumber, 42);
  EXPECT_TRUE(arguments.commandLine);
  EXPECT_EQ(arguments.resultsFile, "out.dat");
  EXPECT_EQ(arguments.taskId, "16.95");
  EXPECT_EQ(arguments.sessionId, "abc");
  EXPECT_EQ(taskIdFromText(*arguments.taskId), 17);
  EXPECT_EQ(taskIdFromText("17"), 17);
}

TEST(program_arguments, AValueTakingOptionAtTheEndIsIgnored) {
  const program_arguments arguments = read({"nph-tolvex1", "1", "-f"});
  EXPECT_FALSE(arguments.resultsFile);
  EXPECT_FALSE(read({"nph-tolvex1", "1", "--jobNumber"}).jobNumber);
}

TEST(program_arguments, ForkedCopyAndEmptyRuns) {
  program_arguments arguments = read({"nph-tolvex1", "1", "--FORKED"});
  EXPECT_TRUE(arguments.forked);
  EXPECT_EQ(arguments.words.size(), 2u);
  arguments = read({"nph-tolvex1", "--FORKED"});
  EXPECT_TRUE(arguments.forked);
  EXPECT_EQ(arguments.words.size(), 1u);
  EXPECT_EQ(read({"nph-tolvex1"}).words.size(), 1u);
  EXPECT_FALSE(read({"nph-tolvex1", "--FORKED", "1"}).forked);
}

TEST(program_arguments, StatusFileInModesTwoAndThree) {
  EXPECT_EQ(read({"nph-tolvex1", "2", "status.txt"}).statusFile, "status.txt");
  EXPECT_EQ(read({"nph-tolvex1", "3", "status.txt", "7"}).statusFile, "status.txt");
  EXPECT_EQ(read({"nph-tolvex1", "1", "status.txt"}).statusFile, "");
}

TEST(program_arguments, WorkerRunTakesNoOptions) {
  const program_arguments arguments = read({"nph-tolvex1", "4097", "-f", "x.dat", "1", "2", "3", "4", "5", "6", "7"});
  EXPECT_TRUE(arguments.workerRun());
  EXPECT_TRUE(arguments.validMode());
  EXPECT_FALSE(arguments.resultsFile);
  EXPECT_FALSE(arguments.requestOnCommandLine());
}

TEST(program_arguments, MoreThanSevenWordsAreARequest) {
  EXPECT_FALSE(read({"nph-tolvex1", "1", "DB", "yeast", "CLE", "Trypsin"}).requestOnCommandLine());
  EXPECT_TRUE(read({"nph-tolvex1", "1", "DB", "yeast", "CLE", "Trypsin", "FILE", "x.mgf"}).requestOnCommandLine());
}

TEST(program_arguments, QueryStringWordsAreSplitAtPlusAndDecoded) {
  EXPECT_EQ(queryStringWords("1+-f+%2Fetc%2Fx"), (std::vector<std::string>{"1", "-f", "/etc/x"}));
  EXPECT_TRUE(queryStringWords("a=1").empty());
  EXPECT_TRUE(queryStringWords("").empty());
  EXPECT_TRUE(queryStringWords(nullptr).empty());
}

// A web server turns "?1+-f+/etc/passwd+--jobNumber+5" into arguments: they
// choose the mode and nothing else.
TEST(program_arguments, ArgumentsFromTheQueryStringGiveOnlyTheMode) {
  const char* query = "2+%2Ftmp%2Fstatus+-f+%2Fetc%2Fpasswd+--jobNumber+5+-commandline+--sessionID+s";
  const program_arguments arguments = read(
      {"nph-tolvex1", "2", "/tmp/status", "-f", "/etc/passwd", "--jobNumber", "5", "-commandline", "--sessionID", "s"},
      query);
  EXPECT_FALSE(arguments.fromCaller);
  EXPECT_EQ(arguments.mode, 2);
  EXPECT_FALSE(arguments.resultsFile);
  EXPECT_FALSE(arguments.jobNumber);
  EXPECT_FALSE(arguments.sessionId);
  EXPECT_FALSE(arguments.commandLine);
  EXPECT_EQ(arguments.statusFile, "");
  EXPECT_FALSE(arguments.requestOnCommandLine());
  // The same arguments from the caller, with an unrelated query string.
  const program_arguments caller =
      read({"nph-tolvex1", "1", "-f", "/tmp/r.dat"}, "something+else");
  EXPECT_TRUE(caller.fromCaller);
  EXPECT_EQ(caller.resultsFile, "/tmp/r.dat");
}

TEST(program_arguments, InstanceCharacter) {
  const struct {
    const char* path;
    char expected;
  } cases[] = {{"/srv/cgi/nph-tolvex1", '1'}, {"nph-tolvex1.exe", '1'}, {"nph-tolvex", 0},
               {"nph-tolvex12", 0},          {"nph-tolvex1.exe2", 0}, {"/usr/bin/search", 0},
               {"nph-tolvexA-nph-tolvex2", '2'}};
  for (const auto& c : cases) EXPECT_EQ(instanceCharacter(c.path), c.expected) << c.path;
}

}  // namespace
}  // namespace vendrax
