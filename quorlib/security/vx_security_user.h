// One account of the security system: its id, login and full names, the
// digest of its password and when that password expires, its e-mail
// address, whether it may log in, and how the user is recognised.
#pragma once

#include <string>

#include "quorlib/xml/vx_xml_document.h"

namespace vendrax {

// User type codes (also the session's "_UserType").
enum security_user_type : int {
  USER_SECURITY_DISABLED = 0,  // the user of a session while security is off
  USER_NORMAL = 1,             // password kept in the user record
  USER_CORVANE = 2,            // logs in through the Corvane server
  USER_COMPUTER_NAME = 3,      // the client computer's host name
  USER_COMPUTER_ADDRESS = 4,   // the client computer's IPv4 address
  USER_AGENT_STRING = 5,       // a text in the browser's user agent
  USER_WEB_SERVER = 6          // the web server's authenticated user name
};

// Reserved password expiry values.
inline constexpr int kPasswordNeverExpires = 0;
inline constexpr int kPasswordExpired = 1;

class vx_security_user {
 public:
  vx_security_user() = default;
  // The password is the plain password, stored as its digest.
  vx_security_user(int userID, const std::string& userName, const std::string& password,
                   int passwordExpiry, const std::string& fullName, const std::string& emailAddress,
                   int userType, bool accountEnabled);
  vx_security_user(const vx_security_user&) = default;
  vx_security_user& operator=(const vx_security_user&) = default;
  virtual ~vx_security_user() = default;

  int getUserID() const { return userID_; }
  void setUserID(int id) { userID_ = id; }
  std::string getUserName() const { return userName_; }
  void setUserName(const std::string& name) { userName_ = name; }
  std::string getFullName() const { return fullName_; }
  void setFullName(const std::string& name) { fullName_ = name; }
  std::string getEmailAddress() const { return emailAddress_; }
  void setEmailAddress(const std::string& address) { emailAddress_ = address; }
  // Seconds since 1970, or kPasswordNeverExpires / kPasswordExpired.
  int getPasswordExpiry() const { return passwordExpiry_; }
  void setPasswordExpiry(int expiry) { passwordExpiry_ = expiry; }
  bool isAccountEnabled() const { return accountEnabled_; }
  void setAccountEnabled(bool enabled) { accountEnabled_ = enabled; }
  int getUserType() const { return userType_; }
  void setUserType(int type) { userType_ = type; }

  // The stored digest text itself (empty: no password).
  std::string getEncryptedPassword() const { return encryptedPassword_; }
  void setEncryptedPassword(const std::string& digest) { encryptedPassword_ = digest; }
  // Stores the digest of a new password with a fresh salt; an empty password
  // removes the password. The expiry stays. False when no digest could be
  // made: the account is then locked (no password matches) rather than open.
  bool setPassword(const std::string& password);
  static constexpr const char* kLockedPassword = "!";
  // True when the password matches (always, for an account without one).
  // code: 0 match, 1 mismatch, 2 stored text too short.
  bool checkPassword(const std::string& password, int& code) const;
  // Expired at 1, never at 0, else once the current time is past the expiry.
  bool isPasswordExpired() const;

  // The children of one "tss:user_data" element.
  bool readXml(vx_xml_document& doc, vx_xml_node element);
  bool writeXml(vx_xml_document& doc, vx_xml_node element) const;

 private:
  int userID_ = -1;
  std::string userName_;
  std::string fullName_;
  std::string encryptedPassword_;
  int passwordExpiry_ = kPasswordExpired;
  std::string emailAddress_;
  bool accountEnabled_ = false;
  int userType_ = USER_NORMAL;
};

}  // namespace vendrax
