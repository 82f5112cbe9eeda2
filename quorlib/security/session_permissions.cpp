// What the session's user may do. One gate first: with security off, or for
// the command-line session's user, everything is permitted.
#include "quorlib/security/session_ids.h"
#include "quorlib/security/vx_security_session.h"

namespace vendrax {

namespace {

// Results-file rights.
constexpr int kTaskResultsOfGroup = 13;      // integer values: owners whose files may be seen
constexpr int kTaskResultsOfOthers = 14;     // every other user's files
constexpr int kTaskResultsWithoutOwner = 15; // files that no user submitted
constexpr int kTaskResultsOfGroupMates = 60; // integer values: owners whose files may be seen
// Results files of this owner can be seen by everybody.
constexpr int kOwnerVisibleToAll = 5;

}  // namespace

bool vx_security_session::isPermittedTask(int taskID) const {
  return !isSecurityEnabled() || getUserID() == kCommandLineUserID || tasks_.isPermittedTask(taskID);
}

bool vx_security_session::isPermittedTask(int taskID, int value) const {
  return !isSecurityEnabled() || getUserID() == kCommandLineUserID ||
         tasks_.isPermittedIntValue(taskID, value);
}

bool vx_security_session::isPermittedTask(int taskID, double value) const {
  return !isSecurityEnabled() || getUserID() == kCommandLineUserID ||
         tasks_.isPermittedDoubleValue(taskID, value);
}

bool vx_security_session::isPermittedTask(int taskID, const std::string& value) const {
  return !isSecurityEnabled() || getUserID() == kCommandLineUserID ||
         tasks_.isPermittedStringValue(taskID, value);
}

bool vx_security_session::canSearchDatabase(const std::string& databaseName) const {
  return !isSecurityEnabled() || getUserID() == kCommandLineUserID ||
         tasks_.canSearchDatabase(databaseName);
}

bool vx_security_session::canResultsFileBeViewed(int owner) {
  bool answer = false;
  if (owner == 0 && isPermittedTask(kTaskResultsWithoutOwner)) {
    answer = true;
  } else if (owner == kOwnerVisibleToAll) {
    answer = true;
  } else {
    answer = owner == getUserID() || (owner != 0 && isPermittedTask(kTaskResultsOfOthers)) ||
             isPermittedTask(kTaskResultsOfGroup, owner) || isPermittedTask(kTaskResultsOfGroupMates, owner);
  }
  note(displayID(), -1, CFG_TRACE_RESULTS_FILE_VIEWABLE, owner, answer ? 1 : 0);
  return answer;
}

}  // namespace vendrax
