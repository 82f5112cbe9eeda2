// The proteins the results file lists in its "proteins" section, by
// database entry index: the PMF protein hits (not listed unless a peptide
// match names them too) and the proteins of the target peptide matches.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace vendrax {

struct results_protein {
  std::int32_t entry = 0;
  std::int32_t frame = 0;
  bool decoy = false;
  std::string accession;
  double mass = 0;
  bool write = false;  // listed in the proteins section
};

using protein_map = std::map<std::int32_t, results_protein>;

// Enters a protein: an entry already present stays unchanged, except that
// a listed protein replaces an unlisted one.
void enterProtein(protein_map& proteins, const results_protein& protein);

}  // namespace vendrax
