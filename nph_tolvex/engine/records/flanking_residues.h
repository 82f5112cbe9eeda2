// The residues beside a peptide as a match's protein names them, read by
// the search from the entry in place and by a cluster master from its own
// copy of the entry.
#pragma once

#include <cstdint>
#include <string_view>

namespace vendrax {

// The residue before start and the one after end, '-' beyond either end
// of the residues.
inline void flankingResidues(std::string_view residues, std::int64_t start, std::int64_t end, char& before,
                             char& after) {
  const auto length = static_cast<std::int64_t>(residues.size());
  before = start > 0 && start <= length ? residues[static_cast<std::size_t>(start - 1)] : '-';
  after = end + 1 >= 0 && end + 1 < length ? residues[static_cast<std::size_t>(end + 1)] : '-';
}

}  // namespace vendrax
