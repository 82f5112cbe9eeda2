// The security manager: every user, every group, the task list and the
// security options; the users and groups files; new user and group ids;
// lookups that hand out copies; the administration of users and groups; and,
// after every change, the refresh of the session files so that open sessions
// see it. Its error list doubles as the security log.
//
// The users and groups files are outside input: records with ids or names
// out of bounds, and second records of an id, are reported, and files that
// were not read whole are never written over. Deleting a user removes it from
// every group, and a group never names a user that the users file lacks, on
// disk or in memory, so a new user never inherits an old one's rights.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "quorlib/config/vx_error_list.h"
#include "quorlib/security/vx_security_group.h"
#include "quorlib/security/vx_security_options.h"
#include "quorlib/security/vx_security_tasks.h"
#include "quorlib/security/vx_security_user.h"

namespace vendrax {

inline constexpr const char* kUsersFile = "../config/user.xml";
inline constexpr const char* kGroupsFile = "../config/group.xml";
inline constexpr const char* kSecurityTasksFile = "../config/security_tasks.xml";

// Fixed ids.
inline constexpr int kGuestUserID = 1;
inline constexpr int kAdministratorUserID = 2;
inline constexpr int kDaemonUserID = 4;
inline constexpr int kCorvaneSystemUserID = 6;
inline constexpr int kLastSystemUserID = 7;   // users up to this id cannot be deleted
inline constexpr int kAdministratorsGroupID = 2;
inline constexpr int kPowerUsersGroupID = 3;
inline constexpr int kLastSystemGroupID = 6;  // groups up to this id cannot be deleted
inline constexpr int kTaskAdministration = 30;  // add, delete and change users and groups
inline constexpr int kTaskOwnProfile = 18;      // change one's own full name, e-mail and password

// Bounds of the records.
inline constexpr int kLargestSecurityID = 999999999;
inline constexpr std::size_t kLongestSecurityName = 200;

// Ids from 0 to kLargestSecurityID; names of 1 to kLongestSecurityName bytes
// without control characters.
bool securityIdInBounds(int id);
bool securityNameInBounds(const std::string& name);

// The characters that user and group names cannot hold, in the order that
// messages print them.
inline constexpr const char* kForbiddenNameCharacters = " ><\\/`;,+*\"";

class vx_security : public vx_errors {
 public:
  // Reads the options, the users and groups files and the task list.
  vx_security();
  vx_security(const vx_security&) = delete;
  vx_security& operator=(const vx_security&) = delete;
  ~vx_security() override = default;

  // Lookups: copies; a record with id -1 when there is none. Names are
  // compared byte for byte. They record trace entries, hence not const.
  vx_security_user getUser(const std::string& userName);
  vx_security_user getUserFromID(int userID);
  vx_security_group getGroup(const std::string& groupName);
  vx_security_group getGroupFromID(int groupID);
  std::vector<int> getAllUserIDs();
  std::vector<int> getAllGroupIDs();
  // The merge of the tasks of every group the user belongs to; type 12 tasks
  // list every user who shares a group with the user.
  vx_security_tasks getPermittedTasksForUser(const std::string& userName);
  vx_security_tasks getAllTasks() const { return tasks_; }
  vx_security_options getSecurityOptions() const { return options_; }

  // Brings every session file in line with the users, groups and options
  // (and, unless sessionFilesOnly, creates the users' missing fixed sessions
  // and the guest session).
  bool updateAllSessionFiles(bool sessionFilesOnly);
  bool loadUsersAndGroups();
  bool saveUsersAndGroups();

  // User administration. Each takes the acting session's id, records a
  // refusal as one entry and returns false; a success is audited, saved and
  // followed by the refresh of the session files.
  bool addUser(std::string sessionID, int id, std::string userName, std::string password,
               int passwordExpiry, std::string fullName, std::string emailAddress, int userType,
               bool accountEnabled);
  bool deleteUser(std::string sessionID, std::string userName);
  bool updateUser(std::string sessionID, vx_security_user user);
  // The checks and the store of updateUser, without a session.
  bool replaceUser(vx_security_user user);
  bool changePassword(std::string sessionID, std::string userName, std::string oldPassword,
                      std::string newPassword);

  // Group administration, with the administrator right only.
  bool addGroup(std::string sessionID, int id, std::string groupName);
  bool deleteGroup(std::string sessionID, std::string groupName);
  bool updateGroup(std::string sessionID, vx_security_group group);

  // Adds the missing default users and groups and resets the administrator's
  // password to its setting, expired.
  bool restoreDefaultUsersAndGroups(std::string sessionID);

  // The user names the Corvane server knows; empty on failure (recorded).
  std::vector<std::string> getCorvaneUsers();

 private:
  // The session that asks for a change.
  struct acting {
    std::string sessionID;  // as the session reports it
    std::string shownID;    // the id given, as messages show it
    int userID = -1;
    std::string userName;
    bool administrator = false;  // holds task 30
    bool ownProfile = false;     // holds task 18
  };

  // Records a message of the table when the logging level admits it.
  void note(int number, ...);
  // The same in the session form: the session name as messages show it and
  // the acting user's id.
  void noteFor(const std::string& sessionName, int userID, int number, ...);
  // Opens the acting session; records 4096 when it is not valid and, when
  // the administrator right is asked for, 4097 without it.
  bool openActing(const std::string& sessionID, bool administrator, acting& who);
  // A new id (-1: the counter's next) or a given one within bounds; the
  // counter moves as the administration rules say. False after recording.
  bool takeID(const acting& who, int& id, int& counter, bool raiseOnEqual, const char* what);
  // The name holds no forbidden character (else forbiddenMessage) and is
  // within bounds. Without an acting session the refusal is recorded without
  // a session.
  bool nameAllowed(const acting* who, int forbiddenMessage, const char* what, const std::string& name);
  // Whether the user, with these groups, would be an enabled user of type 1
  // without a password who holds the administrator right or belongs to the
  // power users: such an account accepts any password.
  static bool lacksNeededPassword(const vx_security_user& user, const std::map<int, vx_security_group>& groups);

  std::map<int, vx_security_user> users_;
  std::map<int, vx_security_group> groups_;
  vx_security_tasks tasks_;
  vx_security_options options_;
  int nextGroupID_ = 1001;
  int nextUserID_ = 1001;
  // The user ids that the users file on disk holds.
  std::set<int> savedUserIDs_;
  // Whether the files were read whole, so that saving cannot lose a record.
  bool filesReadWhole_ = true;
};

}  // namespace vendrax
