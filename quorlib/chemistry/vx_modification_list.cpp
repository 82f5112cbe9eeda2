/*
 * Keeps its own copy of each definition added, so assignment empties the list and rebuilds it
 * entry by entry through addModification, null entries included.
 */
#include "quorlib/chemistry/vx_modification_list.h"

namespace vendrax {

void vx_modification_list::assignFrom(const vx_modification_list& other) {
  // Without this test, clear() would empty the source of a self-assignment before it is copied.
  if (this == &other) return;
  clear();
  for (const auto& entry : other.entries_) addModification(entry.get());
}

const vx_modification* vx_modification_list::getModificationByNumber(int index) const {
  if (index < 0 || index >= countModifications()) return nullptr;
  return entries_[index].get();
}

void vx_modification_list::addModification(const vx_modification* modification) {
  entries_.push_back(modification ? std::make_unique<vx_modification>(*modification) : nullptr);
}

}  // namespace vendrax
