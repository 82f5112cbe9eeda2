// The address check with scripts that accept, refuse, fail and hang, the
// address handed over as one argument that no shell reads, and the advert
// line.
#include "nph_tolvex/front/address_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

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

// The address reaches the script as one argument, cut before the first of
// "`;|><", and no shell ever reads it.
TEST_F(AddressCheckTest, TheAddressIsOneArgumentThatNoShellReads) {
  verify_request request = script("exit 2");
  const std::string marker = folder_.file("marker");
  request.email = "a b$(touch " + marker + ")`touch " + marker + "`;rm -rf /";
  EXPECT_FALSE(runVerifyScript(request));
  EXPECT_EQ(folder_.read("args.txt"), "a b$(touch " + marker + ")\n");
  EXPECT_FALSE(std::filesystem::exists(marker));
  // The message quotes the whole value (the page escapes it).
  ASSERT_EQ(numbers(), std::vector<int>{ERR_INVALID_EMAIL_2});
  EXPECT_NE(reports_[0].text.find(request.email), std::string::npos);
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
  request.clusterEnabled = true;
  request.clusterRole = 0;
  EXPECT_TRUE(runVerifyScript(request));
  request.clusterEnabled = false;
  request.script = folder_.file("missing.pl");
  EXPECT_TRUE(runVerifyScript(request));
  EXPECT_TRUE(reports_.empty());
  EXPECT_FALSE(std::filesystem::exists(folder_.file("args.txt")));
}

TEST_F(AddressCheckTest, TheAdvertLine) {
  showAdvert(0, folder_.file("adverts"));
  EXPECT_TRUE(reports_.empty());

  showAdvert(0, folder_.write("adverts", ""));
  showAdvert(0, folder_.write("adverts", "\n\r\n"));
  EXPECT_TRUE(reports_.empty());

  showAdvert(0, folder_.write("adverts", "Visit <b>our</b> course\n"));
  ASSERT_EQ(numbers(), std::vector<int>{ERR_ADVERT_OK});
  EXPECT_EQ(reports_[0].text, "Visit <b>our</b> course\n");

  folder_.write("adverts", "first\n\nsecond\nthird");
  std::set<std::string> shown;
  for (int i = 0; i < 200; ++i) {
    reports_.clear();
    showAdvert(0, folder_.file("adverts"));
    ASSERT_EQ(reports_.size(), 1u);
    shown.insert(reports_[0].text);
  }
  EXPECT_EQ(shown, (std::set<std::string>{"first\n", "second\n", "third\n"}));
}

}  // namespace
}  // namespace vendrax
