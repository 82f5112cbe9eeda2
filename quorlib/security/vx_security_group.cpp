/*
 * Holds a group's members and permitted tasks and keeps the two in step. Changes to either lead to
 * refreshMemberTasks, which copies the member ids into the tasks of type TASK_GROUP_MEMBERS.
 * Reading a record therefore gathers the members first and sets the tasks last.
 */
#include "quorlib/security/vx_security_group.h"

namespace vendrax {

void vx_security_group::refreshMemberTasks() {
  for (int i = 0; i < tasks_.getNumberOfTasks(); ++i) {
    vx_security_task task = tasks_.getTaskByIndex(i);
    if (task.getType() != TASK_GROUP_MEMBERS) continue;
    // Without clearing, a removed member would stay listed: values {3, 8} with members {3} must
    // become {3}. updateTask then stores the changed local copy back.
    task.clearValues();
    for (int member : members_) task.addIntValue(member);
    tasks_.updateTask(task);
  }
}

void vx_security_group::setPermittedTasks(const vx_security_tasks& tasks) {
  tasks_ = tasks;
  refreshMemberTasks();
}

void vx_security_group::addPermittedTask(const vx_security_task& task) {
  if (!tasks_.addTask(task)) return;
  // The incoming task may carry ids of its own, so its values are replaced with the real members.
  if (task.getType() == TASK_GROUP_MEMBERS) refreshMemberTasks();
}

bool vx_security_group::removePermittedTask(int taskID) {
  if (!tasks_.removeTask(taskID)) return false;
  refreshMemberTasks();
  return true;
}

bool vx_security_group::addMember(int userID) {
  // The sign test comes first, so a negative id is never inserted.
  if (userID < 0 || !members_.insert(userID).second) return false;
  refreshMemberTasks();
  return true;
}

bool vx_security_group::removeMember(int userID) {
  if (members_.erase(userID) == 0) return false;
  refreshMemberTasks();
  return true;
}

bool vx_security_group::readXml(vx_xml_document& doc, vx_xml_node element) {
  vx_xml_node e = doc.getChildElement(element, "tss:group_id", 0);
  if (e.isNull()) return false;
  id_ = doc.getElementTextInt(e);
  if ((e = doc.getChildElement(element, "tss:group_name", 0)).isNull()) return false;
  name_ = doc.getElementText(e);

  vx_xml_node users = doc.getChildElement(element, "tss:users", 0);
  if (users.isNull()) return false;
  const int count = doc.countChildElements(users, "tss:user_id");
  for (int i = 0; i < count; ++i) {
    vx_xml_node user = doc.getChildElement(users, "tss:user_id", i);
    if (!doc.isOk()) return false;
    // The result is ignored on purpose of the set's rules: ids 5, 5 and -2 in the file leave the
    // one member 5.
    addMember(doc.getElementTextInt(user));
  }

  vx_xml_node list = doc.getChildElement(element, "tss:permitted_tasks", 0);
  if (list.isNull()) return false;
  vx_security_tasks tasks;
  if (!tasks.readXml(doc, list)) return false;
  // Must follow the member loop: member values read from the file are replaced by the ids
  // collected there.
  setPermittedTasks(tasks);
  return doc.isOk();
}

bool vx_security_group::writeXml(vx_xml_document& doc, vx_xml_node element) const {
  doc.setTextInt(doc.addChildElement(element, "tss:group_id"), id_);
  doc.setText(doc.addChildElement(element, "tss:group_name"), name_);
  vx_xml_node users = doc.addChildElement(element, "tss:users");
  // The set yields ids in ascending order, so members added as 8, 3 are written as 3, 8.
  for (int member : members_) doc.setTextInt(doc.addChildElement(users, "tss:user_id"), member);
  if (!tasks_.writeXml(doc, doc.addChildElement(element, "tss:permitted_tasks"))) return false;
  return doc.isOk();
}

}  // namespace vendrax
