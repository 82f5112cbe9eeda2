/*
 * Loads the user and group records from their two files into maps keyed by id, answers lookups
 * from those maps, writes them back and refreshes the session files. One pair of templates,
 * loadRecords and saveRecords, serves both kinds of record; a records_file value supplies the path
 * and element names. Loading leaves behind two facts that saving depends on: filesReadWhole_,
 * without which nothing is written, and savedUserIDs_, which decides the file that goes first.
 * Lookups and file work report through note, which adds to the object's own error list.
 */
#include "quorlib/security/vx_security.h"

#include <cstdarg>
#include <cstdio>

#include "platform/numbers.h"
#include "quorlib/config/vx_file_finder.h"
#include "quorlib/config/vx_file_status.h"
#include "quorlib/security/security_xml.h"
#include "quorlib/security/session_ids.h"
#include "quorlib/security/vx_security_session.h"

namespace vendrax {

namespace {

// The shape shared by the users file and the groups file.
struct records_file {
  const char* path;
  const char* root;    // without the prefix
  const char* lastID;  // the counter's element
  const char* all;     // the container
  const char* record;  // one record
  const char* what;    // "user" or "group", for messages
  int unreadable;      // the message naming an unreadable record
};

constexpr records_file kUsers{kUsersFile,     "security_users", "tss:last_userID", "tss:all_users",
                              "tss:user_data", "user",           CFG_SEC_USER_LOAD_FAILED};
constexpr records_file kGroups{kGroupsFile,     "security_groups", "tss:last_groupID", "tss:all_groups",
                               "tss:group_data", "group",          CFG_SEC_GROUP_LOAD_FAILED};

// These overloads let the templates below read the id and name of either record type, whose
// getters have different names.
int idOf(const vx_security_user& user) { return user.getUserID(); }
int idOf(const vx_security_group& group) { return group.getID(); }
std::string nameOf(const vx_security_user& user) { return user.getUserName(); }
std::string nameOf(const vx_security_group& group) { return group.getName(); }

bool hasControlCharacter(const std::string& text) {
  // The unsigned type matters: bytes from 0x80 up, as in UTF-8 text, would be negative in a signed
  // char and count as control characters.
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

// Writes one file of records through a document whose errors are its own.
template <class Record>
bool saveRecords(const records_file& file, const std::map<int, Record>& records, int nextID) {
  vx_error_list scratch;
  vx_xml_document doc(scratch);
  vx_xml_node root = createSecurityDocument(doc, file.root);
  if (root.isNull()) return false;
  // The file holds the last id given out, not the next one: a counter of 1001 is written as 1000,
  // and loadRecords adds the 1 back.
  doc.setTextInt(doc.addChildElement(root, file.lastID), nextID - 1);
  vx_xml_node all = doc.addChildElement(root, file.all);
  // A record that fails to write ends the function before saveSecurityDocument is reached, so no
  // partial list goes to the file.
  for (const auto& [id, record] : records)
    if (!record.writeXml(doc, doc.addChildElement(all, file.record))) return false;
  return doc.isOk() && saveSecurityDocument(doc, scratch, file.path);
}

// Reads one file of records into the map and raises the id counter past
// every id read. False at the first failure, which is recorded: the XML
// layer's (a file that is there but cannot be read among them) or a record
// out of bounds. Only a file that is not there at all holds no records. A
// second record of an id is reported and left out, and clears whole.
template <class Record>
bool loadRecords(vx_error_list& errors, const records_file& file, std::map<int, Record>& records, int& nextID,
                 bool& whole) {
  if (fileAbsent(file.path)) return true;
  vx_xml_document doc(errors);
  if (!parseSecurityFile(doc, file.path)) return false;
  vx_xml_node root = doc.getRootElement();
  vx_xml_node last = doc.getChildElement(root, file.lastID, 0);
  vx_xml_node all = doc.getChildElement(root, file.all, 0);
  if (last.isNull() || all.isNull() || !errors.isOk()) return false;
  const int lastID = doc.getElementTextInt(last);
  if (!securityIdInBounds(lastID)) {
    errors.addError(CFG_SEC_OUT_OF_BOUNDS, (std::string("last ") + file.what + " id").c_str(),
         doc.getElementText(last).c_str(), kLargestSecurityID, static_cast<int>(kLongestSecurityName));
    return false;
  }
  // The bound checked above keeps this sum within int.
  nextID = lastID + 1;
  const int count = doc.countChildElements(all, file.record);
  for (int i = 0; i < count; ++i) {
    Record record;
    if (!record.readXml(doc, doc.getChildElement(all, file.record, i)) || !errors.isOk()) return false;
    const int id = idOf(record);
    const std::string name = nameOf(record);
    if (!securityIdInBounds(id) || !securityNameInBounds(name)) {
      errors.addError(CFG_SEC_OUT_OF_BOUNDS, file.what, (std::to_string(id) + " " + name).c_str(), kLargestSecurityID,
           static_cast<int>(kLongestSecurityName));
      return false;
    }
    // The stored counter may lag behind the records: with a last id of 1000 and a record 1500, the
    // next id becomes 1501, so a new record cannot take an id already read.
    if (nextID <= id) nextID = id + 1;
    // emplace leaves the map alone when the id is taken, so the first record wins. The load goes
    // on, but clearing whole makes saveUsersAndGroups refuse to write, which would drop the second
    // record from the file.
    if (!records.emplace(id, record).second) {
      errors.addError(file.unreadable, (name + " (id " + std::to_string(id) + "): another record has this id").c_str());
      whole = false;
    }
  }
  return true;
}

}  // namespace

// Excluding negative ids keeps -1 free as the mark of a record that was not found.
bool securityIdInBounds(int id) { return id >= 0 && id <= kLargestSecurityID; }

bool securityNameInBounds(const std::string& name) {
  return !name.empty() && name.size() <= kLongestSecurityName && !hasControlCharacter(name);
}

// options_ has read its file in its own constructor before this body runs, so the log name and
// level are known at the first step. loadUsersAndGroups tests isOk() before it reads, so its place
// after the options and before the task list decides which earlier errors can stop it.
vx_security::vx_security() {
  errors_.setLogFile(options_.getLogFileName(), options_.getLogLevel());
  assignFrom(options_);
  loadUsersAndGroups();
  tasks_.loadFile(kSecurityTasksFile);
  assignFrom(tasks_);
}

// The arguments pass through unchecked to the message's format, so callers must match it in number
// and type: c_str() for text, never a std::string.
void vx_security::note(int number, ...) {
  va_list args;
  va_start(args, number);
  errors_.vaddError(number, args);
  va_end(args);
}

void vx_security::noteFor(const std::string& sessionName, int userID, int number, ...) {
  // An unknown number or a level above the logging level returns here, before any text is
  // formatted.
  const int pos = findMessage(number);
  if (pos < 0 || kConfigMessages[pos].level > errors_.getLoggingLevel()) return;
  char text[2048];
  va_list args;
  va_start(args, number);
  {
    platform::c_locale_scope locale;
    // vsnprintf cuts a longer message to 2047 characters and a zero byte. The inner block ends the
    // locale object's life before the entry is added.
    std::vsnprintf(text, sizeof text, kConfigMessages[pos].format, args);
  }
  va_end(args);
  errors_.addAndLog(number, text, kConfigMessages[pos].level, sessionName.c_str(), userID);
}

// ------------------------------------------------------------ lookups

vx_security_user vx_security::getUser(const std::string& userName) {
  // Users are keyed by id, so a name needs a walk through the map in ascending id order; if two
  // users had the same name, the lower id would be returned.
  for (const auto& [id, user] : users_) {
    if (user.getUserName() != userName) continue;
    note(CFG_TRACE_GET_USER, userName.c_str());
    return user;
  }
  note(CFG_TRACE_GET_USER_NOT_FOUND, userName.c_str());
  return vx_security_user();
}

vx_security_user vx_security::getUserFromID(int userID) {
  auto it = users_.find(userID);
  if (it == users_.end()) {
    note(CFG_TRACE_USER_FROM_ID_NOT_FOUND, userID);
    return vx_security_user();
  }
  note(CFG_TRACE_USER_FROM_ID, userID, it->second.getUserName().c_str());
  return it->second;
}

vx_security_group vx_security::getGroup(const std::string& groupName) {
  for (const auto& [id, group] : groups_) {
    if (group.getName() != groupName) continue;
    note(CFG_TRACE_GET_GROUP, groupName.c_str());
    return group;
  }
  note(CFG_TRACE_GET_GROUP_NOT_FOUND, groupName.c_str());
  return vx_security_group();
}

vx_security_group vx_security::getGroupFromID(int groupID) {
  auto it = groups_.find(groupID);
  if (it == groups_.end()) {
    note(CFG_TRACE_GROUP_FROM_ID_NOT_FOUND, groupID);
    return vx_security_group();
  }
  note(CFG_TRACE_GROUP_FROM_ID, groupID, it->second.getName().c_str());
  return it->second;
}

std::vector<int> vx_security::getAllUserIDs() {
  std::vector<int> ids;
  for (const auto& [id, user] : users_) ids.push_back(id);
  note(CFG_TRACE_ALL_USER_IDS, static_cast<int>(ids.size()));
  return ids;
}

std::vector<int> vx_security::getAllGroupIDs() {
  std::vector<int> ids;
  for (const auto& [id, group] : groups_) ids.push_back(id);
  note(CFG_TRACE_ALL_GROUP_IDS, static_cast<int>(ids.size()));
  return ids;
}

vx_security_tasks vx_security::getPermittedTasksForUser(const std::string& userName) {
  vx_security_tasks result;
  const vx_security_user user = getUser(userName);
  if (user.getUserID() == -1) {
    note(CFG_TRACE_PERMITTED_TASKS_NOT_FOUND, userName.c_str());
    return result;
  }
  // Collects the members of each group the user is in, the user included: groups {5, 7} and {5, 9}
  // give user 5 the set {5, 7, 9}. It is handed over after the loop, when the tasks of all these
  // groups are merged and the set is complete.
  std::set<int> mates;
  for (const auto& [id, group] : groups_) {
    if (!group.isMember(user.getUserID())) continue;
    result.addTasks(group.getPermittedTasks());
    for (int member : group.getMemberIDs()) mates.insert(member);
  }
  result.addGroupMemberIds(mates);
  note(CFG_TRACE_PERMITTED_TASKS, userName.c_str(), result.getNumberOfTasks());
  return result;
}

// ------------------------------------------------------------ files

bool vx_security::loadUsersAndGroups() {
  // Only the records are cleared; the id counters keep their values until loadRecords finds a
  // valid last id.
  users_.clear();
  groups_.clear();
  savedUserIDs_.clear();
  bool whole = true;
  // Users come first because the member check below needs them, and a failure there skips the
  // groups file. Records read before a failure stay in the maps.
  const bool ok = isOk() && loadRecords(errors_, kUsers, users_, nextUserID_, whole) &&
                  loadRecords(errors_, kGroups, groups_, nextGroupID_, whole);
  // Absent files count as whole, so a first save can create them; a failed load or a repeated id
  // blocks saving until a later load succeeds.
  filesReadWhole_ = ok && whole;
  if (!ok) {
    note(CFG_SEC_LOAD_FAILED);
    return false;
  }
  for (const auto& [id, user] : users_) savedUserIDs_.insert(id);
  for (auto& [id, group] : groups_) {
    // getMemberIDs returns a vector of its own, so removeMember can erase from the set during the
    // loop. The removal reaches the groups file with the next save.
    for (int member : group.getMemberIDs()) {
      if (users_.count(member)) continue;
      note(CFG_SEC_MEMBER_WITHOUT_USER, group.getName().c_str(), member);
      group.removeMember(member);
    }
  }
  return true;
}

bool vx_security::saveUsersAndGroups() {
  if (!filesReadWhole_) {
    note(CFG_SEC_FILES_KEPT);
    note(CFG_SEC_SAVE_FAILED);
    return false;
  }
  // A group names only users that the users file holds, also between the
  // two writes: when every member is on disk already the groups file goes
  // first (a deleted user has left its groups before it leaves the users
  // file), otherwise the users file does (a new user is on disk before a
  // group names it).
  bool groupsFirst = true;
  // With 1, 2 and 1001 on disk, a group that names 1002 puts the users file first; if 1001 was
  // just deleted, no group names it and the groups file leads.
  for (const auto& [id, group] : groups_)
    for (int member : group.getMemberIDs()) groupsFirst = groupsFirst && savedUserIDs_.count(member) > 0;
  auto users = [this] {
    if (!saveRecords(kUsers, users_, nextUserID_)) return false;
    // The set changes only after a successful write, so after a failure it still describes the
    // file as last saved and the next call picks its order from that.
    savedUserIDs_.clear();
    for (const auto& [id, user] : users_) savedUserIDs_.insert(id);
    return true;
  };
  auto groups = [this] { return saveRecords(kGroups, groups_, nextGroupID_); };
  // && skips the second file when the first write fails; otherwise a group could reach the disk
  // naming a user that did not.
  const bool ok = groupsFirst ? groups() && users() : users() && groups();
  if (!ok) note(CFG_SEC_SAVE_FAILED);
  return ok;
}

bool vx_security::updateAllSessionFiles(bool sessionFilesOnly) {
  int count = 0;
  vx_file_finder finder;
  finder.setSearch(kSessionsFolder, "*");
  for (std::string name; finder.getNextFile(name);) {
    if (name == "." || name == ".." || name == kSessionLockFile) continue;
    ++count;
    // The object is made only for what its construction and destruction do to the session of this
    // name; nothing else is called on it.
    vx_security_session refresh(*this, name);
  }
  if (!sessionFilesOnly) {
    for (const auto& [id, user] : users_) vx_security_session fixed(*this, user);
    vx_security_session guest(*this, std::string(kGuestSessionID));
  }
  // The count covers the names found in the folder, not the sessions opened from the user map or
  // the guest session.
  note(CFG_TRACE_UPDATE_SESSION_FILES, count);
  return true;
}

}  // namespace vendrax
