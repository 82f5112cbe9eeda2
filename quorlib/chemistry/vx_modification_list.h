// A plain owning list of modification definitions, in order; an entry may be
// null (standing for a definition that was asked for but not found).
#pragma once

#include <memory>
#include <vector>

#include "quorlib/chemistry/vx_modification.h"

namespace vendrax {

class umod_mod_t;
class vx_masses_file;
class vx_unimod_file;

class vx_modification_list {
 public:
  vx_modification_list() = default;
  // The definitions of one unimod modification (addFromUnimod).
  vx_modification_list(const umod_mod_t& mod, const vx_unimod_file& unimod) { addFromUnimod(mod, unimod); }
  vx_modification_list(const vx_modification_list& other) { assignFrom(other); }
  vx_modification_list& operator=(const vx_modification_list& other) {
    assignFrom(other);
    return *this;
  }
  vx_modification_list(vx_modification_list&&) noexcept = default;
  vx_modification_list& operator=(vx_modification_list&&) noexcept = default;
  virtual ~vx_modification_list() = default;

  // Copies of the other list's entries.
  void assignFrom(const vx_modification_list& other);

  int countModifications() const { return static_cast<int>(entries_.size()); }
  // Null when the index is out of range (or the entry is null).
  const vx_modification* getModificationByNumber(int index) const;
  // Appends a copy; null appends a null entry.
  void addModification(const vx_modification* modification);
  void clear() { entries_.clear(); }

  // Empties the list, then one definition per specificity group of the
  // unimod modification, sorted by title (equal titles keep their order).
  void addFromUnimod(const umod_mod_t& mod, const vx_unimod_file& unimod);

 private:
  friend class vx_mod_file;  // builds a whole file from unimod with one masses file
  void addFromUnimod(const umod_mod_t& mod, const std::shared_ptr<const vx_masses_file>& masses);

  std::vector<std::unique_ptr<vx_modification>> entries_;
};

}  // namespace vendrax
