// A section's raw lines, each split into name, delimiter and value, kept in
// order so that comments, blank lines, unknown keys and the exact spacing
// between a key and its value survive a read and a rewrite. Base of the
// section classes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vendrax {

class vx_customproperty {
 public:
  vx_customproperty() = default;
  vx_customproperty(const vx_customproperty&) = default;
  vx_customproperty& operator=(const vx_customproperty&) = default;
  virtual ~vx_customproperty() = default;

  int countProperties() const { return static_cast<int>(names_.size()); }
  std::string getPropertyName(int i) const { return names_.at(i); }
  std::string getPropertyValue(int i) const { return values_.at(i); }
  std::string getPropertyDelimiter(int i) const { return delimiters_.at(i); }

  std::string getDefaultDelimiter() const { return defaultDelimiter_; }
  // A null or empty text sets one blank.
  void setDefaultDelimiter(const char* text);

  // Index of the first line at or after start whose name equals the name
  // (or begins with the prefix), ignoring case; -1 when none.
  int getIndexOfName(const std::string& name, int start = 0) const;
  int getIndexOfNamePrefix(const std::string& prefix, int start = 0) const;
  // Value of the first line with this name, ignoring case; empty when none.
  std::string getPropertyValueByName(const std::string& name) const;

  void setPropertyName(int i, const std::string& text);
  // A named line without a delimiter gets the default delimiter back.
  void setPropertyValueAt(int i, const std::string& text);
  // Changes the first line with this name (ignoring case; the file's spelling
  // of the name stays) or adds one with the default delimiter.
  void setPropertyValue(const std::string& name, const std::string& value, bool atFront = false);
  void setPropertyValue(const std::string& name, const char* value, bool atFront = false);
  void setPropertyValue(const std::string& name, int value, bool atFront = false);
  void setPropertyValue(const std::string& name, std::int64_t value, bool atFront = false);
  void setPropertyValue(const std::string& name, bool value, bool atFront = false);
  void setPropertyValue(const std::string& name, double value, bool atFront = false);
  void setPropertyValue(const std::string& name, char value, bool atFront = false);

  void addProperty(const std::string& name, const std::string& value, const std::string& delimiter,
                   bool atFront = false);
  // Stores one raw line of a section: a comment or blank line as a nameless
  // line, anything else split at the first run of blanks, tabs and colons.
  void addPropertyLine(const char* text, bool atFront = false);
  // Turns comment line i back into a key line split at the delimiter (null:
  // the default delimiter); false when the delimiter does not occur.
  bool activateCommentedProperty(int i, const char* delimiter);

  void removeProperty(const std::string& name);
  void removePropertiesWithPrefix(const std::string& prefix);
  void removeAllNamedProperties();
  void removePropertyAt(int i);
  void removeAllProperties();
  void assignFrom(const vx_customproperty& other);

 private:
  void insertLine(int at, const std::string& name, const std::string& delimiter,
                  const std::string& value);

  std::vector<std::string> names_;
  std::vector<std::string> values_;
  std::vector<std::string> delimiters_;
  std::string defaultDelimiter_ = " ";
};

}  // namespace vendrax
