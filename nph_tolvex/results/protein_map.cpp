/*
 * Fills the protein map with one try_emplace call that both inserts and finds duplicates.
 */
#include "nph_tolvex/results/protein_map.h"

namespace vendrax {

void enterProtein(protein_map& proteins, const results_protein& protein) {
  auto [at, added] = proteins.try_emplace(protein.entry, protein);
  if (!added && protein.write && !at->second.write) at->second = protein;
}

}  // namespace vendrax
