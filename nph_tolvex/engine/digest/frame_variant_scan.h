// The scans of a translated (nucleic-acid) entry that also try the forms a
// single sequencing error would give: every candidate window is walked by
// the codon variant iterator, and the reference residues and then each
// variant are put in place in the entry (residues and prefix arrays) while
// the window's candidates go to the sink; the reference is back in place
// when a scan returns. The sink (the matcher) reads the variant from the
// iterator and applies the mass windows itself.
//
//   noEnzyme           every start, a window over the rest of the entry
//                      with substitutions and frameshifts; every end from
//                      the start (from the variant position when there is
//                      one) up to the longest peptide, the last residue and
//                      the end of a frameshift's translation;
//   semiSpecificNterm  a fragment's start with every end inside a joined
//                      fragment, with the substitutions of that stretch;
//   semiSpecificCterm  a joined fragment's end with every start after the
//                      first fragment's start, with the substitutions
//                      before the end;
//   withSubstitutions  one candidate as it is and with each substitution.
// No candidate spans a stop; there is no minimum length.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "nph_tolvex/engine/digest/codon_variants.h"
#include "nph_tolvex/engine/digest/digestion.h"

namespace vendrax {

// Where the nucleotides of the current entry's frame come from.
struct frame_source {
  int kind = codon_variant_iterator::kText;  // text or packed 4-bit codes
  int length = 0;                            // nucleotides
  int frame = 1;
  const unsigned char* bases = nullptr;
  const char* codons = nullptr;  // 64 letters in the iterator's index order
};

class frame_variant_scanner {
 public:
  // writable: the entry's residues that the variants are written into
  // (the residues the entry's arrays and the sink read).
  // progress (when given) is credited as the start positions or fragments
  // are done.
  frame_variant_scanner(entry_residues& entry, unsigned char* writable, codon_variant_iterator& variants,
                        const frame_source& source, int maxLength, candidate_sink& sink,
                        scan_progress* progress = nullptr)
      : entry_(entry), writable_(writable), variants_(variants), source_(source), maxLength_(maxLength),
        sink_(sink), progress_(progress) {}

  bool noEnzyme();
  bool semiSpecificNterm(const std::vector<cleavage_segment>& sites, bool initiatorMethionine);
  bool semiSpecificCterm(const std::vector<cleavage_segment>& sites);
  bool withSubstitutions(const peptide_candidate& candidate);

 private:
  // Opens the window of length residues at start (substitutions only, or
  // with frameshifts) for candidates that end at most at residue reach (or
  // inside the window); each call of next() then puts the reference (the
  // first call) or the next variant in place, and false once all are done
  // with the reference back.
  void open(int start, int length, bool substitutionsOnly, int reach = -1);
  bool next();
  // Every form of the open window: the ends of start from firstEnd (at
  // least the variant) up to limit (at most the form's last residue); a
  // form whose ends fall short of its variant, or whose start residue has
  // no mass (a stop) because of an earlier change, ends the phase. An end
  // equal to cleavedEnd, or any end when that is -1, is fully specific.
  bool endsOfEveryForm(int start, int firstEnd, int limit, int missedCleavages, int cleavedEnd);
  void put(std::string_view residues);
  // The variant's residue in the entry; -1 for the reference.
  int variantAt() const;
  // The last residue of the window's current form.
  int formEnd() const { return variants_.windowStart() + static_cast<int>(variants_.residues().size()) - 1; }
  bool hasMass(int residue) const { return entry_.prefixMass(residue + 1) != entry_.prefixMass(residue); }
  bool hand(int start, int end, int missedCleavages, bool fullySpecific);

  entry_residues& entry_;
  unsigned char* writable_;
  codon_variant_iterator& variants_;
  const frame_source& source_;
  int maxLength_;
  candidate_sink& sink_;
  scan_progress* progress_;
  bool referenceGiven_ = false;
  bool changed_ = false;  // a variant is in place
  int reach_ = 0;         // the last residue the prefix arrays are kept for
  std::string form_;  // the window's residues being put in place
};

// Hands every candidate of a scan on as it is and once per single-base
// substitution of its residues.
class substitution_sink : public candidate_sink {
 public:
  explicit substitution_sink(frame_variant_scanner& scanner) : scanner_(scanner) {}
  bool take(const peptide_candidate& candidate) override { return scanner_.withSubstitutions(candidate); }

 private:
  frame_variant_scanner& scanner_;
};

}  // namespace vendrax
