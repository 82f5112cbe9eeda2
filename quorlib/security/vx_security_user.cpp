#include "quorlib/security/vx_security_user.h"

#include <climits>
#include <ctime>
#include <functional>
#include <utility>

#include "platform/numbers.h"
#include "quorlib/security/vx_md5.h"

namespace vendrax {

namespace {

// A password expiry that cannot be read (empty, not a number, out of range)
// counts as expired: the user must choose a new password, never the reverse.
int readExpiry(const std::string& text) {
  auto value = platform::parse_int64(text);
  if (!value || *value < INT_MIN || *value > INT_MAX) return kPasswordExpired;
  return static_cast<int>(*value);
}

}  // namespace

vx_security_user::vx_security_user(int userID, const std::string& userName,
                                   const std::string& password, int passwordExpiry,
                                   const std::string& fullName, const std::string& emailAddress,
                                   int userType, bool accountEnabled)
    : userID_(userID),
      userName_(userName),
      fullName_(fullName),
      passwordExpiry_(passwordExpiry),
      emailAddress_(emailAddress),
      accountEnabled_(accountEnabled),
      userType_(userType) {
  setPassword(password);
}

bool vx_security_user::setPassword(const std::string& password) {
  if (password.empty()) {
    encryptedPassword_.clear();
    return true;
  }
  encryptedPassword_ = vx_md5::makePasswordDigest("", password);
  if (!encryptedPassword_.empty()) return true;
  // No salt could be drawn. An empty digest would mean "no password" and let
  // anyone in, so the account is locked instead: this text matches nothing.
  encryptedPassword_ = kLockedPassword;
  return false;
}

bool vx_security_user::checkPassword(const std::string& password, int& code) const {
  code = encryptedPassword_.empty() ? 0 : vx_md5::checkPasswordDigest(encryptedPassword_, password);
  return code == 0;
}

bool vx_security_user::isPasswordExpired() const {
  if (passwordExpiry_ == kPasswordExpired) return true;
  if (passwordExpiry_ == kPasswordNeverExpires) return false;
  return std::time(nullptr) > passwordExpiry_;
}

bool vx_security_user::readXml(vx_xml_document& doc, vx_xml_node element) {
  // In the order in which the children are looked up; each must be there.
  const std::pair<const char*, std::function<void(vx_xml_node)>> fields[] = {
      {"tss:userName", [&](vx_xml_node e) { userName_ = doc.getElementText(e); }},
      {"tss:userID", [&](vx_xml_node e) { userID_ = doc.getElementTextInt(e); }},
      {"tss:fullName", [&](vx_xml_node e) { fullName_ = doc.getElementText(e); }},
      {"tss:encryptedPassword", [&](vx_xml_node e) { encryptedPassword_ = doc.getElementText(e); }},
      {"tss:passwordExpiry", [&](vx_xml_node e) { passwordExpiry_ = readExpiry(doc.getElementText(e)); }},
      {"tss:emailAddress", [&](vx_xml_node e) { emailAddress_ = doc.getElementText(e); }},
      {"tss:accountEnabled", [&](vx_xml_node e) { accountEnabled_ = doc.getElementTextBool(e); }},
      {"tss:userType", [&](vx_xml_node e) { userType_ = doc.getElementTextInt(e); }},
  };
  for (const auto& [name, read] : fields) {
    vx_xml_node e = doc.getChildElement(element, name, 0);
    if (e.isNull()) return false;
    read(e);
  }
  return doc.isOk();
}

bool vx_security_user::writeXml(vx_xml_document& doc, vx_xml_node element) const {
  doc.setTextInt(doc.addChildElement(element, "tss:userID"), userID_);
  doc.setText(doc.addChildElement(element, "tss:userName"), userName_);
  doc.setText(doc.addChildElement(element, "tss:fullName"), fullName_);
  doc.setText(doc.addChildElement(element, "tss:encryptedPassword"), encryptedPassword_);
  doc.setTextTime(doc.addChildElement(element, "tss:passwordExpiry"), passwordExpiry_);
  doc.setText(doc.addChildElement(element, "tss:emailAddress"), emailAddress_);
  doc.setTextBool(doc.addChildElement(element, "tss:accountEnabled"), accountEnabled_);
  doc.setTextInt(doc.addChildElement(element, "tss:userType"), userType_);
  return doc.isOk();
}

}  // namespace vendrax
