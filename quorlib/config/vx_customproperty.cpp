/*
 * Keeps a configuration section as three parallel vectors, where index i in names_, values_ and
 * delimiters_ describes one line. Raw text enters through addPropertyLine, which splits it so that
 * name, delimiter and value joined in that order give the line back without its leading blanks and
 * line end. Lookups by name go through getIndexOfName, and the typed setters turn their value into
 * text and end in the string version of setPropertyValue. Lines are inserted and erased in all
 * three vectors together, since one of a different length would pair names with the wrong values.
 */
#include "quorlib/config/vx_customproperty.h"

#include <cinttypes>
#include <cstring>

#include "platform/numbers.h"
#include "quorlib/config/text_helpers.h"

namespace vendrax {

void vx_customproperty::setDefaultDelimiter(const char* text) {
  // The default is kept non-empty because setPropertyValue puts it between a new name and its
  // value; with nothing there, "port" and "80" would be written as "port80".
  defaultDelimiter_ = (text && *text) ? text : " ";
}

int vx_customproperty::getIndexOfName(const std::string& name, int start) const {
  for (int i = start < 0 ? 0 : start; i < countProperties(); ++i)
    if (compareNoCase(names_[i].c_str(), name.c_str()) == 0) return i;
  return -1;
}

int vx_customproperty::getIndexOfNamePrefix(const std::string& prefix, int start) const {
  for (int i = start < 0 ? 0 : start; i < countProperties(); ++i)
    if (compareNoCaseN(names_[i].c_str(), prefix.c_str(), prefix.size()) == 0) return i;
  return -1;
}

std::string vx_customproperty::getPropertyValueByName(const std::string& name) const {
  int i = getIndexOfName(name);
  // An empty result can mean a missing name or a line without a value; getIndexOfName tells the
  // two apart.
  return i < 0 ? std::string() : values_[i];
}

void vx_customproperty::setPropertyName(int i, const std::string& text) { names_.at(i) = text; }

void vx_customproperty::setPropertyValueAt(int i, const std::string& text) {
  // at() throws on a bad index before the unchecked accesses below are reached.
  values_.at(i) = text;
  // A line read as a bare "port" has an empty delimiter, so a new value "80" would otherwise run
  // into the name. Nameless lines are left without one, which keeps comments as they are.
  if (!names_[i].empty() && delimiters_[i].empty()) delimiters_[i] = defaultDelimiter_;
}

void vx_customproperty::setPropertyValue(const std::string& name, const std::string& value,
                                         bool atFront) {
  // With duplicate names only the first line changes, and atFront matters only when a new line has
  // to be added.
  int i = getIndexOfName(name);
  if (i >= 0)
    setPropertyValueAt(i, value);
  else
    addProperty(name, value, defaultDelimiter_, atFront);
}

// Without this overload a string literal would pick the bool version, because C++ prefers the
// built-in pointer-to-bool conversion over building a std::string.
void vx_customproperty::setPropertyValue(const std::string& name, const char* value, bool atFront) {
  setPropertyValue(name, std::string(value ? value : ""), atFront);
}

void vx_customproperty::setPropertyValue(const std::string& name, int value, bool atFront) {
  setPropertyValue(name, std::to_string(value), atFront);
}

void vx_customproperty::setPropertyValue(const std::string& name, std::int64_t value, bool atFront) {
  setPropertyValue(name, std::to_string(value), atFront);
}

void vx_customproperty::setPropertyValue(const std::string& name, bool value, bool atFront) {
  setPropertyValue(name, std::string(value ? "1" : "0"), atFront);
}

void vx_customproperty::setPropertyValue(const std::string& name, double value, bool atFront) {
  setPropertyValue(name, platform::format_fixed(value, 7), atFront);
}

void vx_customproperty::setPropertyValue(const std::string& name, char value, bool atFront) {
  setPropertyValue(name, std::string(1, value), atFront);
}

void vx_customproperty::insertLine(int at, const std::string& name, const std::string& delimiter,
                                   const std::string& value) {
  // The index must lie between 0 and the count, where the count itself appends.
  names_.insert(names_.begin() + at, name);
  delimiters_.insert(delimiters_.begin() + at, delimiter);
  values_.insert(values_.begin() + at, value);
}

void vx_customproperty::addProperty(const std::string& name, const std::string& value,
                                    const std::string& delimiter, bool atFront) {
  insertLine(atFront ? 0 : countProperties(), name, delimiter, value);
}

void vx_customproperty::addPropertyLine(const char* text, bool atFront) {
  int at = atFront ? 0 : countProperties();
  if (!text || !*text) {
    insertLine(at, "", "", "");
    return;
  }
  std::string line = skipChars(text, " \t");
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  if (line.empty() || line[0] == '#') {
    // The whole comment, "#" included, goes into the value; activateCommentedProperty later looks
    // for it there.
    insertLine(at, "", "", line);
    return;
  }
  std::size_t nameEnd = line.find_first_of(" \t:");
  if (nameEnd == std::string::npos) {
    insertLine(at, line, "", "");
    return;
  }
  // The whole run of separators becomes the delimiter: "port: 80" has nameEnd 4 and valueStart 6,
  // giving "port", ": " and "80".
  std::size_t valueStart = line.find_first_not_of(" \t:", nameEnd);
  // A name followed only by separators keeps them as its delimiter and gets an empty value.
  if (valueStart == std::string::npos) valueStart = line.size();
  insertLine(at, line.substr(0, nameEnd), line.substr(nameEnd, valueStart - nameEnd),
             line.substr(valueStart));
}

bool vx_customproperty::activateCommentedProperty(int i, const char* delimiter) {
  std::string delim = delimiter ? delimiter : defaultDelimiter_;
  std::string text = values_.at(i);
  std::size_t start = text.find_first_not_of("# \t");
  text = start == std::string::npos ? std::string() : text.substr(start);
  // An empty delimiter would be found at position 0 and give an empty name, so it counts as not
  // found.
  std::size_t pos = delim.empty() ? std::string::npos : text.find(delim);
  // Nothing has been stored up to here, so a failed call leaves the line as it was.
  if (pos == std::string::npos) return false;
  names_[i] = text.substr(0, pos);
  // The split takes one exact occurrence of the delimiter, so "# port 80" with a blank becomes
  // "port" and "80", while a second blank would stay at the front of the value.
  values_[i] = text.substr(pos + delim.size());
  delimiters_[i] = delim;
  return true;
}

void vx_customproperty::removePropertyAt(int i) {
  names_.erase(names_.begin() + i);
  values_.erase(values_.begin() + i);
  delimiters_.erase(delimiters_.begin() + i);
}

void vx_customproperty::removeProperty(const std::string& name) {
  // Walking from the end keeps the indexes still to be visited valid while lines are erased.
  for (int i = countProperties() - 1; i >= 0; --i)
    if (compareNoCase(names_[i].c_str(), name.c_str()) == 0) removePropertyAt(i);
}

void vx_customproperty::removePropertiesWithPrefix(const std::string& prefix) {
  for (int i = countProperties() - 1; i >= 0; --i)
    if (compareNoCaseN(names_[i].c_str(), prefix.c_str(), prefix.size()) == 0) removePropertyAt(i);
}

void vx_customproperty::removeAllNamedProperties() {
  // Comments and blank lines have empty names and therefore stay.
  for (int i = countProperties() - 1; i >= 0; --i)
    if (!names_[i].empty()) removePropertyAt(i);
}

void vx_customproperty::removeAllProperties() {
  names_.clear();
  values_.clear();
  delimiters_.clear();
  // The default delimiter is reset too, so a custom one has to be set again afterwards.
  defaultDelimiter_ = " ";
}

void vx_customproperty::assignFrom(const vx_customproperty& other) {
  if (this == &other) return;
  names_ = other.names_;
  values_ = other.values_;
  delimiters_ = other.delimiters_;
  defaultDelimiter_ = other.defaultDelimiter_;
}

}  // namespace vendrax
