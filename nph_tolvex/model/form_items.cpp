/*
 * Keeps the request's items in one vector in order of arrival, so that lookups find the earliest
 * item of a name.
 */
#include "nph_tolvex/model/form_items.h"

#include <algorithm>
#include <set>
#include <utility>

namespace vendrax {

bool form_items::add(std::string name, std::string value, bool embedded) {
  if (full()) return false;
  addUnbounded(std::move(name), std::move(value), embedded);
  return true;
}

void form_items::addUnbounded(std::string name, std::string value, bool embedded) {
  items_.push_back(form_item{std::move(name), std::move(value), embedded});
}

// The capacity is not tested here, so the list may grow past kCapacity. other must be a different
// list, since its elements are moved from while this one grows.
void form_items::append(form_items& other) {
  items_.insert(items_.end(), std::make_move_iterator(other.items_.begin()),
                std::make_move_iterator(other.items_.end()));
  other.items_.clear();
}

void form_items::dropOverriddenItems() {
  // Names are collected in a first pass because an embedded item may come after the form item it
  // overrides.
  std::set<std::string> embeddedNames;
  for (const form_item& item : items_) {
    if (item.embedded) embeddedNames.insert(item.name);
  }
  std::erase_if(items_, [&](const form_item& item) { return !item.embedded && embeddedNames.contains(item.name); });
}

const form_item* form_items::find(const std::string& name) const {
  const auto found = std::find_if(items_.begin(), items_.end(), [&](const form_item& item) { return item.name == name; });
  return found == items_.end() ? nullptr : &*found;
}

}  // namespace vendrax
