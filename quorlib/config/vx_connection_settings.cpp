/*
 * Holds the settings for fetching a file through an optional proxy and joins user name and
 * password into one credentials text.
 */
#include "quorlib/config/vx_connection_settings.h"

namespace vendrax {

vx_connection_settings::vx_connection_settings(const std::string& sessionId,
                                               const std::string& proxyServer,
                                               const std::string& proxyUsername,
                                               const std::string& proxyPassword)
    : sessionId_(sessionId),
      proxyServer_(proxyServer),
      proxyUsername_(proxyUsername),
      proxyPassword_(proxyPassword) {}

void vx_connection_settings::setProxyServer(const std::string& v) {
  proxyServer_ = v;
  // An empty server leaves the type as it was.
  if (!v.empty()) proxyType_ = 2;
}

std::string vx_connection_settings::getProxyCredentials() const {
  // A password without a user name gives an empty text.
  if (proxyUsername_.empty() || proxyPassword_.empty()) return proxyUsername_;
  return proxyUsername_ + ":" + proxyPassword_;
}

}  // namespace vendrax
