/*
 * Keeps the line text in step with the host name, IP address and port by rebuilding it after each
 * setter.
 */
#include "quorlib/config/vx_computeraddress.h"

namespace vendrax {

void vx_computeraddress::setDefaults() { *this = vx_computeraddress(); }

void vx_computeraddress::setIpAddress(const char* text) {
  ipAddress_ = text ? text : "";
  rebuildText();
}

void vx_computeraddress::setHostName(const char* text) {
  hostName_ = text ? text : "";
  rebuildText();
}

void vx_computeraddress::setPort(std::uint16_t port) {
  port_ = port;
  rebuildText();
}

void vx_computeraddress::rebuildText() {
  lineText_ = hostName_;
  // With an empty IP address the port is left out as well.
  if (!ipAddress_.empty()) lineText_ += "," + ipAddress_ + ":" + std::to_string(port_);
}

}  // namespace vendrax
