// Shared by the chemistry tests: message numbers of an error list, files in
// a temporary folder, and the shipped configuration folder.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "quorlib/config/vx_error_list.h"
#include "quorlib/xml/vx_unimod_file.h"
#include "tests/config/io_test_support.h"
#include "tests/config/loopback_http_server.h"
#include "tests/support/build_paths.h"

namespace chemistry_test {

// Message numbers of a list, in order.
inline std::vector<int> numbers(const vendrax::vx_error_list& errors) {
  std::vector<int> out;
  for (int i = 1; i <= errors.countErrors(); ++i) out.push_back(errors.getErrorNumber(i));
  return out;
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A path of the shipped configuration folder.
inline std::string configPath(const std::string& name) { return test_support::sourceDir() + "/config/" + name; }

// The public unimod document of the configuration folder (placed there by
// scripts/setup.sh), read once; null when it is not there.
inline const vendrax::vx_unimod_file* publicUnimod() {
  static const vendrax::vx_unimod_file* unimod = [] {
    std::ifstream probe(configPath("unimod.xml"));
    if (!probe) return static_cast<vendrax::vx_unimod_file*>(nullptr);
    auto* file = new vendrax::vx_unimod_file(configPath("unimod.xml"), configPath("unimod_2.xsd"), nullptr);
    EXPECT_TRUE(file->isOk()) << file->lastErrorText();
    return file;
  }();
  return unimod;
}

#define REQUIRE_PUBLIC_UNIMOD()                                                              \
  if (!chemistry_test::publicUnimod())                                                       \
  GTEST_SKIP() << "config/unimod.xml is missing: scripts/setup.sh copies it from openms-common"

// Settings for fetching from the loopback server directly, whatever proxy
// the environment names; the session id goes into the request.
inline vendrax::vx_connection_settings directSettings(const std::string& sessionId) {
  vendrax::vx_connection_settings settings(sessionId, "", "", "");
  settings.setProxyType(0);
  return settings;
}

// A loopback web server that hands out text for every request, or the
// status page when the request's session id is "down".
class ConfigServer {
 public:
  explicit ConfigServer(std::string text)
      : text_(std::move(text)), server_([this](const std::string& request) {
          bool down = request.find("sessionID=down") != std::string::npos;
          return io_test::LoopbackServer::reply(
              "200 OK", down ? "<BODY><H1>Tolvex search status page</H1></BODY>\n" : text_);
        }) {}
  std::string url() const { return server_.base() + "/tolvex/cgi"; }
  std::vector<std::string> requests() const { return server_.requests(); }

 private:
  std::string text_;
  io_test::LoopbackServer server_;
};

}  // namespace chemistry_test
