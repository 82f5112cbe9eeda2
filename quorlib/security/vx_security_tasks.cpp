/*
 * Keeps a permission list as a map from task id to task and answers what its holder may do. Lists
 * grow through addTask, which inserts an unknown id and merges the values of a known one; copying,
 * joining and reading XML all run through it, so a map key equals the id of its task and is not
 * negative. The permission checks look the id up and leave the decision on a value to the task
 * itself. Loading and saving wrap the XML methods in a document that is given this object's error
 * list.
 */
#include "quorlib/security/vx_security_tasks.h"

#include "quorlib/security/security_xml.h"

namespace vendrax {

namespace {

// Gives the stored task the incoming single value when it should win: always
// for an equality type (kind 0), the larger for a maximum (1), the smaller for
// a minimum (2).
template <class T, class Add>
void mergeSingle(const std::vector<T>& incoming, const std::vector<T>& stored, int kind, Add add) {
  if (incoming.empty()) return;
  const T& value = incoming.front();
  // The test for an empty stored list stands before the calls of front(), which needs an element.
  // With a stored maximum of 5, an incoming 8 is added and a 3 is not; for a minimum it is the
  // other way round. Equal bounds add nothing.
  if (kind == 0 || stored.empty() || (kind == 1 && stored.front() < value) ||
      (kind == 2 && value < stored.front()))
    add(value);
}

// Merges the values of a task into the stored task of the same id, by the
// incoming task's type; the stored task keeps its type, name and texts.
// Lists are joined: a member of several groups may use what any of them
// allows.
void mergeValues(vx_security_task& stored, const vx_security_task& incoming) {
  auto addInt = [&](int v) { stored.addIntValue(v); };
  auto addDouble = [&](double v) { stored.addDoubleValue(v); };
  auto addText = [&](const std::string& v) { stored.addStringValue(v); };
  const int type = incoming.getType();
  switch (type) {
    case TASK_INT_EQUAL:
    case TASK_INT_MAXIMUM:
    case TASK_INT_MINIMUM:
      // The subtraction yields the kind 0, 1 or 2 that mergeSingle expects, so the equal, maximum
      // and minimum codes must stay consecutive and in that order; the double types below rely on
      // the same.
      mergeSingle(incoming.getAllIntValues(), stored.getAllIntValues(), type - TASK_INT_EQUAL, addInt);
      break;
    case TASK_DOUBLE_EQUAL:
    case TASK_DOUBLE_MAXIMUM:
    case TASK_DOUBLE_MINIMUM:
      mergeSingle(incoming.getAllDoubleValues(), stored.getAllDoubleValues(),
                  type - TASK_DOUBLE_EQUAL, addDouble);
      break;
    case TASK_TEXT_EQUAL:
      mergeSingle(incoming.getAllStringValues(), stored.getAllStringValues(), 0, addText);
      break;
    case TASK_INT_LIST:
    case TASK_GROUP_MEMBERS:
    case TASK_SHARED_GROUPS:
      for (int v : incoming.getAllIntValues()) addInt(v);
      break;
    case TASK_DOUBLE_LIST:
      for (double v : incoming.getAllDoubleValues()) addDouble(v);
      break;
    case TASK_TEXT_LIST:
      for (const std::string& v : incoming.getAllStringValues()) addText(v);
      break;
    default:
      break;
  }
}

}  // namespace

vx_security_tasks::vx_security_tasks(const std::string& fileName) { loadFile(fileName); }

vx_security_tasks::vx_security_tasks(const vx_security_tasks& other) : vx_errors() {
  addTasks(other);
}

vx_security_tasks& vx_security_tasks::operator=(const vx_security_tasks& other) {
  // A self-assignment would otherwise clear the very map it copies from. The clear itself is
  // needed because addTasks merges, so old tasks would survive.
  if (this != &other) {
    tasks_.clear();
    addTasks(other);
  }
  return *this;
}

const vx_security_task* vx_security_tasks::find(int id) const {
  auto it = tasks_.find(id);
  return it == tasks_.end() ? nullptr : &it->second;
}

vx_security_task vx_security_tasks::getTaskByIndex(int index) const {
  if (index < 0 || index >= getNumberOfTasks()) return vx_security_task();
  // The index counts tasks in ascending id order, so it shifts when a task with a lower id is
  // added or removed.
  return std::next(tasks_.begin(), index)->second;
}

vx_security_task vx_security_tasks::getTaskByID(int id) const {
  const vx_security_task* task = find(id);
  return task ? *task : vx_security_task();
}

bool vx_security_tasks::addTask(const vx_security_task& task) {
  if (task.getID() < 0) return false;
  auto [it, inserted] = tasks_.emplace(task.getID(), task);
  if (!inserted) mergeValues(it->second, task);
  return true;
}

void vx_security_tasks::addTasks(const vx_security_tasks& other) {
  for (const auto& [id, task] : other.tasks_) addTask(task);
}

bool vx_security_tasks::updateTask(const vx_security_task& task) {
  auto it = tasks_.find(task.getID());
  if (it == tasks_.end()) return false;
  // Replaces the whole task, type and texts included, where addTask would only merge values. The
  // key stays right because the lookup used the new task's own id.
  it->second = task;
  return true;
}

bool vx_security_tasks::removeTask(int id) { return tasks_.erase(id) > 0; }

bool vx_security_tasks::isPermittedTask(int id) const {
  const vx_security_task* task = find(id);
  return task && task->isPlainPermission();
}

bool vx_security_tasks::isPermittedIntValue(int id, int value) const {
  const vx_security_task* task = find(id);
  return task && task->isIntValuePermitted(value);
}

bool vx_security_tasks::isPermittedDoubleValue(int id, double value) const {
  const vx_security_task* task = find(id);
  return task && task->isDoubleValuePermitted(value);
}

bool vx_security_tasks::isPermittedStringValue(int id, const std::string& value) const {
  const vx_security_task* task = find(id);
  return task && task->isStringValuePermitted(value);
}

bool vx_security_tasks::canSearchDatabase(const std::string& databaseName) const {
  // An id that is not held counts as not listed. If task 10 lists only A, a holder of task 9 may
  // search B but not A, and a holder without it A but not B. With neither task nothing may be
  // searched; with task 9 alone, everything.
  const bool listed = isPermittedStringValue(kTaskDatabaseList, databaseName);
  return isPermittedTask(kTaskSearchAllDatabases) ? !listed : listed;
}

void vx_security_tasks::addGroupMemberIds(const std::set<int>& ids) {
  for (auto& [id, task] : tasks_) {
    if (task.getType() != TASK_SHARED_GROUPS) continue;
    for (int member : ids) task.addIntValue(member);
  }
}

std::string vx_security_tasks::describeChanges(const vx_security_tasks& oldTasks) const {
  std::string text;
  auto item = [&](const std::string& s) {
    if (!text.empty()) text += ", ";
    text += s;
  };
  // The old list yields deletions and changed values, the second loop additions, each in id order.
  // Only the value texts are compared, so a new name alone is not reported.
  for (const auto& [id, old] : oldTasks.tasks_) {
    const vx_security_task* now = find(id);
    if (!now) {
      item("Deleted task '" + old.getName() + "'");
    } else if (old.getValuesAsString() != now->getValuesAsString()) {
      item("Task '" + old.getName() + "' paramaters changed from '" + old.getValuesAsString() +
           "' to '" + now->getValuesAsString() + "'");
    }
  }
  for (const auto& [id, now] : tasks_)
    if (!oldTasks.find(id)) item("Added task '" + now.getName() + "'");
  return text;
}

bool vx_security_tasks::readXml(vx_xml_document& doc, vx_xml_node listElement) {
  // Emptied first, so a failure further down leaves the tasks read so far, not the earlier list.
  // Two elements with the same id are merged by addTask.
  tasks_.clear();
  const int count = doc.countChildElements(listElement, "tss:task");
  for (int i = 0; i < count; ++i) {
    vx_security_task task;
    if (!task.readXml(doc, doc.getChildElement(listElement, "tss:task", i))) return false;
    addTask(task);
  }
  return doc.isOk();
}

bool vx_security_tasks::writeXml(vx_xml_document& doc, vx_xml_node listElement) const {
  for (const auto& [id, task] : tasks_) {
    if (!task.writeXml(doc, doc.addChildElement(listElement, "tss:task"))) return false;
  }
  return doc.isOk();
}

bool vx_security_tasks::loadFile(const std::string& fileName) {
  vx_xml_document doc(errors_);
  bool ok = parseSecurityFile(doc, fileName);
  if (ok) {
    vx_xml_node list = doc.getChildElement(doc.getRootElement(), "tss:tasks", 0);
    // The order matters: readXml fills the map that empty() then tests. If parsing fails or the
    // list element is absent, readXml is not reached and the earlier tasks stay.
    ok = !list.isNull() && readXml(doc, list) && !tasks_.empty() && doc.isOk();
  }
  if (!ok) errors_.addError(CFG_SEC_LOAD_FAILED);
  return ok;
}

bool vx_security_tasks::saveFile(const std::string& fileName) {
  vx_xml_document doc(errors_);
  vx_xml_node root = createSecurityDocument(doc, "security_tasks");
  // The chain stops at the first failure, so the file is not written when the list could not be
  // built.
  bool ok = !root.isNull() && writeXml(doc, doc.addChildElement(root, "tss:tasks")) &&
            saveSecurityDocument(doc, errors_, fileName) && doc.isOk();
  if (!ok) errors_.addError(CFG_SEC_SAVE_FAILED);
  return ok;
}

}  // namespace vendrax
