// A small key/value store in one text file: the settings that the product
// keeps per computer (in place of a system registry). Each value is named by
// a key (a path such as "Software\Vendrax\Tolvex\1.00") and a value name.
//
// Guarantees:
// - A change rereads the file and writes it back atomically (temporary file,
//   then rename) while holding an exclusive lock on "<file>.lock", so
//   concurrent writers in several processes or threads lose no change and a
//   reader never sees half a file.
// - The file is created readable and writable by the owner only.
// - Keys, names and values may not hold tabs, CR, LF or NUL (EINVAL).
#pragma once

#include <string>
#include <vector>

namespace platform {

class kv_store {
 public:
  explicit kv_store(std::string path) : path_(std::move(path)) {}

  const std::string& path() const { return path_; }

  // True and the value when the key holds the name.
  bool get(const std::string& key, const std::string& name, std::string& value) const;
  // Each returns 0 or an errno value.
  int set(const std::string& key, const std::string& name, const std::string& value);
  int remove(const std::string& key, const std::string& name);
  // Removes every value of the key.
  int remove_key(const std::string& key);

 private:
  struct entry {
    std::string key, name, value;
  };
  // 0 when read (a missing file is empty), else the errno value.
  int load(std::vector<entry>& entries) const;
  template <class Change>
  int change(Change apply);

  std::string path_;
};

}  // namespace platform
