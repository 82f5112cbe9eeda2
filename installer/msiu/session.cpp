/*
 * Gives the installer actions access to the current install session: properties, feature and
 * component states, conditions, views and records. The functions fetch the session through
 * InstallSession for each call and keep no state of their own. Most turn a nonzero result code
 * into an MSIError that names the item concerned. The property readers build on each other, from
 * the raw text through formatted text and numbers to split fields, and DBRecord tracks the next
 * field to fill.
 */
#include "installer/msiu/session.h"

#include <climits>

#include "installer/msiu/custom_action.h"
#include "installer/msiu/msi_error.h"
#include "installer/pal/string.h"

namespace msiu {

namespace {

PAL::HRESULT Code(unsigned result) { return PAL::HResultFromWin32(result); }

// A property with an empty value counts as one that does not exist, because IsPropertySet looks
// only at the text.
void CheckExists(const std::u16string& name, bool mustExist) {
  if (mustExist && !IsPropertySet(name)) ThrowError(PAL::kE_INVALIDARG, u"Property \"%s\" does not exist", name);
}

// wcstol with base 10, clamped to int.
int ReadLeadingInteger(const std::u16string& text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  // Capped at 2147483648, one above INT_MAX, so that long digit strings cannot overflow and
  // -2147483648 can still be reached. The last clamp brings a positive value down to 2147483647.
  // "12abc" gives 12, and text without leading digits gives 0.
  long long value = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i)
    value = std::min<long long>(value * 10 + (text[i] - u'0'), 1LL + INT_MAX);
  value = negative ? -value : value;
  return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

}  // namespace

// The action decides unless it is 5 or -1, where the installed state does: installed 3 with action
// -1 is true, installed 3 with action 2 is false.
bool InstallState::WillBePresent() const {
  if (action != 5 && action != -1) return action == 3 || action == 4;
  return installed == 3 || installed == 4 || installed == -4;
}

// Not the opposite of WillBePresent: with installed 1 and action -1 both return false, so test the
// one that is meant.
bool InstallState::WillBeAbsent() const {
  if (action == 1 || action == 2) return true;
  return (action == 5 || action == -1) && installed == 2;
}

bool GetMode(int runMode) { return InstallSession().GetMode(runMode); }

// A syntax error throws, so it cannot pass for a false condition. Any other result except kTrue
// gives false.
bool EvaluateCondition(const std::u16string& condition) {
  const auto result = InstallSession().Evaluate(condition);
  if (result == installer_model::ConditionResult::kError)
    ThrowError(PAL::kE_FAIL, u"Syntax error in conditional expression: %s", condition);
  return result == installer_model::ConditionResult::kTrue;
}

InstallState GetFeatureState(const std::u16string& feature) {
  installer_model::ItemState state;
  if (const unsigned result = InstallSession().GetFeatureState(feature, state))
    ThrowError(Code(result), u"Failed to get state of feature \"%s\"", feature);
  return {state.installed, state.action};
}

InstallState GetComponentState(const std::u16string& component) {
  installer_model::ItemState state;
  if (const unsigned result = InstallSession().GetComponentState(component, state))
    ThrowError(Code(result), u"Failed to get state of component \"%s\"", component);
  return {state.installed, state.action};
}

void SetFeatureState(const std::u16string& feature, int state) {
  if (const unsigned result = InstallSession().SetFeatureState(feature, state))
    ThrowError(Code(result), u"Failed to set state of feature \"%s\" to %d", feature, state);
}

bool IsPropertySet(const std::u16string& name) { return !InstallSession().GetProperty(name).empty(); }

std::u16string GetProperty(const std::u16string& name, bool mustExist) {
  CheckExists(name, mustExist);
  return InstallSession().GetProperty(name);
}

// The existence check looks at the raw value, so a property whose text formats to nothing still
// passes it.
std::u16string GetFormattedProperty(const std::u16string& name, bool mustExist) {
  CheckExists(name, mustExist);
  installer_model::Session& session = InstallSession();
  return session.FormatText(session.GetProperty(name));
}

// One leading '#', which Windows Installer puts before integers read from the registry, is
// removed: "#42" gives 42. Without mustExist an unset property gives 0, the same as a stored 0.
int GetIntProperty(const std::u16string& name, bool mustExist) {
  std::u16string value = GetProperty(name, mustExist);
  if (!value.empty() && value[0] == u'#') value.erase(0, 1);
  return ReadLeadingInteger(value);
}

void SetProperty(const std::u16string& name, const std::u16string& value) {
  if (const unsigned result = InstallSession().SetProperty(name, value))
    ThrowError(Code(result), u"Failed to set property \"%s\" to value \"%s\"", name, value);
}

void SetIntProperty(const std::u16string& name, int value) {
  SetProperty(name, PAL::ToString<int>(value, std::locale()));
}

void ClearProperty(const std::u16string& name) {
  if (const unsigned result = InstallSession().SetProperty(name, u""))
    ThrowError(Code(result), u"Failed to clear property \"%s\"", name);
}

std::u16string FormatString(const std::u16string& text) { return InstallSession().FormatText(text); }

// The data travels in a property with the action's own name, so it has to be set before DoAction
// schedules the action. Empty data leaves that property untouched, including a value set earlier.
PAL::HRESULT DoDeferredAction(const std::u16string& action, const std::u16string& data) {
  installer_model::Session& session = InstallSession();
  PAL::HRESULT result = PAL::kS_OK;
  if (!data.empty()) result = Code(session.SetProperty(action, data));
  if (result >= 0) result = Code(session.DoAction(action));
  if (result < 0) ThrowError(result, u"Failed to schedule deferred CA: %s", action);
  return result;
}

void SplitFields(const std::u16string& text, std::vector<std::u16string>& fields, char16_t delimiter) {
  fields.clear();
  std::size_t position = 0;
  while (position < text.size()) {
    const std::size_t found = text.find(delimiter, position);
    const std::size_t end = found == std::u16string::npos ? text.size() : found;
    fields.push_back(PAL::Trim(text.substr(position, end - position)));
    position = found == std::u16string::npos ? text.size() : found + 1;
    // A delimiter at the very end stands before one more, empty field: "a;b;" gives "a", "b" and
    // "". Empty text gives no fields at all.
    if (found == text.size() - 1) fields.emplace_back();
  }
}

void GetPropertyFields(const std::u16string& name, std::vector<std::u16string>& fields, bool mustExist,
                       bool formatted, char16_t delimiter) {
  // Cleared before the property is read, so a missing property that throws leaves the list empty
  // and not with old fields.
  fields.clear();
  SplitFields(formatted ? GetFormattedProperty(name, mustExist) : GetProperty(name, mustExist), fields, delimiter);
}

// Unlike the list form, this drops empty fields, and the set removes duplicates and the original
// order: "b;a;;b" gives a and b.
void GetPropertyFieldSet(const std::u16string& name, std::set<std::u16string>& fields, bool mustExist,
                         bool formatted, char16_t delimiter) {
  fields.clear();
  std::vector<std::u16string> list;
  GetPropertyFields(name, list, mustExist, formatted, delimiter);
  for (std::u16string& field : list)
    if (!field.empty()) fields.insert(std::move(field));
}

void OpenExecuteView(const std::u16string& query, ViewHandle& view) {
  // Opened into a local handle first, so the caller's view keeps its old value when the query
  // fails.
  ViewHandle opened;
  if (const unsigned result = InstallSession().OpenView(query, opened))
    ThrowError(Code(result), u"Failed to execute view query: %s", query);
  view = std::move(opened);
}

void ModifyView(installer_model::View& view, int mode, DBRecord& record) {
  if (const unsigned result = view.Modify(mode, record.GetHandle()))
    ThrowError(Code(result), u"Failed to modify view with data: %s (mode %d)", DescribeRecord(record), mode);
}

std::u16string DescribeRecord(const DBRecord&) { return u"???"; }

// Field 0 exists besides the counted ones, so three fields need record_(2) and have the indexes 0
// to 2. The conditional is needed because initialisers run before the check in the body, and 0 - 1
// would wrap to a huge count.
DBRecord::DBRecord(unsigned fieldCount) : record_(fieldCount == 0 ? 0 : fieldCount - 1), fieldCount_(fieldCount) {
  if (fieldCount == 0) ThrowError(PAL::kE_INVALIDARG, u"Invalid number of record fields");
}

DBRecord& DBRecord::SetInteger(unsigned index, int value) {
  if (index >= fieldCount_) ThrowError(PAL::kE_INVALIDARG, u"Field index out of range.");
  if (!record_.SetInteger(index, value))
    ThrowError(PAL::kE_INVALIDARG, u"Failed to set record field %u to %d", index, value);
  // Reached only after the field was stored, so a failed call does not move the position. After
  // index 2 it is 3.
  next_ = index + 1;
  return *this;
}

DBRecord& DBRecord::SetString(unsigned index, const std::u16string& value) {
  if (index >= fieldCount_) ThrowError(PAL::kE_INVALIDARG, u"Field index out of range.");
  if (!record_.SetString(index, value))
    ThrowError(PAL::kE_INVALIDARG, u"Failed to set record field %u to \"%s\"", index, value);
  next_ = index + 1;
  return *this;
}

DBRecord& DBRecord::Skip(unsigned count) {
  // Added in 64 bits, because in 32 bits 1 + 4294967295 would wrap to 0 and pass. The position may
  // become equal to fieldCount_, just past the last field.
  if (next_ + static_cast<unsigned long long>(count) > fieldCount_)
    ThrowError(PAL::kE_INVALIDARG, u"Field index out of range.");
  next_ += count;
  return *this;
}

}  // namespace msiu
