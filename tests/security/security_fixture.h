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
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "quorlib/config/vx_error_list.h"
#include "quorlib/security/security_xml.h"
#include "quorlib/security/vx_security_options.h"
#include "tests/support/temp_folder.h"
#include "tests/support/build_paths.h"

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

// The message numbers of a list's entries, in order.
inline std::vector<int> numbers(const vendrax::vx_error_list& list) {
  std::vector<int> out;
  for (int i = 1; i <= list.countErrors(); ++i) out.push_back(list.getErrorNumber(i));
  return out;
}

// The text of the list's first entry of that number; empty when none.
inline std::string textOf(const vendrax::vx_error_list& list, int number) {
  for (int i = 1; i <= list.countErrors(); ++i)
    if (list.getErrorNumber(i) == number) return list.errorText(i);
  return std::string();
}

// The shipped default file of that name.
inline std::string shipped(const std::string& name) {
  return readFile(test_support::sourceDir() + "/config/" + name);
}

// A security document of the given root around the inner text.
inline std::string securityDocument(const std::string& root, const std::string& inner) {
  return std::string("<?xml version=\"1.0\"?>\n<tss:") + root + " xmlns:tss=\"" + vendrax::kSecurityNamespace +
         "\" majorVersion=\"1\" minorVersion=\"0\">" + inner + "</tss:" + root + ">\n";
}

// One "tss:task" element.
inline std::string taskXml(const std::string& id, const std::string& type, const std::string& values) {
  return "<tss:task><tss:task_id>" + id + "</tss:task_id><tss:short_desc>s</tss:short_desc>"
         "<tss:long_desc>l</tss:long_desc><tss:task_name>n" + id + "</tss:task_name><tss:type>" + type +
         "</tss:type><tss:values_array>" + values + "</tss:values_array></tss:task>";
}

// The content of a session file: the fixed elements (element name without
// prefix, text), the custom parameters and the permitted tasks' elements.
inline std::string sessionXml(const std::vector<std::pair<std::string, std::string>>& fixed,
                              const std::vector<std::pair<std::string, std::string>>& custom = {},
                              const std::string& tasks = "") {
  std::string inner = "<tss:session_data>";
  for (const auto& [element, text] : fixed) inner += "<tss:" + element + ">" + text + "</tss:" + element + ">";
  inner += "<tss:custom_parameters>";
  for (const auto& [name, value] : custom)
    inner += "<tss:param><tss:paramName>" + name + "</tss:paramName><tss:paramValue>" + value +
             "</tss:paramValue></tss:param>";
  inner += "</tss:custom_parameters><tss:permitted_tasks>" + tasks + "</tss:permitted_tasks></tss:session_data>";
  return securityDocument("security_session", inner);
}

// The fixed elements of a user's session: id, name, type, time-out, last access.
inline std::vector<std::pair<std::string, std::string>> userSession(int id, const std::string& name, int type,
                                                                    long timeout, long lastAccessed) {
  return {{"emailAddress", name + "@example.org"},
          {"fullUserName", "Full " + name},
          {"ipAddress", "UNKNOWN"},
          {"lastAccessed", std::to_string(lastAccessed)},
          {"securityEnabled", "true"},
          {"timeout", std::to_string(timeout)},
          {"userID", std::to_string(id)},
          {"userName", name},
          {"userType", std::to_string(type)},
          {"verifyAddress", "false"}};
}

// A name that is there but whose file cannot be read: a link to a file that
// is gone, to itself, or into a folder that cannot be entered. The tests run
// as root, whom no permission bits keep out of a folder, so the last is a
// link through a plain file (ENOTDIR): the folder on its way cannot be
// entered either. reason: the system's text for the failure to open it;
// fileReason: what a reader of a file that may be absent says of it.
struct unreadable_name {
  const char* what;
  const char* target;  // of the link; null: the link's own name
  const char* reason;
  const char* fileReason;
};
inline const unreadable_name kUnreadableNames[] = {
    {"a link to a file that is gone", "gone.xml", "No such file or directory", "is a link to nothing (gone.xml)"},
    {"a link to itself", nullptr, "Too many levels of symbolic links", "is a link that leads back to itself"},
    {"a link through a plain file", "plain.txt/file.xml", "Not a directory", "Not a directory"},
};

// Makes path such a name (with plain.txt beside it).
inline void makeUnreadable(const std::string& path, const unreadable_name& name) {
  const std::string folder = path.substr(0, path.rfind('/') + 1);
  writeFile(folder + "plain.txt", "not a folder");
  ::unlink(path.c_str());
  const std::string target = name.target ? name.target : path.substr(path.rfind('/') + 1);
  ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0) << path;
}

class Installation : public ::testing::Test {
 protected:
  void SetUp() override {
    clearRequest();
    char cwd[PATH_MAX];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    previous_ = cwd;
    for (const char* sub : {"/config", "/cgi", "/logs"}) ::mkdir((root_ + sub).c_str(), 0750);
    ::mkdir(sessions().c_str(), 0750);
    ::chmod(sessions().c_str(), 0750);
    writeFile(config("tolvex_security_1_0.xsd"), shipped("tolvex_security_1_0.xsd"));
    ASSERT_EQ(::chdir((root_ + "/cgi").c_str()), 0);
  }

  void TearDown() override {
    clearRequest();
    ASSERT_EQ(::chdir(previous_.c_str()), 0);
  }

  static void clearRequest() {
    for (const char* name : {"HTTP_COOKIE", "REMOTE_ADDR", "REMOTE_USER", "HTTP_USER_AGENT"})
      ::unsetenv(name);
  }

  // Writes the options file through the options' own setters.
  static void enableSecurity(bool on, int logLevel = 3) {
    vendrax::vx_security_options options;
    ASSERT_TRUE(options.setSecurityEnabled(on)) << options.lastErrorText();
    ASSERT_TRUE(options.setLogLevel(logLevel == 0 ? 1 : logLevel));
  }

  void writeSession(const std::string& id, const std::string& content) const {
    writeFile(session(id), content);
    ::chmod(session(id).c_str(), 0640);
  }

  std::string config(const std::string& name) const { return root_ + "/config/" + name; }
  std::string sessions() const { return root_ + "/sessions"; }
  std::string session(const std::string& id) const { return sessions() + "/" + id; }

  const test_support::temp_folder folder_{"vxsec"};
  const std::string root_ = folder_.path();
  std::string previous_;
};

}  // namespace security_test
