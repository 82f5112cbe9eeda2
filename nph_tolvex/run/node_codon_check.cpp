#include "nph_tolvex/run/node_codon_check.h"

#include <algorithm>

#include "nph_tolvex/engine/digest/codon_variants.h"
#include "nph_tolvex/engine/records/block_plan.h"
#include "nph_tolvex/engine/records/flanking_residues.h"
#include "nph_tolvex/engine/records/peptide_match.h"
#include "nph_tolvex/model/mod_position_strings.h"
#include "nph_tolvex/model/query.h"
#include "nph_tolvex/model/query_list.h"
#include "nph_tolvex/run/master_entry.h"

namespace vendrax {

namespace {

// The residue of the form in place at place k of the window: the
// variant's residues, the reference's beyond a frameshift that ends early,
// 0 beyond the window.
char formedResidue(const codon_variant_iterator& variants, std::size_t k) {
  const std::string_view residues = variants.residues();
  const std::string_view reference = variants.reference();
  return k < residues.size() ? residues[k] : (k < reference.size() ? reference[k] : 0);
}

// Whether the form in place begins with the peptide.
bool formBegins(const codon_variant_iterator& variants, std::string_view peptide) {
  for (std::size_t k = 0; k < peptide.size(); ++k)
    if (formedResidue(variants, k) != peptide[k]) return false;
  return true;
}

// Whether the protein's flanks are those of the form in place: before it
// the entry's residue (the window opens at the peptide), after it the
// form's, or the entry's own where a window of the search that opened
// earlier ended with the peptide.
bool flanksFit(const codon_variant_iterator& variants, const master_entry& entry, const protein_ref& ref,
               std::size_t peptideLength) {
  char before = 0, after = 0;
  flankingResidues(entry.residues, ref.start, ref.end, before, after);
  if (ref.before != before) return false;
  if (ref.after == after) return true;
  const char formed = formedResidue(variants, peptideLength);
  return formed != 0 && ref.after == formed;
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

// The forms the search makes of the entry's bases in the window it opens
// at the protein place, as long as its longest peptide, in the order it
// makes them; visit(variants) returns true to stop. Only kinds up to
// lastKind are walked; false when the entry holds no bases.
template <typename Visit>
bool walkForms(const master_entry& entry, const protein_ref& ref, const block_plan& plan, int lastKind,
               codon_variant_iterator& variants, Visit visit) {
  if (entry.bases.empty() || entry.basesLength <= 0) return false;
  // A base dropped or put in is formed only by the scan without an enzyme.
  const bool substitutionsOnly = plan.mode != query_list::kNoEnzyme;
  variants.setEntry(entry.residues);
  variants.startWindow(entry.basesKind, entry.basesLength, entry.frame,
                       reinterpret_cast<const unsigned char*>(entry.bases.data()), static_cast<int>(ref.start), 0,
                       substitutionsOnly, entry.codons.data());
  while (variants.nextVariant()) {
    if (variants.phase() > lastKind) break;
    if (visit(variants)) return true;
  }
  return true;
}

}  // namespace

std::string codonChangeProblem(const master_entry& entry, const protein_ref& ref, const block_plan& plan,
                               const std::array<std::int64_t, 256>& residueMass, peptide_match& match) {
  const std::string_view peptide = match.sequence;
  const int n = static_cast<int>(peptide.size());
  const int kind = match.codon.kind;
  if (entry.bases.empty() || entry.basesLength <= 0) return "a codon change in an entry the master holds no bases of";
  if (plan.mode != query_list::kNoEnzyme && kind != codon_variant_iterator::kSubstitution)
    return "a codon change of kind " + std::to_string(kind) + " in a search that changes only one base of a codon";
  codon_variant_iterator variants(plan.maxLength);
  bool formed = false, flanked = true;
  walkForms(entry, ref, plan, kind, variants, [&](codon_variant_iterator& v) {
    if (v.phase() < kind) {
      v.skipPhase();
      return false;
    }
    // Positions only grow within a kind.
    const int at = v.variantPosition();
    if (at >= n) {
      v.skipPhase();
      return false;
    }
    if (!formBegins(v, peptide)) return false;
    const std::string codons = v.codonString(0, n - 1);
    const std::string nucleotides = v.nucleotideString(0, n - 1);
    if (!startOf(match.codon.codons, codons, peptide.size()) ||
        !startOf(match.codon.nucleotides, nucleotides, peptide.size()) || !markedAt(match.mods, at, n))
      return false;
    formed = true;
    flanked = flanksFit(v, entry, ref, peptide.size());
    match.codon.massChange = v.massChange(residueMass, n - 1);
    match.codon.codons = codons.substr(0, match.codon.codons.size());
    match.codon.nucleotides = nucleotides.substr(0, match.codon.nucleotides.size());
    return true;
  });
  if (!formed)
    return "a codon change that the master does not form of its entry's bases at residues " +
           std::to_string(ref.start) + " to " + std::to_string(ref.end);
  if (!flanked) return "a codon change with other flanking residues than the master's form";
  return std::string();
}

bool formedAt(const master_entry& entry, const protein_ref& ref, const block_plan& plan, std::string_view peptide) {
  const auto n = static_cast<int>(peptide.size());
  bool formed = false;
  codon_variant_iterator variants(plan.maxLength);
  walkForms(entry, ref, plan, codon_variant_iterator::kInsertion, variants, [&](codon_variant_iterator& v) {
    if (v.variantPosition() >= n) {
      v.skipPhase();
      return false;
    }
    formed = formBegins(v, peptide) && flanksFit(v, entry, ref, peptide.size());
    return formed;
  });
  return formed;
}

}  // namespace vendrax
