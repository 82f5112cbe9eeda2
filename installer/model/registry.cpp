/*
 * Keeps one process-wide map from key to named numbers, with lookups that report absence as a code
 * and leave the caller's value alone.
 */
#include "installer/model/registry.h"

namespace installer_model {

namespace {

constexpr unsigned kErrorFileNotFound = 2;

}  // namespace

Registry& Registry::Instance() {
  static Registry registry;
  return registry;
}

void Registry::SetNumber(const std::u16string& key, const std::u16string& name, std::uint32_t value) {
  // operator[] creates a missing key and a missing value alike, and an existing value is
  // overwritten.
  keys_[key][name] = value;
}

// Uses count rather than operator[], which would create the key being asked about.
unsigned Registry::OpenKey(const std::u16string& key) const { return keys_.count(key) ? 0 : kErrorFileNotFound; }

unsigned Registry::QueryNumber(const std::u16string& key, const std::u16string& name, std::uint32_t& value) const {
  const auto found = keys_.find(key);
  if (found == keys_.end()) return kErrorFileNotFound;
  const auto entry = found->second.find(name);
  if (entry == found->second.end()) return kErrorFileNotFound;
  value = entry->second;
  return 0;
}

}  // namespace installer_model
