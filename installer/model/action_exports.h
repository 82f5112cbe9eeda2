// The exports of an installer action library.
//
// An action library (a shared object) exports each custom action as a plain
// C function that takes the installer handle, the session of the running
// installation. Windows names such exports in their decorated standard-call
// form ("_CopyConfigFiles@4"); the library publishes one table from that
// decorated name to the function, found by the symbol
// "installer_action_exports", so that a package's action table can name
// actions exactly as it always has.
#pragma once

#include <cstddef>

namespace installer_model {

class Session;

using ActionEntry = unsigned (*)(Session* handle);

struct ExportedAction {
  const char* decoratedName;
  ActionEntry entry;
};

// The table of a library: its actions and their number.
struct ActionExports {
  const ExportedAction* actions;
  std::size_t count;
};

}  // namespace installer_model

// The symbol every action library defines, once:
//   TOLVEX_INSTALLER_EXPORTS({"_CopyConfigFiles@4", CopyConfigFiles}, ...)
#define TOLVEX_INSTALLER_EXPORTS(...)                                                          \
  extern "C" __attribute__((visibility("default"))) const installer_model::ActionExports*      \
  installer_action_exports() {                                                                 \
    static const installer_model::ExportedAction actions[] = {__VA_ARGS__};                    \
    static const installer_model::ActionExports table{actions, sizeof actions / sizeof actions[0]}; \
    return &table;                                                                             \
  }
