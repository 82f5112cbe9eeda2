/*
 * Logs users in by password, as guest and anonymously, and checks the resulting session object,
 * its file and the log. The fixture fills the user and group files with the defaults and adds one
 * account for each of several reasons to refuse a login. Later tests change users, groups or
 * settings through the security manager and then look at the session files, which have to follow
 * these changes. The last test needs no installation: it maps users of fixed types to their
 * session ids.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <string>

#include "platform/kv_store.h"
#include "quorlib/security/builtin_passwords.h"
#include "quorlib/security/session_ids.h"
#include "quorlib/security/vx_security.h"
#include "quorlib/security/vx_security_session.h"
#include "tests/security/manager_fixture.h"

using namespace vendrax;
using security_test::contains;
using security_test::now;
using security_test::readFile;
using security_test::sessionXml;
using security_test::userSession;

// The default users and groups; ann (1001) a power user; old, whose password
// has expired; off, a disabled account; pc, a computer-name user; cv, a
// Corvane user.
class Login : public security_test::SecurityManager {
 protected:
  // The order matters: the defaults bring the power users group, and ann has to exist before she
  // can join it.
  void SetUp() override {
    SecurityManager::SetUp();
    restoreDefaults();
    addUser(1001, "ann", "ann-pass1");
    join(kPowerUsersGroupID, {1001});
    vx_security security;
    // The 1000 is the expiry time, in seconds since 1970 and so long past; the accounts below have
    // 0 there and are not refused for an expired password.
    ASSERT_TRUE(security.addUser("", 1002, "old", "old-pass1", 1000, "", "", USER_NORMAL, true));
    ASSERT_TRUE(security.addUser("", 1003, "off", "off-pass1", 0, "", "", USER_NORMAL, false));
    ASSERT_TRUE(security.addUser("", 1004, "pc", "", 0, "", "", USER_COMPUTER_NAME, true));
    ASSERT_TRUE(security.addUser("", 1005, "cv", "", 0, "", "", USER_CORVANE, true));
  }
  // Looks at the disk directly, so the answer does not depend on the session class under test.
  bool fileOf(const vx_security_session& s) const { return ::access(session(s.getSessionID()).c_str(), F_OK) == 0; }
};

TEST_F(Login, PasswordLogin) {
  vx_security_session ann("ann", "ann-pass1");
  ASSERT_TRUE(ann.isOk()) << ann.lastErrorText();
  // The id is the user name, an underscore and digits. The digits differ between logins, which
  // gives two logins of one user separate files.
  EXPECT_TRUE(std::regex_match(ann.getSessionID(), std::regex("ann_[0-9]+"))) << ann.getSessionID();
  EXPECT_TRUE(fileOf(ann));
  EXPECT_EQ(ann.getUserID(), 1001);
  // 21600 seconds are six hours.
  EXPECT_EQ(ann.getParamTime(kParamTimeout), 21600);
  EXPECT_EQ(ann.getIPAddress(), "UNKNOWN");
  EXPECT_TRUE(ann.isPermittedTask(14));   // a power user's right
  EXPECT_FALSE(ann.isPermittedTask(30));
  // Opening by id reads the session file, so the right to task 14 must have been saved there at
  // login.
  vx_security_session reopened(ann.getSessionID());
  EXPECT_TRUE(reopened.isOk()) << reopened.lastErrorText();
  EXPECT_TRUE(reopened.isPermittedTask(14));
  // A second login of the same user gets a session of its own.
  EXPECT_NE(vx_security_session("ann", "ann-pass1").getSessionID(), ann.getSessionID());

  // User names are compared with their case, so "Ann" is unknown. The rows for old, off and daemon
  // give the right password, which shows that expiry and the disabled state refuse a login on
  // their own.
  struct row {
    const char* user;
    const char* password;
    int message;
    const char* text;
  } rows[] = {
      {"ann", "wrong", CFG_LOGIN_INVALID_PASSWORD, "You have entered an invalid password, ann - please try again [ec=1]"},
      {"Ann", "ann-pass1", CFG_LOGIN_INVALID_USER, "Ann is not a valid user"},
      {"old", "old-pass1", CFG_LOGIN_PASSWORD_EXPIRED, "Your password has expired, old - please enter a new password"},
      {"off", "off-pass1", CFG_LOGIN_ACCOUNT_DISABLED, nullptr},
      {"pc", "", CFG_LOGIN_WRONG_USER_TYPE, nullptr},
      {"cv", "", CFG_LOGIN_THROUGH_CORVANE, nullptr},
      {"daemon", "pirtax", CFG_LOGIN_ACCOUNT_DISABLED, nullptr},
  };
  // Counted after the successful logins above, so a difference at the end can only come from the
  // refused ones.
  const int files = security_test::count(sessions());
  for (const row& r : rows) {
    vx_security_session s(r.user, r.password);
    EXPECT_FALSE(s.isOk()) << r.user;
    EXPECT_EQ(s.getErrorHandler()->lastErrorNumber(), r.message) << r.user << ": " << s.lastErrorText();
    if (r.text) {
      EXPECT_EQ(s.lastErrorText(), r.text);
    }
  }
  EXPECT_EQ(security_test::count(sessions()), files);  // a refused login writes no file
  EXPECT_FALSE(contains(log(), "ann-pass1"));
  EXPECT_FALSE(contains(log(), ann.getSessionID()));
}

TEST_F(Login, GuestAnonymousAndSecurityOff) {
  vx_security_session guest("guest", "anything");
  // With the guest account disabled the login still succeeds, but falls back to the command-line
  // session instead of a guest one.
  EXPECT_TRUE(guest.isOk()) << guest.lastErrorText();  // the guest is disabled: no guest session
  EXPECT_EQ(guest.getSessionID(), "cmd_cmdlinesession");

  // The arguments are the time-out in seconds and a name for the id. No user stands behind the
  // session, hence the user id -1 and the empty task list.
  vx_security_session anonymous(600, "visitor");
  ASSERT_TRUE(anonymous.isOk()) << anonymous.lastErrorText();
  EXPECT_TRUE(std::regex_match(anonymous.getSessionID(), std::regex("visitor_[0-9]+")));
  EXPECT_TRUE(fileOf(anonymous));
  EXPECT_EQ(anonymous.getUserID(), -1);
  EXPECT_EQ(anonymous.getParamTime(kParamTimeout), 600);
  EXPECT_EQ(anonymous.getPermittedTasks().getNumberOfTasks(), 0);

  enableSecurity(false);
  // Counted after security was switched off, so the comparison covers the login alone. That login
  // reports one entry, the notice that security is disabled, and adds no file.
  const int files = security_test::count(sessions());
  vx_security_session off("ann", "ann-pass1");
  EXPECT_EQ(security_test::numbers(*off.getErrorHandler()), std::vector<int>{CFG_LOGIN_SECURITY_DISABLED});
  EXPECT_EQ(security_test::count(sessions()), files);
}

// An empty installation filled with the defaults; the administrator logs in
// with the password of its setting, which has expired, chooses a new one and
// logs in with that.
TEST_F(Login, DefaultsThenTheAdministratorLogsIn) {
  ::unlink(config("user.xml").c_str());
  ::unlink(config("group.xml").c_str());
  platform::kv_store store(config("registry.dat"));
  // Has to be stored before the defaults are restored, because the administrator's password is
  // taken from it at that moment.
  ASSERT_EQ(store.set(kSecuritySettingsKey, "AdministratorPassword", "Site-admin 7"), 0);
  restoreDefaults();
  {
    vx_security security;
    EXPECT_EQ(security.getAllUserIDs(), (std::vector<int>{1, 2, 4, 6}));
    EXPECT_EQ(security.getAllGroupIDs(), (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(security.getGroupFromID(2).getMemberIDs(), std::vector<int>{2});
    EXPECT_TRUE(security.getGroupFromID(3).getMemberIDs().empty());
    EXPECT_EQ(security.getGroup("Daemons").getMemberIDs(), std::vector<int>{4});
    const vx_security_tasks admin = security.getGroupFromID(2).getPermittedTasks();
    EXPECT_TRUE(admin.isPermittedTask(30));
    EXPECT_TRUE(admin.isPermittedTask(9));
    EXPECT_EQ(admin.getTaskByID(36).getID(), -1);  // not in the shipped task list
    // No enabled account accepts any password: the guest is disabled, and
    // the Corvane system account's password is one nobody knows.
    for (int id : security.getAllUserIDs()) {
      // An account passes if it is disabled or has a stored password; an enabled one without a
      // password would let anybody in.
      const vx_security_user u = security.getUserFromID(id);
      EXPECT_TRUE(!u.isAccountEnabled() || !u.getEncryptedPassword().empty()) << id;
    }
    EXPECT_FALSE(security.getUserFromID(1).isAccountEnabled());
    int code = 0;
    EXPECT_FALSE(security.getUserFromID(4).checkPassword("", code));
  }
  EXPECT_TRUE(contains(readFile(config("user.xml")), "<tss:last_userID>1000</tss:last_userID>"));
  EXPECT_TRUE(contains(readFile(config("group.xml")), "<tss:last_groupID>1000</tss:last_groupID>"));

  // The password is right, yet the login ends in the expiry message. This forces the administrator
  // to replace the password from the setting before a first session exists.
  vx_security_session first("admin", "Site-admin 7");
  EXPECT_EQ(first.getErrorHandler()->lastErrorNumber(), CFG_LOGIN_PASSWORD_EXPIRED);
  {
    vx_security security;
    // No session of the administrator is needed here: the old password, although expired, is
    // accepted as proof for setting the new one.
    ASSERT_TRUE(security.changePassword("", "admin", "Site-admin 7", "Chosen-pw 8")) << security.lastErrorText();
  }
  vx_security_session admin("admin", "Chosen-pw 8");
  ASSERT_TRUE(admin.isOk()) << admin.lastErrorText();
  EXPECT_TRUE(admin.isPermittedTask(30));
  {
    vx_security security;
    // The id -1 leaves the choice of a group id to the manager. The group is made with the
    // administrator's own session, so this also tests the rights of that session.
    EXPECT_TRUE(security.addGroup(admin.getSessionID(), -1, "lab")) << security.lastErrorText();
  }

  // Restoring again resets the administrator's password to the setting, and
  // changes nothing else; an empty setting is refused.
  restoreDefaults();
  EXPECT_EQ(vx_security_session("admin", "Site-admin 7").getErrorHandler()->lastErrorNumber(),
            CFG_LOGIN_PASSWORD_EXPIRED);
  // The group added in between must outlive the second restore with its id unchanged.
  EXPECT_EQ(vx_security().getGroup("lab").getID(), 1002);
  ASSERT_EQ(store.set(kSecuritySettingsKey, "AdministratorPassword", ""), 0);
  vx_security security;
  // The call reports success even though the empty password was refused. The refusal shows as an
  // entry in the error list, and the login below proves that the previous password is still in
  // force.
  EXPECT_TRUE(security.restoreDefaultUsersAndGroups(""));
  EXPECT_EQ(security_test::textOf(*security.getErrorHandler(), CFG_SEC_PASSWORD_REQUIRED),
            "The user admin is an enabled administrator or power user and needs a password");
  EXPECT_EQ(vx_security_session("admin", "Site-admin 7").getErrorHandler()->lastErrorNumber(),
            CFG_LOGIN_PASSWORD_EXPIRED);
  EXPECT_FALSE(contains(log(), "Site-admin")) << log();
}

TEST_F(Login, RefreshFollowsTheUsersAndGroups) {
  vx_security_session ann("ann", "ann-pass1");
  ASSERT_TRUE(ann.isOk()) << ann.lastErrorText();
  // The parameter is stored with the session and has to be found again after the refresh has
  // rewritten her tasks.
  ASSERT_TRUE(ann.setParam("cart", "3 searches"));
  const std::string annFile = session(ann.getSessionID());
  // A session with a power user's task, its own client address and an old
  // last access.
  const long lastAccess = now() - 100;
  writeSession("ann_5", sessionXml(
                            [&] {
                              auto fixed = userSession(1001, "ann", USER_NORMAL, 3600, lastAccess);
                              // The third fixed field is the client address. A value of its own
                              // makes it visible whether the refresh keeps the field or fills it
                              // anew.
                              fixed[2].second = "10.1.2.3";
                              return fixed;
                            }(),
                            {{"page", "7"}}, security_test::taskXml("14", "0", "<tss:value>true</tss:value>")));
  // Idle for 4000 seconds with 3600 allowed, so it has timed out. The two anonymous sessions below
  // have 600: one idle for 700 seconds goes, the one used just now stays.
  writeSession("ann_6", sessionXml(userSession(1001, "ann", USER_NORMAL, 3600, now() - 4000)));
  writeSession("anon_1", sessionXml({{"lastAccessed", std::to_string(now() - 700)}, {"timeout", "600"}}));
  writeSession("anon_2", sessionXml({{"lastAccessed", std::to_string(now())}, {"timeout", "600"}}));
  const std::string before = readFile(session("ann_5"));

  // ann leaves the power users.
  vx_security security;
  vx_security_group power = security.getGroupFromID(kPowerUsersGroupID);
  power.removeMember(1001);
  // Nothing else is called before the files are examined: updating the group is what refreshes the
  // sessions.
  ASSERT_TRUE(security.updateGroup("", power)) << security.lastErrorText();

  vx_security_session refreshed(ann.getSessionID());
  ASSERT_TRUE(refreshed.isOk()) << refreshed.lastErrorText();
  EXPECT_FALSE(refreshed.isPermittedTask(14));
  EXPECT_EQ(refreshed.getParam("cart"), "3 searches");
  // The refresh takes the task of the power users away but keeps the address, the page parameter
  // and the last access. Moving the last access would count as use and keep idle sessions from
  // timing out.
  const std::string after = readFile(session("ann_5"));
  EXPECT_NE(after, before);
  EXPECT_TRUE(contains(after, "<tss:ipAddress>10.1.2.3</tss:ipAddress>")) << after;
  EXPECT_TRUE(contains(after, "<tss:lastAccessed>" + std::to_string(lastAccess) + "<")) << after;
  EXPECT_TRUE(contains(after, "<tss:paramName>page</tss:paramName>")) << after;
  EXPECT_FALSE(contains(after, "<tss:task_id>14</tss:task_id>")) << after;
  // Timed-out sessions are gone, with or without a user.
  EXPECT_EQ(::access(session("ann_6").c_str(), F_OK), -1);
  EXPECT_EQ(::access(session("anon_1").c_str(), F_OK), -1);
  EXPECT_EQ(::access(session("anon_2").c_str(), F_OK), 0);
  // The computer-name user's fixed session was made by the refresh.
  EXPECT_EQ(::access(session("pc_computername").c_str(), F_OK), 0);

  // A refresh that changes nothing does not write.
  const std::string unchanged = readFile(annFile);
  ASSERT_TRUE(vx_security().updateAllSessionFiles(true));
  EXPECT_EQ(readFile(annFile), unchanged);

  // A deleted user's sessions go; with security off every user's session
  // and the command-line session go.
  ASSERT_TRUE(vx_security().deleteUser("", "ann"));
  EXPECT_EQ(::access(annFile.c_str(), F_OK), -1);
  EXPECT_EQ(::access(session("ann_5").c_str(), F_OK), -1);
  // Makes sure that the command-line session exists at this point; otherwise its absence after the
  // last refresh would prove nothing.
  ASSERT_EQ(::access(session(kCommandLineSessionID).c_str(), F_OK), 0);
  enableSecurity(false);
  ASSERT_TRUE(vx_security().updateAllSessionFiles(false));
  EXPECT_EQ(::access(session("pc_computername").c_str(), F_OK), -1);
  EXPECT_EQ(::access(session(kCommandLineSessionID).c_str(), F_OK), -1);
}

TEST_F(Login, GuestSessionFollowsTheGuestAccount) {
  vx_security security;
  vx_security_user guest = security.getUserFromID(kGuestUserID);
  guest.setAccountEnabled(true);
  // Updating the user is enough to create the guest's session file; nobody has to log in first.
  ASSERT_TRUE(security.updateUser("", guest)) << security.lastErrorText();
  ASSERT_EQ(::access(session(kGuestSessionID).c_str(), F_OK), 0);
  vx_security_session login("guest", "any text");
  ASSERT_TRUE(login.isOk()) << login.lastErrorText();
  // A guest login hands out the one fixed session instead of a new id, and the password text plays
  // no part in it. Its time-out is 0, where a password login gets 21600 seconds.
  EXPECT_EQ(login.getSessionID(), kGuestSessionID);
  EXPECT_EQ(login.getUserID(), kGuestUserID);
  EXPECT_EQ(login.getParamTime(kParamTimeout), 0);
  EXPECT_TRUE(login.isPermittedTask(1));
  // The same object is sent again with just this flag changed, so the disappearance of the file
  // follows from disabling the account.
  guest.setAccountEnabled(false);
  ASSERT_TRUE(security.updateUser("", guest));
  EXPECT_EQ(::access(session(kGuestSessionID).c_str(), F_OK), -1);
}

TEST(FixedSessionIds, OnlyNamesThatCanNameAFile) {
  struct row {
    int id;
    const char* name;
    int type;
    const char* session;
  } rows[] = {
      {1, "guest", USER_NORMAL, "guest_guestsession"},    {7, "x", USER_SECURITY_DISABLED, "all_secdisabledsession"},
      {7, "pc1", USER_COMPUTER_NAME, "pc1_computername"}, {7, "10.0.0.2", USER_COMPUTER_ADDRESS, "10.0.0.2_computeripaddress"},
      {7, "Mozilla", USER_AGENT_STRING, "Mozilla_agentstring"}, {7, "jo", USER_WEB_SERVER, "jo_webserverauth"},
      {7, "jo", USER_NORMAL, ""},                          {7, "jo", USER_CORVANE, ""},
      {7, "../etc/pc", USER_COMPUTER_NAME, ""},            {7, "a\\b", USER_WEB_SERVER, ""},
      {7, "..", USER_COMPUTER_ADDRESS, ""},
  };
  for (const row& r : rows) {
    const vx_security_user user(r.id, r.name, "", 0, "", "", r.type, true);
    EXPECT_EQ(vx_security_session::sessionIDForUser(user), r.session) << r.name;
  }
}
