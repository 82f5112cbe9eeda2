// Group administration: adding, deleting and changing groups, with the
// administrator right only. A group names only existing users, and the
// administrator group keeps the administrator and the administrator right.
#include "quorlib/security/vx_security.h"

namespace vendrax {

namespace {

// The names of the users with these ids, joined with ", ".
template <class Lookup>
std::string userNames(const std::vector<int>& ids, Lookup nameOf) {
  std::string text;
  // The separator goes in front of every name once text is non-empty, so names A and B give "A, B"
  // and no ids give an empty text.
  for (int id : ids) text += (text.empty() ? "" : ", ") + nameOf(id);
  return text;
}

// The ids of a that b lacks, ascending.
std::vector<int> lacking(const std::vector<int>& a, const vx_security_group& b) {
  std::vector<int> out;
  for (int id : a)
    if (!b.isMember(id)) out.push_back(id);
  return out;
}

}  // namespace

// The id and the name must both be unused before the group is stored, without members or tasks
// being set here. restoreDefaultUsersAndGroups relies on this: it adds a group, fetches it again
// by id to see whether that worked, and fills it through updateGroup.
bool vx_security::addGroup(std::string sessionID, int id, std::string groupName) {
  acting who;
  if (!openActing(sessionID, true, who)) return false;
  if (!takeID(who, id, nextGroupID_, false, "group id")) return false;
  if (auto it = groups_.find(id); it != groups_.end()) {
    noteFor(who.shownID, who.userID, CFG_SEC_GROUP_ID_TAKEN, it->second.getName().c_str(), id);
    return false;
  }
  // The map is keyed by id, so a name can be checked only by walking all groups; the comparison is
  // exact, including case.
  for (const auto& [other, group] : groups_) {
    if (group.getName() != groupName) continue;
    noteFor(who.shownID, who.userID, CFG_SEC_GROUP_NAME_TAKEN, groupName.c_str());
    return false;
  }
  if (!nameAllowed(&who, CFG_SEC_INVALID_GROUP_NAME, "group name", groupName)) return false;
  noteFor(who.shownID, who.userID, CFG_AUDIT_ADD_GROUP, groupName.c_str(), id);
  groups_.emplace(id, vx_security_group(id, groupName));
  if (!saveUsersAndGroups()) return false;
  return updateAllSessionFiles(false);
}

bool vx_security::deleteGroup(std::string sessionID, std::string groupName) {
  acting who;
  if (!openActing(sessionID, true, who)) return false;
  auto it = groups_.begin();
  while (it != groups_.end() && it->second.getName() != groupName) ++it;
  if (it == groups_.end()) {
    noteFor(who.shownID, who.userID, CFG_SEC_GROUP_NAME_NOT_FOUND, groupName.c_str());
    return false;
  }
  // Ids up to and including kLastSystemGroupID belong to the system groups, which are refused here
  // whatever their current name.
  if (it->first <= kLastSystemGroupID) {
    noteFor(who.shownID, who.userID, CFG_SEC_SYSTEM_GROUP_UNDELETABLE, groupName.c_str());
    return false;
  }
  // The audit entry reads the id through the iterator, which erase makes invalid, so it has to
  // come first.
  noteFor(who.shownID, who.userID, CFG_AUDIT_DELETE_GROUP, groupName.c_str(), it->first);
  groups_.erase(it);
  if (!saveUsersAndGroups()) return false;
  return updateAllSessionFiles(false);
}

// Replaces the stored group of the same id with the given one as a whole, so callers fetch the
// group, change their copy and pass it back. Every refusal comes before the assignment, which
// leaves groups_ untouched by a rejected update.
bool vx_security::updateGroup(std::string sessionID, vx_security_group group) {
  acting who;
  if (!openActing(sessionID, true, who)) return false;
  auto refuse = [&](int number, auto... args) {
    noteFor(who.shownID, who.userID, number, args...);
    return false;
  };
  const int id = group.getID();
  auto it = groups_.find(id);
  if (it == groups_.end()) return refuse(CFG_SEC_GROUP_ID_NOT_FOUND, id);
  // This is a reference into groups_, not a copy: once the new group is assigned it shows the new
  // state, so the audit texts must be built before that.
  const vx_security_group& stored = it->second;
  const std::string name = group.getName();
  // Names are compared only on a rename, since an unchanged name would otherwise collide with the
  // group's own entry.
  if (name != stored.getName()) {
    for (const auto& [other, g] : groups_)
      if (g.getName() == name) return refuse(CFG_SEC_GROUP_RENAME_TAKEN, name.c_str());
  }
  if (!nameAllowed(nullptr, CFG_SEC_INVALID_GROUP_NAME, "group name", name)) return false;
  if (id == kAdministratorsGroupID) {
    if (!group.isMember(kAdministratorUserID)) return refuse(CFG_SEC_ADMIN_USER_KEEPS_GROUP);
    if (group.getPermittedTasks().getTaskByID(kTaskAdministration).getID() == -1)
      return refuse(CFG_SEC_ADMIN_GROUP_KEEPS_RIGHTS);
  }
  // The password check takes a whole group map, so it gets a copy with the change already in place
  // and judges each member by the state the update would produce.
  std::map<int, vx_security_group> after = groups_;
  after[id] = group;
  // Only members of the new list are checked; users being removed from the group are not.
  for (int member : group.getMemberIDs()) {
    auto user = users_.find(member);
    if (user == users_.end()) return refuse(CFG_SEC_USER_ID_NOT_FOUND, member);
    if (lacksNeededPassword(user->second, after))
      return refuse(CFG_SEC_PASSWORD_REQUIRED, user->second.getUserName().c_str());
  }

  auto nameOf = [this](int userID) { return getUserFromID(userID).getUserName(); };
  // The same helper serves both directions: with stored members 1 and 2 and new members 2 and 3,
  // it finds 3 as added and 1 as deleted.
  const std::string added = userNames(lacking(group.getMemberIDs(), stored), nameOf);
  const std::string deleted = userNames(lacking(stored.getMemberIDs(), group), nameOf);
  const std::string tasks = group.getPermittedTasks().describeChanges(stored.getPermittedTasks());
  noteFor(who.shownID, who.userID, CFG_AUDIT_UPDATE_GROUP, id, stored.getName().c_str(), name.c_str(),
          added.c_str(), deleted.c_str(), tasks.c_str());
  it->second = group;
  if (!saveUsersAndGroups()) return false;
  return updateAllSessionFiles(false);
}

}  // namespace vendrax
