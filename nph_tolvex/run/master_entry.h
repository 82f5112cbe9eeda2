// One entry of the master's database in one frame, as the master's checks
// of a node's records read it.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace vendrax {

struct master_entry {
  std::string accession;        // the entry's first accession
  std::string residues;         // in the frame; empty when not comparable
  std::int64_t length = 0;      // residues in the frame
  bool residuesKnown = false;   // the residues can be compared
  // A translated entry's nucleotides as the search reads them for codon
  // variants (two a byte when packed, else letters), with the frame and the
  // genetic code's codons in the variant iterator's order; no bases for a
  // protein entry.
  std::string bases;
  int basesKind = 0;    // codon_variant_iterator::source_kind
  int basesLength = 0;  // nucleotides
  int frame = 0;
  std::array<char, 64> codons{};
};

}  // namespace vendrax
