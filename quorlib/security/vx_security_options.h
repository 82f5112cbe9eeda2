// The settings of the security system, read from the security options file
// when the object is built and written back whole by every setter.
#pragma once

#include <string>

#include "quorlib/config/vx_error_list.h"

namespace vendrax {

inline constexpr const char* kSecurityOptionsFile = "../config/security_options.xml";

class vx_security_options : public vx_errors {
 public:
  // The built-in values, then the file when it exists.
  vx_security_options();
  vx_security_options(const vx_security_options&) = default;
  vx_security_options& operator=(const vx_security_options&) = default;
  ~vx_security_options() override = default;

  bool isSecurityEnabled() const { return values_.securityEnabled; }
  int getSessionTimeout() const { return values_.sessionTimeout; }
  int getDefaultPasswordExpiryTime() const { return values_.defaultPasswordExpiryTime; }
  int getMinimumPasswordLength() const { return values_.minimumPasswordLength; }
  bool getUseSessionCookies() const { return values_.useSessionCookies; }
  bool getVerifySessionIPAddress() const { return values_.verifySessionIPAddress; }
  int getLogLevel() const { return values_.logLevel; }
  std::string getLogFileName() const { return values_.logFileName; }
  std::string getCorvaneAppServerURL() const { return values_.corvaneAppServerURL; }
  std::string getCorvaneDatabaseName() const { return values_.corvaneDatabaseName; }
  std::string getCorvaneOracleServerName() const { return values_.corvaneOracleServerName; }

  // Each stores the value and writes the file; the result is the save's.
  bool setSecurityEnabled(bool enabled);
  bool setDefaultPasswordExpiryTime(int days);
  bool setMinimumPasswordLength(int characters);
  bool setUseSessionCookies(bool use);
  bool setVerifySessionIPAddress(bool verify);
  bool setCorvaneAppServerURL(const std::string& url);
  bool setCorvaneDatabaseName(const std::string& name);
  bool setCorvaneOracleServerName(const std::string& name);
  // 60 to 31449600 seconds; a value outside is ignored (false, nothing saved).
  bool setSessionTimeout(int seconds);
  // 1 to 6; a value outside is ignored (false, nothing saved).
  bool setLogLevel(int level);
  // Stored only; it reaches the file with the next save.
  void setLogFileName(const std::string& name) { values_.logFileName = name; }

  // A missing file keeps the built-in values (security off). An existing file
  // that cannot be read keeps them too but leaves security on, and a setting
  // whose element is missing keeps its built-in value (security on when the
  // switch is the one missing). A flag is read as on or off with the blanks
  // around its word ignored; any other text is a fatal entry naming the
  // element and the text, and leaves security on and sessions tied to their
  // address: a damaged file never turns security off.
  bool loadFile();
  bool saveFile();
  const std::string& getFileName() const { return fileName_; }
  // What is wrong with the file: the texts of the fatal entries that
  // reading it recorded (the file and the place of a fault in it), joined
  // by "; "; empty when nothing is.
  std::string describeFaults() const;

  // The built-in values.
  struct settings {
    bool securityEnabled = false;
    int sessionTimeout = 21600;             // seconds
    int defaultPasswordExpiryTime = 365;    // days; 0 never expires
    int minimumPasswordLength = 5;
    bool useSessionCookies = false;
    bool verifySessionIPAddress = false;
    std::string corvaneAppServerURL = "http://localhost:8080/lanthe";
    std::string corvaneDatabaseName = "corvane";
    std::string corvaneOracleServerName = "corvane";
    int logLevel = 3;
    std::string logFileName = "../logs/security.log";
  };

 private:
  template <class T>
  bool store(T settings::*member, const T& value);

  std::string fileName_ = kSecurityOptionsFile;
  settings values_;
};

}  // namespace vendrax
