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
//
// The work of one query is bounded per database entry. The matcher counts
// what the query costs in the entry, in units of scoring work: each
// fragment mass computed and each peak window it is compared with, each
// tag occurrence tested and combination of tag matches tried, a pass over
// the peptide for every tag searched in it and for every (candidate,
// query) pair, and, in error-tolerant matching, a pass over the peptide for
// every unsuspected modification tried, which serves all the block's
// queries at once and counts for each of them. Longer peptides, more ion
// series, wider fragment tolerances and isotope errors (which let more
// candidates into the window) all cost more. Once a query's work reaches
// entryWorkBound of the entry, the query takes nothing more from that
// entry (the scorers stop at the bound within a peptide) and its result
// set marks it bounded. Each entry is searched whole by one thread, so the
// cut falls at the same candidate at any number of threads.
#pragma once

#include <cstdint>
#include <span>

#include "nph_tolvex/model/engine_names.h"

namespace vendrax {

class mass_component;
class protein_hit;
class result_set;
class search_thread_context;

// The bound of an entry: kWorkPerResidue for each of its residues, and
// never less than kWorkPerEntry, so that short entries are not starved.
constexpr std::int64_t kWorkPerResidue = 30'000;
constexpr std::int64_t kWorkPerEntry = 5'000'000;
std::int64_t entryWorkBound(int entryLength);

// Counts work done in the current entry for all the block's queries at
// once; once each query's share reaches the bound, every query is bounded
// in the entry.
void countSharedEntryWork(result_set& store, std::int64_t work, std::int64_t bound);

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
