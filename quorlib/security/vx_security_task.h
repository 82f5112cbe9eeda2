// One right that security can grant. A task either grants its right outright
// (type 0) or carries the values that bound it: one number that a requested
// value must equal, stay under or stay above, or a list of allowed numbers or
// texts (the type table below).
#pragma once

#include <set>
#include <string>
#include <vector>

#include "quorlib/xml/vx_xml_document.h"

namespace vendrax {

// Task type codes.
enum security_task_type : int {
  TASK_PLAIN = 0,          // holding the task grants the right
  TASK_INT_EQUAL = 1,      // one integer; a value must equal it
  TASK_INT_MAXIMUM = 2,    // one integer; a value may not be above it
  TASK_INT_MINIMUM = 3,    // one integer; a value may not be below it
  TASK_INT_LIST = 4,       // integers; a value must be one of them
  TASK_DOUBLE_EQUAL = 5,   // as 1 to 4, with doubles
  TASK_DOUBLE_MAXIMUM = 6,
  TASK_DOUBLE_MINIMUM = 7,
  TASK_DOUBLE_LIST = 8,
  TASK_TEXT_EQUAL = 9,     // one text; a value must equal it (case counts)
  TASK_TEXT_LIST = 10,     // texts; a value must be one of them
  TASK_GROUP_MEMBERS = 11, // integers: the ids of the members of each group holding it
  TASK_SHARED_GROUPS = 12  // integers: the ids of every user sharing a group with the user
};

class vx_security_task {
 public:
  vx_security_task() = default;
  vx_security_task(const vx_security_task&) = default;
  vx_security_task& operator=(const vx_security_task&) = default;
  virtual ~vx_security_task() = default;

  int getID() const { return id_; }
  void setID(int id) { id_ = id; }
  int getType() const { return type_; }
  // Leaves the values as they are.
  void setType(int type) { type_ = type; }
  std::string getName() const { return name_; }
  void setName(const std::string& name) { name_ = name; }
  std::string getShortDesc() const { return shortDesc_; }
  void setShortDesc(const std::string& text) { shortDesc_ = text; }
  std::string getLongDesc() const { return longDesc_; }
  void setLongDesc(const std::string& text) { longDesc_ = text; }

  bool isPlainPermission() const { return type_ == TASK_PLAIN; }
  void clearValues();

  // Single-value types replace the value they hold, list types add to it.
  // False (nothing stored) for a type that holds no value of that kind.
  bool addIntValue(int value);
  bool addDoubleValue(double value);
  bool addStringValue(const std::string& value);

  std::vector<int> getAllIntValues() const { return {ints_.begin(), ints_.end()}; }
  std::vector<double> getAllDoubleValues() const { return {doubles_.begin(), doubles_.end()}; }
  std::vector<std::string> getAllStringValues() const {
    return {strings_.begin(), strings_.end()};
  }

  // The value check of the task's type; a value of the wrong kind, type 0, an
  // unknown type or a single-value type without its value permit nothing.
  bool isIntValuePermitted(int value) const;
  bool isDoubleValuePermitted(double value) const;
  bool isStringValuePermitted(const std::string& value) const;

  // Replaces the values by those of a text: lists are cut at commas and
  // blanks, single values take the whole text.
  void setValuesFromString(const std::string& text);
  // Integers, then doubles, then texts, each ascending, joined by ", ".
  std::string getValuesAsString() const;

  // The children of one "tss:task" element.
  bool readXml(vx_xml_document& doc, vx_xml_node element);
  bool writeXml(vx_xml_document& doc, vx_xml_node element) const;

 private:
  int id_ = -1;
  std::string shortDesc_;
  std::string longDesc_;
  std::string name_;
  int type_ = TASK_PLAIN;
  std::set<int> ints_;
  std::set<double> doubles_;
  std::set<std::string> strings_;
};

}  // namespace vendrax
