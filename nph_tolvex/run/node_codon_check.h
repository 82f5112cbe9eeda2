// The master's check of a node's claim that a peptide of a translated entry
// carries a corrected sequencing error: the peptide must be one of the
// forms the search makes of the master's own nucleotide entry at that place
// with the entry's genetic code (one base changed inside a codon, or, in a
// search without an enzyme, one base dropped or put in from a codon on), of
// the kind the node names, with the error inside the peptide and marked
// there. What the results file shows of the change (its mass change, the
// codons and the nucleotides read) is then the master's. The residues
// beside the peptide are those of the form in place, as the search reads
// them while it scores the form.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vendrax {

struct block_plan;
struct master_entry;
struct peptide_match;
struct protein_ref;

// Why the codon change of the match, at the protein place in the entry,
// is not one the search forms there, empty when it is; then sets the
// match's mass change and strings to the master's. residueMass: the
// component's residue masses for the search's mass type.
std::string codonChangeProblem(const master_entry& entry, const protein_ref& ref, const block_plan& plan,
                               const std::array<std::int64_t, 256>& residueMass, peptide_match& match);

// Whether the peptide is one of the forms the search makes of the entry's
// bases at the protein place (of any kind it makes), with the protein's
// flanking residues: the peptide as another protein of a match holds it.
bool formedAt(const master_entry& entry, const protein_ref& ref, const block_plan& plan, std::string_view peptide);

}  // namespace vendrax
