// Matching a candidate peptide of the current database entry against the
// block's queries, and turning an entry's matches into a protein record.
//
// The digestion hands every candidate (a residue range of the entry) to
// matchPeptide. It forms the peptide's mass under every allowed terminal
// variant and combination of variable modifications (and, in error-tolerant
// mode, one unsuspected modification at a time), finds the queries whose
// mass windows can hold each mass through the component's query mass index
// (with the precursor's 13C isotope errors), applies each query's
// qualifiers, scores the peptide against the query's MS/MS ions, and records
// the best match of the entry per query in the context's current result set
// (the entry's protein record) and the reported matches in its peptide
// lists. After the entry, completeProtein scores the protein from its
// matched queries and offers it to the result set's hit list.
//
// All mass comparisons are in 64-bit fixed point (value x 65536).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "nph_tolvex/engine/digest/unsuspected_modification.h"
#include "nph_tolvex/engine/records/peptide_match.h"
#include "nph_tolvex/engine/scoring/peptide_ion_scoring.h"
#include "nph_tolvex/model/engine_names.h"
#include "nph_tolvex/model/mod_position_strings.h"

namespace vendrax {

class ion_list;
class mass_component;
class protein_hit;
class search_thread_context;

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
  // The peptide neutral-loss peak lists of a scored pair's modifications.
  std::vector<const ion_list*> peptideLossLists;
  // The best modification strings of a (candidate, query) pair.
  mod_position_strings bestMods;
  // The peptide reversed, for the tags.
  std::string reversed;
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
};

// The candidate start ... end (inclusive) of the context's current entry,
// with its missed cleavages, whether the enzyme cleaves it at both ends, and
// its count of "X" residues. True when at least one query recorded it.
// jobControl (null: none) is called with the context's thread index for
// every candidate mass and before every placement of variable
// modifications; a kill ends the thread by its exception.
bool matchPeptide(search_thread_context& context, const mass_component& component, int start, int end,
                  int missedCleavages, bool fullySpecific, int xCount, job_control_check jobControl);

// After an entry with at least one match (stage 0; nothing in stage 1):
// scores the entry's protein record and inserts it into the current set's
// hit list. Returns whether the hit list kept it.
bool completeProtein(search_thread_context& context, const mass_component& component);

// Every pending protein reference of the current entry in the current
// set's kept matches (the queries flagged for the entry) gets the protein's
// mass and the query's compared count of the entry.
void completeProteinRefs(search_thread_context& context, const mass_component& component);

// After the search: every kept match's position codes (residue variable
// records from 1 at the residues, the terminal variant's variable numbers
// at the termini) become the reference component's modification numbers.
// Runs once over all contexts.
void expandModificationStrings(std::span<search_thread_context* const> contexts);

// The protein record's counted queries: each MS/MS or tag query with a
// positive top score counts, with its contribution; of two counted queries
// that matched the same peptide only one stays counted.
void scoreProteinQueries(search_thread_context& context, protein_hit& protein);

}  // namespace vendrax
