// An installation with security on and the shipped task list, for the tests
// of the security manager, the administration, logins and the refresh of
// sessions. Acting sessions are written as files; the empty session id is
// the command-line session (these tests run without a client address),
// which holds every right.
#pragma once

#include <dirent.h>

#include <ctime>
#include <string>
#include <vector>

#include "quorlib/security/vx_security.h"
#include "quorlib/security/vx_security_session.h"
#include "tests/security/security_fixture.h"

namespace security_test {

inline long now() { return static_cast<long>(std::time(nullptr)); }

// One "tss:user_data" element.
inline std::string userRecord(int id, const std::string& name, int type = 1, bool enabled = true,
                              const std::string& digest = "") {
  return "<tss:user_data><tss:userID>" + std::to_string(id) + "</tss:userID><tss:userName>" + name +
         "</tss:userName><tss:fullName>Full " + name + "</tss:fullName><tss:encryptedPassword>" + digest +
         "</tss:encryptedPassword><tss:passwordExpiry>0</tss:passwordExpiry><tss:emailAddress>" + name +
         "@example.org</tss:emailAddress><tss:accountEnabled>" + (enabled ? "true" : "false") +
         "</tss:accountEnabled><tss:userType>" + std::to_string(type) + "</tss:userType></tss:user_data>";
}

inline std::string usersFile(const std::string& lastID, const std::string& records) {
  return securityDocument("security_users", "<tss:last_userID>" + lastID + "</tss:last_userID><tss:all_users>" +
                                                records + "</tss:all_users>");
}

// One "tss:group_data" element with plain tasks.
inline std::string groupRecord(int id, const std::string& name, const std::vector<int>& members,
                               const std::vector<int>& tasks = {}) {
  std::string text = "<tss:group_data><tss:group_id>" + std::to_string(id) + "</tss:group_id><tss:group_name>" +
                     name + "</tss:group_name><tss:users>";
  for (int m : members) text += "<tss:user_id>" + std::to_string(m) + "</tss:user_id>";
  text += "</tss:users><tss:permitted_tasks>";
  for (int t : tasks) text += taskXml(std::to_string(t), "0", "<tss:value>true</tss:value>");
  return text + "</tss:permitted_tasks></tss:group_data>";
}

inline std::string groupsFile(const std::string& lastID, const std::string& records) {
  return securityDocument("security_groups", "<tss:last_groupID>" + lastID +
                                                 "</tss:last_groupID><tss:all_groups>" + records +
                                                 "</tss:all_groups>");
}

// The number of entries of a folder, "." and ".." left out.
inline int count(const std::string& folder) {
  int n = 0;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (const dirent* e = ::readdir(dir)) n += std::string(e->d_name) != "." && std::string(e->d_name) != "..";
    ::closedir(dir);
  }
  return n;
}

// The log lines that carry the message number.
inline std::vector<std::string> logLines(const std::string& log, int number) {
  std::vector<std::string> out;
  const std::string field = "," + std::to_string(number) + ",";
  for (std::size_t start = 0; start < log.size();) {
    std::size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(start, end - start);
    if (contains(line, field)) out.push_back(line);
    start = end + 1;
  }
  return out;
}

class SecurityManager : public Installation {
 protected:
  void SetUp() override {
    Installation::SetUp();
    writeFile(config("security_tasks.xml"), shipped("security_tasks.xml"));
    enableSecurity(true);
  }

  // Writes the session of a user who holds these plain tasks; its id is the
  // user name followed by "_77".
  std::string actingSession(int userID, const std::string& name, const std::vector<int>& tasks) {
    std::string tasksXml;
    for (int t : tasks) tasksXml += taskXml(std::to_string(t), "0", "<tss:value>true</tss:value>");
    const std::string id = name + "_77";
    writeSession(id, sessionXml(userSession(userID, name, 1, 3600, now()), {}, tasksXml));
    return id;
  }

  // The default users and groups, restored from the command-line session.
  static void restoreDefaults() {
    vendrax::vx_security security;
    ASSERT_TRUE(security.restoreDefaultUsersAndGroups("")) << security.lastErrorText();
  }

  // Adds an enabled normal user whose password never expires.
  static void addUser(int id, const std::string& name, const std::string& password) {
    vendrax::vx_security security;
    ASSERT_TRUE(security.addUser("", id, name, password, 0, "Full " + name, name + "@example.org",
                                 vendrax::USER_NORMAL, true))
        << security.lastErrorText();
  }

  // Puts the users into the group of that id.
  static void join(int groupID, const std::vector<int>& users) {
    vendrax::vx_security security;
    vendrax::vx_security_group group = security.getGroupFromID(groupID);
    for (int u : users) group.addMember(u);
    ASSERT_TRUE(security.updateGroup("", group)) << security.lastErrorText();
  }

  std::string log() const { return readFile(root_ + "/logs/security.log"); }
};

}  // namespace security_test
