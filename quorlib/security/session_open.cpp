// Opening the session of a request: the session named by the caller, or the
// one found for the current CGI request, then its checks.
//
// Ids that come from outside are never trusted: an id that could leave the
// sessions folder is refused, a cookie naming the command-line session is
// refused, one naming the security-disabled session (which lives in memory
// only and never has a file) names no session, and a cookie that names a
// user's fixed session (computer, agent string, web server) must pass the
// same check of the request as an id given by the caller.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string_view>

#include "platform/net.h"
#include "quorlib/config/url_text.h"
#include "quorlib/config/vx_file_finder.h"
#include "quorlib/config/vx_file_status.h"
#include "quorlib/security/session_ids.h"
#include "quorlib/security/vx_security_session.h"

namespace vendrax {

namespace {

constexpr std::string_view kCookieName = "TOLVEX_SESSION";
constexpr const char* kSecurityDisabledEmail = "nobody@localhost";

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

std::string_view trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The value of the session cookie in a Cookie header: the first of its
// "name=value" pairs (separated by ';') whose whole name is the session
// cookie's, blanks around names and values left out; none when no pair has
// that name.
std::optional<std::string> sessionCookie(std::string_view header) {
  while (!header.empty()) {
    const std::size_t end = std::min(header.find(';'), header.size());
    const std::string_view pair = header.substr(0, end);
    const std::size_t equals = pair.find('=');
    if (equals != std::string_view::npos && trimmed(pair.substr(0, equals)) == kCookieName) {
      return std::string(trimmed(pair.substr(equals + 1)));
    }
    header.remove_prefix(std::min(end + 1, header.size()));
  }
  return std::nullopt;
}

// The name part of an agent-string session id: the text before the first
// "_agentstring". An empty name part matches no user agent.
bool agentMatches(const std::string& id, const std::string& agent) {
  const std::string name = id.substr(0, id.find(kAgentStringSuffix));
  return !name.empty() && agent.find(name) != std::string::npos;
}

}  // namespace

host_resolver systemResolver() {
  return {platform::name_of_address, platform::resolve_ipv4};
}

bool vx_security_session::sessionFileExists(const std::string& id) {
  return isValidSessionID(id) && !fileAbsent(sessionFilePath(id));
}

std::string vx_security_session::webServerSessionID(const std::string& name) {
  if (!name.empty()) return name + kWebServerSuffix;
  std::optional<std::string> user = env("REMOTE_USER");
  if (!user) return std::string();
  const std::size_t slash = user->rfind('\\');
  if (slash != std::string::npos && slash != 0) user->erase(0, slash + 1);
  return *user + kWebServerSuffix;
}

bool vx_security_session::findComputerSession(const std::string& address, std::string& id) {
  return findComputerSession(address, id, systemResolver());
}

bool vx_security_session::findComputerSession(const std::string& address, std::string& id,
                                              const host_resolver& resolver) {
  if (sessionFileExists(address + kComputerAddressSuffix)) {
    id = address + kComputerAddressSuffix;
    return true;
  }
  const std::string host = resolver.nameOf(address);
  if (host.empty()) return false;
  // The name counts only when it leads back to the address: a reverse entry
  // alone is under the control of whoever runs the address's name server.
  const std::vector<std::string> forward = resolver.addressesOf(host);
  if (std::find(forward.begin(), forward.end(), address) == forward.end()) return false;
  for (const std::string& name : {host, host.substr(0, host.find('.'))}) {
    if (!name.empty() && sessionFileExists(name + kComputerNameSuffix)) {
      id = name + kComputerNameSuffix;
      return true;
    }
  }
  return false;
}

bool vx_security_session::findAgentSession(std::string& id) {
  const std::optional<std::string> agent = env("HTTP_USER_AGENT");
  if (!agent) return false;
  vx_file_finder finder;
  finder.setSearch(kSessionsFolder, std::string("*") + kAgentStringSuffix);
  for (std::string name; finder.getNextFile(name);) {
    if (agentMatches(name, *agent)) {
      id = name;
      return true;
    }
  }
  return false;
}

bool vx_security_session::initSecurityDisabledSession(const vx_security_options& options) {
  sessionID_ = kSecurityDisabledSessionID;
  if (options.isSecurityEnabled()) return true;
  autoSave_ = false;
  setParamInt(kParamUserID, 0);
  setParam(kParamUserName, "security_disabled");
  setParam(kParamFullUserName, "security_disabled");
  setParam(kParamEmailAddress, kSecurityDisabledEmail);
  setParamBool(kParamSecurityEnabled, false);
  setParamTime(kParamLastAccessed, 0);
  setParamTime(kParamTimeout, 0);
  setParamInt(kParamUserType, USER_SECURITY_DISABLED);
  setParam(kParamIPAddress, "UNKNOWN");
  setParamBool(kParamVerifyIPAddress, false);
  return true;
}

bool vx_security_session::initCommandLineSession(const vx_security_options& options) {
  sessionID_ = kCommandLineSessionID;
  const std::string path = sessionFilePath(sessionID_);
  if (!options.isSecurityEnabled()) return !sessionFileExists(sessionID_) || ::unlink(path.c_str()) == 0;
  if (sessionFileExists(sessionID_)) return true;
  autoSave_ = false;
  setParamInt(kParamUserID, kCommandLineUserID);
  setParam(kParamUserName, "Commandline");
  setParam(kParamFullUserName, "Commandline application");
  setParam(kParamEmailAddress, "no_email_address");
  setParamBool(kParamSecurityEnabled, options.isSecurityEnabled());
  setParamTime(kParamLastAccessed, 0);
  setParamTime(kParamTimeout, 0);
  setParamInt(kParamUserType, USER_NORMAL);
  setParam(kParamIPAddress, "UNKNOWN");
  setParamBool(kParamVerifyIPAddress, false);
  autoSave_ = true;
  return save();
}

// The check that a named session of a user recognised by the request belongs
// to this request.
bool vx_security_session::passesKindCheck(const std::string& id) {
  const std::optional<std::string> address = env("REMOTE_ADDR");
  switch (getUserType()) {
    case USER_COMPUTER_NAME:
    case USER_COMPUTER_ADDRESS: {
      std::string found;
      if (address && findComputerSession(*address, found) && found == id) return true;
      noteSession(CFG_SESSION_WRONG_IP_ADDRESS, displayID().c_str(), address ? address->c_str() : "localhost");
      return false;
    }
    case USER_AGENT_STRING: {
      const std::optional<std::string> agent = env("HTTP_USER_AGENT");
      if (agent && agentMatches(id, *agent)) return true;
      noteSession(CFG_SESSION_WRONG_USER_AGENT, displayID().c_str(), agent ? agent->c_str() : "");
      return false;
    }
    case USER_WEB_SERVER:
      if (webServerSessionID("") == id) return true;
      noteSession(CFG_SESSION_WRONG_WEB_USER, displayID().c_str(), env("REMOTE_USER").value_or("").c_str());
      return false;
    default:
      break;
  }
  if (id == kCommandLineSessionID && address) {
    noteSession(CFG_SESSION_COMMAND_LINE_FROM_CGI, displayID().c_str(), address->c_str());
    return false;
  }
  return true;
}

void vx_security_session::open(const std::string& givenID) {
  const vx_security_options options;
  errors_.setLogFile(options.getLogFileName(), options.getLogLevel());
  note("", -1, CFG_TRACE_SESSION_OPEN, sessionIdForDisplay(givenID).c_str());
  assignFrom(options);
  const std::optional<std::string> address = env("REMOTE_ADDR");

  std::string namedID = givenID;  // an id named by the caller or the request's cookie
  bool fromCookie = false;
  if (namedID.empty()) {
    if (!options.isSecurityEnabled()) {
      initSecurityDisabledSession(options);
      return;
    }
    if (const std::optional<std::string> cookie = sessionCookie(env("HTTP_COOKIE").value_or(""))) {
      namedID = unescapeUrl(*cookie);
      fromCookie = true;
      note(sessionIdForDisplay(namedID), -1, CFG_TRACE_SESSION_COOKIE, sessionIdForDisplay(namedID).c_str());
    }
  }
  if (!namedID.empty() && !isValidSessionID(namedID)) {
    noteInvalidID(namedID);
    return;
  }
  if (fromCookie && namedID == kCommandLineSessionID) {
    sessionID_ = namedID;
    noteSession(CFG_SESSION_COMMAND_LINE_FROM_CGI, displayID().c_str(), address.value_or("localhost").c_str());
    return;
  }
  if (fromCookie && namedID == kSecurityDisabledSessionID) namedID.clear();
  if (!sessionFileExists(namedID)) namedID.clear();
  sessionID_ = namedID;

  if (sessionID_.empty()) {
    std::string found;
    if (!options.isSecurityEnabled()) {
      initSecurityDisabledSession(options);
      return;
    } else if (!address) {
      initCommandLineSession(options);
    } else if (sessionFileExists(webServerSessionID(""))) {
      sessionID_ = webServerSessionID("");
    } else if (findComputerSession(*address, found) || findAgentSession(found)) {
      sessionID_ = found;
    } else if (sessionFileExists(kGuestSessionID)) {
      sessionID_ = kGuestSessionID;
    }
  }
  if (sessionID_.empty()) {
    note("", -1, CFG_SESSION_NOT_LOGGED_IN);
    return;
  }

  note(displayID(), -1, CFG_TRACE_SESSION_LOAD, displayID().c_str());
  if (!load()) {
    // Only a file that is gone is "not found": one that is there says why
    // it cannot be loaded.
    if (fileAbsent(sessionFilePath(sessionID_))) note("", -1, CFG_SESSION_FILE_NOT_FOUND);
    return;
  }
  std::string verify;
  if (getParam(kParamVerifyIPAddress, verify) && verify == "true" && address &&
      *address != getIPAddress()) {
    note("", -1, CFG_SESSION_OTHER_IP_ADDRESS);
    return;
  }
  const int type = getUserType();
  if (type == USER_CORVANE && !verifyCorvaneConnection()) noteSession(CFG_SESSION_TIMED_OUT);
  if (!namedID.empty() && sessionID_ == namedID && !passesKindCheck(namedID)) return;

  if (sessionID_ == kSecurityDisabledSessionID || sessionID_ == kGuestSessionID ||
      sessionID_ == kCommandLineSessionID || (type >= USER_COMPUTER_NAME && type <= USER_WEB_SERVER)) {
    writable_ = false;
    return;
  }
  if (isTimedOut()) {
    note("", -1, CFG_SESSION_TIMED_OUT);
    return;
  }
  setParamTime(kParamLastAccessed, static_cast<long>(std::time(nullptr)));
}

}  // namespace vendrax
