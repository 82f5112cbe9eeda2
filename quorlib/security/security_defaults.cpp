// The default users and groups: how an installation is first filled, and
// how an administrator who has lost the password gets back in.
//
// The administrator's and the daemon's passwords are settings (see
// builtin_passwords.h); an empty setting is refused rather than giving an
// account that accepts any password. The Corvane system account logs in
// only through the Corvane server, so its own password is a random one that
// nobody knows. The guest alone has no password, and is disabled.
#include "platform/random.h"
#include "quorlib/security/builtin_passwords.h"
#include "quorlib/security/vx_md5.h"
#include "quorlib/security/vx_security.h"

namespace vendrax {

namespace {

struct default_user {
  int id;
  const char* name;
  int passwordExpiry;
  const char* fullName;
  const char* email;
  int type;
  bool enabled;
};

// In the order of processing.
constexpr default_user kDefaultUsers[] = {
    {kAdministratorUserID, "admin", kPasswordExpired, "Administrator", "admin@localhost", USER_NORMAL, true},
    {kGuestUserID, "guest", kPasswordNeverExpires, "Guest user", "guest@localhost", USER_NORMAL, false},
    {kDaemonUserID, "daemon", kPasswordNeverExpires, "Tolvex Daemon", "daemon@localhost", USER_NORMAL, false},
    {kCorvaneSystemUserID, "(system)", kPasswordNeverExpires, "Tolvex Corvane system account",
     "system@localhost", USER_CORVANE, true},
};

struct default_group {
  int id;
  const char* name;
  std::vector<int> tasks;  // in the order of adding
  int member;              // -1: none
};

const default_group kDefaultGroups[] = {
    {kAdministratorsGroupID, "Administrators", {9, 30, 36, 14, 15, 31, 17, 22, 32, 33, 34, 16, 37, 38}, 2},
    {1, "Guests", {9, 17, 1}, 1},
    {kPowerUsersGroupID, "PowerUsers", {9, 13, 14, 17, 2, 1, 3, 4, 19, 20, 15, 32, 16, 18, 24}, -1},
    {4, "Daemons", {9, 13, 14, 17, 2, 1, 3, 4, 19, 20, 15, 22, 32, 32}, 4},
    {5, "TolvexCorvaneSystem", {17, 23, 14, 15, 9}, 6},
};

// A password that nobody knows: 24 random bytes in base64; empty when the
// system has no random bytes to give.
std::string unknownPassword() {
  unsigned char bytes[24];
  return platform::random_bytes(bytes, sizeof bytes) ? vx_md5::encodeBase64(bytes, sizeof bytes) : std::string();
}

std::string defaultPassword(int userID) {
  switch (userID) {
    case kAdministratorUserID: return builtinPassword(builtin_account::administrator);
    case kDaemonUserID: return builtinPassword(builtin_account::daemon);
    case kCorvaneSystemUserID: return unknownPassword();
    default: return std::string();
  }
}

}  // namespace

bool vx_security::restoreDefaultUsersAndGroups(std::string sessionID) {
  acting who;
  if (!openActing(sessionID, true, who)) return false;
  const std::string id = who.sessionID;

  for (const default_user& row : kDefaultUsers) {
    const std::string password = defaultPassword(row.id);
    vx_security_user user = getUserFromID(row.id);
    if (user.getUserID() == row.id && row.id != kAdministratorUserID) continue;
    if (password.empty() && row.id != kGuestUserID) {
      noteFor(who.shownID, who.userID, CFG_SEC_PASSWORD_REQUIRED, row.name);
      continue;
    }
    if (user.getUserID() == row.id) {
      user.setPasswordExpiry(kPasswordExpired);
      if (user.setPassword(password)) updateUser(id, user);
    } else {
      addUser(id, row.id, row.name, password, row.passwordExpiry, row.fullName, row.email, row.type, row.enabled);
    }
  }

  for (const default_group& row : kDefaultGroups) {
    vx_security_group group = getGroupFromID(row.id);
    if (group.getID() == row.id) {
      // An existing group stays as it is, except that the administrator
      // group gets its administrator and the administrator right back.
      if (row.id != kAdministratorsGroupID) continue;
      const bool member = group.addMember(kAdministratorUserID);
      const bool right = group.getPermittedTasks().getTaskByID(kTaskAdministration).getID() == -1;
      if (right) group.addPermittedTask(tasks_.getTaskByID(kTaskAdministration));
      if (member || right) updateGroup(id, group);
      continue;
    }
    addGroup(id, row.id, row.name);
    group = getGroupFromID(row.id);
    if (group.getID() != row.id) continue;
    for (int task : row.tasks) group.addPermittedTask(tasks_.getTaskByID(task));
    if (row.member >= 0) group.addMember(row.member);
    updateGroup(id, group);
  }
  return true;
}

}  // namespace vendrax
