/*
 * Runs a table of user and group administration calls against a database set up with known
 * accounts, and checks who may do what, which error a refusal reports and which audit line a
 * success leaves. The fixture creates the accounts and acting sessions; the test then runs the
 * rows in order, with a new vx_security for each. Rows share the stored users and groups as well
 * as the log, so later rows build on what earlier ones changed. After the loop, the log wording
 * and the final state of the accounts are checked.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "quorlib/security/session_ids.h"
#include "quorlib/security/vx_security.h"
#include "tests/security/manager_fixture.h"

using namespace vendrax;
using security_test::contains;
using security_test::logLines;

namespace {

// Takes the user by value and returns the changed copy, so that a row can look up, change and
// submit a user in one expression. Nothing is stored until the result goes to updateUser.
vx_security_user withEmail(vx_security_user u, const std::string& email) {
  u.setEmailAddress(email);
  return u;
}

// The same for a group. The id is deliberately not checked here: rows pass 4444, which belongs to
// no user, and 1003, a user without a password, and expect updateGroup to refuse both.
vx_security_group withMember(vx_security_group g, int member) {
  g.addMember(member);
  return g;
}

}  // namespace

// The default users and groups, ann (1001) among the power users, bob (1002)
// in no group, and nopw (1003), enabled without a password that must be
// chosen at the first login. Requests come from a web client. Acting sessions: the administrator's (task 30),
// ann's (task 18 only), bob's (no task) and one whose file does not exist.
class Administration : public security_test::SecurityManager {
 protected:
  // The order matters: the base fixture first, then the default groups and ann's account, because
  // join puts user 1001 into one of those groups.
  void SetUp() override {
    SecurityManager::SetUp();
    restoreDefaults();
    addUser(1001, "ann", "ann-pass1");
    addUser(1002, "bob", "bob-pass1");
    {
      // Called on vx_security directly, with an empty session, an empty password and
      // kPasswordExpired. The inner block ends this object before the group and sessions are set
      // up.
      vx_security security;
      ASSERT_TRUE(security.addUser("", 1003, "nopw", "", kPasswordExpired, "", "", USER_NORMAL, true));
    }
    join(kPowerUsersGroupID, {1001});
    // The user id given to a session is the one that audit lines must name as acting user: 2 for
    // admin_, 1001 for ann_.
    admin_ = actingSession(2, "admin", {kTaskAdministration});
    ann_ = actingSession(1001, "ann", {kTaskOwnProfile});
    bob_ = actingSession(1002, "bob", {});
    // A request from a web client: an id without a session file falls back to
    // the request's own session, of which there is none.
    ::setenv("REMOTE_ADDR", "127.0.0.1", 1);
  }
  std::string admin_, ann_, bob_;
  const std::string ghost_ = "ghost_77";
};

// Moving a row can break others. The user zed exists only between the row that adds it with an
// expired password and the one that deletes it, so ann's refused deletion has to stand between
// them. Bob's password becomes bob-pass2 in the row without a session, and the two rows after it
// that act for bob give that as the old password. The group lab is added, changed and deleted by
// the last three rows.
TEST_F(Administration, RightsRulesAndAudit) {
  using op = std::function<bool(vx_security&)>;
  struct row {
    const char* what;
    // Used only to work out how the audit line should show the session. The call in run passes its
    // own session id, so the two must be kept the same.
    std::string session;
    op run;
    int message;  // of the refusal; 0 for a success
    int audit;    // of a success
    // Checked for successes only. In the row with an empty session it is 1002: the change is put
    // down to bob, whose name and old password were given.
    int actingUser;
  };
  // Returns a copy of the stored user, which a row may alter freely before submitting it.
  auto user = [](vx_security& s, const std::string& name) { return s.getUser(name); };
  const std::string& A = admin_;
  // The lambdas capture by reference, so they must not outlive this function. Some rows differ in
  // one detail only: the password abcd is refused with expiry 0 but accepted with
  // kPasswordExpired, and a wrong old password stops ann but not the administrator. The row that
  // takes both member 2 and task 30 from the administrators expects the error about the member,
  // not the one about the right.
  const std::vector<row> rows = {
      {"add without the right", bob_, [&](vx_security& s) { return s.addUser(bob_, -1, "zed", "zed-pass", 0, "", "", 1, true); }, CFG_SEC_ADMIN_RIGHTS_REQUIRED, 0, 0},
      {"add from no session", ghost_, [&](vx_security& s) { return s.addUser(ghost_, -1, "zed", "zed-pass", 0, "", "", 1, true); }, CFG_SEC_INVALID_SESSION_ID, 0, 0},
      {"add a name with a blank", A, [&](vx_security& s) { return s.addUser(A, -1, "z ed", "zed-pass", 0, "", "", 1, true); }, CFG_SEC_INVALID_USER_NAME, 0, 0},
      {"add a name taken", A, [&](vx_security& s) { return s.addUser(A, -1, "ann", "zed-pass", 0, "", "", 1, true); }, CFG_SEC_USER_NAME_TAKEN, 0, 0},
      {"add an id taken", A, [&](vx_security& s) { return s.addUser(A, 1001, "zed", "zed-pass", 0, "", "", 1, true); }, CFG_SEC_USER_ID_TAKEN, 0, 0},
      {"add an id out of bounds", A, [&](vx_security& s) { return s.addUser(A, 1999999999, "zed", "zed-pass", 0, "", "", 1, true); }, CFG_SEC_OUT_OF_BOUNDS, 0, 0},
      {"add a short password", A, [&](vx_security& s) { return s.addUser(A, -1, "zed", "abcd", 0, "", "", 1, true); }, CFG_SEC_PASSWORD_TOO_SHORT, 0, 0},
      {"add a short password to change", A, [&](vx_security& s) { return s.addUser(A, -1, "zed", "abcd", kPasswordExpired, "", "", 1, true); }, 0, CFG_AUDIT_ADD_USER, 2},
      {"delete a system user", A, [&](vx_security& s) { return s.deleteUser(A, "daemon"); }, CFG_SEC_SYSTEM_USER_UNDELETABLE, 0, 0},
      {"delete nobody", A, [&](vx_security& s) { return s.deleteUser(A, "nobody"); }, CFG_SEC_USER_NAME_NOT_FOUND, 0, 0},
      {"delete without the right", ann_, [&](vx_security& s) { return s.deleteUser(ann_, "zed"); }, CFG_SEC_ADMIN_RIGHTS_REQUIRED, 0, 0},
      {"delete", A, [&](vx_security& s) { return s.deleteUser(A, "zed"); }, 0, CFG_AUDIT_DELETE_USER, 2},
      {"own e-mail", ann_, [&](vx_security& s) { return s.updateUser(ann_, withEmail(user(s, "ann"), "a@lab.org")); }, 0, CFG_AUDIT_UPDATE_USER, 1001},
      {"own expiry", ann_, [&](vx_security& s) { auto u = user(s, "ann"); u.setPasswordExpiry(0x7fffffff); return s.updateUser(ann_, u); }, CFG_SEC_PROFILE_UPDATE_DENIED, 0, 0},
      {"own password without the old one", ann_, [&](vx_security& s) { auto u = user(s, "ann"); u.setPassword("new-pass9"); return s.updateUser(ann_, u); }, CFG_SEC_PROFILE_UPDATE_DENIED, 0, 0},
      {"another's e-mail", ann_, [&](vx_security& s) { return s.updateUser(ann_, withEmail(user(s, "bob"), "b@lab.org")); }, CFG_SEC_PROFILE_UPDATE_DENIED, 0, 0},
      {"own e-mail without task 18", bob_, [&](vx_security& s) { return s.updateUser(bob_, withEmail(user(s, "bob"), "b@lab.org")); }, CFG_SEC_PROFILE_UPDATE_DENIED, 0, 0},
      {"disable the administrator", A, [&](vx_security& s) { auto u = user(s, "admin"); u.setAccountEnabled(false); return s.updateUser(A, u); }, CFG_SEC_ADMIN_USER_NOT_DISABLED, 0, 0},
      {"a guest password", A, [&](vx_security& s) { auto u = user(s, "guest"); u.setPassword("guest-pw"); return s.updateUser(A, u); }, CFG_SEC_GUEST_PASSWORD, 0, 0},
      {"rename to a name taken", A, [&](vx_security& s) { auto u = user(s, "ann"); u.setUserName("bob"); return s.updateUser(A, u); }, CFG_SEC_USER_RENAME_TAKEN, 0, 0},
      {"administrator without a password", A, [&](vx_security& s) { auto u = user(s, "admin"); u.setPassword(""); return s.updateUser(A, u); }, CFG_SEC_PASSWORD_REQUIRED, 0, 0},
      {"another's e-mail as administrator", A, [&](vx_security& s) { return s.updateUser(A, withEmail(user(s, "bob"), "b@lab.org")); }, 0, CFG_AUDIT_UPDATE_USER, 2},
      {"own password, old one wrong", ann_, [&](vx_security& s) { return s.changePassword(ann_, "ann", "wrong", "new-pass9"); }, CFG_SEC_OLD_PASSWORD_WRONG, 0, 0},
      {"own password, old one right, no session", "", [&](vx_security& s) { return s.changePassword("", "bob", "bob-pass1", "bob-pass2"); }, 0, CFG_AUDIT_UPDATE_PASSWORD, 1002},
      {"another's password as administrator", A, [&](vx_security& s) { return s.changePassword(A, "ann", "wrong", "new-pass9"); }, 0, CFG_AUDIT_UPDATE_PASSWORD, 2},
      {"the same password again", bob_, [&](vx_security& s) { return s.changePassword(bob_, "bob", "bob-pass2", "bob-pass2"); }, CFG_LOGIN_PASSWORD_UNCHANGED, 0, 0},
      {"a short password", bob_, [&](vx_security& s) { return s.changePassword(bob_, "bob", "bob-pass2", "abc"); }, CFG_SEC_PASSWORD_TOO_SHORT, 0, 0},
      {"a guest password by change", A, [&](vx_security& s) { return s.changePassword(A, "guest", "", "guest-pw"); }, CFG_SEC_GUEST_PASSWORD, 0, 0},
      {"password of nobody", A, [&](vx_security& s) { return s.changePassword(A, "nobody", "", "guest-pw"); }, CFG_SEC_USER_NAME_NOT_FOUND, 0, 0},
      {"group name with a blank", A, [&](vx_security& s) { return s.addGroup(A, -1, "my lab"); }, CFG_SEC_INVALID_GROUP_NAME, 0, 0},
      {"group name taken", A, [&](vx_security& s) { return s.addGroup(A, -1, "PowerUsers"); }, CFG_SEC_GROUP_NAME_TAKEN, 0, 0},
      {"group id taken", A, [&](vx_security& s) { return s.addGroup(A, 3, "lab"); }, CFG_SEC_GROUP_ID_TAKEN, 0, 0},
      {"group without the right", ann_, [&](vx_security& s) { return s.addGroup(ann_, -1, "lab"); }, CFG_SEC_ADMIN_RIGHTS_REQUIRED, 0, 0},
      {"delete a system group", A, [&](vx_security& s) { return s.deleteGroup(A, "PowerUsers"); }, CFG_SEC_SYSTEM_GROUP_UNDELETABLE, 0, 0},
      {"delete no group", A, [&](vx_security& s) { return s.deleteGroup(A, "nope"); }, CFG_SEC_GROUP_NAME_NOT_FOUND, 0, 0},
      {"administrators without the administrator", A, [&](vx_security& s) { auto g = s.getGroupFromID(2); g.removeMember(2); g.removePermittedTask(30); return s.updateGroup(A, g); }, CFG_SEC_ADMIN_USER_KEEPS_GROUP, 0, 0},
      {"administrators without the right", A, [&](vx_security& s) { auto g = s.getGroupFromID(2); g.removePermittedTask(30); return s.updateGroup(A, g); }, CFG_SEC_ADMIN_GROUP_KEEPS_RIGHTS, 0, 0},
      {"no such group", A, [&](vx_security& s) { vx_security_group g(77, "x"); return s.updateGroup(A, g); }, CFG_SEC_GROUP_ID_NOT_FOUND, 0, 0},
      {"rename to a group taken", A, [&](vx_security& s) { auto g = s.getGroupFromID(3); g.setName("Guests"); return s.updateGroup(A, g); }, CFG_SEC_GROUP_RENAME_TAKEN, 0, 0},
      {"a member that is no user", A, [&](vx_security& s) { return s.updateGroup(A, withMember(s.getGroupFromID(3), 4444)); }, CFG_SEC_USER_ID_NOT_FOUND, 0, 0},
      {"a power user without a password", A, [&](vx_security& s) { return s.updateGroup(A, withMember(s.getGroupFromID(3), 1003)); }, CFG_SEC_PASSWORD_REQUIRED, 0, 0},
      {"restore the defaults without the right", bob_, [&](vx_security& s) { return s.restoreDefaultUsersAndGroups(bob_); }, CFG_SEC_ADMIN_RIGHTS_REQUIRED, 0, 0},
      {"add a group", A, [&](vx_security& s) { return s.addGroup(A, -1, "lab"); }, 0, CFG_AUDIT_ADD_GROUP, 2},
      {"change a group", A, [&](vx_security& s) { auto g = s.getGroup("lab"); g.addMember(1001); g.addMember(1002); return s.updateGroup(A, g); }, 0, CFG_AUDIT_UPDATE_GROUP, 2},
      {"delete a group", A, [&](vx_security& s) { return s.deleteGroup(A, "lab"); }, 0, CFG_AUDIT_DELETE_GROUP, 2},
  };
  for (const row& r : rows) {
    // A new object for each row, so that one row affects the next only through what is stored, not
    // through this object.
    vx_security security;
    // Several rows share an audit number, such as the two successful e-mail changes, so a success
    // is recognised by one more line than before. For a refusal the number is 0 and this count is
    // not used.
    const std::size_t before = logLines(log(), r.audit).size();
    const bool done = r.run(security);
    EXPECT_EQ(done, r.message == 0) << r.what;
    if (r.message != 0) {
      EXPECT_EQ(security.getErrorHandler()->lastErrorNumber(), r.message) << r.what << ": " << security.lastErrorText();
      continue;
    }
    const std::vector<std::string> audits = logLines(log(), r.audit);
    // An assertion that ends the test, since back() below needs a line to exist and later rows
    // rely on this change.
    ASSERT_EQ(audits.size(), before + 1) << r.what;
    const std::string shown = r.session.empty() ? "'User session'" : sessionIdForDisplay(r.session);
    // For ann's own e-mail the text looked for is ,3,"ann_...",1001," with the session shortened
    // for display and the acting user after it.
    EXPECT_TRUE(contains(audits.back(), ",3,\"" + shown + "\"," + std::to_string(r.actingUser) + ",\""))
        << r.what << ": " << audits.back();
  }
  // The group is deleted by now, but its update is still in the log. The id 1002 is the group's
  // own, given when it was added with -1, and only happens to equal bob's.
  EXPECT_TRUE(contains(logLines(log(), CFG_AUDIT_UPDATE_GROUP).back(),
                       "Updated group: id=1002, old name=lab, new name=lab. Added users=ann, bob. Deleted users=. "
                       "Changed tasks="));
  // The quotes at the end fit a doubled quote character followed by the one that closes the field.
  EXPECT_TRUE(contains(logLines(log(), CFG_SEC_INVALID_USER_NAME).back(),
                       "names cannot contain the characters:  ><\\/`;,+*\"\"\""));
  // Refusals carry the acting user too, and no session id shows its secret part.
  EXPECT_TRUE(contains(logLines(log(), CFG_SEC_OLD_PASSWORD_WRONG).back(), "\"ann_...\",1001,"));
  // The tail of ghost_, the one session id here whose text is fixed in advance.
  EXPECT_FALSE(contains(log(), "_77")) << log();
  // Refused changes changed nothing.
  vx_security security;
  // The row that tried to disable user 2 was refused.
  EXPECT_TRUE(security.getUserFromID(2).isAccountEnabled());
  // Set by ann herself; bob's address below comes from the administrator's row.
  EXPECT_EQ(security.getUser("ann").getEmailAddress(), "a@lab.org");
  EXPECT_EQ(security.getUser("bob").getEmailAddress(), "b@lab.org");
  int code = 0;
  // Set by the administrator, who gave a wrong old password.
  EXPECT_TRUE(security.getUser("ann").checkPassword("new-pass9", code));
  // Still the password from the row without a session: the later attempt with abc was refused.
  EXPECT_TRUE(security.getUser("bob").checkPassword("bob-pass2", code));
}
