// How a configuration file is fetched from the web server: session, proxy,
// HTTP version and time-out.
#pragma once

#include <string>

namespace vendrax {

class vx_connection_settings {
 public:
  vx_connection_settings() = default;
  vx_connection_settings(const std::string& sessionId, const std::string& proxyServer,
                         const std::string& proxyUsername, const std::string& proxyPassword);
  vx_connection_settings(const vx_connection_settings&) = default;
  vx_connection_settings& operator=(const vx_connection_settings&) = default;
  virtual ~vx_connection_settings() = default;

  void assignFrom(const vx_connection_settings& other) { *this = other; }
  void setDefaults() { *this = vx_connection_settings(); }

  const std::string& getSessionID() const { return sessionId_; }
  const std::string& getProxyServer() const { return proxyServer_; }
  const std::string& getProxyUsername() const { return proxyUsername_; }
  const std::string& getProxyPassword() const { return proxyPassword_; }
  int getProxyType() const { return proxyType_; }
  int getHttpVersion() const { return httpVersion_; }
  int getTimeout() const { return timeout_; }

  void setSessionID(const std::string& v) { sessionId_ = v; }
  // A non-empty server also sets the proxy type to 2 (use this server).
  void setProxyServer(const std::string& v);
  void setProxyUsername(const std::string& v) { proxyUsername_ = v; }
  void setProxyPassword(const std::string& v) { proxyPassword_ = v; }
  void setProxyType(int v) { proxyType_ = v; }
  void setHttpVersion(int v) { httpVersion_ = v; }
  void setTimeout(int seconds) { timeout_ = seconds; }

  // "user" or "user:password" when both are set.
  std::string getProxyCredentials() const;

 private:
  std::string sessionId_;
  std::string proxyServer_;
  std::string proxyUsername_;
  std::string proxyPassword_;
  int proxyType_ = 1;    // 0 direct, 1 system settings, 2 the proxy server above
  int httpVersion_ = 2;  // 0 HTTP/1.0, 1 HTTP/1.1, 2 the client's default
  int timeout_ = 60;     // seconds, for connecting, sending and receiving
};

}  // namespace vendrax
