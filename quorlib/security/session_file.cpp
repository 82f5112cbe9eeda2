// The session file: the fixed parameters as elements, the custom parameters,
// and the permitted tasks.
#include <utility>

#include "quorlib/security/security_xml.h"
#include "quorlib/security/session_ids.h"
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
  if (name == kParamPermittedTasks) return true;
  for (const auto& [element, param] : kFixedElements)
    if (name == param) return true;
  return false;
}

bool vx_security_session::refuseFile(int failure) {
  note("", -1, failure, displayID().c_str());
  return false;
}

bool vx_security_session::fileUsable(int failure) {
  if (!isValidSessionID(sessionID_)) return refuseFile(failure);
  if (!sessionsFolderIsPrivate()) {
    note("", -1, CFG_SESSIONS_FOLDER_NOT_PRIVATE, kSessionsFolder);
    return refuseFile(failure);
  }
  return true;
}

void vx_security_session::passOnFileErrors(const vx_error_list& fileErrors) {
  const std::string shown = displayID();
  for (int i = 1; i <= fileErrors.countErrors(); ++i) {
    std::string text = fileErrors.errorText(i);
    if (!sessionID_.empty())
      for (std::size_t p = 0; (p = text.find(sessionID_, p)) != std::string::npos; p += shown.size())
        text.replace(p, sessionID_.size(), shown);
    for (int n = 0; n <= fileErrors.getErrorRepeats(i); ++n)
      errors_.addAndLog(fileErrors.getErrorNumber(i), text.c_str(), fileErrors.getErrorSeverity(i), "", -1);
  }
}

bool vx_security_session::save() {
  if (!isOk()) return false;
  if (!autoSave_ || !writable_) return true;
  if (!fileUsable(CFG_SESSION_SAVE_FAILED)) return false;
  vx_error_list fileErrors = fileErrorList(errors_);
  const bool written = writeFile(fileErrors);
  passOnFileErrors(fileErrors);
  if (!written) return refuseFile(CFG_SESSION_SAVE_FAILED);
  return isOk();
}

bool vx_security_session::writeFile(vx_error_list& fileErrors) const {
  vx_xml_document doc(fileErrors);
  vx_xml_node root = createSecurityDocument(doc, "security_session");
  if (root.isNull()) return false;
  vx_xml_node data = doc.addChildElement(root, "tss:session_data");
  std::map<std::string, std::string> custom = params_;
  for (const auto& [element, param] : kFixedElements) {
    auto it = custom.find(param);
    if (it == custom.end()) continue;
    doc.setText(doc.addChildElement(data, element), it->second);
    custom.erase(it);
  }
  custom.erase(kParamPermittedTasks);
  vx_xml_node list = doc.addChildElement(data, "tss:custom_parameters");
  for (const auto& [name, value] : custom) {
    vx_xml_node param = doc.addChildElement(list, "tss:param");
    doc.setText(doc.addChildElement(param, "tss:paramName"), name);
    doc.setText(doc.addChildElement(param, "tss:paramValue"), value);
  }
  return tasks_.writeXml(doc, doc.addChildElement(data, "tss:permitted_tasks")) &&
         saveSecurityDocument(doc, fileErrors, sessionFilePath(sessionID_));
}

bool vx_security_session::load() {
  params_.clear();
  if (!fileUsable(CFG_SESSION_FILE_UNREADABLE)) return false;
  vx_error_list fileErrors = fileErrorList(errors_);
  const bool read = readFile(fileErrors);
  passOnFileErrors(fileErrors);
  if (!read) return refuseFile(CFG_SESSION_FILE_UNREADABLE);
  return isOk();
}

bool vx_security_session::readFile(vx_error_list& fileErrors) {
  vx_xml_document doc(fileErrors);
  if (!parseSecurityFile(doc, sessionFilePath(sessionID_))) return false;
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
  return true;
}

}  // namespace vendrax
