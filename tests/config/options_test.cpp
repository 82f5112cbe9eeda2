/*
 * Checks the Options section of the configuration: its defaults, the reading and correcting of
 * lines, the lines its setters write, and the round trip through a whole file. Most tests pass
 * lines to a fixture that pairs one options object with one error list, then compare getter
 * results and count the messages with a given number. Storing a line and interpreting it are
 * separate calls, so the tests can check the kept text apart from the value in force. Tables of
 * rows use a new fixture for each row, while tests that call the fixture twice rely on values and
 * messages carrying over.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <functional>
#include <string>
#include <vector>

#include "io_test_support.h"
#include "quorlib/config/text_helpers.h"
#include "quorlib/config/vx_datfile.h"
#include "quorlib/config/vx_tolvexoptions.h"

using vendrax::vx_datfile;
using vendrax::vx_error_list;
using vendrax::vx_tolvexoptions;

namespace {

// Feeds lines the way the section reader does: trimmed, stored, then read.
struct options_fixture {
  vx_tolvexoptions options;
  vx_error_list errors;

  // May be called repeatedly on one fixture: later lines act on the values left by earlier ones,
  // and messages add up.
  void read(const std::vector<std::string>& lines) {
    for (std::string line : lines) {
      vendrax::trimRight(line);
      options.addPropertyLine(line.c_str());
      options.readLine(line.c_str(), &errors, "tolvex.dat");
    }
  }
  // Error positions start at 1. An entry counts once for itself plus its repeats, so one entry
  // with 2 repeats adds 3; without the repeats, merged messages would be missed.
  int count(int number) const {
    int n = 0;
    for (int i = 1; i <= errors.countErrors(); ++i)
      if (errors.getErrorNumber(i) == number) n += 1 + errors.getErrorRepeats(i);
    return n;
  }
  // Name, delimiter and value joined give back the full line, including tabs or several blanks
  // between name and value.
  std::string storedLine(int i) const {
    return options.getPropertyName(i) + options.getPropertyDelimiter(i) + options.getPropertyValue(i);
  }
};

}  // namespace

TEST(OptionsSection, Defaults) {
  vx_tolvexoptions o;
  EXPECT_FALSE(o.isSectionAvailable());
  EXPECT_EQ(o.countProperties(), 0);
  EXPECT_EQ(o.getErrorLogFile(), "../logs/errorlog.txt");
  EXPECT_EQ(o.getInterFileBasePath(), "C:/InetPub/Tolvex/data");
  EXPECT_EQ(o.getNTIUserGroup(), "Guests");
  EXPECT_EQ(o.getSendmailPath(), "/usr/lib/sendmail");
  EXPECT_EQ(o.getMaxNumPeptides(), 12500);
  EXPECT_EQ(o.getVmemory(), -1);
  EXPECT_DOUBLE_EQ(o.getCentroidWidth(), 0.25);
  EXPECT_DOUBLE_EQ(o.getMudpitSwitch(), 0.001);
  EXPECT_EQ(o.getSelectSwitch(), 1000);
  EXPECT_TRUE(o.getStoreModPermutations());
  EXPECT_EQ(o.getProxyPassword(), "");
  // The permission is an octal number. The defined flag is separate because a line may ask for the
  // same 0777 as the default.
  EXPECT_EQ(o.getUnixDirPerm(), 0777);
  EXPECT_FALSE(o.isUnixDirPermDefined());
  EXPECT_EQ(o.getReviewColWidth(5), 100);
  // The columns run from 0 to 14, so 15 is past the end and yields 0 instead of a width.
  EXPECT_EQ(o.getReviewColWidth(15), 0);
  EXPECT_EQ(o.countReportNumberChoices(), 0);
  ASSERT_EQ(o.countIgnoreDupeAccessions(), 1);
  EXPECT_TRUE(o.isIgnoreDupeAccession("EST_others"));
  // Accessions are compared with regard to case.
  EXPECT_FALSE(o.isIgnoreDupeAccession("est_others"));
  // Only index 0 exists; an index past the end gives an empty text.
  EXPECT_EQ(o.getIgnoreDupeAccession(1), "");
  auto acc = o.getGetSeqBlastAccession();
  EXPECT_FALSE(acc.isUseRegex());
  EXPECT_EQ(acc.getNumber(), 3);
  EXPECT_STREQ(acc.getFirstText(), " ");
  EXPECT_STREQ(acc.getSecondText(), "| ");
  EXPECT_NE(o.getResultsFullURL().find("/cgi/master_results.pl"), std::string::npos);
}

// Each row gives the lines to read, a check on the resulting value and the number of 1542 messages
// expected. A number must fill its whole value: "12.0" is read as 12, but "12abc" and "10,000" are
// reported. UnixDirPerm is read in octal, so 750 gives 0750, and 758 is refused because 8 is no
// octal digit.
TEST(OptionsSection, ValuesAndCorrections) {
  using check = std::function<bool(const vx_tolvexoptions&)>;
  // The fallback for a bad value depends on the key. After "CentroidWidth 0.5", the line
  // "CentroidWidth 10" keeps 0.5, whereas "MaxPepNumVarMods x" after "MaxPepNumVarMods 4" gives 5.
  // A key without a value differs too: "CentroidWidth" returns to 0.25, but "IgnoreIonsScoreBelow"
  // keeps the earlier 3.
  struct row {
    std::vector<std::string> lines;
    // The options arrive as const, so a check can call getters but cannot disturb the stored lines
    // that are compared afterwards.
    check ok;
    // Not every correction is reported: "MailTransport 7" becomes 2 with one message, while
    // "MaxQueries 5" becomes 10 with none.
    int messages1542;
  } rows[] = {
      {{"MailTransport 7"}, [](auto& o) { return o.getMailTransport() == 2; }, 1},
      {{"MailTransport 3"}, [](auto& o) { return o.getMailTransport() == 3; }, 0},
      {{"MaxQueries 5"}, [](auto& o) { return o.getMaxQueries() == 10; }, 0},
      {{"MinPepLenInPepSummary 12"}, [](auto& o) { return o.getMinPepLenInPepSummary() == 5; }, 0},
      {{"SaveEveryLastQueryAsc"}, [](auto& o) { return o.getSaveEveryLastQueryAsc(); }, 0},
      {{"SaveEveryLastQueryAsc 2"}, [](auto& o) { return !o.getSaveEveryLastQueryAsc(); }, 0},
      {{"SaveLastQueryAsc\t1"}, [](auto& o) { return o.getSaveLastQueryAsc(); }, 0},
      {{"ErrorLogFile"}, [](auto& o) { return o.getErrorLogFile() == "../logs/errorlog.txt"; }, 1},
      {{"ErrorLogFile ../x/err log.txt"}, [](auto& o) { return o.getErrorLogFile() == "../x/err"; }, 0},
      {{"NTMonitorGroup : Domain Admins"},
       [](auto& o) { return o.getNTMonitorGroup() == "Domain Admins"; }, 0},
      {{"TaxBrowserURL: http://host/x y"}, [](auto& o) { return o.getTaxBrowserURL() == "http"; }, 0},
      {{"EmailFromTextName \"Search server\""},
       [](auto& o) { return o.getEmailFromTextName() == "Search server"; }, 0},
      {{"SortUnassigned queryup"}, [](auto& o) { return o.getSortUnassigned() == "queryup"; }, 0},
      {{"SortUnassigned QueryUp"}, [](auto& o) { return o.getSortUnassigned() == "scoredown"; }, 0},
      {{"MudpitSwitch 7"}, [](auto& o) { return o.getMudpit() == 7 && o.getMudpitSwitch() == 0.001; }, 0},
      {{"Mudpit x"}, [](auto& o) { return o.getMudpit() == 1000; }, 1},
      {{"MaxPepNumVarMods 4", "MaxPepNumVarMods x"}, [](auto& o) { return o.getMaxPepNumVarMods() == 5; }, 1},
      {{"MinPepLenInSearch -4"}, [](auto& o) { return o.getMinPepLenInSearch() == -4; }, 0},
      // Whole numbers are read whole or named, the value kept.
      {{"UnixWebUserGroup 12abc"}, [](auto& o) { return o.getUnixWebUserGroup() == -1; }, 1},
      {{"MaxQueries 10,000"}, [](auto& o) { return o.getMaxQueries() == 10000; }, 1},
      {{"MaxQueries 1e5"}, [](auto& o) { return o.getMaxQueries() == 10000; }, 1},
      {{"MaxQueries 12.0"}, [](auto& o) { return o.getMaxQueries() == 12; }, 0},
      {{"MinPepLenInSearch 7,5"}, [](auto& o) { return o.getMinPepLenInSearch() == 3; }, 1},
      {{"SaveEveryLastQueryAsc 0x1"}, [](auto& o) { return o.getSaveEveryLastQueryAsc(); }, 1},
      {{"CentroidWidth 0.5x"}, [](auto& o) { return o.getCentroidWidth() == 0.25; }, 1},
      {{"IgnoreIonsScoreBelow 2,5"}, [](auto& o) { return o.getIgnoreIonsScoreBelow() == 0.0; }, 1},
      {{"MaxConcurrentSearches 0"}, [](auto& o) { return o.getMaxConcurrentSearches() == 10; }, 1},
      {{"MaxConcurrentSearches 4", "MaxConcurrentSearches"},
       [](auto& o) { return o.getMaxConcurrentSearches() == 4; }, 0},
      {{"MaxSequenceLen 99999999999"}, [](auto& o) { return o.getMaxSequenceLen() == 50000; }, 1},
      {{"CentroidWidth 0.5"}, [](auto& o) { return o.getCentroidWidth() == 0.5; }, 0},
      {{"CentroidWidth 0.5", "CentroidWidth 10"}, [](auto& o) { return o.getCentroidWidth() == 0.5; }, 1},
      {{"CentroidWidth 0.5", "CentroidWidth"}, [](auto& o) { return o.getCentroidWidth() == 0.25; }, 0},
      {{"FeatureTableMinScore 0"}, [](auto& o) { return o.getFeatureTableMinScore() == 13.0; }, 1},
      {{"Vmemory 3000000000.7"}, [](auto& o) { return o.getVmemory() == 3000000000LL; }, 0},
      {{"Vmemory 17179869184"}, [](auto& o) { return o.getVmemory() == 17179869184LL; }, 0},
      {{"Vmemory -5"}, [](auto& o) { return o.getVmemory() == -1; }, 1},
      {{"Vmemory 1e30"}, [](auto& o) { return o.getVmemory() == -1; }, 1},
      {{"CentroidWidth 0.1"}, [](auto& o) { return o.getCentroidWidth() == 0.1; }, 0},
      {{"SigThreshold 0.01", "SigThreshold -1"}, [](auto& o) { return o.getSigThreshold() == 0.01; }, 1},
      {{"SigThreshold 0.01", "SigThreshold"}, [](auto& o) { return o.getSigThreshold() == 0.05; }, 0},
      {{"IgnoreIonsScoreBelow 3", "IgnoreIonsScoreBelow"},
       [](auto& o) { return o.getIgnoreIonsScoreBelow() == 3.0; }, 0},
      {{"IgnoreIonsScoreBelow -2"}, [](auto& o) { return o.getIgnoreIonsScoreBelow() == 0.0; }, 1},
      {{"ShowSubsets 1"}, [](auto& o) { return o.getShowSubsets() == 1.0 && o.isShowSubsets(); }, 0},
      {{"ShowSubsets 0.5"}, [](auto& o) { return o.getShowSubsets() == 0.0; }, 1},
      {{"ShowSubsets 2"}, [](auto& o) { return o.getShowSubsets() == 0.0; }, 0},
      {{"UnixDirPerm 750"}, [](auto& o) { return o.getUnixDirPerm() == 0750 && o.isUnixDirPermDefined(); }, 0},
      {{"UnixDirPerm"}, [](auto& o) { return o.getUnixDirPerm() == 0777 && o.isUnixDirPermDefined(); }, 0},
      {{"UnixDirPerm 758"}, [](auto& o) { return o.getUnixDirPerm() == 0777; }, 1},
      {{"IgnoreDupeAccessions"}, [](auto& o) { return o.countIgnoreDupeAccessions() == 0; }, 0},
      {{"IgnoreDupeAccessions  A, B\tC", "IgnoreDupeAccessions:D"},
       [](auto& o) { return o.countIgnoreDupeAccessions() == 1 && o.getIgnoreDupeAccession(0) == "D"; }, 0},
      {{"errorlogfile ../x"}, [](auto& o) { return o.getErrorLogFile() == "../logs/errorlog.txt"; }, 0},
      {{"SelectSwitch 5"}, [](auto& o) { return o.getSelectSwitch() == 1000; }, 0},
  };
  for (const row& r : rows) {
    options_fixture f;
    f.read(r.lines);
    EXPECT_TRUE(r.ok(f.options)) << r.lines.back();
    EXPECT_EQ(f.count(1542), r.messages1542) << r.lines.back();
    // 1542 is only a warning, so the list must still be ok in rows that expect a message.
    EXPECT_TRUE(f.errors.isOk());
    // Corrections change the value only: the stored lines stay as read.
    ASSERT_EQ(f.options.countProperties(), static_cast<int>(r.lines.size()));
    // The row's own text can serve as the expected line because none of the rows ends in white
    // space that trimming would remove.
    for (std::size_t i = 0; i < r.lines.size(); ++i) EXPECT_EQ(f.storedLine(i), r.lines[i]);
  }
}

TEST(OptionsSection, MaxSequenceLenSetsMaxNumPeptides) {
  options_fixture f;
  f.read({"MaxSequenceLen 8000"});
  // MaxSequenceLen also sets the peptide limit to a quarter of its value: 8000 / 4 = 2000. The
  // defaults have the same ratio, 50000 to 12500.
  EXPECT_EQ(f.options.getMaxNumPeptides(), 2000);
  f.read({"MaxNumPeptides 0"});
  // The refused 0 leaves the derived 2000 in force; it does not bring back the default of 12500.
  EXPECT_EQ(f.options.getMaxNumPeptides(), 2000);
  EXPECT_EQ(f.count(1542), 1);
  EXPECT_EQ(f.errors.lastErrorText(),
            "Error in line in Options section of the configuration file tolvex.dat: MaxNumPeptides 0");
}

// An empty filter is replaced by "C" and reported under its own number, 1568, rather than 1542.
// Like 1542 it is a warning, so the list stays ok.
TEST(OptionsSection, IcatFilterMustNotBeEmpty) {
  options_fixture f;
  f.read({"ICATFilter :"});
  EXPECT_EQ(f.options.getICATFilter(), "C");
  EXPECT_EQ(f.count(1568), 1);
  EXPECT_TRUE(f.errors.isOk());
  f.read({"ICATFilter: K R"});
  // Only the first word of "K R" is taken.
  EXPECT_EQ(f.options.getICATFilter(), "K");
}

// "Auto" in any of the tested spellings is stored as -1, and blanks or commas separate the
// entries. An unreadable entry ends the list: "5 x 7" leaves only 5. Lines add up, so 5 and then 6
// give both, unlike IgnoreDupeAccessions, where a later line replaces the earlier one.
TEST(OptionsSection, ReportNumberChoices) {
  struct row {
    std::vector<std::string> lines;
    // A lone 0 becomes 10 with a message. In "5,-3,0" the -3 becomes 10 with the single message,
    // while the 0 in third place is kept.
    std::vector<int> expected;
    int messages;
  } rows[] = {
      {{"ReportNumberChoices 10, 20,Auto"}, {10, 20, -1}, 0},
      {{"ReportNumberChoices: AUTO 5"}, {-1, 5}, 0},
      {{"ReportNumberChoices 0"}, {10}, 1},
      {{"ReportNumberChoices 5,-3,0"}, {5, 10, 0}, 1},
      {{"ReportNumberChoices 5", "ReportNumberChoices 6"}, {5, 6}, 0},
      {{"ReportNumberChoices 5 x 7"}, {5}, 1},
      {{"ReportNumberChoices 5 20x 7"}, {5}, 1},
  };
  for (const row& r : rows) {
    options_fixture f;
    f.read(r.lines);
    std::vector<int> got;
    for (int i = 0; i < f.options.countReportNumberChoices(); ++i)
      got.push_back(f.options.getReportNumberChoice(i));
    EXPECT_EQ(got, r.expected) << r.lines.back();
    EXPECT_EQ(f.count(1542), r.messages) << r.lines.back();
  }
  options_fixture f;
  f.read({"ReportNumberChoices many"});
  EXPECT_EQ(f.options.countReportNumberChoices(), 0);
  // At least one message is required here; the exact number is left open.
  EXPECT_GE(f.count(1542), 1);
}

TEST(OptionsSection, ReviewColWidths) {
  options_fixture f;
  f.read({"ReviewColWidths 10,1,400"});
  EXPECT_EQ(f.options.getReviewColWidth(0), 10);
  // Both 1 and 400 are refused, and columns 1 and 2 each keep their default of 8. The line still
  // causes just one message, not one per column.
  EXPECT_EQ(f.options.getReviewColWidth(1), 8);
  EXPECT_EQ(f.options.getReviewColWidth(2), 8);
  // Columns that the line does not reach keep their defaults.
  EXPECT_EQ(f.options.getReviewColWidth(3), 27);
  EXPECT_EQ(f.options.getReviewColWidth(14), 7);
  EXPECT_EQ(f.count(1542), 1);
  options_fixture partly;
  partly.read({"ReviewColWidths 12,20x"});
  EXPECT_EQ(partly.options.getReviewColWidth(0), 12);
  // "20x" is not taken as 20, but the 12 before it remains in force.
  EXPECT_EQ(partly.options.getReviewColWidth(1), 8);
  EXPECT_EQ(partly.count(1542), 1);
}

// Two numbers in rising order are needed, parted by one comma or one blank; a comma followed by a
// blank is refused. A single -1 is accepted without a message and gives -1 for both limits.
TEST(OptionsSection, PrecursorCutOut) {
  struct row {
    const char* line;
    double lower, upper;
    int messages;
  } rows[] = {
      {"PrecursorCutOut 100,200", 100, 200, 0},
      {"PrecursorCutOut 100 200", 100, 200, 0},
      {"PrecursorCutOut -1", -1, -1, 0},
      {"PrecursorCutOut 100, 200", -1, -1, 1},
      {"PrecursorCutOut 100", -1, -1, 1},
      {"PrecursorCutOut 200,100", -1, -1, 1},
      {"PrecursorCutOut 100,200x", -1, -1, 1},
      {"PrecursorCutOut", -1, -1, 1},
  };
  for (const row& r : rows) {
    options_fixture f;
    // Starting from a lower limit of 5 shows that a refused line sets both limits to -1 instead of
    // leaving the old value.
    f.options.setPrecursorCutOutLower(5);
    f.read({r.line});
    EXPECT_DOUBLE_EQ(f.options.getPrecursorCutOutLower(), r.lower) << r.line;
    EXPECT_DOUBLE_EQ(f.options.getPrecursorCutOutUpper(), r.upper) << r.line;
    EXPECT_EQ(f.count(1542), r.messages) << r.line;
  }
}

// The line holds two texts and a number, each in parentheses, and blanks inside them count: "(| )"
// gives "| ". Parts not taken keep their defaults, so "(ab),(cd)" changes the first text only. The
// two-digit number in the last row is stored as 12 and also reported.
TEST(OptionsSection, GetSeqBlastAccession) {
  struct row {
    const char* line;
    bool regex;
    const char* first;
    const char* second;
    int number;
    int messages;
  } rows[] = {
      {"GetSeqBlastAccession (gi|),(| ),(2)", false, "gi|", "| ", 2, 0},
      {"GetSeqBlastAccession regex", true, " ", "| ", 3, 0},
      {"GetSeqBlastAccession", false, " ", "| ", 3, 0},
      {"GetSeqBlastAccession x),(a", false, " ", "| ", 3, 1},
      {"GetSeqBlastAccession (ab),(cd)", false, "ab", "| ", 3, 1},
      {"GetSeqBlastAccession (ab),(cd),(12)", false, "ab", "cd", 12, 1},
  };
  for (const row& r : rows) {
    options_fixture f;
    f.read({r.line});
    auto acc = f.options.getGetSeqBlastAccession();
    EXPECT_EQ(acc.isUseRegex(), r.regex) << r.line;
    EXPECT_STREQ(acc.getFirstText(), r.first) << r.line;
    EXPECT_STREQ(acc.getSecondText(), r.second) << r.line;
    EXPECT_EQ(acc.getNumber(), r.number) << r.line;
    EXPECT_EQ(f.count(1542), r.messages) << r.line;
  }
}

// A setter whose name already has a line changes the value in place and keeps the delimiter, here
// two tabs. Otherwise it appends a new line, so the expected order follows the order of the calls.
TEST(OptionsSection, SettersWriteTheirLines) {
  vx_tolvexoptions o;
  o.addPropertyLine("# mail");
  o.addPropertyLine("MailTransport\t\t1");
  o.setMailTransport(3);
  o.setCentroidWidth(0.5);
  o.setVmemory(17179869184LL);
  o.setEncryptURL(true);
  o.setSendmailPath("/usr/sbin/sendmail");
  o.setUnixDirPerm(0755);
  // The line needs both limits, so the untouched lower one is written as -1.00.
  o.setPrecursorCutOutUpper(200);
  // Changing one column writes out all 15 widths; the following call with index 15 has no effect.
  o.setReviewColWidth(1, 9);
  o.setReviewColWidth(15, 9);
  // -1 is written as "Auto", the word that the reader turns back into -1.
  o.addReportNumberChoice(-1);
  o.addReportNumberChoice(20);
  // The new accession joins the default EST_others, so both appear in the line.
  o.addIgnoreDupeAccession("EST_human");
  o.setShowSubsets(0.5);
  o.setShowSubsets(2.0);  // ignored
  const char* expected[] = {
      "# mail",
      "MailTransport\t\t3",
      "CentroidWidth 0.5000000",
      "Vmemory 17179869184",
      "EncryptURL 1",
      "sendmailPath /usr/sbin/sendmail",
      "UnixDirPerm  755",
      "PrecursorCutOut -1.00,200.00",
      "ReviewColWidths 7,9,8,27,30,100,32,25,6,13,2,4,6,16,7",
      "ReportNumberChoices Auto,20",
      "IgnoreDupeAccessions EST_others,EST_human",
      "ShowSubsets 0.5000000",
  };
  // Must be an ASSERT: the loop below indexes expected by property number and would run past its
  // end if there were more lines.
  ASSERT_EQ(o.countProperties(), static_cast<int>(std::size(expected)));
  for (int i = 0; i < o.countProperties(); ++i)
    EXPECT_EQ(o.getPropertyName(i) + o.getPropertyDelimiter(i) + o.getPropertyValue(i), expected[i]);
  EXPECT_EQ(o.getMailTransport(), 3);
  EXPECT_EQ(o.getShowSubsets(), 0.5);

  // The written fraction reads back as a flag: 0.
  vx_tolvexoptions again;
  again.readLine("ShowSubsets 0.5000000", nullptr, "tolvex.dat");
  EXPECT_EQ(again.getShowSubsets(), 0.0);

  o.clearReportNumberChoices();
  o.clearIgnoreDupeAccessions();
  EXPECT_EQ(o.countReportNumberChoices(), 0);
  EXPECT_EQ(o.countIgnoreDupeAccessions(), 0);
  // Clearing a list takes its line away as well, instead of leaving the name with an empty value.
  EXPECT_EQ(o.getIndexOfName("ReportNumberChoices"), -1);
  EXPECT_EQ(o.getIndexOfName("IgnoreDupeAccessions"), -1);

  vx_tolvexoptions copy(o);
  EXPECT_EQ(copy.countProperties(), o.countProperties());
  EXPECT_EQ(copy.getVmemory(), 17179869184LL);
  // Back to defaults means values and lines: the copied transport 3 becomes 2, and EST_others,
  // cleared before the copy, returns.
  copy.setDefaults();
  EXPECT_EQ(copy.countProperties(), 0);
  EXPECT_EQ(copy.getMailTransport(), 2);
  EXPECT_EQ(copy.countIgnoreDupeAccessions(), 1);
}

// The value is tried both with further words after it and alone, since either form could reach a
// message by another route.
TEST(OptionsSection, PasswordsStayOutOfMessages) {
  const std::string secret(300, 's');
  for (const char* key : {"EmailPassword", "proxy_password"}) {
    options_fixture f;
    f.read({std::string(key) + " " + secret + " " + secret + secret + secret});
    f.read({std::string(key) + " " + secret});
    // Three letters are enough to find even a shortened copy of the value. Two would not do,
    // because "Password" itself contains "ss".
    for (int i = 1; i <= f.errors.countErrors(); ++i)
      EXPECT_EQ(f.errors.errorText(i).find("sss"), std::string::npos) << key;
  }
  options_fixture f;
  f.read({"EmailPassword " + secret});
  EXPECT_EQ(f.count(1542), 1);
  // The 300-character password is refused with one message and the value stays empty.
  EXPECT_EQ(f.options.getEmailPassword(), "");
}

TEST(OptionsSection, NumbersReadTheSameUnderAnotherLocale) {
  // Copied into a string because a later setlocale call may overwrite the text that the pointer
  // refers to.
  std::string saved = std::setlocale(LC_ALL, nullptr);
  // German uses a decimal comma, so code that followed the locale would stop reading "0.5" at the
  // point.
  if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "de_DE.UTF-8 locale not installed";
  options_fixture f;
  f.read({"CentroidWidth 0.5", "SigThreshold 0.01", "PrecursorCutOut 100.5,200.25"});
  // Called while the German locale is set, to cover writing as well as reading.
  f.options.setFeatureTableMinScore(12.5);
  // The locale belongs to the whole process and is put back before the checks, so later tests do
  // not inherit it.
  std::setlocale(LC_ALL, saved.c_str());
  EXPECT_EQ(f.options.getCentroidWidth(), 0.5);
  EXPECT_EQ(f.options.getSigThreshold(), 0.01);
  EXPECT_EQ(f.options.getPrecursorCutOutLower(), 100.5);
  EXPECT_EQ(f.options.getPrecursorCutOutUpper(), 200.25);
  EXPECT_EQ(f.options.getPropertyValue(f.options.getIndexOfName("FeatureTableMinScore")), "12.5000000");
}

// The text mixes comments, tabs, an empty line, an unknown key and a value that gets corrected.
// MailTransport reads as 2, yet the saved copy must still say 7.
TEST(OptionsSectionFile, ReadsAndWritesBackUnchanged) {
  io_test::TempFolder dir;
  const std::string text =
      "# main file\n"
      "Options\n"
      "# logs\n"
      "ErrorLogFile\t\t../logs/errors.txt\n"
      "MailTransport   7\n"
      "\n"
      "UnknownKey: something\n"
      "MaxSequenceLen 8000\n"
      "end\n";
  std::string file = dir.write("tolvex.dat", text);
  vx_datfile dat(file, 0, nullptr);
  EXPECT_TRUE(dat.isOk()) << dat.lastErrorText();
  vx_tolvexoptions* o = dat.getTolvexOptions();
  EXPECT_TRUE(o->isSectionAvailable());
  EXPECT_EQ(o->getErrorLogFile(), "../logs/errors.txt");
  EXPECT_EQ(o->getMailTransport(), 2);
  EXPECT_EQ(o->getMaxNumPeptides(), 2000);
  EXPECT_EQ(dat.getErrorHandler()->lastErrorNumber(), 1542);
  // Saving under another name ensures that the comparison reads what save() wrote, not the input
  // file.
  dat.setFileName(dir.path() + "/copy.dat");
  ASSERT_TRUE(dat.save()) << dat.lastErrorText();
  EXPECT_EQ(dir.read("copy.dat"), text);
}

// A section without any lines still counts as available, unlike a newly made options object, and
// both of its lines are written back.
TEST(OptionsSectionFile, EmptySectionIsPresent) {
  io_test::TempFolder dir;
  const std::string text = "Options\nend\n";
  vx_datfile dat(dir.write("tolvex.dat", text), 0, nullptr);
  EXPECT_TRUE(dat.getTolvexOptions()->isSectionAvailable());
  EXPECT_EQ(dat.getTolvexOptions()->getMaxQueries(), 10000);
  dat.setFileName(dir.path() + "/copy.dat");
  ASSERT_TRUE(dat.save());
  EXPECT_EQ(dir.read("copy.dat"), text);
}
