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
//                      the end of a frameshift's translation whose mass a
//                      query still open in the entry can take (below);
//   semiSpecificNterm  a fragment's start with every end inside a joined
//                      fragment, with the substitutions of that stretch;
//   semiSpecificCterm  a joined fragment's end with every start inside the
//                      first fragment after its start (a later start is
//                      the later fragment's join, with its own count of
//                      missed cleavages), with the substitutions of the
//                      residues before the end;
//   withSubstitutions  one candidate as it is and with each substitution.
// No candidate spans a stop; there is no minimum length.
//
// A window has up to some hundred forms and each form dozens of ends (or
// starts), most of them far from any query's mass. The enzyme-free and
// the semi-specific scans weigh each form before it is put in place: from
// the lightest and heaviest mass each residue can take, a form's peptides
// lighter than every open query's window are passed over, those from the
// first one heavier than all of them are not walked, and a phase whose
// next variants lie past that point is given up. What is left of the
// scan's own work (forming the forms and weighing their peptides) is
// counted against the work bound, and the scan ends once no query takes
// anything more from the entry.
#pragma once

#include <array>
#include <cstdint>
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

// What the block's queries can still take from the current entry, for the
// enzyme-free scan; the matcher applies the windows themselves.
class variant_reach {
 public:
  // The lightest and heaviest mass each residue can take under the
  // search's modifications, and of the termini (fixed point, less the unit
  // the matcher's peptide masses take off).
  struct residue_ranges {
    const std::array<std::int64_t, 256>* lightest = nullptr;
    const std::array<std::int64_t, 256>* heaviest = nullptr;
    std::int64_t lightestEnds = 0;
    std::int64_t heaviestEnds = 0;
    // A peptide without a codon change may also carry an unsuspected
    // modification of any mass: its ends are then not weighed.
    bool referenceUnweighed = false;
  };

  virtual ~variant_reach() = default;
  virtual const residue_ranges& ranges() const = 0;
  // Whether some query still takes candidates from the entry; low and high
  // receive the peptide masses that such queries' windows can hold.
  virtual bool open(std::int64_t& low, std::int64_t& high) = 0;
  // Counts the scan's own work, in units of scoring work; it serves every
  // query at once.
  virtual void countScanWork(std::int64_t units) = 0;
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

  bool noEnzyme(variant_reach& reach);
  bool semiSpecificNterm(const std::vector<cleavage_segment>& sites, bool initiatorMethionine, variant_reach& reach);
  bool semiSpecificCterm(const std::vector<cleavage_segment>& sites, variant_reach& reach);
  bool withSubstitutions(const peptide_candidate& candidate);

 private:
  // Opens the window of length residues at start (substitutions only, or
  // with frameshifts) for candidates that end at most at residue reach (or
  // inside the window); each call of next() then puts the reference (the
  // first call) or the next variant in place, and false once all are done
  // with the reference back.
  void open(int start, int length, bool substitutionsOnly, int reach = -1);
  bool next();
  // The reference (the first call) or the next variant, not yet in place;
  // false once all are done, with the reference back in place.
  bool nextForm();
  // Puts the current form in place (once).
  void place();
  // Leaves the open window's remaining forms untried, the reference back
  // in place.
  void abandonWindow();
  // The forms of the open window at start, each with its ends from
  // firstEnd (at least the variant) up to limit (at most the form's last
  // residue) that the reach lets through; a form whose ends fall short of
  // its variant, or whose start residue has no mass (a stop) because of an
  // earlier change, ends the phase. An end equal to cleavedEnd, or any end
  // when that is -1, is fully specific. Each form counts formUnits units
  // of work.
  bool formsInReach(int start, int firstEnd, int limit, int missedCleavages, int cleavedEnd, std::int64_t formUnits,
                    variant_reach& reach);
  // The substitutions of the residues first to end - 1, each form with its
  // starts from the variant (the end itself for the reference) back to
  // first, none past lastStart, that the reach lets through, ending at end;
  // none is fully specific.
  bool startsInReach(int first, int lastStart, int end, int missedCleavages, variant_reach& reach);
  // The reference window's sums of the lightest and heaviest residue
  // masses from its start, and where its stops lie.
  void weighReference(const variant_reach::residue_ranges& ranges);
  // Element k of lightest and heaviest: residues 0 to k - 1 at their
  // lightest and heaviest masses.
  static void weigh(std::string_view residues, const variant_reach::residue_ranges& ranges,
                    std::vector<std::int64_t>& lightest, std::vector<std::int64_t>& heaviest);
  void put(std::string_view residues);
  // The variant's residue in the entry; -1 for the reference.
  int variantAt() const;
  // The last residue of the window's current form.
  int formEnd() const { return variants_.windowStart() + static_cast<int>(variants_.residues().size()) - 1; }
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
  bool placed_ = false;   // the current form is in place
  int reach_ = 0;         // the last residue the prefix arrays are kept for
  std::string form_;  // the window's residues being put in place
  // The weighed sums of the reference window and of the current
  // frameshift phase's form (whose residues after the variant are the
  // phase's shifted translation), and per residue of the reference window
  // the first stop from there on (its length when none).
  std::vector<std::int64_t> referenceLightest_;
  std::vector<std::int64_t> referenceHeaviest_;
  std::vector<std::int64_t> shiftedLightest_;
  std::vector<std::int64_t> shiftedHeaviest_;
  std::vector<int> stopFrom_;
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
