// The command line of the search program: the mode, the options, and what a
// web request's query string can and cannot choose.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "nph_tolvex/front/program_arguments.h"

namespace vendrax {
namespace {

// Passes the words on as main() would get them, except that no null pointer follows the last one;
// the reader has to stop at the count. Leaving out queryString stands for a run without
// QUERY_STRING, where the arguments are the caller's.
program_arguments read(std::vector<const char*> argv, const char* queryString = nullptr) {
  return readProgramArguments(static_cast<int>(argv.size()), argv.data(), queryString);
}

TEST(program_arguments, ModeIsTheFirstArgumentAsAtoiReadsIt) {
  // Leading blanks and a plus sign are accepted and reading stops at the first character that is
  // no digit, so "2x" is mode 2 and valid. Text without a leading number gives 0, and so does
  // 99999999999, which does not fit an int.
  const struct {
    const char* text;
    int mode;
    bool valid;
  } cases[] = {{"1", 1, true},     {"  5", 5, true},   {"+3", 3, true},   {"4097", 4097, true}, {"4096", 4096, false},
               {"0", 0, false},    {"6", 6, false},    {"-1", -1, false}, {"abc", 0, false},    {"2x", 2, true},
               {"--version", 0, false}, {"99999999999", 0, false}};
  for (const auto& c : cases) {
    const program_arguments arguments = read({"nph-tolvex1", c.text});
    // The number read is kept even when it is no valid mode: 6, -1 and 4096 come back as they are,
    // and validMode() alone tells them apart from usable ones.
    EXPECT_EQ(arguments.mode, c.mode) << c.text;
    EXPECT_EQ(arguments.validMode(), c.valid) << c.text;
  }
}

TEST(program_arguments, OptionsInAnyOrder) {
  // The word "stray" belongs to no option. It is passed over, and the options after it are still
  // read.
  const program_arguments arguments =
      read({"nph-tolvex1", "1", "--jobNumber", "42", "-commandline", "-f", "out.dat", "stray", "--taskID", "16.95",
            "--sessionID", "abc"});
  EXPECT_EQ(arguments.mode, 1);
  EXPECT_EQ(arguments.jobNumber, 42);
  EXPECT_TRUE(arguments.commandLine);
  EXPECT_EQ(arguments.resultsFile, "out.dat");
  EXPECT_EQ(arguments.taskId, "16.95");
  EXPECT_EQ(arguments.sessionId, "abc");
  // The task id is kept as text and turned into a number separately, by rounding: 16.95 becomes
  // 17, where cutting off the fraction would give 16.
  EXPECT_EQ(taskIdFromText(*arguments.taskId), 17);
  EXPECT_EQ(taskIdFromText("17"), 17);
  EXPECT_FALSE(arguments.unreadNumber);
}

// The numbers of the options are read whole: the first that is not is kept
// with its text, to be refused, and gives no value.
TEST(program_arguments, NumbersOfTheOptionsAreReadWhole) {
  // The pair holds the option's name and the text as given; the sub-cluster has no option name and
  // is called "the sub-cluster". When two numbers are bad, as in "1e3" with "5x", the earlier one
  // is kept. A job number may be written 12.0 but not 1e3, while a task id may be 1e2. In mode 3 a
  // word such as "-f" after the status file is taken as an option, not as a bad sub-cluster.
  const struct {
    std::vector<const char*> argv;
    std::optional<std::pair<std::string, std::string>> unread;
  } cases[] = {
      {{"nph-tolvex1", "1", "--jobNumber", "12x"}, std::pair<std::string, std::string>{"--jobNumber", "12x"}},
      {{"nph-tolvex1", "1", "--jobNumber", "1e3", "--taskID", "5x"},
       std::pair<std::string, std::string>{"--jobNumber", "1e3"}},
      {{"nph-tolvex1", "1", "--taskID", "16,95"}, std::pair<std::string, std::string>{"--taskID", "16,95"}},
      {{"nph-tolvex1", "1", "--jobNumber", "99999999999"}, std::pair<std::string, std::string>{"--jobNumber", "99999999999"}},
      {{"nph-tolvex1", "3", "status.txt", "7x"}, std::pair<std::string, std::string>{"the sub-cluster", "7x"}},
      {{"nph-tolvex1", "3", "status.txt", "-f", "x.dat"}, std::nullopt},
      {{"nph-tolvex1", "1", "--jobNumber", "12.0", "--taskID", "1e2"}, std::nullopt},
  };
  for (const auto& c : cases) {
    const program_arguments arguments = read(c.argv);
    EXPECT_EQ(arguments.unreadNumber, c.unread) << c.argv.back();
  }
  // Besides being recorded, a bad number leaves its own field unset, so a caller cannot mistake
  // the 12 of "12x" for the job number.
  EXPECT_EQ(read({"nph-tolvex1", "1", "--jobNumber", "12x"}).jobNumber, std::nullopt);
  EXPECT_EQ(read({"nph-tolvex1", "3", "status.txt", "7x"}).subCluster, std::nullopt);
  // This one is well formed but far too large for a task id, so it gives no value either.
  EXPECT_EQ(taskIdFromText("1e30"), std::nullopt);
}

TEST(program_arguments, AValueTakingOptionAtTheEndIsIgnored) {
  // Nothing follows "-f", so the reader must check the count before it takes a value; reading on
  // would go past the end of the vector.
  const program_arguments arguments = read({"nph-tolvex1", "1", "-f"});
  EXPECT_FALSE(arguments.resultsFile);
  EXPECT_FALSE(read({"nph-tolvex1", "1", "--jobNumber"}).jobNumber);
}

TEST(program_arguments, ForkedCopyAndEmptyRuns) {
  // The flag is taken out of the words: three arguments leave two words, the program name and the
  // mode. With the flag alone one word is left, the same as for a run with no arguments at all.
  program_arguments arguments = read({"nph-tolvex1", "1", "--FORKED"});
  EXPECT_TRUE(arguments.forked);
  EXPECT_EQ(arguments.words.size(), 2u);
  arguments = read({"nph-tolvex1", "--FORKED"});
  EXPECT_TRUE(arguments.forked);
  EXPECT_EQ(arguments.words.size(), 1u);
  EXPECT_EQ(read({"nph-tolvex1"}).words.size(), 1u);
  // The flag counts only as the last argument; followed by another word it is not recognised.
  EXPECT_FALSE(read({"nph-tolvex1", "--FORKED", "1"}).forked);
}

TEST(program_arguments, StatusFileAndSubClusterInModesTwoAndThree) {
  // In these modes the status file is the word after the mode and the sub-cluster the one after
  // that. In mode 1 the same words give neither: statusFile stays empty and subCluster stays
  // unset.
  EXPECT_EQ(read({"nph-tolvex1", "2", "status.txt"}).statusFile, "status.txt");
  EXPECT_FALSE(read({"nph-tolvex1", "2", "status.txt"}).subCluster);
  EXPECT_EQ(read({"nph-tolvex1", "3", "status.txt", "7"}).statusFile, "status.txt");
  EXPECT_EQ(read({"nph-tolvex1", "3", "status.txt", "7"}).subCluster, 7);
  EXPECT_EQ(read({"nph-tolvex1", "1", "status.txt", "7"}).statusFile, "");
  EXPECT_FALSE(read({"nph-tolvex1", "1", "status.txt", "7"}).subCluster);
}

TEST(program_arguments, WorkerRunTakesNoOptions) {
  // There are eleven words here, more than the seven above which a command line is otherwise taken
  // as a request, and "-f" has a value. Mode 4097 has to be recognised before both of these rules.
  const program_arguments arguments = read({"nph-tolvex1", "4097", "-f", "x.dat", "1", "2", "3", "4", "5", "6", "7"});
  EXPECT_TRUE(arguments.workerRun());
  EXPECT_TRUE(arguments.validMode());
  EXPECT_FALSE(arguments.resultsFile);
  EXPECT_FALSE(arguments.requestOnCommandLine());
}

TEST(program_arguments, MoreThanSevenWordsAreARequest) {
  // The program name and the mode are counted too: this line has six words and the next one eight.
  EXPECT_FALSE(read({"nph-tolvex1", "1", "DB", "yeast", "CLE", "Trypsin"}).requestOnCommandLine());
  EXPECT_TRUE(read({"nph-tolvex1", "1", "DB", "yeast", "CLE", "Trypsin", "FILE", "x.mgf"}).requestOnCommandLine());
}

// A web server makes the words of a query string without "=" into the
// arguments, URL-decoded and with the characters a shell would see escaped.
// Whatever the words are, they give the mode and nothing else.
TEST(program_arguments, ArgumentsFromAQueryStringGiveOnlyTheMode) {
  // The words are written as the server would pass them: "+" separates them, "%2F" becomes "/",
  // and "%26" becomes "&" with a backslash before it. Modes 1, 2 and 3 all come out as 1, while 4
  // and 5 stay. The last two rows have words that go beyond their query string, and they are
  // treated in the same way.
  const struct {
    const char* query;
    std::vector<const char*> words;
    int mode;
  } cases[] = {
      {"1+-f+%2Fdata%2Fkeep.dat+--FORKED", {"1", "-f", "/data/keep.dat", "--FORKED"}, 1},
      {"1+-f+%2Fdata%2Fkeep.dat+x%26y", {"1", "-f", "/data/keep.dat", "x\\&y"}, 1},
      {"1+-f+%2Fdata%2Fkeep.dat", {"1", "-f", "/data/keep.dat"}, 1},
      {"1+--jobNumber+5", {"1", "--jobNumber", "5"}, 1},
      {"1+--taskID+17", {"1", "--taskID", "17"}, 1},
      {"1+--sessionID+s", {"1", "--sessionID", "s"}, 1},
      {"1+-commandline", {"1", "-commandline"}, 1},
      {"1+--FORKED", {"1", "--FORKED"}, 1},
      // The monitor's test searches are the search form's own search.
      {"2+%2Ftmp%2Fstatus+7", {"2", "/tmp/status", "7"}, 1},
      {"2", {"2"}, 1},
      {"3", {"3"}, 1},
      {"4", {"4"}, 4},
      {"5", {"5"}, 5},
      {"1+DB+yeast+CLE+Trypsin+FILE+%2Fetc%2Fpasswd",
       {"1", "DB", "yeast", "CLE", "Trypsin", "FILE", "/etc/passwd"},
       1},
      // Words that do not match the query string's are no less the request's.
      {"", {"1", "-f", "/data/keep.dat", "-commandline"}, 1},
      {"1", {"1", "-f", "/data/keep.dat", "--FORKED"}, 1},
  };
  for (const auto& c : cases) {
    std::vector<const char*> argv = {"nph-tolvex1"};
    argv.insert(argv.end(), c.words.begin(), c.words.end());
    const program_arguments arguments = read(argv, c.query);
    EXPECT_FALSE(arguments.fromCaller) << c.query;
    EXPECT_EQ(arguments.mode, c.mode) << c.query;
    // All words are kept, "--FORKED" included. In a caller's run that flag would have been removed
    // and the count would be one lower.
    EXPECT_EQ(arguments.words.size(), argv.size()) << c.query;
    EXPECT_FALSE(arguments.forked) << c.query;
    EXPECT_FALSE(arguments.resultsFile) << c.query;
    EXPECT_FALSE(arguments.jobNumber) << c.query;
    EXPECT_FALSE(arguments.taskId) << c.query;
    EXPECT_FALSE(arguments.sessionId) << c.query;
    EXPECT_FALSE(arguments.commandLine) << c.query;
    EXPECT_EQ(arguments.statusFile, "") << c.query;
    EXPECT_FALSE(arguments.subCluster) << c.query;
    // This asks whether a value is present, not whether it is zero; half 0 is a real value, as
    // mode 2 shows in a caller's run.
    EXPECT_FALSE(arguments.monitorTestHalf()) << c.query;
    // The row with DB, CLE and FILE has eight words with the program name, enough to be a request
    // if the caller had given them. Coming from a query string they are not.
    EXPECT_FALSE(arguments.requestOnCommandLine()) << c.query;
  }
}

// Without QUERY_STRING, or with one holding "=", the web server did not make
// the arguments: they are the caller's.
TEST(program_arguments, OptionsCountWhenTheWebServerDidNotMakeTheArguments) {
  // A single "=" anywhere decides it: "1+-f+x=y" looks like a list of words but still leaves the
  // arguments to the caller.
  for (const char* query : {static_cast<const char*>(nullptr), "a=1", "1+-f+x=y"}) {
    const program_arguments arguments =
        read({"nph-tolvex1", "2", "status.txt", "7", "-f", "/tmp/r.dat", "--FORKED"}, query);
    EXPECT_TRUE(arguments.fromCaller);
    EXPECT_EQ(arguments.resultsFile, "/tmp/r.dat");
    EXPECT_EQ(arguments.statusFile, "status.txt");
    EXPECT_EQ(arguments.subCluster, 7);
    // Mode 2 gives half 0 and mode 3 half 1, while mode 1 gives no half. The number is compared
    // here because a present 0 and a missing value mean different things.
    EXPECT_EQ(arguments.monitorTestHalf(), 0);
    EXPECT_TRUE(arguments.forked);
  }
  EXPECT_EQ(read({"nph-tolvex1", "3", "status.txt"}, nullptr).monitorTestHalf(), 1);
  EXPECT_FALSE(read({"nph-tolvex1", "1", "status.txt"}, nullptr).monitorTestHalf());
  EXPECT_FALSE(argumentsFromQueryString(nullptr));
  EXPECT_FALSE(argumentsFromQueryString("DB=yeast"));
  // An empty query string is not the same as a missing one: it holds no "=", so the arguments
  // count as the web server's.
  EXPECT_TRUE(argumentsFromQueryString(""));
  EXPECT_TRUE(argumentsFromQueryString("1+-f+x"));
}

TEST(program_arguments, InstanceCharacter) {
  // The character is the single one between "nph-tolvex" and the end of the path or a final
  // ".exe". None, as in "nph-tolvex", or two, as in "nph-tolvex12", gives 0, and so does anything
  // after ".exe". If the name occurs twice, the last occurrence counts, so
  // "nph-tolvexA-nph-tolvex2" gives '2'.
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
