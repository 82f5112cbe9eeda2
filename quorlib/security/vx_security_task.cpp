/*
 * Stores the values that bound a task in three sets, one each for integers, doubles and texts, and
 * answers whether a requested value is allowed. The type code decides which set is filled and how
 * it is compared, so the type has to be set before values are added. Reading from text or XML
 * clears the sets and then feeds the same add methods that callers use, which keeps one value for
 * single-value types and many for lists. The three checks share one comparison template.
 */
#include "quorlib/security/vx_security_task.h"

#include <cstdlib>
#include <locale>
#include <sstream>
#include <utility>

#include "platform/numbers.h"

namespace vendrax {

namespace {

// The range test relies on equal, maximum and minimum having consecutive codes, here 1 to 3 and
// for doubles 5 to 7. A new type code must not be placed between them.
bool isSingleInt(int type) { return type >= TASK_INT_EQUAL && type <= TASK_INT_MINIMUM; }
bool isIntList(int type) {
  return type == TASK_INT_LIST || type == TASK_GROUP_MEMBERS || type == TASK_SHARED_GROUPS;
}
bool isSingleDouble(int type) { return type >= TASK_DOUBLE_EQUAL && type <= TASK_DOUBLE_MINIMUM; }

// The check of a one-value type (equal, maximum, minimum, as 0, 1, 2 past
// the type's first code) against the stored value, or of a list type.
template <class T>
bool permits(const std::set<T>& values, int kind, const T& value) {
  // This has to come first, because the one-value cases read *values.begin(), which is undefined
  // for an empty set. For a maximum of 10, type 2 less TASK_INT_EQUAL gives kind 1, so 10 is
  // permitted and 11 is not.
  if (values.empty()) return false;
  switch (kind) {
    case 0: return value == *values.begin();
    case 1: return value <= *values.begin();
    case 2: return value >= *values.begin();
    // List types arrive here, as their callers pass 3.
    default: return values.count(value) > 0;
  }
}

}  // namespace

// All three sets are emptied whatever the type, since setType() may have left values of another
// kind behind.
void vx_security_task::clearValues() {
  ints_.clear();
  doubles_.clear();
  strings_.clear();
}

bool vx_security_task::addIntValue(int value) {
  // Clearing first keeps the set at one element, the one that permits() reads. With a maximum of 5
  // replaced by 9, a set holding both would still answer by 5, its smallest.
  if (isSingleInt(type_)) ints_.clear();
  else if (!isIntList(type_)) return false;
  ints_.insert(value);
  return true;
}

bool vx_security_task::addDoubleValue(double value) {
  if (isSingleDouble(type_)) doubles_.clear();
  else if (type_ != TASK_DOUBLE_LIST) return false;
  doubles_.insert(value);
  return true;
}

bool vx_security_task::addStringValue(const std::string& value) {
  if (type_ == TASK_TEXT_EQUAL) strings_.clear();
  else if (type_ != TASK_TEXT_LIST) return false;
  strings_.insert(value);
  return true;
}

bool vx_security_task::isIntValuePermitted(int value) const {
  if (isSingleInt(type_)) return permits(ints_, type_ - TASK_INT_EQUAL, value);
  return isIntList(type_) && permits(ints_, 3, value);
}

bool vx_security_task::isDoubleValuePermitted(double value) const {
  // Doubles are compared exactly, without a tolerance, so a value computed by another route may
  // miss an equal bound by its last digit.
  if (isSingleDouble(type_)) return permits(doubles_, type_ - TASK_DOUBLE_EQUAL, value);
  return type_ == TASK_DOUBLE_LIST && permits(doubles_, 3, value);
}

bool vx_security_task::isStringValuePermitted(const std::string& value) const {
  if (type_ == TASK_TEXT_EQUAL) return permits(strings_, 0, value);
  return type_ == TASK_TEXT_LIST && permits(strings_, 3, value);
}

// Types 0, 11 and 12 match none of the branches, so for them the call only clears the values.
void vx_security_task::setValuesFromString(const std::string& text) {
  clearValues();
  platform::c_locale_scope locale;  // atof reads a decimal point whatever the locale
  if (type_ == TASK_INT_LIST || type_ == TASK_DOUBLE_LIST || type_ == TASK_TEXT_LIST) {
    std::size_t pos = 0;
    // Runs of separators are skipped together, so "3, 7,,9" gives 3, 7 and 9 and no empty entry.
    // In a text list a blank also separates: "read write" becomes two values.
    while ((pos = text.find_first_not_of(", ", pos)) != std::string::npos) {
      std::size_t end = text.find_first_of(", ", pos);
      std::string token = text.substr(pos, end - pos);
      if (type_ == TASK_INT_LIST) addIntValue(static_cast<int>(std::atol(token.c_str())));
      else if (type_ == TASK_DOUBLE_LIST) addDoubleValue(std::atof(token.c_str()));
      else addStringValue(token);
      // After the last token end is npos, which makes the next search fail and ends the loop.
      pos = end;
    }
  } else if (isSingleDouble(type_)) {
    addDoubleValue(std::atof(text.c_str()));
  } else if (type_ == TASK_TEXT_EQUAL) {
    addStringValue(text);
  } else if (isSingleInt(type_)) {
    addIntValue(static_cast<int>(std::atol(text.c_str())));
  }
}

std::string vx_security_task::getValuesAsString() const {
  std::ostringstream out;
  // The classic locale writes no thousands separators; a "1,234" would be cut in two when read
  // back as a list. Doubles show the stream's default six significant digits, so 0.1234567 becomes
  // 0.123457.
  out.imbue(std::locale::classic());
  const char* separator = "";
  // exchange hands out the empty text once and ", " from then on, across all three loops.
  for (int v : ints_) out << std::exchange(separator, ", ") << v;
  for (double v : doubles_) out << std::exchange(separator, ", ") << v;
  for (const std::string& v : strings_) out << std::exchange(separator, ", ") << v;
  return out.str();
}

bool vx_security_task::readXml(vx_xml_document& doc, vx_xml_node element) {
  vx_xml_node child[6];
  const char* names[6] = {"tss:task_id", "tss:short_desc", "tss:long_desc",
                          "tss:task_name", "tss:type",    "tss:values_array"};
  // All six children are looked up before any field changes, so an element that lacks one leaves
  // the task as it was.
  for (int i = 0; i < 6; ++i) {
    child[i] = doc.getChildElement(element, names[i], 0);
    if (child[i].isNull()) return false;
  }
  id_ = doc.getElementTextInt(child[0]);
  shortDesc_ = doc.getElementText(child[1]);
  longDesc_ = doc.getElementText(child[2]);
  name_ = doc.getElementText(child[3]);
  type_ = doc.getElementTextInt(child[4]);
  // The type must already be read here, because the add methods below accept or refuse a value by
  // type_.
  clearValues();

  const vx_xml_node values = child[5];
  vx_xml_node first;
  doc.findChildElement(values, "tss:value", first);  // null when there is none
  if (isSingleInt(type_)) {
    addIntValue(doc.getElementTextInt(first));
  } else if (isSingleDouble(type_)) {
    addDoubleValue(doc.getElementTextFloat(first));
  } else if (type_ == TASK_TEXT_EQUAL) {
    addStringValue(doc.getElementText(first));
  } else if (isIntList(type_) || type_ == TASK_DOUBLE_LIST || type_ == TASK_TEXT_LIST) {
    vx_xml_child_iterator it = doc.childElements(values, "tss:value");
    for (int p = it.first(); !it.atEnd(p); p = it.next(p)) {
      vx_xml_node value = it.get(p);
      if (type_ == TASK_DOUBLE_LIST) addDoubleValue(doc.getElementTextFloat(value));
      else if (type_ == TASK_TEXT_LIST) addStringValue(doc.getElementText(value));
      else addIntValue(doc.getElementTextInt(value));
    }
  }
  // The single reads are not checked one by one; the result is the state of the whole document,
  // and the fields may have changed even when it is false.
  return doc.isOk();
}

bool vx_security_task::writeXml(vx_xml_document& doc, vx_xml_node element) const {
  doc.setTextInt(doc.addChildElement(element, "tss:task_id"), id_);
  doc.setText(doc.addChildElement(element, "tss:short_desc"), shortDesc_);
  doc.setText(doc.addChildElement(element, "tss:long_desc"), longDesc_);
  doc.setText(doc.addChildElement(element, "tss:task_name"), name_);
  doc.setTextInt(doc.addChildElement(element, "tss:type"), type_);
  // This element is written even when the task has no values, because readXml() refuses a task
  // without it.
  vx_xml_node values = doc.addChildElement(element, "tss:values_array");
  if (type_ == TASK_PLAIN) {
    // readXml() takes no value for a plain task, so this text has no effect when the task is read
    // back.
    doc.setText(doc.addChildElement(values, "tss:value"), "true");
  } else if (isSingleInt(type_) || isIntList(type_)) {
    for (int v : ints_) doc.setTextInt(doc.addChildElement(values, "tss:value"), v);
  } else if (isSingleDouble(type_) || type_ == TASK_DOUBLE_LIST) {
    for (double v : doubles_) doc.setTextDouble(doc.addChildElement(values, "tss:value"), v);
  } else if (type_ == TASK_TEXT_EQUAL || type_ == TASK_TEXT_LIST) {
    for (const std::string& v : strings_) doc.setText(doc.addChildElement(values, "tss:value"), v);
  }
  return doc.isOk();
}

}  // namespace vendrax
