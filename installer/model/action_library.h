// An installer action library loaded the way the installer loads it: the
// shared object is opened, its exports table found, and each action looked
// up by its decorated name.
#pragma once

#include <memory>
#include <string>

#include "installer/model/action_exports.h"
#include "installer/model/session.h"

namespace installer_model {

class ActionLibrary {
 public:
  // Opens the library; null and the loader's reason when it cannot be
  // opened or has no exports table.
  static std::unique_ptr<ActionLibrary> Open(const std::string& path, std::string& error);
  ~ActionLibrary();
  ActionLibrary(const ActionLibrary&) = delete;
  ActionLibrary& operator=(const ActionLibrary&) = delete;

  // The export of that decorated name, or null.
  ActionEntry Find(const std::string& decoratedName) const;
  // The export as an action the session can bind; an action the library
  // lacks fails with ERROR_FUNCTION_NOT_CALLED, as the installer fails it.
  CustomAction Action(const std::string& decoratedName) const;

 private:
  ActionLibrary(void* handle, const ActionExports* exports) : handle_(handle), exports_(exports) {}
  void* handle_;
  const ActionExports* exports_;
};

}  // namespace installer_model
