// New sessions: the password login, the Corvane login and the anonymous
// session, and filling a session from a user record.
//
// Session ids are drawn from the system's random source. The Corvane
// connection prefix and id are secrets like the id they make: traces show
// neither.
#include <cstdlib>
#include <ctime>
#include <optional>

#include "quorlib/security/corvane_request.h"
#include "quorlib/security/session_ids.h"
#include "quorlib/security/vx_security.h"
#include "quorlib/security/vx_security_session.h"

namespace vendrax {

namespace {

constexpr const char* kUnknownAddress = "UNKNOWN";

long now() { return static_cast<long>(std::time(nullptr)); }

}  // namespace

// Logs a user in by password. The chain of tests notes only the first one that fails, and an id is
// drawn only when all of them pass.
vx_security_session::vx_security_session(const std::string& userName, const std::string& password) {
  vx_security security;
  const vx_security_options options = security.getSecurityOptions();
  if (!options.isSecurityEnabled()) {
    note("", -1, CFG_LOGIN_SECURITY_DISABLED);
    return;
  }
  errors_.setLogFile(options.getLogFileName(), options.getLogLevel());
  note("", -1, CFG_TRACE_SESSION_PASSWORD_LOGIN, userName.c_str());
  assignFrom(security);

  const vx_security_user user = security.getUser(userName);
  // The guest user has one shared session, so it is opened by its fixed id instead of getting a
  // newly drawn one.
  if (user.getUserID() == kGuestUserID) {
    open(kGuestSessionID);
    return;
  }
  const int type = user.getUserType();
  int code = 0;
  if (user.getUserName().empty()) {
    note("", -1, CFG_LOGIN_INVALID_USER, userName.c_str());
  } else if (!user.isAccountEnabled()) {
    note("", -1, CFG_LOGIN_ACCOUNT_DISABLED, userName.c_str());
  } else if (type != USER_NORMAL && type != USER_CORVANE) {
    note("", -1, CFG_LOGIN_WRONG_USER_TYPE, userName.c_str());
  } else if (type == USER_NORMAL && !user.checkPassword(password, code)) {
    note("", -1, CFG_LOGIN_INVALID_PASSWORD, userName.c_str(), code);
  } else if (type == USER_CORVANE) {
    // A Corvane user passes the type test and skips the password check, but ends here: such logins
    // go through the constructor that takes a connection id.
    note("", -1, CFG_LOGIN_THROUGH_CORVANE, userName.c_str());
  } else if (user.isPasswordExpired()) {
    // Expiry is tested after the password, so a caller with a wrong password is not told of it.
    note("", -1, CFG_LOGIN_PASSWORD_EXPIRED, userName.c_str());
  } else {
    sessionID_ = newSessionID(user.getUserName());
    initFromUser(user, security);
    save();
  }
}

// Resumes the session of a Corvane connection or makes a new one. The id is built from the
// connection's own parts, not drawn, so the same connection leads to the same file each time.
vx_security_session::vx_security_session(const std::string& userName, const std::string& connectionID,
                                         const std::string& connectionPrefix, int corvaneTimeout)
    : corvaneTimeout_(corvaneTimeout) {
  const vx_security_options options;
  errors_.setLogFile(options.getLogFileName(), options.getLogLevel());
  note("", -1, CFG_TRACE_SESSION_CORVANE_LOGIN, userName.c_str(), kHiddenSecret);
  sessionID_ = connectionPrefix + "@" + userName + "_" + connectionID;
  // The parts come from the caller, so the joined id is checked before any path is made from it.
  if (!isValidSessionID(sessionID_)) {
    noteInvalidID(sessionID_);
    return;
  }
  if (sessionFileExists(sessionID_)) {
    // A resumed session keeps the parameters in its file; the user record is not read again here.
    if (load()) verifyCorvaneConnection();
    return;
  }
  vx_security security;
  assignFrom(security);
  const vx_security_user user = security.getUser(userName);
  if (user.getUserName().empty()) {
    note("", -1, CFG_LOGIN_INVALID_USER, userName.c_str());
  } else if (!user.isAccountEnabled()) {
    note("", -1, CFG_LOGIN_ACCOUNT_DISABLED, userName.c_str());
  } else if (user.getUserType() != USER_CORVANE) {
    // The connection is verified last, once the user is known to exist, to be enabled and to be of
    // the Corvane type.
    note("", -1, CFG_CORVANE_USER_TYPE_NEEDED, userName.c_str());
  } else if (verifyCorvaneConnection()) {
    initFromUser(user, security);
    save();
  }
}

// Makes a session without a user: only the last access and the timeout are set before saving.
vx_security_session::vx_security_session(int timeout, const std::string& name) {
  sessionID_ = newSessionID(name);
  autoSave_ = false;
  setParamTime(kParamLastAccessed, now());
  setParamTime(kParamTimeout, timeout);
  autoSave_ = true;
  save();
}

// Replaces all parameters with values from the user record and the options. It does not save, so
// callers do that afterwards. Custom parameters are lost in the clear; updateFromSecurity() copies
// them first and puts them back.
bool vx_security_session::initFromUser(const vx_security_user& user, vx_security& security) {
  const long accessed = now();
  params_.clear();
  autoSave_ = false;
  const vx_security_options options = security.getSecurityOptions();
  const int id = user.getUserID();
  const int type = user.getUserType();
  setParamInt(kParamUserID, id);
  setParam(kParamUserName, user.getUserName());
  setParam(kParamFullUserName, user.getFullName());
  setParam(kParamEmailAddress, user.getEmailAddress());
  setParamBool(kParamSecurityEnabled, options.isSecurityEnabled());
  setParamTime(kParamLastAccessed, accessed);
  setParamInt(kParamUserType, type);
  const bool logsIn = type == USER_NORMAL || type == USER_CORVANE;
  // Guests and users recognised by the request, such as by computer or agent string, get a timeout
  // of 0.
  setParamTime(kParamTimeout, id == kGuestUserID || !logsIn ? 0 : options.getSessionTimeout());

  // The client address the session is bound to, and whether opening checks it.
  std::optional<std::pair<std::string, bool>> address;
  const char* remote = std::getenv("REMOTE_ADDR");
  if (logsIn && remote && id != kGuestUserID) {
    address.emplace(remote, options.getVerifySessionIPAddress());
  } else if (logsIn) {
    // The check is off because open() compares the stored address with REMOTE_ADDR, which
    // "UNKNOWN" would not match.
    address.emplace(kUnknownAddress, false);
  } else if (type == USER_COMPUTER_ADDRESS) {
    // For this type the user name is itself the address.
    address.emplace(user.getUserName(), options.getVerifySessionIPAddress());
  } else if (type == USER_SECURITY_DISABLED || (type >= USER_COMPUTER_NAME && type <= USER_WEB_SERVER)) {
    // The range test relies on the numeric order of the user types.
    address.emplace(kUnknownAddress, false);
  }
  if (address) {
    setParam(kParamIPAddress, address->first);
    setParamBool(kParamVerifyIPAddress, address->second);
  }
  setPermittedTasks(security.getPermittedTasksForUser(user.getUserName()));
  autoSave_ = true;
  return true;
}

}  // namespace vendrax
