/*
 * Simulates an installation as seen by custom actions: properties feed formatting, conditions and
 * logging, and bound actions run at once or go into a script. DoAction captures a deferred
 * action's data when it is scheduled, and RunScript later runs each entry in a fresh session
 * through RunDeferred. Those sessions share the parent's log and receive the values to be masked,
 * since they do not hold the parent's properties. Messages are formatted first and masked
 * afterwards, so a hidden value is caught however it came into the text.
 */
#include "installer/model/session.h"

#include <algorithm>
#include <cstdlib>

#include "installer/pal/exception.h"
#include "installer/pal/string.h"
#include "installer/pal/utf.h"

namespace installer_model {

namespace {

// Mask steps over this text by its length of ten characters; change both together.
constexpr char16_t kMasked[] = u"**********";

bool IsValidState(int state) { return state == -4 || state == -1 || (state >= 1 && state <= 5); }

// A name or value whose conversion throws StrErrorBase reads as empty, just like an unset
// variable.
std::u16string Environment(const std::u16string& name) {
  try {
    const char* value = std::getenv(PAL::ToNarrow(name).c_str());
    return value ? PAL::ToWide(value) : std::u16string();
  } catch (const PAL::StrErrorBase&) {
    return {};
  }
}

bool IsDigits(const std::u16string& text) {
  if (text.empty()) return false;
  for (char16_t c : text)
    if (c < u'0' || c > u'9') return false;
  return true;
}

}  // namespace

unsigned View::Modify(int mode, const Record& record) {
  if (mode != kModifyInsert && mode != kModifyInsertTemporary) return kErrorInvalidParameter;
  // This check keeps every stored row as wide as the table, which lets the key comparison below
  // read the same number of values from an existing row.
  if (record.DataFieldCount() != table_->columns.size()) return kErrorFunctionFailed;
  Table::Row row;
  for (unsigned i = 1; i <= record.DataFieldCount(); ++i) row.values.push_back(record.Get(i));
  // Limits the key to the row's width in case the table was declared with more key columns than
  // columns.
  const auto keyEnd = static_cast<std::ptrdiff_t>(std::min<std::size_t>(table_->keyColumns, row.values.size()));
  for (const Table::Row& existing : table_->rows)
    if (std::equal(row.values.begin(), row.values.begin() + keyEnd, existing.values.begin()))
      return kErrorFunctionFailed;
  row.temporary = mode == kModifyInsertTemporary;
  table_->rows.push_back(std::move(row));
  return kErrorSuccess;
}

Session::Session() : log_(std::make_shared<InstallerLog>()) {}

std::u16string Session::GetProperty(const std::u16string& name) const {
  const auto found = properties_.find(name);
  return found == properties_.end() ? std::u16string() : found->second;
}

// Because an empty value erases the entry, properties_ never holds one, and GetProperty cannot
// tell unset from empty.
unsigned Session::SetProperty(const std::u16string& name, const std::u16string& value) {
  if (name.empty()) return kErrorInvalidParameter;
  if (value.empty())
    properties_.erase(name);
  else
    properties_[name] = value;
  return kErrorSuccess;
}

std::set<std::u16string> Session::HiddenProperties() const {
  std::set<std::u16string> hidden;
  const std::u16string list = GetProperty(u"MsiHiddenProperties");
  std::size_t start = 0;
  // For "A; B" the pieces are "A" and " B", trimmed to "B"; the last end is the list's size, 4, so
  // start becomes 5 and the loop stops.
  while (start <= list.size()) {
    const auto end = std::min(list.find(u';', start), list.size());
    const std::u16string name = PAL::Trim(list.substr(start, end - start));
    if (!name.empty()) hidden.insert(name);
    start = end + 1;
  }
  for (const auto& [name, value] : properties_)
    if (PAL::ToUpper(name, std::locale::classic()).find(u"PASSWORD") != std::u16string::npos) hidden.insert(name);
  return hidden;
}

std::u16string Session::Mask(std::u16string line) const {
  // A deferred session gets its masked values here, as it lacks the properties they came from.
  std::vector<std::u16string> values = hiddenValues_;
  for (const std::u16string& name : HiddenProperties()) values.push_back(GetProperty(name));
  for (const std::u16string& value : values) {
    // A listed property may be unset. An empty value would match at every position, and the
    // replacement loop would never end.
    if (value.empty()) continue;
    // The search resumes behind the inserted mask; otherwise a hidden value of "*" would match
    // inside the mask forever.
    for (auto at = line.find(value); at != std::u16string::npos; at = line.find(value, at + 10))
      line.replace(at, value.size(), kMasked);
  }
  return line;
}

// Takes the text between the brackets with its nested references already replaced, and picks the
// source by its first character. An unknown file, component or property gives the empty text.
std::u16string Session::Resolve(const std::u16string& inner, const Record* record) const {
  if (inner.empty()) return u"[]";
  if (inner == u"~") return std::u16string(1, u'\0');
  const char16_t sigil = inner[0];
  const std::u16string name = inner.substr(1);
  switch (sigil) {
    case u'%': return Environment(name);
    case u'#':
    case u'!': {
      const auto found = files_.find(name);
      return found == files_.end() ? std::u16string() : found->second;
    }
    case u'$': {
      const auto found = componentFolders_.find(name);
      return found == componentFolders_.end() ? std::u16string() : found->second;
    }
    default: break;
  }
  // Digits mean a field only when there is a record; under FormatText, "[1]" reads a property
  // named "1".
  if (record != nullptr && IsDigits(inner)) {
    const unsigned long index = std::strtoul(PAL::ToNarrow(inner).c_str(), nullptr, 10);
    // Field 0 is the template and cannot be referenced. A number too large for strtoul comes back
    // as its maximum, which is above the field count, so it gives empty text as well.
    return index >= 1 && index <= record->DataFieldCount() ? record->Text(static_cast<unsigned>(index))
                                                            : std::u16string();
  }
  return GetProperty(inner);
}

// Brackets are resolved from the innermost out; a bracket without its
// partner is kept as it is. What a reference yields is not formatted again.
std::u16string Session::FormatWith(const std::u16string& text, const Record* record) const {
  std::u16string out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != u'[') {
      out.push_back(text[i++]);
      continue;
    }
    // Tested before the bracket matching, so that "[\[]" yields "[" without the inner bracket
    // being counted as an opening one.
    if (i + 3 < text.size() && text[i + 1] == u'\\' && text[i + 3] == u']') {  // [\c] is the character c
      out.push_back(text[i + 2]);
      i += 4;
      continue;
    }
    // Finds the partner by nesting depth: in "[A[B]]" the depth goes 1, 2, 1, 0, so the inner text
    // is "A[B]". If property B holds "1", the recursive call turns that into "A1", which is then
    // looked up.
    int depth = 0;
    std::size_t close = i;
    for (; close < text.size(); ++close) {
      if (text[close] == u'[') ++depth;
      if (text[close] == u']' && --depth == 0) break;
    }
    if (close >= text.size()) {
      out.append(text, i, std::u16string::npos);
      break;
    }
    const std::u16string inner = text.substr(i + 1, close - i - 1);
    out += Resolve(FormatWith(inner, record), record);
    i = close + 1;
  }
  return out;
}

// Without a template, the non-null fields are listed with their numbers: "x", null and 5 in fields
// 1 to 3 give "1: x 3: 5".
std::u16string Session::FormatRecord(const Record& record) const {
  if (!record.IsNull(0)) return FormatWith(record.Text(0), &record);
  std::u16string out;
  for (unsigned i = 1; i <= record.DataFieldCount(); ++i) {
    if (record.IsNull(i)) continue;
    if (!out.empty()) out += u' ';
    out += PAL::ToWide(std::to_string(i)) + u": " + record.Text(i);
  }
  return out;
}

std::u16string Session::FormatText(const std::u16string& text) const { return FormatWith(text, nullptr); }

ConditionResult Session::Evaluate(const std::u16string& condition) const {
  ConditionSource source;
  source.property = [this](const std::u16string& name) { return GetProperty(name); };
  source.environment = Environment;
  source.state = [this](char16_t sigil, const std::u16string& name) -> std::optional<int> {
    // The sigil makes two choices: "$" and "?" look in components and others in features, while
    // "$" and "&" read the action state and others the installed state.
    const auto& items = sigil == u'$' || sigil == u'?' ? components_ : features_;
    const auto found = items.find(name);
    if (found == items.end()) return std::nullopt;
    return sigil == u'$' || sigil == u'&' ? found->second.action : found->second.installed;
  };
  return EvaluateCondition(condition, source);
}

void Session::AddComponent(const std::u16string& name, ItemState state, const std::u16string& folder) {
  components_[name] = state;
  componentFolders_[name] = folder;
}

unsigned Session::GetFeatureState(const std::u16string& name, ItemState& state) const {
  const auto found = features_.find(name);
  if (found == features_.end()) return kErrorUnknownFeature;
  state = found->second;
  return kErrorSuccess;
}

unsigned Session::GetComponentState(const std::u16string& name, ItemState& state) const {
  const auto found = components_.find(name);
  if (found == components_.end()) return kErrorUnknownComponent;
  state = found->second;
  return kErrorSuccess;
}

// The feature is looked up before the state is checked, so an unknown feature is reported even
// with a bad state. Only the planned action changes, never the installed state.
unsigned Session::SetFeatureState(const std::u16string& name, int state) {
  const auto found = features_.find(name);
  if (found == features_.end()) return kErrorUnknownFeature;
  if (!IsValidState(state)) return kErrorInvalidParameter;
  found->second.action = state;
  return kErrorSuccess;
}

// Reusing a name replaces the table's columns and drops its rows. The table object stays at its
// place in the map, so an open View then works on the new contents.
void Session::AddTable(const std::u16string& name, std::vector<std::u16string> columns, unsigned keyColumns) {
  tables_[name] = Table{std::move(columns), {}, keyColumns};
}

const Table* Session::FindTable(const std::u16string& name) const {
  const auto found = tables_.find(name);
  return found == tables_.end() ? nullptr : &found->second;
}

unsigned Session::OpenView(const std::u16string& query, std::unique_ptr<View>& view) {
  const std::u16string prefix = u"SELECT * FROM `";
  const std::u16string text = PAL::Trim(query);
  // The size test demands at least one character between the back quotes. The match is exact,
  // including letter case and single spaces.
  if (text.size() <= prefix.size() + 1 || text.compare(0, prefix.size(), prefix) != 0 || text.back() != u'`')
    return kErrorBadQuerySyntax;
  const std::u16string name = text.substr(prefix.size(), text.size() - prefix.size() - 1);
  // Refuses text that merely starts and ends like the accepted form, such as "SELECT * FROM `A`,
  // `B`".
  if (name.find(u'`') != std::u16string::npos) return kErrorBadQuerySyntax;
  const auto found = tables_.find(name);
  if (found == tables_.end()) return kErrorInvalidTable;
  // The View keeps a pointer into tables_, so it must not outlive this session. Adding other
  // tables does not move the map's elements.
  view = std::make_unique<View>(found->second, name);
  return kErrorSuccess;
}

int Session::ProcessMessage(int type, const Record& record) {
  // A scripted failure (-1) stands for a message that was not delivered, so nothing is logged.
  if (log_->reply != -1) log_->lines.push_back({type, Mask(FormatRecord(record))});
  return log_->reply;
}

void Session::BindCustomAction(const std::u16string& name, ActionKind kind, CustomAction action) {
  bindings_[name] = Binding{kind, std::move(action)};
}

unsigned Session::DoAction(const std::u16string& name) {
  const auto found = bindings_.find(name);
  if (found == bindings_.end()) return kErrorFunctionNotCalled;
  if (found->second.kind == ActionKind::kImmediate) return found->second.action(*this);
  // The data is read now: changes to the property between scheduling and RunScript do not reach
  // the action.
  script_.push_back({name, found->second.kind, GetProperty(name)});
  return kErrorSuccess;
}

// The action sees only what is copied here. The journal entry goes to this session, before the
// action runs, so a failing action is recorded too.
unsigned Session::RunDeferred(const ScriptEntry& entry, int mode, const char16_t* label) {
  Session deferred;
  deferred.log_ = log_;
  deferred.mode_ = mode;
  deferred.SetProperty(u"CustomActionData", entry.data);
  deferred.SetProperty(u"MsiHiddenProperties", GetProperty(u"MsiHiddenProperties"));
  // The values are passed along because CustomActionData may contain them, while the deferred
  // session cannot look them up by name.
  for (const std::u16string& name : HiddenProperties()) deferred.hiddenValues_.push_back(GetProperty(name));
  journal_.push_back(entry.name + u" " + label);
  // The entry stores a name, not the function, so binding that name again after scheduling changes
  // what runs.
  return bindings_.at(entry.name).action(deferred);
}

// Only rollback entries met before the failing exec are remembered. For R1, E1, R2, E2, R3 with E2
// failing, R2 and then R1 run, and R3 does not.
unsigned Session::RunScript() {
  // These point into script_, which must not change until both loops below are done; that is why
  // it is cleared last.
  std::vector<const ScriptEntry*> rollback, commit;
  unsigned result = kErrorSuccess;
  for (const ScriptEntry& entry : script_) {
    if (entry.kind == ActionKind::kRollback) rollback.push_back(&entry);
    if (entry.kind == ActionKind::kCommit) commit.push_back(&entry);
    if (entry.kind != ActionKind::kExec) continue;
    result = RunDeferred(entry, kRunModeScheduled, u"exec");
    if (result != kErrorSuccess) break;
  }
  if (result != kErrorSuccess) {
    // The results of rollback and commit actions are ignored, so the returned code depends on the
    // exec actions alone.
    for (auto it = rollback.rbegin(); it != rollback.rend(); ++it) RunDeferred(**it, kRunModeRollback, u"rollback");
  } else {
    for (const ScriptEntry* entry : commit) RunDeferred(*entry, kRunModeCommit, u"commit");
  }
  script_.clear();
  return result;
}

}  // namespace installer_model
