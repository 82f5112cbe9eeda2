// The tasks one holder may use (a session, a group, the security manager),
// keyed by task id, with the permission checks, the merge of several groups'
// tasks, and the task list file "security_tasks.xml".
#pragma once

#include <map>
#include <set>
#include <string>

#include "quorlib/config/vx_error_list.h"
#include "quorlib/security/vx_security_task.h"
#include "quorlib/xml/vx_xml_document.h"

namespace vendrax {

// The two tasks of the database rule.
inline constexpr int kTaskSearchAllDatabases = 9;  // type 0
inline constexpr int kTaskDatabaseList = 10;       // type 10: names of databases

class vx_security_tasks : public vx_errors {
 public:
  vx_security_tasks() = default;
  explicit vx_security_tasks(const std::string& fileName);
  // The tasks are copied; the error list is not.
  vx_security_tasks(const vx_security_tasks& other);
  vx_security_tasks& operator=(const vx_security_tasks& other);
  ~vx_security_tasks() override = default;

  // The task list file. A file that holds no task does not load.
  bool loadFile(const std::string& fileName);
  bool saveFile(const std::string& fileName);

  // The "tss:task" children of the element that holds the list.
  bool readXml(vx_xml_document& doc, vx_xml_node listElement);
  bool writeXml(vx_xml_document& doc, vx_xml_node listElement) const;

  int getNumberOfTasks() const { return static_cast<int>(tasks_.size()); }
  // Copies; a task with id -1 when there is none.
  vx_security_task getTaskByIndex(int index) const;
  vx_security_task getTaskByID(int id) const;

  // Inserts a copy, or merges the task's values into the task of the same id.
  // False for a negative id.
  bool addTask(const vx_security_task& task);
  void addTasks(const vx_security_tasks& other);
  // False when the id is not in the list.
  bool updateTask(const vx_security_task& task);
  bool removeTask(int id);

  // The task is held and of type 0; a task with values never passes.
  bool isPermittedTask(int id) const;
  // The held task's value check; false when the id is not held.
  bool isPermittedIntValue(int id, int value) const;
  bool isPermittedDoubleValue(int id, double value) const;
  bool isPermittedStringValue(int id, const std::string& value) const;
  // With task 9 every database but those task 10 lists, else only those.
  bool canSearchDatabase(const std::string& databaseName) const;

  // Adds the ids to the values of every type 12 task.
  void addGroupMemberIds(const std::set<int>& ids);

  // What changed from oldTasks to this list, as the security log states it;
  // empty when the values are the same.
  std::string describeChanges(const vx_security_tasks& oldTasks) const;

 private:
  const vx_security_task* find(int id) const;

  std::map<int, vx_security_task> tasks_;
};

}  // namespace vendrax
