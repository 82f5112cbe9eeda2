// The address check with scripts that accept, refuse, fail and hang, the
// address handed over as one argument that no shell reads, and the advert
// line.
#include "nph_tolvex/front/address_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "common/messages/error_numbers.h"
#include "tests/nph_tolvex/model_test_support.h"
#include "tests/support/temp_folder.h"

namespace vendrax {
namespace {

class AddressCheckTest : public model_test::ReportingTest {
 protected:
  // A check script of the given body; its arguments go to args.txt.
  verify_request script(const std::string& body, mode_t mode = 0755) {
    const std::string path = folder_.write("verify.pl", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + folder_.file("args.txt") +
                                                            "'\n" + body + "\n");
    ::chmod(path.c_str(), mode);
    verify_request request;
    request.script = path;
    request.email = "user@example.org";
    request.timeoutMs = 20000;
    return request;
  }

  test_support::temp_folder folder_;
};

TEST_F(AddressCheckTest, TheScriptsExitStatusDecides) {
  struct row {
    const char* what;
    std::string body;
    mode_t mode;
    bool accepted;
    std::vector<int> messages;
    int timeoutMs = 20000;
  } rows[] = {
      {"accepts", "exit 0", 0755, true, {}},
      {"no '@'", "exit 1", 0755, false, {ERR_INVALID_EMAIL_1}},
      {"domain not known", "exit 7", 0755, false, {ERR_INVALID_EMAIL_7}},
      {"not accepted", "exit 8", 0755, false, {ERR_INVALID_EMAIL_8}},
      {"fails", "exit 42", 0755, false, {ERR_FAIL_SYSTEM_COMMAND, ERR_INVALID_EMAIL_8}},
      {"killed", "kill -9 $$", 0755, false, {ERR_FAIL_SYSTEM_COMMAND, ERR_INVALID_EMAIL_8}},
      {"cannot run", "exit 0", 0644, false, {ERR_FAIL_SYSTEM_COMMAND, ERR_INVALID_EMAIL_8}},
      {"hangs", "exec sleep 30", 0755, false, {ERR_FAIL_SYSTEM_COMMAND, ERR_INVALID_EMAIL_8}, 300},
  };
  for (const row& r : rows) {
    reports_.clear();
    verify_request request = script(r.body, r.mode);
    request.timeoutMs = r.timeoutMs;
    EXPECT_EQ(runVerifyScript(request), r.accepted) << r.what;
    EXPECT_EQ(numbers(), r.messages) << r.what;
  }
  EXPECT_NE(reports_.back().text.find("(user@example.org) is not accepted"), std::string::npos);
  EXPECT_NE(reports_.front().text.find("did not end in time"), std::string::npos);
}

// The address reaches the script whole, as one argument that no shell
// reads. An address no mail can go to never reaches it: the request is
// refused with the reason (523) and 379, so the script never approves a part
// of what the mail would be sent to.
TEST_F(AddressCheckTest, TheScriptChecksTheAddressTheMailGoesTo) {
  verify_request request = script("exit 0");
  request.email = "Ann.O'Neil+tolvex@example.org";
  EXPECT_TRUE(runVerifyScript(request));
  EXPECT_EQ(folder_.read("args.txt"), request.email + "\n");
  EXPECT_TRUE(reports_.empty());

  const std::string marker = folder_.file("marker");
  for (const std::string& address :
       {std::string("good@example.org;evil@attacker.example"), std::string("good@example.org`id`"),
        std::string("--help"), std::string("good@example.org\nBcc: evil@attacker.example"),
        std::string("good@example.org\xC2\x85" "Bcc: evil@attacker.example"),
        std::string("good@example.org\xE2\x80\xA8" "Bcc: evil@attacker.example"), std::string("root"),
        std::string("|/usr/bin/id"), std::string("/tmp/x"), std::string(":include:/etc/passwd"),
        std::string("bob%evil.example@example.org"), "a b$(touch " + marker + ")`touch " + marker + "`;rm -rf /"}) {
    reports_.clear();
    std::filesystem::remove(folder_.file("args.txt"));
    request.email = address;
    EXPECT_FALSE(runVerifyScript(request)) << address;
    EXPECT_FALSE(std::filesystem::exists(folder_.file("args.txt"))) << address << " reached the script";
    ASSERT_EQ(numbers(), (std::vector<int>{ERR_RESULTS_MAIL_REFUSED, ERR_INVALID_EMAIL_8})) << address;
  }
  // The message quotes the whole value (the page escapes it).
  EXPECT_NE(reports_[1].text.find(request.email), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(AddressCheckTest, WhenTheScriptIsNotRun) {
  verify_request request = script("exit 5");
  request.email.clear();
  EXPECT_FALSE(runVerifyScript(request));
  EXPECT_EQ(numbers(), std::vector<int>{ERR_INVALID_EMAIL_9});

  reports_.clear();
  request.email = "x";
  for (int mode : {2, 3, 0x1002}) {
    request.mode = mode;
    EXPECT_TRUE(runVerifyScript(request)) << mode;
  }
  request.mode = 1;
  request.clusterNode = true;
  EXPECT_TRUE(runVerifyScript(request));
  request.clusterNode = false;
  request.script = folder_.file("missing.pl");
  EXPECT_TRUE(runVerifyScript(request));
  EXPECT_TRUE(reports_.empty());
  EXPECT_FALSE(std::filesystem::exists(folder_.file("args.txt")));
}

// Only a name missing from a folder that is there switches the check off.
// A script that is there but cannot be reached refuses the request with
// message 350, which names the script and why, and message 379.
TEST_F(AddressCheckTest, AScriptThatCannotBeReachedRefuses) {
  folder_.write("plain", "not a folder\n");
  const struct {
    const char* link;  // where "verify_link.pl" leads
    const char* why;
  } rows[] = {
      {"gone.pl", "No such file or directory"},
      {"verify_link.pl", "Too many levels of symbolic links"},
      {"plain/verify.pl", "Not a directory"},
  };
  verify_request request = script("exit 0");
  request.script = folder_.file("verify_link.pl");
  for (const auto& row : rows) {
    reports_.clear();
    std::filesystem::remove(request.script);
    std::filesystem::create_symlink(folder_.file(row.link), request.script);
    EXPECT_FALSE(runVerifyScript(request)) << row.link;
    ASSERT_EQ(numbers(), (std::vector<int>{ERR_FAIL_SYSTEM_COMMAND, ERR_INVALID_EMAIL_8})) << row.link;
    EXPECT_NE(reports_[0].text.find(request.script), std::string::npos) << reports_[0].text;
    EXPECT_NE(reports_[0].text.find(row.why), std::string::npos) << reports_[0].text;
  }
  // The script's folder a link to nothing refuses; that folder missing from
  // a folder that is there is a site without the check.
  std::filesystem::create_symlink(folder_.file("gone"), folder_.file("linked"));
  request.script = folder_.file("linked/verify.pl");
  reports_.clear();
  EXPECT_FALSE(runVerifyScript(request));
  EXPECT_EQ(numbers(), (std::vector<int>{ERR_FAIL_SYSTEM_COMMAND, ERR_INVALID_EMAIL_8}));
  request.script = folder_.file("gone/verify.pl");
  reports_.clear();
  EXPECT_TRUE(runVerifyScript(request));
  EXPECT_TRUE(reports_.empty());
  EXPECT_FALSE(std::filesystem::exists(folder_.file("args.txt")));
}

// As the web account (nobody here), a script folder it may not enter and a
// link into a folder it may not enter refuse the request; as root, whom
// permission bits do not stop, the test cannot arrange it otherwise.
TEST_F(AddressCheckTest, AFolderTheWebAccountMayNotEnterRefuses) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the check as the account nobody";
  const uid_t nobody = 65534;
  ::chmod(folder_.path().c_str(), 0755);
  for (const char* folder : {"open", "closed"}) std::filesystem::create_directory(folder_.file(folder));
  ::chmod(folder_.file("closed").c_str(), 0700);
  const std::string real = folder_.write("closed/verify.pl", "#!/bin/sh\nexit 0\n");
  ::chmod(real.c_str(), 0755);
  std::filesystem::create_symlink(real, folder_.file("open/verify.pl"));
  for (const std::string& path : {folder_.file("open/verify.pl"), real}) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      reports_.clear();
      verify_request request;
      request.script = path;
      request.email = "user@example.org";
      const bool refusedWithReason = ::setgid(nobody) == 0 && ::setuid(nobody) == 0 && !runVerifyScript(request) &&
                                     numbers() == std::vector<int>{ERR_FAIL_SYSTEM_COMMAND, ERR_INVALID_EMAIL_8} &&
                                     reports_[0].text.find("Permission denied") != std::string::npos;
      std::_Exit(refusedWithReason ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << path << " was not refused as nobody";
  }
}

TEST_F(AddressCheckTest, TheAdvertLine) {
  showAdvert(0, folder_.file("adverts"));
  EXPECT_TRUE(reports_.empty());

  showAdvert(0, folder_.write("adverts", ""));
  showAdvert(0, folder_.write("adverts", "\n\r\n"));
  EXPECT_TRUE(reports_.empty());

  showAdvert(0, folder_.write("adverts", "Visit <b>our</b> course\r\n"));
  ASSERT_EQ(numbers(), std::vector<int>{ERR_ADVERT_OK});
  EXPECT_EQ(reports_[0].text, "Visit <b>our</b> course");

  folder_.write("adverts", "first\n\nsecond\nthird");
  std::set<std::string> shown;
  for (int i = 0; i < 200; ++i) {
    reports_.clear();
    showAdvert(0, folder_.file("adverts"));
    ASSERT_EQ(reports_.size(), 1u);
    shown.insert(reports_[0].text);
  }
  EXPECT_EQ(shown, (std::set<std::string>{"first", "second", "third"}));
}

}  // namespace
}  // namespace vendrax
