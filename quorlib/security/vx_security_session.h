// One user's session: who the user is, the client address the session is
// bound to, when it was last used and after how long it lapses, the tasks the
// user may perform, and further named values that web pages keep with it.
// The session lives in its file "../sessions/<session id>" between requests.
//
// Every failure is an entry in the session's error list; a session holding a
// fatal entry is not valid (isOk() is false) and its user counts as not
// logged in. A refusal is always kept in the list, whatever the logging
// level, which decides only what is also written to the security log.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "quorlib/config/vx_error_list.h"
#include "quorlib/security/vx_security_options.h"
#include "quorlib/security/vx_security_tasks.h"
#include "quorlib/security/vx_security_user.h"

namespace vendrax {

// Fixed parameters: the session's identity. Every other name is a custom
// parameter.
inline constexpr const char* kParamUserID = "_UserID";
inline constexpr const char* kParamUserName = "_UserName";
inline constexpr const char* kParamFullUserName = "_FullUserName";
inline constexpr const char* kParamEmailAddress = "_EmailAddress";
inline constexpr const char* kParamSecurityEnabled = "_SecurityEnabled";
inline constexpr const char* kParamLastAccessed = "_LastAccessed";
inline constexpr const char* kParamTimeout = "_Timeout";
inline constexpr const char* kParamUserType = "_UserType";
inline constexpr const char* kParamIPAddress = "_IPAddress";
inline constexpr const char* kParamVerifyIPAddress = "_VerifyIPAddress";
inline constexpr const char* kParamPermittedTasks = "_PermittedTasks";

// The user id that is permitted everything: the command-line session's.
inline constexpr int kCommandLineUserID = 3;

// True for the names of the fixed parameters above.
bool isFixedSessionParameter(const std::string& name);

class vx_security;

// Name lookups of a client address (for computer-name users).
struct host_resolver {
  std::function<std::string(const std::string& address)> nameOf;                  // reverse
  std::function<std::vector<std::string>(const std::string& host)> addressesOf;  // forward
};
// The system's resolver.
host_resolver systemResolver();

class vx_security_session : public vx_errors {
 public:
  // Opens the session of that id, or with the empty id the session of the
  // current request (cookie, web server user, client address or name, user
  // agent, guest; the security-disabled session while security is off, the
  // command-line session without a client address), then checks it.
  // Requests to the Corvane server (the check of a Corvane session's
  // connection on opening, and the login) give up after corvaneTimeout
  // seconds of connecting or of waiting for a byte.
  static constexpr int kCorvaneTimeoutSeconds = 60;
  explicit vx_security_session(const std::string& sessionID, int corvaneTimeout = kCorvaneTimeoutSeconds);
  // Password login: a new session of the user under a random id, when the
  // name and password are right, the account is enabled, of type 1, and its
  // password has not expired. The guest opens the guest session.
  vx_security_session(const std::string& userName, const std::string& password);
  // Corvane login: the session connectionPrefix + "@" + userName + "_" +
  // connectionID, loaded when it exists, else made for a Corvane user whose
  // connection the server confirms.
  vx_security_session(const std::string& userName, const std::string& connectionID,
                      const std::string& connectionPrefix, int corvaneTimeout = kCorvaneTimeoutSeconds);
  // A new session without a user, under a random id whose base is the name.
  vx_security_session(int timeout, const std::string& name);
  // Refreshes the session file of that id from the manager: brings it in line
  // with the user's record, groups and the options, or deletes it when its
  // user is gone, disabled or of another type, when security is off, or when
  // it has timed out. The guest session is written or deleted as the guest's
  // account says. The file is read and written back (or deleted) under the
  // session's lock; while another process holds it the file stays as it is.
  vx_security_session(vx_security& security, const std::string& sessionID);
  // Creates the missing fixed session of an enabled computer, agent-string or
  // web-server user, or of the guest, while security is on.
  vx_security_session(vx_security& security, const vx_security_user& user);
  // The copy starts with an empty error list; assignment keeps the target's.
  vx_security_session(const vx_security_session& other);
  vx_security_session& operator=(const vx_security_session& other);
  ~vx_security_session() override = default;

  // Parameters. The readers convert the stored text as the C library does
  // (atoi, atol, atof); absent parameters read as 0, the empty text or false.
  bool getParam(const std::string& name, std::string& value) const;
  std::string getParam(const std::string& name) const;
  bool getParamInt(const std::string& name, int& value) const;
  int getParamInt(const std::string& name) const;
  bool getParamLong(const std::string& name, long& value) const;
  long getParamLong(const std::string& name) const;
  // A signed decimal number after leading blanks, up to the first character
  // that cannot belong to it; the bool form is false when there is none.
  bool getParamTime(const std::string& name, long& value) const;
  long getParamTime(const std::string& name) const;
  bool getParamDouble(const std::string& name, double& value) const;
  double getParamDouble(const std::string& name) const;
  // value is true exactly for the text "true".
  bool getParamBool(const std::string& name, bool& value) const;

  // Refused on an invalid or not writable session; otherwise stored and saved.
  bool setParam(const std::string& name, const std::string& value);
  bool setParamInt(const std::string& name, int value);
  bool setParamLong(const std::string& name, long value);
  bool setParamTime(const std::string& name, long value);
  bool setParamDouble(const std::string& name, double value);
  bool setParamBool(const std::string& name, bool value);
  // Erased in memory only.
  bool removeParam(const std::string& name);
  std::map<std::string, std::string> getAllParams() const { return params_; }

  std::string getSessionID() const { return sessionID_; }
  int getUserID() const;  // -1 when absent
  std::string getUserName() const { return getParam(kParamUserName); }
  std::string getFullUserName() const { return getParam(kParamFullUserName); }
  std::string getEmailAddress() const { return getParam(kParamEmailAddress); }
  std::string getIPAddress() const { return getParam(kParamIPAddress); }
  bool isSecurityEnabled() const;  // true when absent
  long getLastAccessed() const { return getParamTime(kParamLastAccessed); }
  int getUserType() const;  // 1 when absent

  vx_security_tasks getPermittedTasks() const { return tasks_; }
  bool setPermittedTasks(const vx_security_tasks& tasks);

  // The session file: written only while the session is valid, writable and
  // saving automatically; read into the parameters and tasks.
  //
  // A session read from its file never writes over what another writer did
  // since: a parameter set (such as the last access that opening records) is
  // written into the file as it is now, under the session's lock, and a file
  // that has gone meanwhile (a logout, a user disabled) stays gone; save()
  // writes the whole session only over the very file it read or last wrote.
  // Either way a change that is not written is noted (the session stays
  // valid, as read) and gives false, as does a lock another process holds.
  bool save();
  bool load();
  // Deletes the file (under the session's lock) and forgets every parameter;
  // false when not writable or the lock cannot be had.
  bool terminate();
  // Idle for longer than its time-out (which 0 or less disables).
  bool isTimedOut() const;
  // Same user, names, e-mail address, user type and permitted tasks.
  bool isSameAs(const vx_security_session& other) const;

  // Permissions. With security off, or for user id 3, all are granted;
  // otherwise the permitted tasks answer.
  bool isPermittedTask(int taskID) const;
  bool isPermittedTask(int taskID, int value) const;
  bool isPermittedTask(int taskID, double value) const;
  bool isPermittedTask(int taskID, const std::string& value) const;
  bool canSearchDatabase(const std::string& databaseName) const;
  // May the user see a results file that the user "owner" submitted (0: no owner).
  bool canResultsFileBeViewed(int owner);

  // Corvane. The login exchanges name and password for a connection id and
  // turns it into the session id of a Corvane session (code 0; 1 to 7 say
  // why not). The check asks whether this session's connection is still
  // logged in.
  bool validateCorvanePassword(const vx_security_user& user, const vx_security_options& options,
                               const std::string& password, std::string& connectionID, int& code);
  bool verifyCorvaneConnection();

  // Fills the identity, time-out, client address and permitted tasks from
  // the user's record and the manager; the caller saves.
  bool initFromUser(const vx_security_user& user, vx_security& security);
  // The refresh of a loaded session (see the constructor above). The
  // session's client address, last access and custom parameters stay.
  bool updateFromSecurity(vx_security& security);
  // Writes, rewrites or deletes the guest session file.
  bool createGuestSession(vx_security& security);
  // The id of the user's fixed session; empty for users who log in, and for
  // a name that cannot name a file.
  static std::string sessionIDForUser(const vx_security_user& user);

  // Finding the session of a request. A valid id whose file is there, or
  // cannot be told absent (a link, wherever it leads; a sessions folder
  // that cannot be searched): such a session is read, and its failure to
  // read names why, rather than another session being taken in its place.
  static bool sessionFileExists(const std::string& id);
  // name + "_webserverauth"; for the empty name, that of the web server's
  // user (the part after a domain's backslash), empty without one.
  static std::string webServerSessionID(const std::string& name);
  // The session of a client address, or of its host name when the name leads
  // back to the address.
  static bool findComputerSession(const std::string& address, std::string& id);
  static bool findComputerSession(const std::string& address, std::string& id,
                                  const host_resolver& resolver);
  // The first agent-string session whose user name the user agent contains.
  static bool findAgentSession(std::string& id);
  bool initSecurityDisabledSession(const vx_security_options& options);
  bool initCommandLineSession(const vx_security_options& options);

 private:
  void open(const std::string& givenID);
  bool passesKindCheck(const std::string& id);
  // Records a message of the library's table. A fatal message is always
  // kept; any other only when the logging level admits it. The log line
  // carries sessionName and userId.
  void note(const std::string& sessionName, int userId, int number, ...);
  // The same, for messages that carry this session's id (shown with its
  // secret part hidden) and user id.
  template <class... Args>
  void noteSession(int number, Args... args) {
    note(displayID(), getUserID(), number, args...);
  }
  std::string displayID() const;
  // Records why an id that isValidSessionID refuses is refused: its length
  // against the limit, or what it holds.
  void noteInvalidID(const std::string& id);
  // Records the failure of the session file (with the id shown) and gives false.
  bool refuseFile(int failure);
  // The id may name a file and the sessions folder is private; else the
  // reason and the failure are recorded.
  bool fileUsable(int failure);
  // Reading and writing the session file. The XML layer's entries go to
  // fileErrors; their texts name the file's path, and with it the id.
  bool readFile(vx_error_list& fileErrors);
  bool writeFile(vx_error_list& fileErrors);
  // Runs work under the session's lock, taken here unless this session
  // holds it already; false with a note when the lock cannot be had.
  bool underLock(const std::function<bool()>& work);
  // Sets one parameter in the session file as it is now (see save()).
  bool saveParam(const std::string& name, const std::string& value);
  // The file is still the one this session last read or wrote.
  bool fileUnchanged() const;
  // Appends (and logs) the entries of fileErrors with the id shown as
  // displayID() gives it.
  void passOnFileErrors(const vx_error_list& fileErrors);

  std::string sessionID_;
  // The session file's bytes as this session last read or wrote them; none
  // for a session not (or no longer) backed by its file.
  std::optional<std::string> fileText_;
  bool lockHeld_ = false;
  std::map<std::string, std::string> params_;
  vx_security_tasks tasks_;
  bool autoSave_ = true;
  bool writable_ = true;
  int corvaneTimeout_ = kCorvaneTimeoutSeconds;
};

}  // namespace vendrax
