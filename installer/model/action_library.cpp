/*
 * Opens a shared object, asks its one exported function for the action table and looks up actions
 * there by a linear, case-sensitive search. The table and the entry points belong to the shared
 * object.
 */
#include "installer/model/action_library.h"

#include <dlfcn.h>

#include <cstring>

namespace installer_model {

std::unique_ptr<ActionLibrary> ActionLibrary::Open(const std::string& path, std::string& error) {
  // RTLD_NOW makes unresolved symbols fail here instead of during an action; RTLD_LOCAL keeps one
  // library's symbols from serving another.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = dlerror();
    error = reason != nullptr ? reason : "cannot open " + path;
    return nullptr;
  }
  using TableFunction = const ActionExports* (*)();
  auto table = reinterpret_cast<TableFunction>(dlsym(handle, "installer_action_exports"));
  const ActionExports* exports = table != nullptr ? table() : nullptr;
  if (exports == nullptr) {
    error = path + ": no installer action exports";
    dlclose(handle);
    return nullptr;
  }
  return std::unique_ptr<ActionLibrary>(new ActionLibrary(handle, exports));
}

ActionLibrary::~ActionLibrary() { dlclose(handle_); }

ActionEntry ActionLibrary::Find(const std::string& decoratedName) const {
  for (std::size_t i = 0; i < exports_->count; ++i)
    if (std::strcmp(exports_->actions[i].decoratedName, decoratedName.c_str()) == 0) return exports_->actions[i].entry;
  return nullptr;
}

CustomAction ActionLibrary::Action(const std::string& decoratedName) const {
  const ActionEntry entry = Find(decoratedName);
  // The lambda holds only the entry pointer, so the ActionLibrary must outlive it: its destructor
  // calls dlclose.
  return [entry](Session& session) { return entry != nullptr ? entry(&session) : kErrorFunctionNotCalled; };
}

}  // namespace installer_model
