// The session file: the fixed parameters as elements, the custom parameters,
// and the permitted tasks.
#include <utility>

#include "platform/files.h"
#include "quorlib/config/vx_file_status.h"
#include "quorlib/security/security_xml.h"
#include "quorlib/security/session_ids.h"
#include "quorlib/security/session_lock.h"
#include "quorlib/security/vx_security_session.h"

namespace vendrax {

namespace {

// The fixed parameters as elements of "tss:session_data", in the file's order.
const std::pair<const char*, const char*> kFixedElements[] = {
    {"tss:emailAddress", kParamEmailAddress}, {"tss:fullUserName", kParamFullUserName},
    {"tss:ipAddress", kParamIPAddress},       {"tss:lastAccessed", kParamLastAccessed},
    {"tss:securityEnabled", kParamSecurityEnabled}, {"tss:timeout", kParamTimeout},
    {"tss:userID", kParamUserID},             {"tss:userName", kParamUserName},
    {"tss:userType", kParamUserType},         {"tss:verifyAddress", kParamVerifyIPAddress},
};

// The largest session file read: far beyond any session's parameters.
constexpr std::size_t kLargestFile = 4u << 20;

// A list for the XML layer's entries that keeps what errors would keep but
// logs nothing itself.
vx_error_list fileErrorList(const vx_error_list& errors) {
  vx_error_list list;
  list.setLoggingLevel(errors.getLoggingLevel());
  list.setCollapseRepeats(errors.getCollapseRepeats());
  return list;
}

}  // namespace

bool isFixedSessionParameter(const std::string& name) {
  // Tested by itself because the permitted tasks are not in kFixedElements: the file keeps them in
  // a list of their own.
  if (name == kParamPermittedTasks) return true;
  for (const auto& [element, param] : kFixedElements)
    if (name == param) return true;
  return false;
}

bool vx_security_session::refuseFile(int failure) {
  note("", -1, failure, displayID().c_str());
  return false;
}

// The id is checked first because the file's path is built from it. A refusal notes the caller's
// failure message, after the reason when the folder is the cause.
bool vx_security_session::fileUsable(int failure) {
  if (!isValidSessionID(sessionID_)) return refuseFile(failure);
  if (!sessionsFolderIsPrivate()) {
    note("", -1, CFG_SESSIONS_FOLDER_NOT_PRIVATE, kSessionsFolder);
    return refuseFile(failure);
  }
  return true;
}

// The texts can contain the session id, for example in the file's path, so each occurrence is
// replaced by the shown form before the entry is logged.
void vx_security_session::passOnFileErrors(const vx_error_list& fileErrors) {
  const std::string shown = displayID();
  for (int i = 1; i <= fileErrors.countErrors(); ++i) {
    std::string text = fileErrors.errorText(i);
    // An empty id would be found at every position and the loop would never end. Going on behind
    // the inserted text keeps that text from being searched again.
    if (!sessionID_.empty())
      for (std::size_t p = 0; (p = text.find(sessionID_, p)) != std::string::npos; p += shown.size())
        text.replace(p, sessionID_.size(), shown);
    // An entry with 2 repeats is added 3 times, so that errors_ receives it as often as it
    // occurred.
    for (int n = 0; n <= fileErrors.getErrorRepeats(i); ++n)
      errors_.addAndLog(fileErrors.getErrorNumber(i), text.c_str(), fileErrors.getErrorSeverity(i), "", -1);
  }
}

bool vx_security_session::underLock(const std::function<bool()>& work) {
  // Work that itself calls save or saveParam runs under the lock already held instead of asking
  // for it a second time.
  if (lockHeld_) return work();
  const session_lock lock(sessionID_);
  if (!lock.held()) {
    noteSession(CFG_SESSION_LOCK_NOT_HELD, displayID().c_str(), lock.failure().c_str());
    return false;
  }
  lockHeld_ = true;
  const bool done = work();
  lockHeld_ = false;
  return done;
}

// fileText_ must be set before the call. A file that is gone or cannot be read counts as changed.
bool vx_security_session::fileUnchanged() const {
  std::string now;
  const platform::file_access read = platform::read_whole_file(sessionFilePath(sessionID_), kLargestFile, now);
  return read.state == platform::file_state::readable && now == *fileText_;
}

bool vx_security_session::save() {
  if (!isOk()) return false;
  if (!autoSave_ || !writable_) return true;
  if (!fileUsable(CFG_SESSION_SAVE_FAILED)) return false;
  return underLock([this] {
    // Compared under the lock, so that nobody else who takes it can write between the comparison
    // and the write. A session without file text, neither loaded nor written so far, skips the
    // comparison.
    if (fileText_ && !fileUnchanged()) {
      noteSession(CFG_SESSION_CHANGED_ELSEWHERE, displayID().c_str());
      return false;
    }
    vx_error_list fileErrors = fileErrorList(errors_);
    const bool written = writeFile(fileErrors);
    passOnFileErrors(fileErrors);
    if (!written) return refuseFile(CFG_SESSION_SAVE_FAILED);
    return isOk();
  });
}

// Puts one parameter into what the file holds now, not into this object's params_, so parameters
// that others have stored since the load stay.
bool vx_security_session::saveParam(const std::string& name, const std::string& value) {
  if (!fileUsable(CFG_SESSION_SAVE_FAILED)) return false;
  return underLock([&] {
    // With the file absent the session is gone, and writing would bring it back.
    if (fileAbsent(sessionFilePath(sessionID_))) {
      noteSession(CFG_SESSION_CHANGED_ELSEWHERE, displayID().c_str());
      return false;
    }
    vx_security_session current(*this);
    // readFile only adds what it finds; without the clearing, parameters no longer in the file
    // would be written back.
    current.params_.clear();
    current.tasks_ = vx_security_tasks();
    vx_error_list fileErrors = fileErrorList(errors_);
    bool written = current.readFile(fileErrors);
    if (written) {
      current.params_[name] = value;
      written = current.writeFile(fileErrors);
    }
    passOnFileErrors(fileErrors);
    if (!written) return refuseFile(CFG_SESSION_SAVE_FAILED);
    // Without this the next save would take this write for a change made elsewhere.
    fileText_ = current.fileText_;
    return isOk();
  });
}

bool vx_security_session::writeFile(vx_error_list& fileErrors) {
  vx_xml_document doc(fileErrors);
  vx_xml_node root = createSecurityDocument(doc, "security_session");
  if (root.isNull()) return false;
  vx_xml_node data = doc.addChildElement(root, "tss:session_data");
  // Starts with every parameter and loses the fixed ones on the way. A user id, a timeout and a
  // parameter "color" give two elements of their own and one tss:param.
  std::map<std::string, std::string> custom = params_;
  for (const auto& [element, param] : kFixedElements) {
    auto it = custom.find(param);
    if (it == custom.end()) continue;
    doc.setText(doc.addChildElement(data, element), it->second);
    custom.erase(it);
  }
  // Only a marker that readFile sets; the tasks themselves are written from tasks_.
  custom.erase(kParamPermittedTasks);
  vx_xml_node list = doc.addChildElement(data, "tss:custom_parameters");
  for (const auto& [name, value] : custom) {
    vx_xml_node param = doc.addChildElement(list, "tss:param");
    doc.setText(doc.addChildElement(param, "tss:paramName"), name);
    doc.setText(doc.addChildElement(param, "tss:paramValue"), value);
  }
  std::string written;
  if (!tasks_.writeXml(doc, doc.addChildElement(data, "tss:permitted_tasks")) ||
      !saveSecurityDocument(doc, fileErrors, sessionFilePath(sessionID_), &written))
    return false;
  fileText_ = std::move(written);
  return true;
}

bool vx_security_session::load() {
  params_.clear();
  fileText_.reset();
  if (!fileUsable(CFG_SESSION_FILE_UNREADABLE)) return false;
  vx_error_list fileErrors = fileErrorList(errors_);
  const bool read = readFile(fileErrors);
  // Counted before the entries are passed on, so that an older error is not given as the reason.
  const int said = errors_.countErrors();
  passOnFileErrors(fileErrors);
  if (read) return isOk();
  // The last error names why (the file that cannot be read and the system's
  // reason, or what in it is not a session), not only that it failed.
  const std::string why = errors_.countErrors() > said ? errors_.lastErrorText() : "it holds no session data";
  note("", -1, CFG_SESSION_FILE_NOT_LOADED, displayID().c_str(), why.c_str());
  return false;
}

bool vx_security_session::readFile(vx_error_list& fileErrors) {
  // Parsed from the bytes read, which later writes compare with the file.
  const std::string path = sessionFilePath(sessionID_);
  std::string text;
  const platform::file_access read = platform::read_whole_file(path, kLargestFile, text);
  if (read.state != platform::file_state::readable) {
    fileErrors.addError(CFG_FILE_OPEN_FAILED, path.c_str(), ("reading: " + read.why).c_str());
    return false;
  }
  vx_xml_document doc(fileErrors);
  if (!parseSecurityBuffer(doc, path, text)) return false;
  vx_xml_node data = doc.getChildElement(doc.getRootElement(), "tss:session_data", 0);
  if (data.isNull()) return false;
  vx_xml_node e;
  for (const auto& [element, param] : kFixedElements)
    if (doc.findChildElement(data, element, e)) params_[param] = doc.getElementText(e);

  if (doc.findChildElement(data, "tss:custom_parameters", e)) {
    const int count = doc.countChildElements(e, "tss:param");
    for (int i = 0; i < count; ++i) {
      vx_xml_node param = doc.getChildElement(e, "tss:param", i);
      vx_xml_node name = doc.getChildElement(param, "tss:paramName", 0);
      vx_xml_node value = doc.getChildElement(param, "tss:paramValue", 0);
      // One entry without a name or a value refuses the whole file, while one named like a fixed
      // parameter is only skipped.
      if (name.isNull() || value.isNull()) return false;
      // A custom entry never replaces the session's identity.
      const std::string key = doc.getElementText(name);
      if (!isFixedSessionParameter(key)) params_[key] = doc.getElementText(value);
    }
  }
  if (doc.findChildElement(data, "tss:permitted_tasks", e)) {
    params_[kParamPermittedTasks] = "";
    if (!tasks_.readXml(doc, e)) return false;
  }
  // Set only when the whole file has been taken over; load clears it beforehand, so after a failed
  // load there is no text to compare with.
  fileText_ = std::move(text);
  return true;
}

}  // namespace vendrax
