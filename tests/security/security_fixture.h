// A throw-away installation for the security tests: root/config with the
// shipped schema, root/sessions, root/logs, and root/cgi as the working
// directory, so that the "../config" and "../sessions" paths of the security
// code land in it. The CGI variables the session code reads are cleared
// before and after each test.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/temp_folder.h"

namespace security_test {

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void writeFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

inline bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

inline mode_t modeOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// The shipped default file of that name.
inline std::string shipped(const std::string& name) {
  return readFile(std::string(TOLVEX_SOURCE_DIR) + "/config/" + name);
}

class Installation : public ::testing::Test {
 protected:
  void SetUp() override {
    clearRequest();
    char cwd[PATH_MAX];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    previous_ = cwd;
    root_ = test_support::makeFreshFolder("vxsec");
    for (const char* sub : {"/config", "/cgi", "/logs"}) ::mkdir((root_ + sub).c_str(), 0750);
    ::mkdir(sessions().c_str(), 0750);
    ::chmod(sessions().c_str(), 0750);
    writeFile(config("tolvex_security_1_0.xsd"), shipped("tolvex_security_1_0.xsd"));
    ASSERT_EQ(::chdir((root_ + "/cgi").c_str()), 0);
  }

  void TearDown() override {
    clearRequest();
    ASSERT_EQ(::chdir(previous_.c_str()), 0);
    std::system(("rm -rf '" + root_ + "'").c_str());
  }

  static void clearRequest() {
    for (const char* name : {"HTTP_COOKIE", "REMOTE_ADDR", "REMOTE_USER", "HTTP_USER_AGENT"})
      ::unsetenv(name);
  }

  std::string config(const std::string& name) const { return root_ + "/config/" + name; }
  std::string sessions() const { return root_ + "/sessions"; }
  std::string session(const std::string& id) const { return sessions() + "/" + id; }

  std::string root_;
  std::string previous_;
};

}  // namespace security_test
