// User administration: adding, deleting and changing users and changing a
// password, with the rules on names, special users and passwords.
//
// Beyond the rules every administration shares, a user who holds only the
// right to change his own profile changes his password only through
// changePassword, which asks for the old one; deleting a user takes it out
// of every group; and no enabled administrator or power user of type 1 is
// ever stored without a password, since such an account accepts any.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <ctime>

#include "quorlib/security/session_ids.h"
#include "quorlib/security/vx_security.h"
#include "quorlib/security/vx_security_session.h"

namespace vendrax {

namespace {

// Named as the session in the password audit entry when changePassword is called with an empty
// session id.
constexpr const char* kUserSessionName = "'User session'";

bool holdsAdministration(const vx_security_group& group) {
  return group.getPermittedTasks().getTaskByID(kTaskAdministration).getID() == kTaskAdministration;
}

}  // namespace

// ------------------------------------------------------------ shared checks

bool vx_security::openActing(const std::string& sessionID, bool administrator, acting& who) {
  // The fields of who are filled before the checks, so that a refusal can be noted with the shown
  // id and the user. The callers here go on to use who only when this gives true.
  const vx_security_session session(sessionID);
  who.sessionID = session.getSessionID();
  who.shownID = sessionIdForDisplay(sessionID);
  who.userID = session.getUserID();
  who.userName = session.getUserName();
  who.administrator = session.isPermittedTask(kTaskAdministration);
  who.ownProfile = session.isPermittedTask(kTaskOwnProfile);
  if (!session.isOk()) {
    noteFor(who.shownID, who.userID, CFG_SEC_INVALID_SESSION_ID);
    return false;
  }
  // With administrator false a missing right is not refused here: updateUser and changePassword
  // look at who.administrator themselves and give their own message.
  if (administrator && !who.administrator) {
    noteFor(who.shownID, who.userID, CFG_SEC_ADMIN_RIGHTS_REQUIRED);
    return false;
  }
  return true;
}

// An id of -1 asks for the next number and is replaced through the reference. With the counter at
// 41 it becomes 42, and so does the counter. Whether an id is in use is not checked here, and the
// counter has moved even if addUser then refuses.
bool vx_security::takeID(const acting& who, int& id, int& counter, bool raiseOnEqual, const char* what) {
  const bool fresh = id == -1;
  if (fresh ? counter >= kLargestSecurityID : !securityIdInBounds(id)) {
    noteFor(who.shownID, who.userID, CFG_SEC_OUT_OF_BOUNDS, what, std::to_string(fresh ? counter + 1 : id).c_str(),
            kLargestSecurityID, static_cast<int>(kLongestSecurityName));
    return false;
  }
  if (fresh) {
    id = ++counter;
  } else if (raiseOnEqual ? id >= counter : id > counter) {
    // An explicit id moves the counter past itself, so that a later fresh id cannot meet it. With
    // the counter at 41, id 50 makes it 51; id 41 makes it 42 only when raiseOnEqual is set.
    counter = id + 1;
  }
  return true;
}

// replaceUser knows no acting user and passes null, which notes an empty session id and user -1. A
// forbidden character is reported even when the name is out of bounds too.
bool vx_security::nameAllowed(const acting* who, int forbiddenMessage, const char* what, const std::string& name) {
  const bool forbidden = name.find_first_of(kForbiddenNameCharacters) != std::string::npos;
  if (!forbidden && securityNameInBounds(name)) return true;
  const std::string shown = who ? who->shownID : std::string();
  const int userID = who ? who->userID : -1;
  if (forbidden) {
    noteFor(shown, userID, forbiddenMessage, kForbiddenNameCharacters);
  } else {
    noteFor(shown, userID, CFG_SEC_OUT_OF_BOUNDS, what, name.c_str(), kLargestSecurityID,
            static_cast<int>(kLongestSecurityName));
  }
  return false;
}

bool vx_security::lacksNeededPassword(const vx_security_user& user,
                                      const std::map<int, vx_security_group>& groups) {
  if (user.getUserType() != USER_NORMAL || !user.isAccountEnabled() || !user.getEncryptedPassword().empty())
    return false;
  for (const auto& [id, group] : groups)
    if (group.isMember(user.getUserID()) && (id == kPowerUsersGroupID || holdsAdministration(group))) return true;
  return false;
}

// ------------------------------------------------------------ operations

bool vx_security::addUser(std::string sessionID, int id, std::string userName, std::string password,
                          int passwordExpiry, std::string fullName, std::string emailAddress, int userType,
                          bool accountEnabled) {
  acting who;
  if (!openActing(sessionID, true, who)) return false;
  if (!takeID(who, id, nextUserID_, true, "user id")) return false;
  auto refuse = [&](int number, auto... args) {
    noteFor(who.shownID, who.userID, number, args...);
    return false;
  };
  if (auto it = users_.find(id); it != users_.end())
    return refuse(CFG_SEC_USER_ID_TAKEN, it->second.getUserName().c_str(), id);
  for (const auto& [other, user] : users_)
    if (user.getUserName() == userName) return refuse(CFG_SEC_USER_NAME_TAKEN, userName.c_str());
  if (!nameAllowed(&who, CFG_SEC_INVALID_USER_NAME, "user name", userName)) return false;
  const int minimum = options_.getMinimumPasswordLength();
  // The minimum is not asked of a password stored as expired, the guest, other user types or a
  // disabled account. At a minimum of 8, seven bytes are refused for an enabled normal user and
  // accepted for a disabled one. The cast keeps the comparison signed.
  if (passwordExpiry != kPasswordExpired && id != kGuestUserID && userType == USER_NORMAL && accountEnabled &&
      static_cast<long>(password.size()) < minimum)
    return refuse(CFG_SEC_PASSWORD_TOO_SHORT, minimum);

  const vx_security_user user(id, userName, password, passwordExpiry, fullName, emailAddress, userType,
                              accountEnabled);
  noteFor(who.shownID, who.userID, CFG_AUDIT_ADD_USER, userName.c_str(), id, userType, accountEnabled ? 1 : 0);
  users_.emplace(id, user);
  if (!saveUsersAndGroups()) return false;
  return updateAllSessionFiles(false);
}

bool vx_security::deleteUser(std::string sessionID, std::string userName) {
  acting who;
  if (!openActing(sessionID, true, who)) return false;
  auto it = users_.begin();
  while (it != users_.end() && it->second.getUserName() != userName) ++it;
  if (it == users_.end()) {
    noteFor(who.shownID, who.userID, CFG_SEC_USER_NAME_NOT_FOUND, userName.c_str());
    return false;
  }
  // Copied because erase invalidates the iterator, and the id is still needed for the groups.
  const int id = it->first;
  if (id <= kLastSystemUserID) {
    noteFor(who.shownID, who.userID, CFG_SEC_SYSTEM_USER_UNDELETABLE, userName.c_str());
    return false;
  }
  noteFor(who.shownID, who.userID, CFG_AUDIT_DELETE_USER, userName.c_str(), id);
  users_.erase(it);
  // addUser accepts explicit ids, so a later user could take this one; without the removal he
  // would inherit the memberships.
  for (auto& [groupID, group] : groups_) group.removeMember(id);
  if (!saveUsersAndGroups()) return false;
  return updateAllSessionFiles(false);
}

bool vx_security::updateUser(std::string sessionID, vx_security_user user) {
  acting who;
  if (!openActing(sessionID, false, who)) return false;
  auto found = users_.find(user.getUserID());
  // An unknown id gives a default user, so that the audit entry can still be written; an
  // administrator's update with such an id gets as far as replaceUser, which refuses it.
  const vx_security_user stored = found == users_.end() ? vx_security_user() : found->second;
  // Written before the rights are checked, so refused attempts are recorded too.
  noteFor(who.shownID, who.userID, CFG_AUDIT_UPDATE_USER, user.getUserID(), stored.getUserName().c_str(),
          user.getUserName().c_str(), stored.getFullName().c_str(), user.getFullName().c_str(),
          static_cast<long>(stored.getPasswordExpiry()), static_cast<long>(user.getPasswordExpiry()),
          stored.getUserType(), user.getUserType(), stored.getEmailAddress().c_str(),
          user.getEmailAddress().c_str(), stored.isAccountEnabled() ? 1 : 0, user.isAccountEnabled() ? 1 : 0);

  // Without the administrator right only one's own full name and e-mail
  // address may change.
  const bool ownProfile = who.ownProfile && who.userName == user.getUserName() &&
                          stored.getUserID() == user.getUserID() && stored.getUserName() == user.getUserName() &&
                          stored.isAccountEnabled() == user.isAccountEnabled() &&
                          stored.getPasswordExpiry() == user.getPasswordExpiry() &&
                          stored.getUserType() == user.getUserType() &&
                          stored.getEncryptedPassword() == user.getEncryptedPassword();
  if (!who.administrator && !ownProfile) {
    noteFor(who.shownID, who.userID, CFG_SEC_PROFILE_UPDATE_DENIED, user.getUserName().c_str());
    return false;
  }
  // This refusal and the next bind administrators as well, since they come after the check of
  // rights.
  if (user.getUserID() == kAdministratorUserID && !user.isAccountEnabled()) {
    noteFor(who.shownID, who.userID, CFG_SEC_ADMIN_USER_NOT_DISABLED);
    return false;
  }
  if (user.getUserID() == kGuestUserID && !user.getEncryptedPassword().empty()) {
    noteFor(who.shownID, who.userID, CFG_SEC_GUEST_PASSWORD);
    return false;
  }
  if (!replaceUser(user)) return false;
  return updateAllSessionFiles(false);
}

// Shared last step of updateUser and changePassword: the whole record replaces the one with the
// same id. Session files are not touched here; updateUser brings them up to date itself.
bool vx_security::replaceUser(vx_security_user user) {
  auto it = users_.find(user.getUserID());
  if (it == users_.end()) {
    note(CFG_SEC_USER_ID_NOT_FOUND, user.getUserID());
    return false;
  }
  const std::string name = user.getUserName();
  // Searched only on a rename: with an unchanged name the loop would find the user's own record
  // and refuse it.
  if (name != it->second.getUserName()) {
    for (const auto& [id, other] : users_) {
      if (other.getUserName() != name) continue;
      note(CFG_SEC_USER_RENAME_TAKEN, name.c_str());
      return false;
    }
  }
  if (!nameAllowed(nullptr, CFG_SEC_INVALID_USER_NAME, "user name", name)) return false;
  // Tests the new record, so a disabled administrator without a password can be stored, but
  // enabling him is refused here.
  if (lacksNeededPassword(user, groups_)) {
    note(CFG_SEC_PASSWORD_REQUIRED, name.c_str());
    return false;
  }
  it->second = user;
  return saveUsersAndGroups();
}

// There are two ways in. The right old password is enough by itself, and the session is then not
// opened and may be empty. Otherwise the session must be valid and hold the administrator right.
bool vx_security::changePassword(std::string sessionID, std::string userName, std::string oldPassword,
                                 std::string newPassword) {
  const std::string shownID = sessionIdForDisplay(sessionID);
  vx_security_user user = getUser(userName);
  if (user.getUserID() == -1) {
    noteFor(shownID, -1, CFG_SEC_USER_NAME_NOT_FOUND, userName.c_str());
    return false;
  }
  int actingID = user.getUserID();
  int code = 0;
  if (!user.checkPassword(oldPassword, code)) {
    acting who;
    // Opened without demanding the administrator right, so that an ordinary user is told that the
    // old password is wrong and not that he lacks rights.
    if (!openActing(sessionID, false, who)) return false;
    if (!who.administrator) {
      noteFor(who.shownID, who.userID, CFG_SEC_OLD_PASSWORD_WRONG);
      return false;
    }
    actingID = who.userID;
  }
  auto refuse = [&](int number, auto... args) {
    noteFor(shownID, actingID, number, args...);
    return false;
  };
  if (user.getUserID() == kGuestUserID && !newPassword.empty()) return refuse(CFG_SEC_GUEST_PASSWORD);
  const int minimum = options_.getMinimumPasswordLength();
  if (static_cast<long>(newPassword.size()) < minimum) return refuse(CFG_SEC_PASSWORD_TOO_SHORT, minimum);
  if (newPassword == oldPassword) return refuse(CFG_LOGIN_PASSWORD_UNCHANGED);

  const int oldExpiry = user.getPasswordExpiry();
  const std::int64_t days = options_.getDefaultPasswordExpiryTime();
  // Seconds since the epoch, or 0 when the option is 0 days. Counted in 64 bits because days *
  // 86400 can pass an int: 30000 days are 2592000000 seconds, above INT_MAX. The cap makes the
  // later cast to int fit.
  const std::int64_t expiry = days == 0 ? 0 : std::min<std::int64_t>(std::time(nullptr) + days * 86400, INT_MAX);
  if (!user.setPassword(newPassword)) return false;  // the stored password stays
  user.setPasswordExpiry(static_cast<int>(expiry));
  noteFor(sessionID.empty() ? kUserSessionName : shownID, actingID, CFG_AUDIT_UPDATE_PASSWORD, user.getUserID(), userName.c_str(),
          static_cast<long>(oldExpiry), static_cast<long>(expiry));
  return replaceUser(user);
}

}  // namespace vendrax
