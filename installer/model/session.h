// The installer session model: what a custom action sees of a running
// installation, and the installation's deferred script.
//
// - Properties (an unset property reads as the empty text), formatted
//   strings ([Property], [1], [%ENV], [#file], [!file], [$component], [\c],
//   [~], nested brackets), conditions (installer_model/condition.h).
// - Features and components with their installed and action states.
// - Tables with rows; a view is opened with "SELECT * FROM `Table`" and
//   takes inserts (mode 1) and temporary inserts (mode 7: the row lives only
//   for this installation). The first column, or the first few as the table
//   says, is the primary key.
// - The installer log: ProcessMessage writes a formatted record; the values
//   of the properties named in "MsiHiddenProperties" and of every property
//   whose name holds "PASSWORD" never reach it (they read "**********"). A
//   scripted reply stands for what the user answers.
// - Custom actions bound by name. DoAction runs an immediate action at once
//   and appends a deferred one (rollback, exec or commit binding) to the
//   script with the value of the property named like the action as its
//   "CustomActionData". RunScript then runs the script as the installer
//   does: rollback and commit bindings are remembered as they come, exec
//   bindings run in order; when one fails, the remembered rollback bindings
//   run in reverse order and the commit bindings are dropped; otherwise the
//   commit bindings run in order. Each deferred binding runs in a session
//   of its own that holds only "CustomActionData" and the hidden-property
//   list, with the run mode of its binding.
//
// Results of the operations are Win32 codes as the installer gives them.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "installer/model/condition.h"
#include "installer/model/record.h"

namespace installer_model {

inline constexpr int kRunModeScheduled = 16;
inline constexpr int kRunModeRollback = 17;
inline constexpr int kRunModeCommit = 18;

inline constexpr int kModifyInsert = 1;
inline constexpr int kModifyInsertTemporary = 7;

// Installer results used by the model.
inline constexpr unsigned kErrorSuccess = 0;
inline constexpr unsigned kErrorInvalidParameter = 87;
inline constexpr unsigned kErrorInstallUserExit = 1602;
inline constexpr unsigned kErrorInstallFailure = 1603;
inline constexpr unsigned kErrorUnknownFeature = 1606;
inline constexpr unsigned kErrorUnknownComponent = 1607;
inline constexpr unsigned kErrorBadQuerySyntax = 1615;
inline constexpr unsigned kErrorFunctionNotCalled = 1626;
inline constexpr unsigned kErrorFunctionFailed = 1627;
inline constexpr unsigned kErrorInvalidTable = 1628;

// Installed or action state of a feature or component.
struct ItemState {
  int installed = -1;
  int action = -1;
};

struct Table {
  struct Row {
    std::vector<Field> values;  // one per column
    bool temporary = false;
  };
  std::vector<std::u16string> columns;
  std::vector<Row> rows;
  unsigned keyColumns = 1;  // the first columns, which together are the primary key
};

class Session;

class View {
 public:
  View(Table& table, std::u16string name) : table_(&table), name_(std::move(name)) {}
  // Inserts the record's fields 1 to n as a row of the n columns (mode 1 or
  // 7). ERROR_FUNCTION_FAILED for a record of another width or a primary
  // key the table holds already; ERROR_INVALID_PARAMETER for another mode.
  unsigned Modify(int mode, const Record& record);
  const std::u16string& TableName() const { return name_; }

 private:
  Table* table_;
  std::u16string name_;
};

enum class ActionKind { kImmediate, kRollback, kExec, kCommit };
using CustomAction = std::function<unsigned(Session&)>;

struct LogLine {
  int type;
  std::u16string text;
};

// The installer's log and the user's scripted reply, shared by a session
// and the sessions of its deferred actions.
struct InstallerLog {
  std::vector<LogLine> lines;
  int reply = 1;  // IDOK; -1 a failure, 2 (IDCANCEL) a user's cancel
};

class Session {
 public:
  Session();

  std::u16string GetProperty(const std::u16string& name) const;
  // ERROR_INVALID_PARAMETER for an empty name. The empty value unsets.
  unsigned SetProperty(const std::u16string& name, const std::u16string& value);
  // Names of the properties whose values never reach the log.
  std::set<std::u16string> HiddenProperties() const;

  // Formats the record (field 0 as the template).
  std::u16string FormatRecord(const Record& record) const;
  std::u16string FormatText(const std::u16string& text) const;
  ConditionResult Evaluate(const std::u16string& condition) const;

  void SetFilePath(const std::u16string& key, const std::u16string& path) { files_[key] = path; }
  void AddFeature(const std::u16string& name, ItemState state) { features_[name] = state; }
  void AddComponent(const std::u16string& name, ItemState state, const std::u16string& folder = {});
  unsigned GetFeatureState(const std::u16string& name, ItemState& state) const;
  unsigned GetComponentState(const std::u16string& name, ItemState& state) const;
  // Plans the feature's action; ERROR_UNKNOWN_FEATURE for a feature the
  // package lacks, ERROR_INVALID_PARAMETER for a state that is not one.
  unsigned SetFeatureState(const std::u16string& name, int state);

  bool GetMode(int mode) const { return mode_ == mode; }

  void AddTable(const std::u16string& name, std::vector<std::u16string> columns, unsigned keyColumns = 1);
  const Table* FindTable(const std::u16string& name) const;
  // ERROR_BAD_QUERY_SYNTAX for a query of another form than
  // SELECT * FROM `Table`, ERROR_INVALID_TABLE for a table the package lacks.
  unsigned OpenView(const std::u16string& query, std::unique_ptr<View>& view);

  // Writes the formatted record to the log with the hidden values masked;
  // returns the scripted reply (-1 a failure, 1 IDOK, 2 IDCANCEL).
  int ProcessMessage(int type, const Record& record);
  const std::vector<LogLine>& Log() const { return log_->lines; }
  void SetMessageReply(int reply) { log_->reply = reply; }

  void BindCustomAction(const std::u16string& name, ActionKind kind, CustomAction action);
  // Runs an immediate action (its result), or schedules a deferred binding
  // (0); ERROR_FUNCTION_NOT_CALLED for an action that is not bound.
  unsigned DoAction(const std::u16string& name);

  // Runs the script; 0 when every exec binding succeeded, else the failing
  // binding's result. The journal names each binding run, in order, as
  // "NAME exec", "NAME rollback" or "NAME commit".
  unsigned RunScript();
  const std::vector<std::u16string>& Journal() const { return journal_; }

 private:
  struct Binding {
    ActionKind kind;
    CustomAction action;
  };
  struct ScriptEntry {
    std::u16string name;
    ActionKind kind;
    std::u16string data;
  };

  unsigned RunDeferred(const ScriptEntry& entry, int mode, const char16_t* label);
  std::u16string Resolve(const std::u16string& inner, const Record* record) const;
  std::u16string FormatWith(const std::u16string& text, const Record* record) const;
  std::u16string Mask(std::u16string line) const;

  std::map<std::u16string, std::u16string> properties_;
  std::map<std::u16string, std::u16string> files_;
  std::map<std::u16string, ItemState> features_;
  std::map<std::u16string, ItemState> components_;
  std::map<std::u16string, std::u16string> componentFolders_;
  std::map<std::u16string, Table> tables_;
  std::map<std::u16string, Binding> bindings_;
  std::vector<ScriptEntry> script_;
  std::vector<std::u16string> journal_;
  std::shared_ptr<InstallerLog> log_;
  std::vector<std::u16string> hiddenValues_;  // values a deferred session masks
  int mode_ = 0;
};

}  // namespace installer_model
