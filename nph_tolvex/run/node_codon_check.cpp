#include "nph_tolvex/run/node_codon_check.h"

#include <algorithm>
#include <string_view>

#include "nph_tolvex/engine/digest/codon_variants.h"
#include "nph_tolvex/engine/records/block_plan.h"
#include "nph_tolvex/engine/records/peptide_match.h"
#include "nph_tolvex/model/mod_position_strings.h"
#include "nph_tolvex/model/query.h"
#include "nph_tolvex/model/query_list.h"
#include "nph_tolvex/run/master_entry.h"

namespace vendrax {

namespace {

// Whether the form in place (the variant's residues, and the reference's
// beyond a frameshift that ends early) begins with the peptide.
bool formBegins(const codon_variant_iterator& variants, std::string_view peptide) {
  const std::string_view residues = variants.residues();
  const std::string_view reference = variants.reference();
  for (std::size_t k = 0; k < peptide.size(); ++k) {
    const char formed = k < residues.size() ? residues[k] : (k < reference.size() ? reference[k] : 0);
    if (formed != peptide[k]) return false;
  }
  return true;
}

// Whether the node's string is the start of the master's, as long as the
// search's window gives it: every window holds the peptide's codons but
// for the last one's final bases.
bool startOf(const std::string& node, const std::string& master, std::size_t peptideLength) {
  const std::size_t shortest = std::min(3 * (peptideLength - 1), master.size());
  return node.size() >= shortest && node.size() <= master.size() && master.compare(0, node.size(), node) == 0;
}

// Whether the codon change's mark sits on the varied residue alone.
bool markedAt(const mod_position_strings& mods, int position, int peptideLength) {
  for (int k = 1; k <= peptideLength; ++k)
    if ((mods.positions[static_cast<std::size_t>(k)] == mod_position_strings::kUnsuspectedSite) != (k == position + 1))
      return false;
  return true;
}

}  // namespace

std::string codonChangeProblem(const master_entry& entry, const protein_ref& ref, const block_plan& plan,
                               const std::array<std::int64_t, 256>& residueMass, peptide_match& match) {
  const std::string_view peptide = match.sequence;
  const int n = static_cast<int>(peptide.size());
  const int kind = match.codon.kind;
  if (entry.bases.empty() || entry.basesLength <= 0) return "a codon change in an entry the master holds no bases of";
  // A base dropped or put in is formed only by the scan without an enzyme.
  const bool substitutionsOnly = plan.mode != query_list::kNoEnzyme;
  if (substitutionsOnly && kind != codon_variant_iterator::kSubstitution)
    return "a codon change of kind " + std::to_string(kind) + " in a search that changes only one base of a codon";
  // The window the search opens at the peptide's start, as long as the
  // search's longest peptide.
  codon_variant_iterator variants(plan.maxLength);
  variants.setEntry(entry.residues);
  variants.startWindow(entry.basesKind, entry.basesLength, entry.frame,
                       reinterpret_cast<const unsigned char*>(entry.bases.data()), static_cast<int>(ref.start), 0,
                       substitutionsOnly, entry.codons.data());
  while (variants.nextVariant()) {
    if (variants.phase() < kind) {
      variants.skipPhase();
      continue;
    }
    if (variants.phase() > kind) break;
    const int at = variants.variantPosition();
    // Positions only grow within a kind.
    if (at >= n) break;
    if (!formBegins(variants, peptide)) continue;
    const std::string codons = variants.codonString(0, n - 1);
    const std::string nucleotides = variants.nucleotideString(0, n - 1);
    if (!startOf(match.codon.codons, codons, peptide.size()) ||
        !startOf(match.codon.nucleotides, nucleotides, peptide.size()) || !markedAt(match.mods, at, n))
      continue;
    match.codon.massChange = variants.massChange(residueMass, n - 1);
    match.codon.codons = codons.substr(0, match.codon.codons.size());
    match.codon.nucleotides = nucleotides.substr(0, match.codon.nucleotides.size());
    return std::string();
  }
  return "a codon change that the master does not form of its entry's bases at residues " +
         std::to_string(ref.start) + " to " + std::to_string(ref.end);
}

}  // namespace vendrax
