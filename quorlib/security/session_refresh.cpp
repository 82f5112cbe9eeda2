// Bringing the session files in line with the security manager after a
// change of users, groups or options.
//
// A refresh that rewrites a session keeps its custom parameters (the values
// the web pages keep with it), its client address and its last access.
// Sessions that have timed out are deleted, whoever their user is; the
// security-disabled session lives in memory only, so no file is made for it.
#include <unistd.h>

#include <map>

#include "quorlib/security/session_ids.h"
#include "quorlib/security/vx_security.h"
#include "quorlib/security/vx_security_session.h"

namespace vendrax {

vx_security_session::vx_security_session(vx_security& security, const std::string& sessionID) {
  sessionID_ = sessionID;
  if (sessionID == kSecurityDisabledSessionID) {
    initSecurityDisabledSession(security.getSecurityOptions());
  } else if (sessionID == kCommandLineSessionID) {
    initCommandLineSession(security.getSecurityOptions());
  } else if (isValidSessionID(sessionID)) {
    // Read and written back (or deleted) under the session's lock, so that
    // a logout or a request's last access meanwhile is not undone.
    underLock([&] {
      if (sessionID == kGuestSessionID) return createGuestSession(security);
      return sessionFileExists(sessionID) && load() && updateFromSecurity(security);
    });
  }
}

vx_security_session::vx_security_session(vx_security& security, const vx_security_user& user) {
  if (!user.isAccountEnabled()) return;
  sessionID_ = sessionIDForUser(user);
  if (sessionID_.empty() || sessionID_ == kSecurityDisabledSessionID) return;
  if (!security.getSecurityOptions().isSecurityEnabled()) return;
  // Made only where none is, under the lock: one made meanwhile stays.
  underLock([&] {
    if (sessionFileExists(sessionID_)) return true;
    initFromUser(user, security);
    return save();
  });
}

std::string vx_security_session::sessionIDForUser(const vx_security_user& user) {
  const std::string name = user.getUserName();
  std::string id;
  if (user.getUserID() == kGuestUserID) {
    id = kGuestSessionID;
  } else {
    switch (user.getUserType()) {
      case USER_SECURITY_DISABLED: id = kSecurityDisabledSessionID; break;
      case USER_COMPUTER_NAME: id = name + kComputerNameSuffix; break;
      case USER_COMPUTER_ADDRESS: id = name + kComputerAddressSuffix; break;
      case USER_AGENT_STRING: id = name + kAgentStringSuffix; break;
      case USER_WEB_SERVER: id = name + kWebServerSuffix; break;
      default: break;
    }
  }
  return isValidSessionID(id) ? id : std::string();
}

bool vx_security_session::updateFromSecurity(vx_security& security) {
  if (sessionID_ == kSecurityDisabledSessionID || sessionID_ == kCommandLineSessionID) return true;
  if (isTimedOut()) return terminate();
  const int userID = getUserID();
  if (userID == -1 || userID == 0) return false;
  const vx_security_user user = security.getUserFromID(userID);
  if (user.getUserID() != userID || !user.isAccountEnabled() ||
      !security.getSecurityOptions().isSecurityEnabled() || getUserType() != user.getUserType())
    return terminate();

  const std::string address = getIPAddress();
  const long lastAccessed = getLastAccessed();
  std::map<std::string, std::string> custom;
  for (const auto& [name, value] : params_)
    if (!isFixedSessionParameter(name)) custom.emplace(name, value);
  if (!isOk()) {
    if (errors_.lastErrorNumber() != CFG_SESSION_OTHER_IP_ADDRESS)
      noteSession(CFG_SESSION_UPDATE_FAILED, displayID().c_str(), lastErrorText().c_str());
    clearAllErrors();
  }
  const vx_security_session before(*this);
  initFromUser(user, security);
  autoSave_ = false;
  setParam(kParamIPAddress, address);
  setParamTime(kParamLastAccessed, lastAccessed);
  for (const auto& [name, value] : custom) setParam(name, value);
  autoSave_ = true;
  return isSameAs(before) || save();
}

bool vx_security_session::createGuestSession(vx_security& security) {
  const vx_security_user guest = security.getUserFromID(kGuestUserID);
  if (guest.getUserID() != kGuestUserID) {
    note(displayID(), -1, CFG_SESSION_GUEST_FAILED, security.lastErrorText().c_str());
    return false;
  }
  if (!guest.isAccountEnabled() || !security.getSecurityOptions().isSecurityEnabled())
    return !sessionFileExists(sessionID_) || ::unlink(sessionFilePath(sessionID_).c_str()) == 0;
  initFromUser(guest, security);
  if (sessionFileExists(kGuestSessionID) && isSameAs(vx_security_session(kGuestSessionID))) return true;
  setParamBool(kParamVerifyIPAddress, false);
  save();
  writable_ = false;
  return true;
}

}  // namespace vendrax
