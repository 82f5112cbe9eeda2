/*
 * Keeps a session's values as text in one map, params_, and gives typed access to it. The typed
 * readers fetch the text through getParam() and convert it, while the typed setters turn their
 * value into text and go through setParam(), which refuses or stores it and picks the way it
 * reaches the file. The identity getters and the time-out test read the same map, so they follow
 * any parameter change at once. Permitted tasks are held apart in tasks_ and go out with a save of
 * the whole session. Messages pass through note(), which filters them by level before they reach
 * the error list.
 */
#include "quorlib/security/vx_security_session.h"

#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <climits>
#include <ctime>
#include <locale>
#include <sstream>

#include "platform/numbers.h"
#include "quorlib/security/session_ids.h"

namespace vendrax {

// corvaneTimeout_ must be set before open() runs, because opening a Corvane session can ask the
// server and gives up after that time. A failure to open shows in the error list, so the caller
// has to test isOk().
vx_security_session::vx_security_session(const std::string& sessionID, int corvaneTimeout)
    : corvaneTimeout_(corvaneTimeout) {
  open(sessionID);
}

// lockHeld_ is left out on purpose: it starts as false, so a copy made while the original holds
// the session's lock has to take the lock itself. fileText_ goes along with params_, as it is what
// later tells whether the file changed since these values were read.
vx_security_session::vx_security_session(const vx_security_session& other)
    : vx_errors(),
      sessionID_(other.sessionID_),
      fileText_(other.fileText_),
      params_(other.params_),
      tasks_(other.tasks_),
      autoSave_(other.autoSave_),
      writable_(other.writable_),
      corvaneTimeout_(other.corvaneTimeout_) {}

// lockHeld_ keeps the target's own state, since assigning values neither takes nor gives up a
// lock.
vx_security_session& vx_security_session::operator=(const vx_security_session& other) {
  if (this != &other) {
    sessionID_ = other.sessionID_;
    fileText_ = other.fileText_;
    params_ = other.params_;
    tasks_ = other.tasks_;
    autoSave_ = other.autoSave_;
    writable_ = other.writable_;
    corvaneTimeout_ = other.corvaneTimeout_;
  }
  return *this;
}

void vx_security_session::noteInvalidID(const std::string& id) {
  if (id.size() > kLongestSessionID) {
    // The length is clamped before the cast, so a size beyond the int range is reported as INT_MAX
    // instead of turning negative.
    note("", -1, CFG_SESSION_ID_TOO_LONG, static_cast<int>(std::min<std::size_t>(id.size(), INT_MAX)),
         static_cast<int>(kLongestSessionID));
  } else {
    note("", -1, CFG_SESSION_ID_INVALID);
  }
}

// The variable arguments must match the conversions of the table's format in type and order, with
// texts passed as C strings; the compiler cannot check this. A number that the table does not hold
// is dropped without an entry.
void vx_security_session::note(const std::string& sessionName, int userId, int number, ...) {
  const int pos = findMessage(number);
  if (pos < 0) return;
  const config_message& m = kConfigMessages[pos];
  // Level 1 passes whatever the setting. With logging level 3, a message of level 3 is recorded
  // and one of level 4 is dropped.
  if (m.level != 1 && m.level > errors_.getLoggingLevel()) return;
  char text[2048];
  va_list args;
  va_start(args, number);
  {
    platform::c_locale_scope locale;
    // A longer message is cut to 2047 characters plus the terminating zero.
    std::vsnprintf(text, sizeof text, m.format, args);
  }
  va_end(args);
  errors_.addAndLog(number, text, m.level, sessionName.c_str(), userId);
}

std::string vx_security_session::displayID() const { return sessionIdForDisplay(sessionID_); }

// ------------------------------------------------------------ parameters

bool vx_security_session::getParam(const std::string& name, std::string& value) const {
  // value is assigned on both paths, which lets the short typed forms below pass on a variable
  // that has no initial value.
  auto it = params_.find(name);
  value = it == params_.end() ? std::string() : it->second;
  return it != params_.end();
}

std::string vx_security_session::getParam(const std::string& name) const {
  std::string value;
  getParam(name, value);
  return value;
}

bool vx_security_session::getParamInt(const std::string& name, int& value) const {
  std::string text;
  const bool found = getParam(name, text);
  // Found says only that the parameter exists: the text "abc" gives true with the value 0, and
  // "12abc" gives true with 12.
  value = found ? std::atoi(text.c_str()) : 0;
  return found;
}

int vx_security_session::getParamInt(const std::string& name) const {
  int value;
  getParamInt(name, value);
  return value;
}

bool vx_security_session::getParamLong(const std::string& name, long& value) const {
  std::string text;
  const bool found = getParam(name, text);
  value = found ? std::atol(text.c_str()) : 0;
  return found;
}

long vx_security_session::getParamLong(const std::string& name) const {
  long value;
  getParamLong(name, value);
  return value;
}

// Unlike the atoi readers, this gives false for a parameter that is present but holds no number,
// or one too large for a long. value is zeroed first and set only after a good read, so each
// failure leaves 0.
bool vx_security_session::getParamTime(const std::string& name, long& value) const {
  std::string text;
  value = 0;
  if (!getParam(name, text)) return false;
  std::istringstream in(text);
  in.imbue(std::locale::classic());
  long read = 0;
  if (!(in >> read)) return false;
  value = read;
  return true;
}

long vx_security_session::getParamTime(const std::string& name) const {
  long value;
  getParamTime(name, value);
  return value;
}

bool vx_security_session::getParamDouble(const std::string& name, double& value) const {
  std::string text;
  const bool found = getParam(name, text);
  // Without the C locale, atof would stop at the point of "1.5" where the locale uses a decimal
  // comma.
  platform::c_locale_scope locale;
  value = found ? std::atof(text.c_str()) : 0;
  return found;
}

double vx_security_session::getParamDouble(const std::string& name) const {
  double value;
  getParamDouble(name, value);
  return value;
}

bool vx_security_session::getParamBool(const std::string& name, bool& value) const {
  std::string text;
  const bool found = getParam(name, text);
  value = text == "true";
  return found;
}

bool vx_security_session::setParam(const std::string& name, const std::string& value) {
  if (!isOk()) {
    note("", -1, CFG_SESSION_INVALID_SAVE);
    return false;
  }
  if (!writable_) {
    note("", -1, CFG_SESSION_CANNOT_SAVE_PARAMETERS);
    return false;
  }
  params_[name] = value;
  // A session backed by its file writes just this one parameter into the file as it stands now,
  // keeping what other writers changed meanwhile. Without a file text, or with automatic saving
  // off, the decision is left to save().
  return fileText_ && autoSave_ ? saveParam(name, value) : save();
}

bool vx_security_session::setParamInt(const std::string& name, int value) {
  return setParam(name, std::to_string(value));
}

bool vx_security_session::setParamLong(const std::string& name, long value) {
  return setParam(name, std::to_string(value));
}

bool vx_security_session::setParamTime(const std::string& name, long value) {
  return setParam(name, std::to_string(value));
}

bool vx_security_session::setParamDouble(const std::string& name, double value) {
  return setParam(name, platform::format_fixed(value, 6));
}

bool vx_security_session::setParamBool(const std::string& name, bool value) {
  return setParam(name, value ? "true" : "false");
}

// A later setParam() on a file-backed session writes only its own parameter, so the removal needs
// a whole save() to reach the file.
bool vx_security_session::removeParam(const std::string& name) { return params_.erase(name) > 0; }

// ------------------------------------------------------------ identity

int vx_security_session::getUserID() const {
  // The presence is tested here because getParamInt() would give 0 for a missing parameter, which
  // could not be told from a stored 0.
  std::string text;
  return getParam(kParamUserID, text) ? std::atoi(text.c_str()) : -1;
}

bool vx_security_session::isSecurityEnabled() const {
  std::string text;
  // A missing parameter counts as security on, since off would grant the session every task.
  return !getParam(kParamSecurityEnabled, text) || text == "true";
}

int vx_security_session::getUserType() const {
  std::string text;
  return getParam(kParamUserType, text) ? std::atoi(text.c_str()) : USER_NORMAL;
}

bool vx_security_session::setPermittedTasks(const vx_security_tasks& tasks) {
  tasks_ = tasks;
  return save();
}

bool vx_security_session::terminate() {
  if (!writable_) return false;
  // Under the lock: an update that read the file before cannot bring it back.
  const auto remove = [this] {
    ::unlink(sessionFilePath(sessionID_).c_str());
    return true;
  };
  // The id is checked first, so an invalid one never becomes a path to delete; such a session only
  // forgets its values. When the lock cannot be had, the return comes before anything in memory is
  // cleared.
  if (isValidSessionID(sessionID_) && !underLock(remove)) return false;
  fileText_.reset();
  params_.clear();
  note("", -1, CFG_SESSION_TERMINATED);
  return true;
}

bool vx_security_session::isTimedOut() const {
  const long now = static_cast<long>(std::time(nullptr));
  const long timeout = getParamTime(kParamTimeout);
  // The limit itself still counts as live: last used at 1000 with a time-out of 600, the session
  // is valid at 1600 and timed out at 1601. A missing last access reads as 0, so any usual
  // time-out has then long passed.
  return timeout > 0 && getLastAccessed() + timeout < now;
}

// Last access, time-out, client address and custom parameters are not compared, so sessions
// differing only there count as the same. Only the other session's validity is tested.
bool vx_security_session::isSameAs(const vx_security_session& other) const {
  if (!other.isOk()) return false;
  if (!tasks_.describeChanges(other.tasks_).empty()) return false;
  return getUserID() == other.getUserID() && getUserName() == other.getUserName() &&
         getFullUserName() == other.getFullUserName() &&
         getEmailAddress() == other.getEmailAddress() && getUserType() == other.getUserType();
}

}  // namespace vendrax
