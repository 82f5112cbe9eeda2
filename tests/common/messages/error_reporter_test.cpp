#include "common/messages/error_reporter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

#include "common/bridge/common_config.h"
#include "common/messages/error_numbers.h"
#include "common/messages/message_format.h"
#include "common/sys/file_utils.h"
#include "tests/common/reporter_fixture.h"

namespace vendrax {
namespace {

using testing_support::ReporterTest;

// The C library's ctime text without its line end.
const std::string kCtime = R"([A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\d \d{2}:\d{2}:\d{2} \d{4})";

int countOf(const std::vector<testing_support::recorded_report>& reports, int number) {
  int n = 0;
  for (const auto& r : reports) n += r.number == number;
  return n;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  return lines;
}

// Writes the hook's call to standard error, where a death test sees it.
void printingHook(int number) { std::fprintf(stderr, "hook %d\n", number); }

TEST_F(ReporterTest, ErrorLogEntryHasTheLogFormatWithEscapedText) {
  error_reporter::reportAt(ERR_READING_FILE_QUIET, 7, 42, "/src/common/sys/file_utils.cpp",
                         "No <b>such</b>", "a\nb");
  std::string log = readLog("errorlog.txt");
  EXPECT_TRUE(std::regex_match(
      log, std::regex(R"(Error \[M00409 - Job 7 - X00042:file_utils\] - )" + kCtime +
                      "\n   - Error 'No &lt;b&gt;such&lt;/b&gt;' trying to read from file a\\\\nb\n\n")))
      << log;
  ASSERT_EQ(reports().size(), 1u);
  EXPECT_EQ(reports()[0].text, "Error 'No <b>such</b>' trying to read from file a\\nb");
}

// A message that quotes input holding bytes that are not printable text (a
// line of a binary file given as the peak list) shows them escaped in every
// form of its text: on the page, on standard error and standard output in a
// command-line run, in the error log and in the texts kept for the results
// file, each the same way: a carriage return that would move a terminal's
// cursor back over the message, a line end and a tab too. An accented name
// stays readable.
TEST_F(ReporterTest, ArgumentBytesThatAreNotPrintableTextAreEscapedEverywhere) {
  const char* line = "\x7f" "ELF\x02\x01\x1b[2J<b>Prot\xc3\xa9ine\r\n\t\xff";
  const std::string shown = "\\x7FELF\\x02\\x01\\x1B[2J<b>Prot\xc3\xa9ine\\r\\n\\t\\xFF";
  const std::string warning = "There is an error in a configuration file: ";
  ::testing::internal::CaptureStdout();
  error_reporter::report(ERR_IN_CONFIGURATION_FILE_QUIET, 1, line);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Warning:<BR>\n" + warning + "\\x7FELF\\x02\\x01\\x1B[2J&lt;b&gt;Prot\xc3\xa9ine\\r\\n\\t\\xFF [M00412]<BR>\n"
            "Your search is continuing...<BR>\n");
  error_reporter::setCommandLineMode(true);
  error_reporter::setConsoleWarnings(true);
  ::testing::internal::CaptureStderr();
  error_reporter::report(ERR_IN_CONFIGURATION_FILE_QUIET, 1, line);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), warning + shown + " [M00412]\n");
  EXPECT_EXIT(
      {
        ::dup2(2, 1);
        error_reporter::report(ERR_INVALID_QUERY_LINE, 1, "1", line);
      },
      ::testing::ExitedWithCode(ERR_INVALID_QUERY_LINE),
      ::testing::Eq("FATAL_ERROR: M00088\nInvalid command/mass at line 1 of your data. Line is " + shown +
                    " [M00088]\n"));
  ASSERT_EQ(reports().size(), 2u);
  EXPECT_EQ(reports()[1].text, warning + shown);
  EXPECT_STREQ(error_reporter::getResultsFileMessage(1), (warning + shown).c_str());
  const std::string log = readLog("errorlog.txt");
  EXPECT_NE(log.find("   - " + warning + "\\x7FELF\\x02\\x01\\x1B[2J&lt;b&gt;Prot\xc3\xa9ine\\r\\n\\t\\xFF\n"),
            std::string::npos)
      << log;
}

TEST_F(ReporterTest, ErrorLogEntryWaitsForAnotherProcessHoldingTheLogLock) {
  std::string log = (root_ / "errorlog.txt").string();
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600);
    if (fd < 0 || lockFileRegion(fd, 0, 4, true) != 0) std::_Exit(1);
    (void)!::write(ready[1], "r", 1);
    ::usleep(300000);  // the parent reports meanwhile
    (void)!::write(fd, "child entry\n", 12);
    std::_Exit(0);  // ends the lock with the process
  }
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  error_reporter::report(ERR_READING_FILE_QUIET, 1, "parent", "x");
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(readLog("errorlog.txt").rfind("child entry\nError [M00409", 0), 0u) << readLog("errorlog.txt");
  ::close(ready[0]);
  ::close(ready[1]);
}

// A lock another process keeps is not waited for again and again: each entry
// still goes in, and standard error names the log and the lock not had.
TEST_F(ReporterTest, ErrorLogLockKeptElsewhereIsSaidAndTheEntriesStillAppended) {
  const std::string log = (root_ / "errorlog.txt").string();
  int ready[2], done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600);
    if (fd < 0 || lockFileRegion(fd, 0, 4, true) != 0) std::_Exit(1);
    (void)!::write(ready[1], "r", 1);
    char c;
    (void)!::read(done[0], &c, 1);  // holds the lock until the parent is done
    std::_Exit(0);
  }
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  testing::internal::CaptureStderr();
  error_reporter::report(ERR_READING_FILE_QUIET, 1, "first", "x");
  error_reporter::report(ERR_READING_FILE_QUIET, 1, "second", "x");
  const std::string said = testing::internal::GetCapturedStderr();
  (void)!::write(done[1], "d", 1);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);
  const std::string entries = readLog("errorlog.txt");
  EXPECT_NE(entries.find("Error 'first'"), std::string::npos) << entries;
  EXPECT_NE(entries.find("Error 'second'"), std::string::npos) << entries;
  const std::string notHad = "Log " + log + ": the lock of its first 4 bytes was not had (another process holds it)";
  // One line for each entry.
  EXPECT_NE(said.find(notHad), said.rfind(notHad)) << said;
}

TEST_F(ReporterTest, LogPathsAreReadAfreshForEveryReport) {
  error_reporter::report(ERR_READING_FILE_QUIET, 1, "first", "x");
  std::filesystem::path other = root_ / "other";
  std::filesystem::create_directory(other);
  useLogFolder(other);
  error_reporter::report(ERR_READING_FILE_QUIET, 1, "second", "x");
  EXPECT_NE(readLog("errorlog.txt").find("first"), std::string::npos);
  EXPECT_EQ(readLog("errorlog.txt").find("second"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(other / "errorlog.txt"));

  // Until the configuration is handed over, the copies hold the defaults.
  setCommonConfig(vx_tolvexoptions(), vx_clusterparams());
  EXPECT_EQ(getCommonErrorLogFile(), "../logs/errorlog.txt");
  EXPECT_EQ(getCommonMonitorLogFile(), "../logs/monitor.log");
  EXPECT_EQ(getCommonIPCLogFile(), "../logs/IPC.log");
}

TEST_F(ReporterTest, LogPathsMayUseBackslashes) {
  // A configuration written on Windows names the logs with '\'.
  std::string folder = root_.string();
  std::replace(folder.begin(), folder.end(), '/', '\\');
  vx_tolvexoptions options;
  options.setErrorLogFile(folder + "\\errorlog.txt");
  options.setMonitorLogFile(folder + "\\monitor.log");
  vx_clusterparams cluster;
  cluster.setIPCLogfile(folder + "\\IPC.log");
  setCommonConfig(options, cluster);
  error_reporter::report(ERR_IN_CLUSTER_SECTION, 1, "bad line");
  error_reporter::report(ERR_IPCLOG_OPEN_READ, 1, 3);
  EXPECT_NE(readLog("errorlog.txt").find("bad line"), std::string::npos);
  EXPECT_NE(readLog("monitor.log").find("bad line"), std::string::npos);
  EXPECT_NE(readLog("IPC.log").find("About to open socket (3)"), std::string::npos);
}

TEST_F(ReporterTest, MailedClassesAlertTheAdministrator) {
  // A sendmail-compatible recorder keeps the mail it reads on standard input.
  // The ctime text keeps its line end, so a blank line precedes the text.
  std::filesystem::path recorder = root_ / "sendmail";
  {
    std::ofstream script(recorder);
    script << "#!/bin/sh\ncat > '" << (root_ / "mail").string() << "'\n";
  }
  std::filesystem::permissions(recorder, std::filesystem::perms::owner_all);
  vx_tolvexoptions options;
  options.setMailTransport(2);
  options.setSendmailPath(recorder.string());
  options.setMailTempFile((root_ / "MXXXXXX").string());
  options.setInterFileBasePath(root_.string());
  options.setEmailErrorsEnabled(true);
  options.setErrMessageEmailTo("admin@example.org");
  setCommonConfig(options, vx_clusterparams());

  error_reporter::reportAt(ERR_IN_CLUSTER_SECTION, 4, 12, "/src/t.cpp", "<line>");
  std::string mail = readLog("mail");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(
      mail, m, std::regex(R"(Error \[M0 206 - Job 4 - X  12:t\] - )" + kCtime +
                          "\n\n(.*)\n\n")))
      << mail;
  EXPECT_EQ(m[1], "Invalid entry in tolvex.dat - Cluster section: <line>");

  // An alert longer than its 4096-byte buffer is cut.
  error_reporter::resetErrorCounters();
  error_reporter::reportAt(ERR_IN_CLUSTER_SECTION, 4, 12, "/src/t.cpp", std::string(4800, 'y').c_str());
  mail = readLog("mail");
  std::string alert = mail.substr(mail.find("Error [M0 206"));
  ASSERT_GT(alert.size(), 4095u);
  EXPECT_EQ(alert[4094], 'y');
  EXPECT_NE(alert[4095], 'y');
}

// With no MailTempFile set the alert's mail file is made in
// InterFileBasePath, where the results mail writes its own. The page says
// that the administrator has been mailed only when the alert was handed
// over; an alert that was not sent is message 534 in the error log.
TEST_F(ReporterTest, ThePageSaysTheAdministratorWasMailedOnlyWhenTheAlertWent) {
  const std::filesystem::path program = root_ / "sendmail";
  const auto writeProgram = [&](int exitCode) {
    std::ofstream(program) << "#!/bin/sh\ncat > '" << (root_ / "mail").string() << "'\nexit " << exitCode << "\n";
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  };
  std::filesystem::create_directory(root_ / "data");
  vx_tolvexoptions options;
  options.setErrorLogFile((root_ / "errorlog.txt").string());
  options.setMailTransport(2);
  options.setSendmailPath(program.string());
  options.setInterFileBasePath((root_ / "data").string());
  options.setEmailErrorsEnabled(true);
  options.setErrMessageEmailTo("admin@example.org");
  setCommonConfig(options, vx_clusterparams());
  const std::string mailed = "The Tolvex administrator has been mailed - please try again later<BR>\n";
  const std::string notMailed = "Cluster node on port 1 at address n1 has failed - the search cannot be completed "
                                "[M00323]<BR>\nPlease try again later<BR>\n";
  // The message ends no process here: its page is what the test reads.
  error_reporter::setTestSink([](int, int, const std::string&) {}, false);
  const auto page = [] {
    ::testing::internal::CaptureStdout();
    error_reporter::report(ERR_CLUSTER_FAILURE, 4, 1, "n1");
    return ::testing::internal::GetCapturedStdout();
  };

  writeProgram(0);
  EXPECT_THAT(page(), testing::EndsWith(mailed));
  EXPECT_NE(readLog("mail").find("Cluster node on port 1 at address n1 has failed"), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_empty(root_ / "data"));  // the mail file is gone

  writeProgram(1);
  EXPECT_THAT(page(), testing::EndsWith(notMailed));
  EXPECT_NE(readLog("errorlog.txt")
                .find("The administrator alert to admin@example.org could not be sent through mail transport 2: "
                      "the mail program " + program.string() + ": it ended with status 1"),
            std::string::npos);

  writeProgram(0);
  options.setEmailErrorsEnabled(false);
  setCommonConfig(options, vx_clusterparams());
  std::filesystem::remove(root_ / "mail");
  EXPECT_THAT(page(), testing::EndsWith(notMailed));
  EXPECT_FALSE(std::filesystem::exists(root_ / "mail"));
}

TEST_F(ReporterTest, ThrottleLimitsANumberAndTheSummarySilencesIt) {
  error_reporter::resetErrorCounters();
  for (int i = 0; i < 15; ++i)
    error_reporter::report(ERR_IN_CLUSTER_SECTION, 1, "bad line");
  EXPECT_EQ(countOf(reports(), ERR_IN_CLUSTER_SECTION), 10);

  error_reporter::reportThrottleSummary(3);
  auto after = reports();
  ASSERT_EQ(countOf(after, 999), 1);
  EXPECT_EQ(after.back().job, 3);
  EXPECT_EQ(after.back().text,
            "Error 206 has been detected 15 times and only the first 10 messages have been output");

  error_reporter::report(ERR_IN_CLUSTER_SECTION, 1, "bad line");
  error_reporter::reportThrottleSummary(3);
  EXPECT_EQ(reports().size(), after.size());

  // Class 10 goes to the monitor log: ten reports and the summary.
  std::vector<std::string> monitor = linesOf(readLog("monitor.log"));
  ASSERT_EQ(monitor.size(), 11u);
  EXPECT_TRUE(std::regex_match(
      monitor[0], std::regex(kCtime + " - Invalid entry in tolvex.dat - Cluster section: bad line")))
      << monitor[0];
  EXPECT_TRUE(std::regex_match(monitor[10], std::regex(kCtime + " - Error 206 has been detected.*")));
}

TEST_F(ReporterTest, NeverThrottledClassesGoToTheClusterLogAndAreNotSummarised) {
  error_reporter::resetErrorCounters();
  for (int i = 0; i < 15; ++i)
    error_reporter::reportAt(ERR_IPCLOG_OPEN_READ, 5, 77, "/x/m_socket.cpp", 3);
  error_reporter::reportThrottleSummary(5);
  EXPECT_EQ(countOf(reports(), ERR_IPCLOG_OPEN_READ), 15);
  EXPECT_EQ(countOf(reports(), 999), 0);
  std::vector<std::string> ipc = linesOf(readLog("IPC.log"));
  ASSERT_EQ(ipc.size(), 15u);
  EXPECT_TRUE(std::regex_match(
      ipc[0], std::regex(kCtime + R"( Job     5  m_socket 77 - About to open socket \(3\) for reading)")))
      << ipc[0];
}

TEST(ReporterFreshProcess, BeforeResetNothingIsThrottled) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        int seen = 0;
        error_reporter::setTestSink([&](int, int, const std::string&) { ++seen; });
        for (int i = 0; i < 12; ++i) error_reporter::report(ERR_DEBUG_STRING, -1, "x");
        std::_Exit(seen);
      },
      ::testing::ExitedWithCode(12), "");
}

TEST_F(ReporterTest, PageShowsHeaderTextAndTrailerWithEscapedArguments) {
  ::testing::internal::CaptureStdout();
  error_reporter::report(ERR_IN_CONFIGURATION_FILE_QUIET, 1, "a<b>&\"");
  error_reporter::report(ERR_READING_FILE_QUIET, 1, "hidden", "class");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Warning:<BR>\n"
            "There is an error in a configuration file: a&lt;b&gt;&amp;&quot; [M00412]<BR>\n"
            "Your search is continuing...<BR>\n");
  // Logs and the results file take the text as reported.
  EXPECT_EQ(reports()[0].text, "There is an error in a configuration file: a<b>&\"");
}

TEST_F(ReporterTest, CommandLineModePrintsOnlyMessagesThatEndTheSearchWithoutHtml) {
  error_reporter::setCommandLineMode(true);
  ::testing::internal::CaptureStdout();
  error_reporter::report(ERR_IN_CONFIGURATION_FILE_QUIET, 1, "warning");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EXIT(
      {
        ::dup2(2, 1);
        error_reporter::report(ERR_IN_CONFIGURATION_FILE, 1, "x<y>");
      },
      ::testing::ExitedWithCode(ERR_IN_CONFIGURATION_FILE % 256),
      "^FATAL_ERROR: M00403\nThere is an error in a configuration file: x<y> \\[M00403\\]\n$");
}

// With console warnings on, a command-line run shows on standard error what
// the page would show with a number; hidden messages and the page's notes
// without a number stay off, and standard output stays empty.
TEST_F(ReporterTest, ConsoleWarningsGoToStandardError) {
  error_reporter::setCommandLineMode(true);
  error_reporter::setConsoleWarnings(true);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  error_reporter::report(ERR_IN_CONFIGURATION_FILE_QUIET, 1, "x<y>");
  error_reporter::report(ERR_READING_FILE_QUIET, 1, "hidden", "class");
  error_reporter::report(ERR_FORM_OUT_OF_DATE_2, 1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "There is an error in a configuration file: x<y> [M00412]\n");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST_F(ReporterTest, FatalMessagesCallTheHookAndExitWithTheNumberModulo256) {
  struct Case {
    int number;
    int exitCode;
  } cases[] = {{ERR_OPEN_FILE, 12}, {ERR_IN_CONFIGURATION_FILE, 147}, {ERR_FAILED_TO_ALLOCATE_MEMORY, 176}};
  error_reporter::setFatalErrorCallback(printingHook);
  for (const Case& c : cases) {
    EXPECT_EXIT(error_reporter::report(c.number, 1, "a", "b", "c"),
                ::testing::ExitedWithCode(c.exitCode), "hook " + std::to_string(c.number) + "\n")
        << c.number;
  }
}

// The login message is shown on the page and the run goes on: the hook is
// not called, the process ends where the test ends it.
TEST_F(ReporterTest, CatalogueHtmlStaysAndArgumentsAreEscapedOnThePage) {
  error_reporter::setFatalErrorCallback(printingHook);
  EXPECT_EXIT(
      {
        ::dup2(2, 1);
        error_reporter::report(ERR_SESSION_INVALID, 9, "r\"><script>", "<i>x</i>");
        std::exit(0);
      },
      ::testing::ExitedWithCode(0),
      "^You are not logged in\\. Please <a href=\"\\.\\./cgi/login\\.pl\\?referer="
      "r&quot;&gt;&lt;script&gt;\">login</a> <br>&lt;i&gt;x&lt;/i&gt; \\[M00440\\]<BR>\n$");
}

TEST_F(ReporterTest, AHookThatReportsAFatalMessageDoesNotStopTheEnd) {
  error_reporter::setFatalErrorCallback([](int number) {
    std::fprintf(stderr, "hook %d\n", number);
    error_reporter::report(ERR_IN_CONFIGURATION_FILE, 1, "from the hook");
  });
  EXPECT_EXIT(error_reporter::report(ERR_OPEN_FILE, 1, "a", "r", "e"),
              ::testing::ExitedWithCode(ERR_OPEN_FILE), "hook 12\n");
}

TEST_F(ReporterTest, TwoThreadsEndingTheSearchTogetherEndItOnce) {
  error_reporter::setFatalErrorCallback(printingHook);
  EXPECT_EXIT(
      {
        std::barrier start(2);
        auto fatal = [&](int number) {
          start.arrive_and_wait();
          error_reporter::report(number, 1, "a", "b", "c");
        };
        std::thread a(fatal, ERR_OPEN_FILE);
        std::thread b(fatal, ERR_IN_CONFIGURATION_FILE);
        a.join();
        b.join();
      },
      [](int status) {
        return WIFEXITED(status) && (WEXITSTATUS(status) == 12 || WEXITSTATUS(status) == 147);
      },
      "^hook (12|403)\n$");
}

std::atomic<int> hookCalls{0};

TEST_F(ReporterTest, UnderAPlainTestSinkFatalReportsReturnWithoutTheHook) {
  int seen = 0;
  error_reporter::setFatalErrorCallback([](int) { ++hookCalls; });
  error_reporter::setTestSink([&](int number, int, const std::string&) { seen = number; });
  ::testing::internal::CaptureStdout();
  error_reporter::report(ERR_OPEN_FILE, 1, "a", "r", "e");
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(seen, ERR_OPEN_FILE);
  EXPECT_EQ(hookCalls, 0);
}

TEST_F(ReporterTest, SizeLimitDropsLongReportsButCutsFatalOnes) {
  const std::string prefix = "There is an error in a configuration file: ";
  std::string fits(4800, 'x');  // estimate 45 + 100 + 4800
  error_reporter::report(ERR_IN_CONFIGURATION_FILE_QUIET, 1, fits.c_str());
  ASSERT_EQ(reports().size(), 1u);
  EXPECT_EQ(reports()[0].text, prefix + fits);

  std::string tooLong(4900, 'x');
  error_reporter::report(ERR_IN_CONFIGURATION_FILE_QUIET, 1, tooLong.c_str());
  EXPECT_EQ(reports().size(), 1u);

  std::string huge(6000, 'x');
  EXPECT_EXIT(
      {
        ::dup2(2, 1);
        error_reporter::setCommandLineMode(true);
        error_reporter::report(ERR_IN_CONFIGURATION_FILE, 1, huge.c_str());
      },
      ::testing::ExitedWithCode(ERR_IN_CONFIGURATION_FILE % 256),
      "^FATAL_ERROR: M00403\n" + prefix + "x{" + std::to_string(5000 - prefix.size()) +
          "} \\[M00403\\]\n$");

  // The cap holds for the text as escaped: 2000 escape characters fit the
  // estimate and make 8000 characters. Such a report is dropped; one that
  // ends the search is cut before the first escape that would not fit whole.
  const std::string escapes(2000, '\x1b');
  error_reporter::report(ERR_IN_CONFIGURATION_FILE_QUIET, 1, escapes.c_str());
  EXPECT_EQ(reports().size(), 1u);
  EXPECT_EXIT(
      {
        ::dup2(2, 1);
        error_reporter::setCommandLineMode(true);
        error_reporter::report(ERR_IN_CONFIGURATION_FILE, 1, escapes.c_str());
      },
      ::testing::ExitedWithCode(ERR_IN_CONFIGURATION_FILE % 256),
      "^FATAL_ERROR: M00403\n" + prefix + "(\\\\x1B){" + std::to_string((5000 - prefix.size()) / 4) +
          "} \\[M00403\\]\n$");
}

TEST_F(ReporterTest, KeepsAtMost100TextsForTheResultsFile) {
  for (int i = 0; i < 120; ++i) error_reporter::report(ERR_SEQUENCE_TOO_LONG_WARN, 1, i);
  EXPECT_EQ(countOf(reports(), ERR_SEQUENCE_TOO_LONG_WARN), 120);
  EXPECT_EQ(error_reporter::getResultsFileMessageCount(), 100);
  EXPECT_STREQ(error_reporter::getResultsFileMessage(0),
               "0 sequences ignored because length greater than maximum configured");
  EXPECT_STREQ(error_reporter::getResultsFileMessage(99),
               "99 sequences ignored because length greater than maximum configured");
  EXPECT_EQ(error_reporter::getResultsFileMessage(100), nullptr);
  EXPECT_EQ(error_reporter::getResultsFileMessage(-1), nullptr);
}

TEST_F(ReporterTest, ConcurrentReportsKeepCountersAndLogLinesWhole) {
  error_reporter::resetErrorCounters();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 100; ++i) error_reporter::reportAt(ERR_IPCLOG_OPEN_READ, t, i, "s.cpp", i);
      for (int i = 0; i < 50; ++i) error_reporter::report(ERR_IN_CLUSTER_SECTION, t, "x");
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(countOf(reports(), ERR_IPCLOG_OPEN_READ), 800);
  EXPECT_EQ(countOf(reports(), ERR_IN_CLUSTER_SECTION), 10);
  error_reporter::reportThrottleSummary(-1);
  EXPECT_EQ(reports().back().text,
            "Error 206 has been detected 400 times and only the first 10 messages have been output");
  std::vector<std::string> ipc = linesOf(readLog("IPC.log"));
  ASSERT_EQ(ipc.size(), 800u);
  std::regex line(kCtime + R"( Job +\d  s \d+ - About to open socket \(\d+\) for reading)");
  for (const std::string& l : ipc) ASSERT_TRUE(std::regex_match(l, line)) << l;
}

TEST_F(ReporterTest, FormatToStringGivesTheLogTextWithoutDispatching) {
  std::string text = error_reporter::formatAt(ERR_READING_FILE_QUIET, 3, 5, "a\\b.c.d", "<x>", "f");
  EXPECT_TRUE(std::regex_match(
      text, std::regex(R"(Error \[M00409 - Job 3 - X00005:b\] - )" + kCtime +
                       "\n   - Error '&lt;x&gt;' trying to read from file f")))
      << text;
  // The text itself decides: up to 5000 characters it is given whole (here
  // 35 characters around the argument), longer it is left out.
  const std::string head = R"(Error \[M00409 - Job 3 - X00005:b\] - )" + kCtime + "\n   - ";
  for (std::size_t length : {4965, 4966, 6000}) {
    std::string arg(length, 'x');
    text = error_reporter::formatAt(ERR_READING_FILE_QUIET, 3, 5, "b.cpp", arg.c_str(), "f");
    std::string body = length + 35 <= 5000 ? "Error 'x{" + std::to_string(length) + "}' trying to read from file f" : "";
    EXPECT_TRUE(std::regex_match(text, std::regex(head + body))) << length;
  }
  EXPECT_EQ(error_reporter::formatToString(ERR_LAST_ERROR_NUM, 3), "Unknown error number");
  EXPECT_TRUE(reports().empty());
  EXPECT_EQ(readLog("errorlog.txt"), "");
}

// A call without line and file records the line of its argument list and its
// file's base name, as the same call with __LINE__ and __FILE__ does; so both
// forms leave the same log text.
TEST_F(ReporterTest, CallsWithoutLineAndFileRecordTheirOwnPlace) {
  const std::regex time(kCtime);
  error_reporter::report(ERR_IPCLOG_OPEN_READ, 5, 3);
  const int line = __LINE__ - 1;
  error_reporter::reportAt(ERR_IPCLOG_OPEN_READ, 5, line, __FILE__, 3);
  error_reporter::report(ERR_IPCLOG_OPEN_READ, 5,
                         4);  // a call over two lines: the line where it opens
  std::vector<std::string> ipc = linesOf(std::regex_replace(readLog("IPC.log"), time, "T"));
  ASSERT_EQ(ipc.size(), 3u);
  const std::string head = "T Job     5  error_reporter_test ";
  EXPECT_EQ(ipc[0], head + std::to_string(line) + " - About to open socket (3) for reading");
  EXPECT_EQ(ipc[1], ipc[0]);
  EXPECT_EQ(ipc[2], head + std::to_string(line + 3) + " - About to open socket (4) for reading");

  std::string withoutPlace = error_reporter::formatToString(ERR_READING_FILE_QUIET, 3, "<x>", "f");
  std::string withPlace =
      error_reporter::formatAt(ERR_READING_FILE_QUIET, 3, __LINE__ - 2, __FILE__, "<x>", "f");
  EXPECT_EQ(std::regex_replace(withoutPlace, time, "T"), std::regex_replace(withPlace, time, "T"));
  // Message arguments that open with a number and a string stay message
  // arguments.
  std::string site = error_reporter::formatToString(ERR_NOT_AN_ION_INTENSITY, 3, 7, "-3");
  EXPECT_NE(site.find(formatText("X%05d:error_reporter_test]", __LINE__ - 1)), std::string::npos) << site;
  EXPECT_NE(site.find("Value on line 7 of input file is not an ION intensity: -3"), std::string::npos) << site;

  // The error log heads of the other entry points name this file and the
  // line of each call.
  errno = ENOENT;
  reportLastError(ERR_READING_FILE_QUIET, "data.txt");
  const int lastErrorLine = __LINE__ - 1;
  error_reporter::resetErrorCounters();
  for (int i = 0; i < 11; ++i) error_reporter::report(ERR_READING_FILE_QUIET, 1, "x", "y");
  reportThrottleSummary(7);
  const int summaryLine = __LINE__ - 1;
  std::string log = readLog("errorlog.txt");
  for (auto [number, job, at] : {std::tuple{409, -1, lastErrorLine}, std::tuple{999, 7, summaryLine}})
    EXPECT_NE(log.find(formatText("Error [M%05d - Job %d - X%05d:error_reporter_test]", number, job, at)),
              std::string::npos)
        << number << "\n" << log;
}

TEST_F(ReporterTest, MessageTextsAndUnknownNumbers) {
  EXPECT_STREQ(error_reporter::getMessageText(ERR_OPEN_FILE), "Can't open %s for \"%s\". Error %s");
  EXPECT_STREQ(getMessageText(ERR_LAST_ERROR_NUM), "Unknown error number");
  EXPECT_STREQ(getMessageText(-1), "Unknown error number");
  error_reporter::report(ERR_LAST_ERROR_NUM, 1);
  error_reporter::report(-4, 1);
  EXPECT_TRUE(reports().empty());
}

TEST_F(ReporterTest, ReportLastErrorAddsTheSystemText) {
  errno = ENOENT;
  reportLastError(ERR_READING_FILE_QUIET, "data.txt");
  ASSERT_EQ(reports().size(), 1u);
  EXPECT_EQ(reports()[0].job, -1);
  EXPECT_EQ(reports()[0].text, "Error 'data.txt' trying to read from file No such file or directory");
}

}  // namespace
}  // namespace vendrax
