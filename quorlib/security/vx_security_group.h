// A group of users and the tasks its members may use. A user's rights are
// the merge of the tasks of every group the user belongs to. Tasks of type 11
// (the group's own members) always list exactly the group's member ids.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "quorlib/security/vx_security_tasks.h"
#include "quorlib/xml/vx_xml_document.h"

namespace vendrax {

class vx_security_group {
 public:
  vx_security_group() = default;
  vx_security_group(int id, const std::string& name) : id_(id), name_(name) {}
  vx_security_group(const vx_security_group&) = default;
  vx_security_group& operator=(const vx_security_group&) = default;
  virtual ~vx_security_group() = default;

  int getID() const { return id_; }
  void setID(int id) { id_ = id; }
  std::string getName() const { return name_; }
  void setName(const std::string& name) { name_ = name; }

  vx_security_tasks getPermittedTasks() const { return tasks_; }
  void setPermittedTasks(const vx_security_tasks& tasks);
  // A task with a negative id is ignored; one already held is merged.
  void addPermittedTask(const vx_security_task& task);
  bool removePermittedTask(int taskID);

  bool isMember(int userID) const { return members_.count(userID) > 0; }
  // False for a negative id and for a member already there.
  bool addMember(int userID);
  bool removeMember(int userID);
  std::vector<int> getMemberIDs() const { return {members_.begin(), members_.end()}; }

  // The children of one "tss:group_data" element.
  bool readXml(vx_xml_document& doc, vx_xml_node element);
  bool writeXml(vx_xml_document& doc, vx_xml_node element) const;

 private:
  // Gives every type 11 task the member ids as its values.
  void refreshMemberTasks();

  int id_ = -1;
  vx_security_tasks tasks_;
  std::string name_;
  std::set<int> members_;
};

}  // namespace vendrax
