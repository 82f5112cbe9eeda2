// The registry model: the machine's keys (below HKEY_LOCAL_MACHINE) with
// their 32-bit number values, as installer actions read them. Key paths
// use '\' and compare ignoring case, as value names do. Results are Win32
// codes: ERROR_FILE_NOT_FOUND (2) for a key or value that does not exist.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "installer/model/metabase.h"

namespace installer_model {

class Registry {
 public:
  static Registry& Instance();
  // Removes every key.
  void Reset() { keys_.clear(); }
  // Creates the key when needed and sets the value.
  void SetNumber(const std::u16string& key, const std::u16string& name, std::uint32_t value);

  unsigned OpenKey(const std::u16string& key) const;
  unsigned QueryNumber(const std::u16string& key, const std::u16string& name, std::uint32_t& value) const;

 private:
  std::map<std::u16string, std::map<std::u16string, std::uint32_t, NoCaseLess>, NoCaseLess> keys_;
};

}  // namespace installer_model
