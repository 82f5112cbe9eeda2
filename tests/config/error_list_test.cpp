/*
 * Checks the table of numbered messages, the list that collects reported errors and the formatter
 * that writes into a buffer of fixed size. A report names a message number; its table row supplies
 * the level, which takes part in filtering and in isOk(), and the format of the text. Reports can
 * also go to a log file, which the tests read back from a temporary folder. Entries are counted
 * from 1, and -1 stands for the latest one.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/source_table.h"
#include "tests/support/temp_folder.h"
#include "quorlib/config/vx_error_list.h"

// Ties two of the named constants to their numbers at compile time, so a shifted header stops the
// build before any test runs.
static_assert(vendrax::CFG_TAXONOMY_INVALID_ENTRY == 1551 && vendrax::CFG_XML_LIBRARY_FAILURE == 2049);

using vendrax::vx_error_list;

namespace {

// The log is read while the list that writes it still exists, so an entry must have reached the
// file by the time addError() returns. A file that cannot be opened gives an empty string.
std::string readAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

TEST(MessageTable, NumbersAreUniqueAndLevelsKnown) {
  std::set<int> seen;
  int count = 0;
  // The table has no stored length: a row with number -1 ends it, so no real message may use that
  // number.
  for (int i = 0; vendrax::kConfigMessages[i].number != -1; ++i, ++count) {
    const auto& m = vendrax::kConfigMessages[i];
    EXPECT_TRUE(seen.insert(m.number).second) << m.number;
    EXPECT_TRUE(m.level == 1 || m.level == 2 || m.level == 3 || m.level == 4 || m.level == 6);
    ASSERT_NE(m.format, nullptr);
  }
  // The count changes with each row added to or removed from the table, so it has to be updated
  // along with the data file.
  EXPECT_EQ(count, 239);
}

TEST(MessageTable, KnownEntries) {
  struct Row { int number, level; const char* text; } rows[] = {
      {15, 2, "Malformed error tolerant value: [%s] in file"},
      {256, 1, "Failed to open file %s for %s"},
      {1537, 1, "Cannot find file 'tolvex.dat'. It contains the most important configuration parameters"},
      {1543, 2, "Invalid entry in Cluster section of the configuration file %s: %s"},
      {4096, 2, "Invalid session ID "},
      {4363, 4, "The session has been terminated and is therefore no longer valid"},
      {4915, 3, "Called vx_session::vx_session(%s,[password])"},
      {6154, 1, "Failed to added parse rule required for SwissProt - too many rules already in tolvex.dat?"},
  };
  for (const auto& r : rows) {
    int pos = vendrax::findMessage(r.number);
    // findMessage() answers -1 for an unknown number, which must not be used as an index below.
    ASSERT_GE(pos, 0) << r.number;
    EXPECT_EQ(vendrax::kConfigMessages[pos].level, r.level) << r.number;
    EXPECT_STREQ(vendrax::kConfigMessages[pos].format, r.text);
  }
  // 4107 stands directly before 4106, so the table is not sorted by number and a binary search
  // over it would miss entries.
  EXPECT_EQ(vendrax::findMessage(4107) + 1, vendrax::findMessage(4106));
  EXPECT_EQ(vendrax::findMessage(1564), -1);
}

// The compiled table and the header of names are generated from
// quorlib/config/config_messages.tsv; this fails when one of them was not
// regenerated after an edit.
TEST(MessageTable, GeneratedFilesMatchTheDataFile) {
  std::istringstream tsv(test_support::readSource("quorlib/config/config_messages.tsv"));
  std::map<std::string, int> expectedNumbers;
  int rows = 0;
  for (std::string line; std::getline(tsv, line);) {
    if (line.empty() || line[0] == '#') continue;
    auto f = test_support::splitTabs(line);
    // The four fields are level, number, constant name and format, in that order.
    ASSERT_EQ(f.size(), 4u) << line;
    const auto& m = vendrax::kConfigMessages[rows];
    // Stops at the end marker, so a table that is too short is not read beyond its last row.
    ASSERT_NE(m.number, -1) << "table shorter than the data file at " << line;
    EXPECT_EQ(m.level, std::stoi(f[0])) << line;
    EXPECT_EQ(m.number, std::stoi(f[1])) << line;
    EXPECT_STREQ(m.format, f[3].c_str()) << line;
    expectedNumbers[f[2]] = m.number;
    ++rows;
  }
  EXPECT_EQ(vendrax::kConfigMessages[rows].number, -1) << "table longer than the data file";

  std::map<std::string, int> headerNumbers;
  std::string header = test_support::readSource("quorlib/config/config_message_numbers.h");
  std::regex constant(R"((CFG_\w+) = (\d+),)");
  for (std::sregex_iterator it(header.begin(), header.end(), constant), end; it != end; ++it)
    headerNumbers[(*it)[1]] = std::stoi((*it)[2]);
  // Comparing the whole maps finds a name that is absent on either side as well as a wrong number.
  EXPECT_EQ(headerNumbers, expectedNumbers);
}

TEST(ErrorList, RepeatsCollapseAfterTwoEntries) {
  const test_support::temp_folder folder("vxerr");
  std::string log = folder.file("collapse.csv");
  std::remove(log.c_str());
  vx_error_list list;
  list.setLogFile(log, 2);
  // The first report makes entry 1, the second entry 2, and the third is folded into entry 2,
  // whose repeat count becomes 1. The log does not collapse anything and gets a line for each
  // report.
  for (int i = 0; i < 3; ++i) list.addError(1543, "tolvex.dat", "X");
  ASSERT_EQ(list.countErrors(), 2);
  EXPECT_EQ(list.getErrorRepeats(2), 1);
  EXPECT_EQ(list.errorText(2),
            "Invalid entry in Cluster section of the configuration file tolvex.dat: X (Error repeated 2 times)");
  std::string text = readAll(log);
  EXPECT_EQ(text.rfind("Date, IP_address, Error_number, Severity, session_name, user_id, message\n", 0), 0u);
  int lines = 0;
  for (char c : text) lines += c == '\n';
  EXPECT_EQ(lines, 4);  // header and three reports

  // An existing log never gets the header again.
  vx_error_list again;
  again.setLogFile(log, 2);
  again.addError(1544, 3, 4);
  std::string after = readAll(log);
  // The search starts at position 1 to pass over the one header that belongs at the start of the
  // file.
  EXPECT_EQ(after.find("Date,", 1), std::string::npos);
  std::remove(log.c_str());
}

TEST(ErrorList, DifferentNumberInBetweenStartsAnew) {
  vx_error_list list;
  list.addError(1543, "f", "a");
  list.addError(1544, 1, 2);
  // Only reports in direct succession collapse. The 1544 in between breaks the run, so this one
  // becomes an entry of its own.
  list.addError(1543, "f", "b");
  EXPECT_EQ(list.countErrors(), 3);

  vx_error_list noCollapse;
  noCollapse.setCollapseRepeats(false);
  for (int i = 0; i < 3; ++i) noCollapse.addError(1543, "f", "a");
  EXPECT_EQ(noCollapse.countErrors(), 3);
}

TEST(ErrorList, LoggingLevelFiltersButOsErrorsAlwaysRecord) {
  vx_error_list list;
  list.addError(6144, 2);
  EXPECT_EQ(list.countErrors(), 0);
  list.setLoggingLevel(3);
  list.addError(6144, 2);
  EXPECT_EQ(list.lastErrorText(), "Detected 2 logical processors per physical CPU");

  vx_error_list os;
  os.setLoggingLevel(0);
  // errno has to be set right before the report, as any library call in between may change it. Its
  // text is appended to the message.
  errno = ENOENT;
  os.addOSError(256, "x.dat", "r");
  ASSERT_EQ(os.countErrors(), 1);
  EXPECT_EQ(os.lastErrorText(),
            "Failed to open file x.dat for r. OS returned the following error: No such file or directory");
  EXPECT_EQ(os.lastErrorNumber(), 256);
}

TEST(ErrorList, OknessAndIndexing) {
  vx_error_list list;
  EXPECT_TRUE(list.isOk());
  EXPECT_EQ(list.errorText(-1), "");
  EXPECT_EQ(list.lastErrorNumber(), 0);
  list.addError(1542, "f", "line");
  // 1542 leaves the list ok, while 1537, a message of level 1, does not.
  EXPECT_TRUE(list.isOk());
  EXPECT_EQ(list.errorText(0), "");
  EXPECT_EQ(list.errorText(2), "");
  // The list has a single entry, yet number 5 gets an answer, so a severity is no proof that the
  // entry exists.
  EXPECT_EQ(list.getErrorSeverity(5), 2);
  list.addError(1537);
  EXPECT_FALSE(list.isOk());
  EXPECT_EQ(list.getErrorSeverity(-1), 1);
  list.addError(99999);  // unknown: nothing recorded
  EXPECT_EQ(list.countErrors(), 2);
  list.clearAll();
  EXPECT_TRUE(list.isOk());
  EXPECT_EQ(list.countErrors(), 0);
}

TEST(ErrorList, LongTextIsCut) {
  vx_error_list list;
  std::string big(5000, 'a');
  list.addError(1561, "f", big.c_str());
  // An overlong text is shortened without a further error: the 5000 characters and the words of
  // the message come out as 2047.
  EXPECT_EQ(list.lastErrorText().size(), 2047u);
}

TEST(ErrorList, LogFieldsCannotForgeLines) {
  const test_support::temp_folder folder("vxerr");
  std::string log = folder.file("forge.csv");
  std::remove(log.c_str());
  vx_error_list list;
  list.setLogFile(log, 2);
  list.addSessionError("sess", 7, 1561, "f", "evil\"\n\"2026\",\"x\"");
  std::string text = readAll(log);
  // Drops the header line, leaving the one entry. Its quotes must be doubled and its line feed
  // written as a backslash and an n, so the only real line feed is the one that ends the entry.
  auto second = text.substr(text.find('\n') + 1);
  EXPECT_EQ(std::count(second.begin(), second.end(), '\n'), 1);
  EXPECT_NE(second.find(",1561,2,\"sess\",7,\"Invalid line in f file starting with: evil\"\"\\n\"\"2026"),
            std::string::npos);
  std::remove(log.c_str());
}

TEST(ErrorList, LogFileIsCreatedForOwnerAndGroupOnly) {
  const test_support::temp_folder folder("vxerr");
  std::string log = folder.file("umask.csv");
  // With a umask of 0 the file shows exactly the mode it was created with; under 022 a requested
  // 0660 would appear as 0640. The umask holds for the whole process, so it is restored before the
  // checks.
  const mode_t old = ::umask(0);
  vx_error_list list;
  list.setLogFile(log, 2);
  list.addError(1561, "f", "x");
  ::umask(old);
  struct stat st;
  ASSERT_EQ(::stat(log.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  const std::string text = readAll(log);  // the header and the entry
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
}

TEST(ErrorList, AssignFromAppends) {
  vendrax::vx_errors a, b;
  a.getErrorHandler()->addError(1542, "f", "1");
  b.getErrorHandler()->addError(1537);
  // The entries of b are added after those of a, and b keeps its own. The 1537 that comes across
  // is what makes a no longer ok.
  a.assignFrom(b);
  EXPECT_EQ(a.getErrorHandler()->countErrors(), 2);
  EXPECT_FALSE(a.isOk());
  EXPECT_EQ(b.getErrorHandler()->countErrors(), 1);
}

namespace {
// formatBounded() takes a va_list, which only a function with variable arguments can start and
// end.
int callBounded(char* buf, std::size_t size, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  int n = vendrax::formatBounded(buf, size, fmt, args);
  va_end(args);
  return n;
}
}  // namespace

TEST(FormatBounded, FormatsAndNeverOverruns) {
  char buf[64];
  int count = -1;
  EXPECT_EQ(callBounded(buf, sizeof buf, "%s|%5d|%-3c|%.2f|%x%n|%%", nullptr, 42, 'z', 1.5, 255, &count), 24);
  EXPECT_STREQ(buf, "NULL|   42|z  |1.50|ff|%");
  // %n stores the characters written so far: 22 up to and including ff. The bar and the percent
  // sign that follow bring the result to 24.
  EXPECT_EQ(count, 22);
  char small[8];
  int n = callBounded(small, sizeof small, "abcdefghij%d", 5);
  EXPECT_STREQ(small, "abcdefg");
  // The result differs from that of snprintf(), which would give 11 for "abcdefghij5". Here it is
  // the 7 characters written plus the 5 characters of the format not reached.
  EXPECT_EQ(n, 7 + 5);  // "hij%d" not processed
}

TEST(FormatBounded, LongConversionThatFitsIsWrittenWhole) {
  std::string buf(4096, 'x');
  std::string text(1500, 'a');
  EXPECT_EQ(callBounded(buf.data(), buf.size(), "[%s]", text.c_str()), 1502);
  EXPECT_EQ(std::string(buf.c_str()), "[" + text + "]");
  EXPECT_EQ(callBounded(buf.data(), buf.size(), "%1100d|", 7), 1101);
  EXPECT_EQ(std::strlen(buf.c_str()), 1101u);
  char small[8];
  // The 1493 characters cut from the argument are not counted, but the result, 8, still reaches
  // the buffer size and so shows the cut.
  EXPECT_EQ(callBounded(small, sizeof small, "%s!", text.c_str()), 7 + 1);  // "!" not processed
  EXPECT_STREQ(small, "aaaaaaa");
}

TEST(FormatBounded, UnknownConversionLeftOverCountsWhole) {
  char buf[4];
  EXPECT_EQ(callBounded(buf, sizeof buf, "abc%q"), 3 + 2);  // "%q" not processed
  EXPECT_STREQ(buf, "abc");
  // With room left, the percent sign of an unknown conversion is copied like an ordinary
  // character. In the case above the buffer was already full, so both characters count as left
  // over.
  EXPECT_EQ(callBounded(buf, sizeof buf, "ab%qz"), 3 + 2);  // "%" written, "qz" left
  EXPECT_STREQ(buf, "ab%");
}
