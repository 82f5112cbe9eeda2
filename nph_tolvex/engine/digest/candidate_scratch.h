// The working records of the candidate matcher (matchPeptide), which each
// search thread context owns and lends to every candidate it matches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "nph_tolvex/engine/digest/mod_site_enumerator.h"
#include "nph_tolvex/engine/digest/unsuspected_modification.h"
#include "nph_tolvex/engine/records/peptide_match.h"
#include "nph_tolvex/engine/scoring/peptide_ion_scoring.h"
#include "nph_tolvex/engine/scoring/tag_match_record.h"
#include "nph_tolvex/model/mod_position_strings.h"

namespace vendrax {

class ion_list;

// Flags in a buffer that keeps its room (a std::vector<bool> gives no span).
class flag_buffer {
 public:
  // n flags, their values left as they were.
  std::span<bool> take(std::size_t n) {
    if (n > room_) {
      flags_ = std::make_unique_for_overwrite<bool[]>(n);
      room_ = n;
    }
    return {flags_.get(), n};
  }

 private:
  std::unique_ptr<bool[]> flags_;
  std::size_t room_ = 0;
};

// The working records of matchPeptide, owned by the search thread's context
// and reused for every candidate, so that matching allocates nothing once
// they have grown to the longest peptide. Nothing carries over from one
// candidate (or query) to the next: each use writes what it reads.
struct candidate_scratch {
  // Per residue variable record, the prefix counts of its sites over the
  // peptide (length + 1 each, record after record).
  std::vector<int> siteCounts;
  // The placement enumerator's code string and deltas, by residue.
  std::vector<unsigned char> placementCodes;
  std::vector<std::int64_t> placementDeltas;
  // The distinct placements of the mass tried last (masses are numbered as
  // they are tried; placementsMass is the one the list was made for), which
  // the ion scoring of every query in its window reads; empty when none
  // exists.
  placement_list placements;
  std::uint64_t massNumber = 0;
  std::uint64_t placementsMass = 0;
  // The peptide neutral-loss peak lists of a scored pair's modifications.
  std::vector<const ion_list*> peptideLossLists;
  // The best modification strings of a (candidate, query) pair.
  mod_position_strings bestMods;
  // The peptide and the peptide reversed, for the tags, and the number of
  // the peptide they hold (the tag occurrence lists are filled once per
  // peptide).
  std::string forward;
  std::string reversed;
  std::uint64_t peptideNumber = 0;
  // The sequence and composition qualifiers read only the residues: per
  // query, the number of the candidate they were last checked for
  // (candidates are numbered as they come) and whether they held.
  std::uint64_t candidateNumber = 0;
  std::vector<std::uint64_t> qualifiersChecked;
  std::vector<unsigned char> qualifiersHeld;
  // The tag matches of a (candidate, query) pair's best score.
  tag_match_record tagMatches;
  // The record and protein reference a kept match is offered as.
  peptide_match kept;
  protein_ref keptRef;
  peptide_ion_scratch ions;
  // Error-tolerant matching of one mass: per error-tolerant record whether
  // it is placed one site at a time, per residue whether it is a
  // substituted X, per variable record its copies and its sites, the
  // strings that mark the unsuspected modification, and the walk's lists.
  flag_buffer oneSite;
  flag_buffer substituted;
  std::vector<int> variableCounts;
  std::vector<int> variableSites;
  mod_position_strings unsuspectedMods;
  unsuspected_walk_lists unsuspectedWalk;
  // In the error-tolerant stage: the queries for which a form of the
  // candidate without an unsuspected modification scored.
  std::vector<int> plainScored;
};

}  // namespace vendrax
