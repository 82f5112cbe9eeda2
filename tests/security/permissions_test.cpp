#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "quorlib/security/vx_security_session.h"
#include "tests/security/security_fixture.h"

using namespace vendrax;
using security_test::sessionXml;
using security_test::taskXml;

class SessionPermissions : public security_test::Installation {
 protected:
  void SetUp() override {
    Installation::SetUp();
    enableSecurity(true);
  }
  // Opens a session of the given fixed elements and tasks.
  vx_security_session open(const std::vector<std::pair<std::string, std::string>>& fixed, const std::string& tasks) {
    writeSession("u_1", sessionXml(fixed, {}, tasks));
    return vx_security_session("u_1");
  }
};

TEST_F(SessionPermissions, GateThenTasks) {
  const std::string tasks = taskXml("1", "0", "") + taskXml("7", "2", "<tss:value>100</tss:value>") +
                            taskXml("20", "6", "<tss:value>1.5</tss:value>") +
                            taskXml("10", "10", "<tss:value>SwissProt</tss:value>");
  struct row {
    const char* what;
    std::vector<std::pair<std::string, std::string>> fixed;
    bool everything;
  } rows[] = {
      {"security off", {{"userID", "1001"}, {"securityEnabled", "false"}}, true},
      {"command-line user", {{"userID", "3"}, {"securityEnabled", "true"}}, true},
      {"switch absent", {{"userID", "1001"}}, false},
      {"user absent", {{"securityEnabled", "true"}}, false},
  };
  for (const row& r : rows) {
    vx_security_session s = open(r.fixed, tasks);
    ASSERT_TRUE(s.isOk()) << r.what << ": " << s.lastErrorText();
    EXPECT_TRUE(s.isPermittedTask(1)) << r.what;
    EXPECT_EQ(s.isPermittedTask(2), r.everything) << r.what;
    EXPECT_TRUE(s.isPermittedTask(7, 100)) << r.what;
    EXPECT_EQ(s.isPermittedTask(7, 101), r.everything) << r.what;
    EXPECT_TRUE(s.isPermittedTask(20, 1.5)) << r.what;
    EXPECT_EQ(s.isPermittedTask(20, 1.6), r.everything) << r.what;
    EXPECT_EQ(s.isPermittedTask(10, std::string("NCBInr")), r.everything) << r.what;
    EXPECT_TRUE(s.isPermittedTask(10, "SwissProt")) << r.what;
    // Without task 9, task 10 lists the only databases allowed.
    EXPECT_TRUE(s.canSearchDatabase("SwissProt")) << r.what;
    EXPECT_EQ(s.canSearchDatabase("NCBInr"), r.everything) << r.what;
  }
}

TEST_F(SessionPermissions, ResultsFiles) {
  struct row {
    const char* what;
    std::string userID;
    std::string tasks;
    int owner;
    bool viewable;
  } rows[] = {
      {"everybody's owner", "1001", "", 5, true},
      {"own file", "1001", "", 1001, true},
      {"other's file", "1001", "", 1002, false},
      {"no owner, no task", "1001", "", 0, false},
      {"no owner, task 15", "1001", taskXml("15", "0", ""), 0, true},
      {"no owner, task 14 is not enough", "1001", taskXml("14", "0", ""), 0, false},
      {"other's file, task 14", "1001", taskXml("14", "0", ""), 1002, true},
      {"no owner, task 13 lists 0", "1001", taskXml("13", "4", "<tss:value>0</tss:value>"), 0, true},
      {"no owner, task 60 lists 0", "1001", taskXml("60", "12", "<tss:value>0</tss:value>"), 0, true},
      {"no owner, user 0", "0", "", 0, true},
      {"group member's file", "1001", taskXml("13", "11", "<tss:value>1002</tss:value>"), 1002, true},
      {"not a group member's file", "1001", taskXml("13", "11", "<tss:value>1002</tss:value>"), 1003, false},
  };
  for (const row& r : rows) {
    vx_security_session s = open({{"userID", r.userID}, {"securityEnabled", "true"}}, r.tasks);
    ASSERT_TRUE(s.isOk()) << r.what;
    EXPECT_EQ(s.canResultsFileBeViewed(r.owner), r.viewable) << r.what;
  }
  vx_security_session off = open({{"userID", "1001"}, {"securityEnabled", "false"}}, "");
  EXPECT_TRUE(off.canResultsFileBeViewed(0));
  EXPECT_TRUE(off.canResultsFileBeViewed(1002));
}

TEST_F(SessionPermissions, ResultsFileTraceOnlyAtLevelSix) {
  vx_security_session quiet = open({{"userID", "1001"}}, "");
  const int before = quiet.getErrorHandler()->countErrors();
  quiet.canResultsFileBeViewed(5);
  EXPECT_EQ(quiet.getErrorHandler()->countErrors(), before);

  enableSecurity(true, 6);
  vx_security_session traced = open({{"userID", "1001"}}, "");
  EXPECT_FALSE(traced.canResultsFileBeViewed(1002));
  EXPECT_EQ(traced.getErrorHandler()->lastErrorNumber(), CFG_TRACE_RESULTS_FILE_VIEWABLE);
  EXPECT_EQ(traced.lastErrorText(), "Called vx_session::canResultsFileBeViewed(1002) - return 0");
}
