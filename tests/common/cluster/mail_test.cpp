#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/bridge/common_config.h"
#include "common/cluster/mail.h"
#include "common/messages/error_numbers.h"
#include "common/messages/error_reporter.h"
#include "common/seqdb/scramble.h"
#include "platform/process.h"
#include "quorlib/config/vx_clusterparams.h"
#include "quorlib/config/vx_tolvexoptions.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;
using namespace vendrax;

namespace {

std::string repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A sendmail-compatible recorder stands in for the mail program: it writes
// its arguments one per line, and the mail it was given (standard input, or
// the file named by its first argument for the options form).
class MailTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(dir_ + "/tmp");
    writeRecorder(0);
    options_.setMailTransport(2);
    options_.setSendmailPath(dir_ + "/sendmail -oi");
    options_.setMailTempFile(dir_ + "/tmp/MXXXXXX");
    options_.setInterFileBasePath(dir_ + "/tmp");
    options_.setEmailFromUser("tolvex@example.org");
    options_.setEmailFromTextName("<Tolvex> Server");
    options_.setEmailErrorsEnabled(true);
    options_.setErrMessageEmailTo("admin@example.org");
    apply();
    error_reporter::setTestSink([this](int number, int, const std::string&) { numbers_.push_back(number); });
  }
  void TearDown() override {
    error_reporter::setTestSink(nullptr);
    setCommonConfig(vx_tolvexoptions(), vx_clusterparams());
  }
  void apply() { setCommonConfig(options_, vx_clusterparams()); }
  void writeRecorder(int exitCode) {
    std::ofstream script(dir_ + "/sendmail");
    script << "#!/bin/sh\n"
           << "printf '%s\\n' \"$@\" > '" << dir_ << "/argv'\n"
           << "if [ \"$2\" = \"-to\" ]; then cat \"$1\"; else cat; fi > '" << dir_ << "/mail'\n"
           << "exit " << exitCode << "\n";
    script.close();
    fs::permissions(dir_ + "/sendmail", fs::perms::owner_all);
  }
  std::vector<std::string> argv() {
    std::vector<std::string> lines;
    std::istringstream in(slurp(dir_ + "/argv"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  bool tmpEmpty() { return fs::is_empty(dir_ + "/tmp"); }

  test_support::temp_folder folder_{"tolvex_mail"};
  std::string dir_ = folder_.path();
  vx_tolvexoptions options_;
  std::vector<int> numbers_;
};

TEST_F(MailTest, AlertThroughStandardInput) {
  EXPECT_TRUE(adminAlert("Disk full"));
  EXPECT_EQ(argv(), (std::vector<std::string>{"-oi", "--", "admin@example.org"}));
  EXPECT_EQ(slurp(dir_ + "/mail"),
            "To: Tolvex administrator <admin@example.org>\n"
            "Subject: Serious problem on web site - urgent\n"
            "From: Tolvex Server <tolvex@example.org>\n"
            "\n"
            "Disk full\n.\n");
  EXPECT_TRUE(tmpEmpty());  // the mail file is removed
  EXPECT_TRUE(numbers_.empty());
}

TEST_F(MailTest, OptionsFormPassesSubjectAndSenderAsSingleArguments) {
  options_.setMailTransport(3);
  options_.setSendmailPath(dir_ + "/sendmail");
  options_.setEmailFromTextName("");
  apply();
  EXPECT_TRUE(sendMailByProgramWithOptions(nullptr, "Ann", "ann@example.org", "text", "Two words"));
  std::vector<std::string> args = argv();
  ASSERT_EQ(args.size(), 7u);
  EXPECT_EQ(args[0].rfind(dir_ + "/tmp/M", 0), 0u);
  EXPECT_EQ(std::vector<std::string>(args.begin() + 1, args.end()),
            (std::vector<std::string>{"-to", "ann@example.org", "-subject", "Two words", "-from", "tolvex@example.org"}));
  EXPECT_EQ(slurp(dir_ + "/mail"), "To: Ann <ann@example.org>\nSubject: Two words\nFrom: tolvex@example.org\n\ntext\n.\n");
  EXPECT_TRUE(tmpEmpty());
}

TEST_F(MailTest, OutsideInputNeverReachesAShell) {
  const std::string hostile = "x@example.org$(touch${IFS}" + dir_ + "/owned)";
  EXPECT_FALSE(sendMailByProgram(nullptr, "X", hostile.c_str(), "b", "s"));
  EXPECT_FALSE(fs::exists(dir_ + "/owned"));
  // Header injection, option-like addresses and addresses that a mail
  // program would split into several recipients are refused before anything
  // runs.
  for (const char* address : {"-oQ/tmp", "a@example.org,b@example.org", "a@example.org b@example.org",
                              "a@example.org\tb@example.org", "a@example.org\nb@example.org",
                              "a@example.org>,<b@example.org", "a@example.org;b@example.org", "", "root"})
    EXPECT_FALSE(sendMailByProgram(nullptr, "X", address, "b", "s")) << address;
  EXPECT_FALSE(sendMailByProgramWithOptions(nullptr, "X", "a@example.org, b@example.org", "b", "s"));
  EXPECT_FALSE(sendMailByProgram(nullptr, "X", "a@example.org", "b", "s\r\nBcc: all@example.org"));
  EXPECT_FALSE(sendMailByProgram(nullptr, "X\nBcc: y@example.org", "a@example.org", "b", "s"));
  EXPECT_FALSE(fs::exists(dir_ + "/argv"));
  EXPECT_TRUE(tmpEmpty());
}

TEST_F(MailTest, RealOutcomeAndTransports) {
  writeRecorder(75);
  EXPECT_FALSE(adminAlert("x"));  // the program failed
  writeRecorder(0);
  options_.setMailTransport(4);
  apply();
  EXPECT_FALSE(adminAlert("x"));
  options_.setMailTransport(0);
  apply();
  EXPECT_FALSE(adminAlert("x"));
  options_.setMailTransport(1);
  apply();
  EXPECT_FALSE(adminAlert("x"));
  // Each alert that was not sent is message 534.
  EXPECT_EQ(numbers_, (std::vector<int>{ERR_ADMIN_ALERT_NOT_SENT, ERR_ADMIN_ALERT_NOT_SENT, 68,
                                        ERR_ADMIN_ALERT_NOT_SENT, 65, ERR_ADMIN_ALERT_NOT_SENT}));
  options_.setMailTransport(2);
  options_.setEmailErrorsEnabled(false);
  apply();
  EXPECT_FALSE(adminAlert("x"));
  options_.setEmailErrorsEnabled(true);
  options_.setErrMessageEmailTo("");
  apply();
  EXPECT_FALSE(adminAlert("x"));
  options_.setErrMessageEmailTo("a@example.org");
  options_.setMailTempFile(dir_ + "/missing/MXXXXXX");
  apply();
  numbers_.clear();
  EXPECT_FALSE(adminAlert("x"));
  EXPECT_EQ(numbers_, (std::vector<int>{322, ERR_ADMIN_ALERT_NOT_SENT}));
}

results_mail resultsMail(const std::string& name, const std::string& address, const std::string& title,
                          const std::string& database, const std::string& file) {
  results_mail mail;
  mail.userName = name;
  mail.userAddress = address;
  mail.searchTitle = title;
  mail.databaseName = database;
  mail.resultsFileName = file;
  return mail;
}

// The mail tells a user who went away that he did, and one who stayed that
// the search is complete.
TEST_F(MailTest, SearchResultsMail) {
  options_.setEncryptURL(true);
  options_.setResultsFullURL("http://host/tolvex/cgi/master_results.pl");
  apply();
  EXPECT_FALSE(mailSearchResults(resultsMail("Ann", "", "t", "SwissProt", "F001234.dat")).sent);
  results_mail mail = resultsMail("M\xFCller", "m@example.org", "", "SwissProt", "F001234.dat");
  mail.browserGone = true;
  ASSERT_TRUE(mailSearchResults(mail).sent);
  std::string scrambled;
  ASSERT_TRUE(convertResultFileName("F001234.dat", scrambled, 0));
  const std::string head =
      "To: =?iso-8859-1?Q?M=FCller?= <m@example.org>\n"
      "Subject: Tolvex Search Results\n"
      "From: Tolvex Server <tolvex@example.org>\n"
      "\n"
      "Results for your search : (Search with no title)\nOn database: SwissProt\n";
  const std::string link = "http://host/tolvex/cgi/master_results.pl?file=" + scrambled + "\n.\n";
  EXPECT_EQ(slurp(dir_ + "/mail"), head +
                                       "You disconnected your browser before the results of your\n"
                                       "Tolvex search were available. You can see the results at\n" + link);
  EXPECT_TRUE(tmpEmpty());  // "<base>/F001234.dat.mail" was used and removed
  mail.browserGone = false;
  ASSERT_TRUE(mailSearchResults(mail).sent);
  EXPECT_EQ(slurp(dir_ + "/mail"), head + "Your Tolvex search is complete. You can see the results at\n" + link);
}

// A mail that is not sent says why: the program's exit status or signal,
// that it did not start, or that it outlived EmailTimeOutPeriod, when it is
// ended with the programs it started.
TEST_F(MailTest, AMailNotSentSaysWhy) {
  const results_mail mail = resultsMail("Ann", "ann@example.org", "t", "SwissProt", "F1.dat");
  const std::string program = dir_ + "/sendmail";
  const std::string child = dir_ + "/child";
  const struct {
    std::string body;
    std::string why;
  } rows[] = {
      {"exit 255", "the mail program " + program + ": it ended with status 255"},
      {"kill -9 $$", "the mail program " + program + ": it was ended by signal 9"},
      {"sleep 300 & echo $! > '" + child + "'; wait",
       "the mail program " + program + ": it did not end in time (EmailTimeOutPeriod 1 s) and was ended"},
  };
  options_.setEmailTimeOutPeriod(1);
  apply();
  for (const auto& row : rows) {
    std::ofstream(program) << "#!/bin/sh\ncat > /dev/null\n" << row.body << "\n";
    const mail_outcome outcome = mailSearchResults(mail);
    EXPECT_FALSE(outcome.sent) << row.body;
    EXPECT_EQ(outcome.failure, row.why);
  }
  // The child the program started was ended with it.
  const pid_t left = static_cast<pid_t>(std::stol(slurp(child)));
  for (int i = 0; i < 2000 && platform::process_alive(left); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(platform::process_alive(left));
  fs::remove(program);
  const mail_outcome missing = mailSearchResults(mail);
  EXPECT_EQ(missing.failure, "the mail program " + program + ": it did not start: No such file or directory");
  EXPECT_TRUE(tmpEmpty());
}

// A mail program that hands the mail to a deliverer in the background and
// ends at once has sent it: the deliverer is left to deliver it.
TEST_F(MailTest, AMailHandedToABackgroundDelivererIsDelivered) {
  const std::string program = dir_ + "/sendmail";
  const std::string delivered = dir_ + "/delivered";
  std::ofstream(program) << "#!/bin/sh\nexec 3<&0\n(sleep 1; cat <&3 > '" << delivered << ".part'; mv '" << delivered
                         << ".part' '" << delivered << "') &\nexit 0\n";
  EXPECT_TRUE(mailSearchResults(resultsMail("Ann", "ann@example.org", "t", "SwissProt", "F1.dat")).sent);
  for (int i = 0; i < 2000 && !fs::exists(delivered); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_NE(slurp(delivered).find("To: Ann <ann@example.org>\n"), std::string::npos) << "the deliverer was killed";
}

// Under transport 3 the mail program is given the mail file's name: a
// deliverer it leaves running reads the file after the program has ended,
// so the file stays until the deliverer has ended; one that outlives
// EmailTimeOutPeriod is ended, and the mail is not sent.
TEST_F(MailTest, TheNamedMailFileStaysUntilTheDelivererHasEnded) {
  const std::string program = dir_ + "/sendmail";
  const std::string delivered = dir_ + "/delivered";
  const std::string child = dir_ + "/child";
  options_.setMailTransport(3);
  options_.setSendmailPath(program);
  options_.setEmailTimeOutPeriod(600);  // far more than the deliverer's second, however busy the machine
  apply();
  const results_mail mail = resultsMail("Ann", "ann@example.org", "t", "SwissProt", "F1.dat");
  std::ofstream(program) << "#!/bin/sh\n(sleep 1; cat \"$1\" > '" << delivered << "') &\nexit 0\n";
  fs::permissions(program, fs::perms::owner_all);
  const mail_outcome sent = mailSearchResults(mail);
  EXPECT_TRUE(sent.sent) << sent.failure;
  EXPECT_NE(slurp(delivered).find("To: Ann <ann@example.org>\n"), std::string::npos) << "the mail file was removed";
  EXPECT_TRUE(tmpEmpty());

  options_.setEmailTimeOutPeriod(1);
  apply();
  std::ofstream(program) << "#!/bin/sh\nsleep 300 &\necho $! > '" << child << "'\nexit 0\n";
  const mail_outcome late = mailSearchResults(mail);
  EXPECT_FALSE(late.sent);
  EXPECT_EQ(late.failure, "the mail program " + program +
                              ": it ended with status 0, but what it started did not end in time (EmailTimeOutPeriod 1 "
                              "s) and was ended");
  const pid_t left = static_cast<pid_t>(std::stol(slurp(child)));
  for (int i = 0; i < 2000 && platform::process_alive(left); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(platform::process_alive(left));
  EXPECT_TRUE(tmpEmpty());
}

// The page promises the mail only for an address the mail program takes as
// one recipient, through a transport this computer has.
TEST_F(MailTest, RefusedAddressesAndTransports) {
  const struct {
    std::string address;
    std::string why;
  } rows[] = {
      {"ann@example.org", ""},
      {"ann@example.org, bob@example.org", "the address holds a comma"},
      {"ann@example.org bob@example.org", "the address holds a blank"},
      {"ann@example.org\r\nBcc: x@example.org", "the address holds a control character"},
      {"-oQ/tmp", "the address starts with '-'"},
      {"<ann@example.org>", "the address holds an angle bracket"},
      {std::string(250, 'a') + "@x.o", ""},
      {std::string(251, 'a') + "@x.o", "the address is longer than 254 characters"},
      {"Ann.O'Neil+tolvex@mail.example-lab.org", ""},
      // What the address check would cut off, and addresses that are not one
      // mailbox at a domain: local users, programs, files, included lists and
      // relays.
      {"good@example.org;evil@attacker.example", "the address holds ';'"},
      {"good@example.org`id`", "the address holds '`'"},
      {"good@example.org|id", "the address holds '|'"},
      {"root", "the address has no '@'"},
      {"|/usr/bin/id", "the address holds '|'"},
      {"/tmp/x", "the address holds '/'"},
      {":include:/etc/passwd", "the address holds ':'"},
      {"bob%evil.example@example.org", "the address holds '%'"},
      {"evil.example!bob@example.org", "the address holds '!'"},
      {"\"ann\"@example.org", "the address holds '\"'"},
      {"@example.org", "the address has no name before the '@'"},
      {"ann@", "the address has no domain after the '@'"},
      {"ann@b@example.org", "the address holds more than one '@'"},
      {"ann.@example.org", "the name before the '@' starts or ends with '.' or holds '..'"},
      {"ann@example..org", "the domain starts or ends with '.' or holds '..'"},
      {"ann@[127.0.0.1]", "the address holds '['"},
      {"ann@exa_mple.org", "the domain holds '_'"},
      {"--help", "the address starts with '-'"},
      // Line ends of other alphabets (NEL, LINE SEPARATOR) and letters that
      // are not ASCII; the length in characters, not bytes.
      {"ann@example.org\xC2\x85" "Bcc: x@example.org", "the address holds a character that is not printable ASCII"},
      {"ann@example.org\xE2\x80\xA8" "Bcc: x@example.org", "the address holds a character that is not printable ASCII"},
      {repeated("\xC3\xA9", 131) + "@x.org", "the address holds a character that is not printable ASCII"},
      {repeated("\xC3\xA9", 255), "the address is longer than 254 characters"},
  };
  for (const auto& row : rows) EXPECT_EQ(resultsMailRefusal(row.address), row.why) << row.address;
  EXPECT_EQ(quotedMailAddress(std::string(300, 'a')), std::string(254, 'a') + "...");
  EXPECT_EQ(quotedMailAddress(repeated("\xC3\xA9", 300)), repeated("\xC3\xA9", 254) + "...");
  EXPECT_EQ(quotedMailAddress(repeated("\xC3\xA9", 254)), repeated("\xC3\xA9", 254));
  EXPECT_EQ(quotedMailAddress("ann@example.org"), "ann@example.org");
  for (int transport : {0, 1}) {
    options_.setMailTransport(transport);
    apply();
    EXPECT_EQ(resultsMailRefusal("ann@example.org"),
              "mail transport " + std::to_string(transport) + " is not available on this computer");
  }
}

TEST_F(MailTest, BodyCanNeitherAddHeadersNorEndTheMail) {
  // The user name, the title and the database name from the search form
  // each stay on their line.
  ASSERT_TRUE(mailSearchResults(resultsMail("Ann\r\nBcc: all@example.org", "ann@example.org",
                                            "t\r\nBcc: all@example.org\r\n.\r\nfake", "Swiss\nProt", "F1.dat"))
                  .sent);
  const std::string mail = slurp(dir_ + "/mail");
  const std::string headers = mail.substr(0, mail.find("\n\n") + 1);
  EXPECT_EQ(headers,
            "To: =?iso-8859-1?Q?Ann=20=20Bcc=3A=20all=40example=2Eorg?= <ann@example.org>\n"
            "Subject: Tolvex Search Results\nFrom: Tolvex Server <tolvex@example.org>\n");
  // A name that needs no encoding is sent on one line, not refused.
  ASSERT_TRUE(
      mailSearchResults(resultsMail("Ann\r\nX-Priority: 1", "ann@example.org", "t", "SwissProt", "F1.dat")).sent);
  EXPECT_EQ(slurp(dir_ + "/mail").rfind("To: Ann  X-Priority: 1 <ann@example.org>\nSubject: ", 0), 0u);
  EXPECT_NE(mail.find("\n\nResults for your search : t  Bcc: all@example.org  .  fake\nOn database: Swiss Prot\n"),
            std::string::npos)
      << mail;
  // Lines of a body that start with "." get a second one: only the closing
  // line is a lone ".".
  ASSERT_TRUE(sendMailByProgram(nullptr, "Ann", "ann@example.org", ".\nBcc: all@example.org\n..x\n.\r\nend", "s"));
  EXPECT_EQ(slurp(dir_ + "/mail"),
            "To: Ann <ann@example.org>\nSubject: s\nFrom: Tolvex Server <tolvex@example.org>\n\n"
            "..\nBcc: all@example.org\n...x\n..\r\nend\n.\n");
}

TEST(MailName, Encoding) {
  EXPECT_EQ(encodeMailName(""), "");
  EXPECT_EQ(encodeMailName("J. Smith"), "J. Smith");
  EXPECT_EQ(encodeMailName("M\xFCller"), "=?iso-8859-1?Q?M=FCller?=");
  // In the Q encoding an underscore stands for a blank, so a real one is encoded.
  EXPECT_EQ(encodeMailName("a b,c!*+-/_"), "=?iso-8859-1?Q?a=20b=2Cc!*+-/=5F?=");
  EXPECT_EQ(encodeMailName("x@y"), "=?iso-8859-1?Q?x=40y?=");
}

TEST(MailName, DecodesWithPythonEmailHeader) {
  test_support::temp_folder folder("tolvex_mn");
  const std::string out = folder.file("decoded");
  const std::string original = "Jos\xE9 M\xFCller, <lab> \xA3 5; a@b_c=?";
  const std::string program =
      "import sys, email.header\n"
      "parts = email.header.decode_header(sys.argv[1])\n"
      "open(sys.argv[2], 'wb').write(b''.join(p if isinstance(p, bytes) else p.encode('latin-1') for p, c in parts))\n";
  int rc = platform::spawn_and_wait({"python3", "-c", program, encodeMailName(original), out});
  if (rc == -1) GTEST_SKIP() << "python3 is not installed";
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(slurp(out), original);
}

}  // namespace
