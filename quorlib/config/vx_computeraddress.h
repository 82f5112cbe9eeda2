// A computer's address as the Cluster section gives it: host name, IP address
// and port, and the line text that the section stores for it.
#pragma once

#include <cstdint>
#include <string>

namespace vendrax {

class vx_computeraddress {
 public:
  vx_computeraddress() = default;
  vx_computeraddress(const vx_computeraddress&) = default;
  vx_computeraddress& operator=(const vx_computeraddress&) = default;
  virtual ~vx_computeraddress() = default;

  // "127.0.0.1", "localhost", port 0, empty line text.
  void setDefaults();

  std::string getIpAddress() const { return ipAddress_; }
  std::string getHostName() const { return hostName_; }
  std::uint16_t getPort() const { return port_; }
  // The host name alone, or "host,ip:port" when the IP address is not empty.
  std::string getLineText() const { return lineText_; }

  // Each setter rebuilds the line text.
  void setIpAddress(const char* text);
  void setHostName(const char* text);
  void setPort(std::uint16_t port);
  void rebuildText();

 private:
  // The section reader sets the fields as the file gives them, keeping the
  // file's line text.
  friend class vx_clusterparams;

  std::string ipAddress_ = "127.0.0.1";
  std::string hostName_ = "localhost";
  std::uint16_t port_ = 0;
  std::string lineText_;
};

}  // namespace vendrax
