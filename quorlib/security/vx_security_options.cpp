#include "quorlib/security/vx_security_options.h"

#include <optional>
#include <variant>

#include "quorlib/config/vx_file_status.h"
#include "quorlib/security/security_xml.h"

namespace vendrax {

namespace {

using settings = vx_security_options::settings;

// One child of "tss:options": its element and the setting it holds. Time
// values (the two periods) are written and read as times. A flag whose
// text is neither on nor off takes its strict value: security on,
// sessions tied to their address.
struct option_field {
  const char* element;
  std::variant<bool settings::*, int settings::*, std::string settings::*> member;
  bool time = false;
  bool strict = false;
};

// In the order of the file.
const option_field kFields[] = {
    {"tss:securityEnabled", &settings::securityEnabled, false, true},
    {"tss:sessionTimeout", &settings::sessionTimeout, true},
    {"tss:defaultPasswordExpiryTime", &settings::defaultPasswordExpiryTime, true},
    {"tss:minimumPasswordLength", &settings::minimumPasswordLength},
    {"tss:useSessionCookies", &settings::useSessionCookies},
    {"tss:verifySessionIPAddress", &settings::verifySessionIPAddress, false, true},
    {"tss:corvaneAppServerURL", &settings::corvaneAppServerURL},
    {"tss:corvaneDatabaseName", &settings::corvaneDatabaseName},
    {"tss:corvaneOracleServerName", &settings::corvaneOracleServerName},
    {"tss:logLevel", &settings::logLevel},
    {"tss:logFileName", &settings::logFileName},
};

void readField(vx_xml_document& doc, vx_xml_node element, const option_field& f, settings& values) {
  if (auto* flag = std::get_if<bool settings::*>(&f.member)) {
    // A flag that reads as neither on nor off is a fault of the file (a
    // fatal entry that names the element and its text), never "off".
    const std::string text = doc.getElementText(element);
    const std::optional<bool> value = vx_xml_text_flag(text);
    if (!value) doc.recordWrongFormat(f.element, text);
    values.*(*flag) = value.value_or(f.strict);
  } else if (auto* number = std::get_if<int settings::*>(&f.member)) {
    values.*(*number) = f.time ? doc.getElementTextTime(element) : doc.getElementTextInt(element);
  } else {
    values.*std::get<std::string settings::*>(f.member) = doc.getElementText(element);
  }
}

void writeField(vx_xml_document& doc, vx_xml_node element, const option_field& f,
                const settings& values) {
  if (auto* flag = std::get_if<bool settings::*>(&f.member)) {
    doc.setTextBool(element, values.*(*flag));
  } else if (auto* number = std::get_if<int settings::*>(&f.member)) {
    if (f.time) doc.setTextTime(element, values.*(*number));
    else doc.setTextInt(element, values.*(*number));
  } else {
    doc.setText(element, values.*std::get<std::string settings::*>(f.member));
  }
}

void keepBuiltIn(const option_field& f, settings& values) {
  const settings builtIn;
  std::visit([&](auto member) { values.*member = builtIn.*member; }, f.member);
}

}  // namespace

vx_security_options::vx_security_options() { loadFile(); }

bool vx_security_options::loadFile() {
  // Only a file that is not there at all leaves security off: one that is
  // there but cannot be read (a link to nothing, to itself, into a folder
  // that cannot be entered) is a fault of the file, and security stays on.
  if (fileAbsent(fileName_)) return true;
  vx_xml_document doc(errors_);
  if (!parseSecurityFile(doc, fileName_)) {
    values_.securityEnabled = true;
    errors_.addError(CFG_SEC_LOAD_FAILED);
    return false;
  }
  vx_xml_node options = doc.getChildElement(doc.getRootElement(), "tss:options", 0);
  for (const option_field& f : kFields) {
    vx_xml_node e = doc.getChildElement(options, f.element, 0);
    if (!e.isNull()) {
      readField(doc, e, f, values_);
    } else {
      keepBuiltIn(f, values_);
      if (f.element == kFields[0].element) values_.securityEnabled = true;
    }
  }
  return true;
}

std::string vx_security_options::describeFaults() const {
  std::string faults;
  for (int i = 1; i <= errors_.countErrors(); ++i) {
    if (errors_.getErrorSeverity(i) != 1) continue;
    if (!faults.empty()) faults += "; ";
    faults += errors_.errorText(i);
  }
  return faults;
}

bool vx_security_options::saveFile() {
  vx_xml_document doc(errors_);
  vx_xml_node root = createSecurityDocument(doc, "security_options");
  bool ok = !root.isNull();
  if (ok) {
    vx_xml_node options = doc.addChildElement(root, "tss:options");
    for (const option_field& f : kFields) writeField(doc, doc.addChildElement(options, f.element), f, values_);
    ok = doc.isOk() && saveSecurityDocument(doc, errors_, fileName_);
  }
  if (!ok) errors_.addError(CFG_SEC_SAVE_FAILED);
  return ok;
}

template <class T>
bool vx_security_options::store(T settings::*member, const T& value) {
  values_.*member = value;
  return saveFile();
}

bool vx_security_options::setSecurityEnabled(bool v) { return store(&settings::securityEnabled, v); }
bool vx_security_options::setDefaultPasswordExpiryTime(int v) {
  return store(&settings::defaultPasswordExpiryTime, v);
}
bool vx_security_options::setMinimumPasswordLength(int v) {
  return store(&settings::minimumPasswordLength, v);
}
bool vx_security_options::setUseSessionCookies(bool v) { return store(&settings::useSessionCookies, v); }
bool vx_security_options::setVerifySessionIPAddress(bool v) {
  return store(&settings::verifySessionIPAddress, v);
}
bool vx_security_options::setCorvaneAppServerURL(const std::string& v) {
  return store(&settings::corvaneAppServerURL, v);
}
bool vx_security_options::setCorvaneDatabaseName(const std::string& v) {
  return store(&settings::corvaneDatabaseName, v);
}
bool vx_security_options::setCorvaneOracleServerName(const std::string& v) {
  return store(&settings::corvaneOracleServerName, v);
}

bool vx_security_options::setSessionTimeout(int seconds) {
  if (seconds < 60 || seconds > 31449600) return false;
  return store(&settings::sessionTimeout, seconds);
}

bool vx_security_options::setLogLevel(int level) {
  if (level < 1 || level > 6) return false;
  return store(&settings::logLevel, level);
}

}  // namespace vendrax
