// Installer session helpers: properties, formatting, conditions, feature
// and component states, run modes, deferred actions with their data, views
// and records. Each works on the session of the running custom action
// (installer/msiu/custom_action.h) and turns a failure into an MSIError with a fixed
// message; the code is the installer's result in HRESULT form unless the
// function names another.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "installer/model/session.h"
#include "installer/pal/system_errors.h"

namespace msiu {

// Installed and action state of a feature or component: -4 source absent,
// -1 unknown, 1 advertised or removed, 2 absent, 3 local, 4 source,
// 5 default.
struct InstallState {
  int installed = -1;
  int action = -1;

  bool WillBePresent() const;
  bool WillBeAbsent() const;
  bool HasNoAction() const { return action == -1; }
};

bool GetMode(int runMode);
// True only for a condition that holds; an empty condition is false; a
// syntax error throws E_FAIL.
bool EvaluateCondition(const std::u16string& condition);
InstallState GetFeatureState(const std::u16string& feature);
InstallState GetComponentState(const std::u16string& component);
void SetFeatureState(const std::u16string& feature, int state);

// True when the property has a non-empty value.
bool IsPropertySet(const std::u16string& name);
// With mustExist an unset (empty) property throws E_INVALIDARG "Property
// \"%s\" does not exist"; without it it reads as the empty text.
std::u16string GetProperty(const std::u16string& name, bool mustExist);
std::u16string GetFormattedProperty(const std::u16string& name, bool mustExist);
// The value without a leading '#', read as a decimal number the way the C
// library's wcstol does (blanks and a sign first; it stops at the first
// other character; no digits give 0; values beyond int are clamped).
int GetIntProperty(const std::u16string& name, bool mustExist);
void SetProperty(const std::u16string& name, const std::u16string& value);
void SetIntProperty(const std::u16string& name, int value);
void ClearProperty(const std::u16string& name);
std::u16string FormatString(const std::u16string& text);

// Sets the property named like the action to the data (when not empty) and
// schedules the action.
PAL::HRESULT DoDeferredAction(const std::u16string& action, const std::u16string& data);

// Splits at the delimiter and trims each field; an empty text has no field,
// a delimiter at the end adds an empty last field.
void SplitFields(const std::u16string& text, std::vector<std::u16string>& fields, char16_t delimiter);
void GetPropertyFields(const std::u16string& name, std::vector<std::u16string>& fields, bool mustExist,
                       bool formatted, char16_t delimiter);
// The non-empty fields, without duplicates, in ascending order.
void GetPropertyFieldSet(const std::u16string& name, std::set<std::u16string>& fields, bool mustExist,
                         bool formatted, char16_t delimiter);

// The owning holder of a view: assigning a new view closes the old one.
using ViewHandle = std::unique_ptr<installer_model::View>;

class DBRecord;

void OpenExecuteView(const std::u16string& query, ViewHandle& view);
void ModifyView(installer_model::View& view, int mode, DBRecord& record);
std::u16string DescribeRecord(const DBRecord& record);

// An installer record of fieldCount fields (0 to fieldCount - 1), filled by
// index or in order with operator<<.
class DBRecord {
 public:
  explicit DBRecord(unsigned fieldCount);
  virtual ~DBRecord() = default;
  DBRecord(const DBRecord&) = delete;
  DBRecord& operator=(const DBRecord&) = delete;

  DBRecord& SetInteger(unsigned index, int value);
  DBRecord& SetString(unsigned index, const std::u16string& value);
  DBRecord& operator<<(int value) { return SetInteger(next_, value); }
  DBRecord& operator<<(const std::u16string& value) { return SetString(next_, value); }
  DBRecord& operator<<(const char16_t* value) { return SetString(next_, value); }
  // Moves the next index on; an index past the last field throws (one equal
  // to the field count is allowed, the next set then fails).
  DBRecord& Skip(unsigned count);

  installer_model::Record& GetHandle() { return record_; }
  const installer_model::Record& GetHandle() const { return record_; }

 private:
  installer_model::Record record_;
  unsigned fieldCount_;
  unsigned next_ = 0;
};

}  // namespace msiu
