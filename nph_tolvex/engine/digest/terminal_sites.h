// Where a peptide lies in its protein entry, and the rules by which a
// terminal modification fits a peptide: at any peptide terminus, at the
// protein's terminus, on the listed residue at the terminus, or both of the
// last two.
#pragma once

#include <string_view>

namespace vendrax {

class modification;

// The peptide starting at residue start begins the protein: it starts at
// residue 0, or at 1 after an initiator methionine.
inline bool atProteinStart(std::string_view entry, int start) {
  return start == 0 || (start == 1 && entry[0] == 'M');
}

// The peptide ending at residue end ends the protein.
inline bool atProteinEnd(std::string_view entry, int end) { return end + 1 == static_cast<int>(entry.size()); }

// What the terminal site rules read of a peptide: its first and last
// residues and whether it begins or ends the protein.
struct peptide_termini {
  char first = 0;
  char last = 0;
  bool proteinStart = false;
  bool proteinEnd = false;
};

// The first site type, in bit order, of types (bits of modification::typeMask)
// that is a terminal type and fits the peptide; 0 when none does.
int firstFittingTerminalSite(int types, const modification& m, const peptide_termini& peptide);

}  // namespace vendrax
