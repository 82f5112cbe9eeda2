// A plain owning list of modification definitions, in order; an entry may be
// null (standing for a definition that was asked for but not found).
#pragma once

#include <memory>
#include <vector>

#include "quorlib/chemistry/vx_modification.h"

namespace vendrax {

class vx_modification_list {
 public:
  vx_modification_list() = default;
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

 private:
  std::vector<std::unique_ptr<vx_modification>> entries_;
};

}  // namespace vendrax
