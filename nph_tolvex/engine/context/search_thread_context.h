// The working state of one search thread for one mass component: its walk
// over the database (the sequence iterator), the current entry's residues,
// its result sets (target, decoy, error-tolerant) and which one is
// current, and the helpers of the matching loops that the thread owns (ion
// matcher, neutral-loss placement, site enumerators, ambiguity expander,
// cleavage statistics).
//
// The digestion keeps the entry's prefix arrays and cleavage sites itself;
// the matcher reads only the residues and what the context holds here.
//
// The driver makes one context per thread and mass component (the contexts
// of a thread advance through the same entries in step), sets each up per
// stage and block of queries before the threads start, and reads and merges
// the result sets after joining the threads. While the threads run a
// context is touched by its own thread only; the block data it points to is
// read-only.
//
// Per database entry the thread calls:
//   prepareEntry                  clears the stage's result sets' per-entry
//                                 data and makes the target (stage 1: the
//                                 error-tolerant) set current;
//   ... digest, match candidates (matchPeptide), completeProtein ...
//   selectDecoySequence(true)     the entry's decoy residues, the decoy set;
//   ... the same again ...
//   selectRealSequence(true)      back to the real residues and the target set;
//   nextEntry                     false at the end of the database;
// and when its walk is done, finish (the stage's default set current again).
//
// Status word: kRunning while the thread runs; setup stores the initial
// value given (0 for a search thread, -1 for a cluster master context not
// yet started); the thread ends with kEnded, kFinishedEarly (ended by the
// job control's kill) or kFailed (any other exception).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/seqdb/seq_iter.h"
#include "nph_tolvex/engine/digest/ambiguity_expander.h"
#include "nph_tolvex/engine/digest/candidate_scratch.h"
#include "nph_tolvex/engine/scoring/cleavage_statistics.h"
#include "nph_tolvex/engine/digest/codon_variants.h"
#include "nph_tolvex/engine/scoring/ion_matcher.h"
#include "nph_tolvex/engine/digest/mod_site_enumerator.h"
#include "nph_tolvex/engine/pmf/pmf_entry_search.h"
#include "nph_tolvex/engine/scoring/peptide_score.h"
#include "nph_tolvex/engine/scoring/peptide_tag_scoring.h"
#include "nph_tolvex/engine/scoring/tag_occurrence_list.h"
#include "nph_tolvex/engine/records/block_plan.h"
#include "nph_tolvex/engine/records/result_set.h"
#include "nph_tolvex/engine/records/thread_result_records.h"
#include "nph_tolvex/model/var_mod_placement.h"

namespace vendrax {

class ion_match_statistics;
struct genetic_code_table;
class log_score_table;
class mass_component;
class match_probability_tables;
class search_thread_context;
class query_list;
struct block_kinds;
struct search_params;

// What the matcher reads of the search and the block, shared read-only by
// every context while the threads run. The driver fills it before the
// threads start.
struct search_block_data {
  const block_plan* plan = nullptr;  // the block's stage and switches (required)
  const query_list* queries = nullptr;
  const search_params* params = nullptr;
  const block_kinds* kinds = nullptr;  // the block preparation's findings and peak levels
  const ion_match_statistics* statistics = nullptr;
  const log_score_table* logScores = nullptr;
  // The block's match probability tables: the duplicate rule of a protein
  // reads the qualifier probabilities of the queries that have sequence or
  // composition qualifiers (null: no query is raised by them).
  const match_probability_tables* probabilities = nullptr;
  // The component whose plain residue masses give a protein's mass when
  // modification groups are in force (null: the context's own component).
  const mass_component* plainMasses = nullptr;
  int minPeptideLength = 3;     // the least length scored against ions or tags
  int maxVarMods = 5;           // different variable modifications on one peptide
  int segmentLength = 0;        // the request's protein segment length (0: none)
  // With intensity groups: each query's group, by query index (null
  // without them).
  const std::vector<int>* queryGroups = nullptr;
  score_settings scoring{};
  // Scores a protein record of a digest search (every search outside the
  // fingerprint's own mode) from its counted queries over a protein (or
  // segment) of the given length, with the peptide probabilities (the PMF
  // score's first pass): the driver sets it; null leaves the level scores
  // at 0.
  std::function<void(protein_hit& protein, int length)> scoreProtein{};
};

struct context_setup {
  int thread = 0;
  int component = 0;  // the mass component's index
  mass_component* massComponent = nullptr;
  const search_block_data* block = nullptr;
  // The first thread's context of the same component (null for itself).
  search_thread_context* reference = nullptr;
  // The iterator's arguments (database, entry position, decoys, frames); the
  // iterator is opened when openIterator is set (every stage start and every
  // block, except on a cluster master after the stage start).
  seq_iter::open_args iterator;
  bool openIterator = true;
  // The genetic codes that translate nucleic-acid entries (null: the
  // standard code for every entry). Each entry's code number comes from the
  // iterator's taxonomy table (the code map) at the entry's first taxonomy
  // id; code 1 without a table or for an id outside it.
  const genetic_code_table* geneticCodes = nullptr;
  std::int32_t initialStatus = 0;
  bool clusterMaster = false;
  result_set_settings results;
};

class search_thread_context {
 public:
  enum status_word : std::int32_t {
    kMasterNotStarted = -1,
    kRunning = 0,
    kEnded = 1,
    kFinishedEarly = 2,
    kFailed = 3,
  };
  enum result_kind : int { kTarget = 0, kDecoy = 1, kErrorTolerant = 2 };
  // The error-tolerant enumerator places this code.
  static constexpr unsigned char kWildcardCode = 127;

  search_thread_context();
  ~search_thread_context();
  search_thread_context(const search_thread_context&) = delete;
  search_thread_context& operator=(const search_thread_context&) = delete;

  // For a stage and block: the result sets the stage needs (created on first
  // use, initialised for the block), the helpers, the per-entry buffers and
  // the iterator. False when the iterator's walk is empty from the start
  // (the context is then at the end of the database).
  bool setup(const context_setup& settings);

  // ---- per database entry
  void prepareEntry();
  // The entry's decoy (real) residues and the decoy (target, stage 1:
  // error-tolerant) set; with copy the current residues point at the
  // iterator's again, clearing any private copy.
  void selectDecoySequence(bool copy);
  void selectRealSequence(bool copy);
  // Advances to the next entry or translated frame; false at the end of the
  // database.
  bool nextEntry();
  // The stage's default set current again (at the end of the thread's walk).
  void finish();
  // Makes the context's current set the given kind, or the stage's default.
  void selectResultSet(result_kind kind);
  void restoreResultSet();
  // Frees the per-entry buffers (when the thread's walk is done).
  void freeEntryData();
  bool atEnd() const { return atEnd_; }
  // The job whose messages this context reports (the iterator arguments'
  // job number).
  int job() const { return job_; }

  // ---- the current entry
  const char* residues() const { return residues_; }
  // The residues in a private copy, made once per entry, that the
  // ambiguity expander and the codon variants may change.
  char* writableResidues();
  int length() const { return length_; }
  std::int32_t entryIndex() const { return iterator_.getEntryIndex(); }
  int frame() const { return iterator_.getFrame(); }
  bool decoyInUse() const { return decoyInUse_; }
  bool nucleicAcid() const { return nucleicAcid_; }
  bool passesTaxonomy() const { return iterator_.passesTaxonomy(); }
  // The entry's accession: the first of the iterator's accession records,
  // which the database preparation took from the entry's title with the
  // database's accession rule (a BLAST entry's is taken from its header
  // now, once an entry).
  const std::string& accession();
  // The peptide start ... end with the residue before it and the one after
  // it ('-' at either end of the entry).
  void peptideText(int start, int end, std::string& text, char& before, char& after) const;
  // The residue before start and the one after end alone.
  void flankingResidues(int start, int end, char& before, char& after) const;
  seq_iter& iterator() { return iterator_; }
  const seq_iter& iterator() const { return iterator_; }
  // The iterator's counts: sequences seen, sequences that passed the
  // taxonomy, residues seen, entries read, entries left out as too long
  // (counted among those read, never among the sequences). A thread that searches none of
  // its entries (walkNothing) counts none, whatever entry its iterator was
  // opened on.
  std::int64_t sequencesSeen() const { return walks_ ? iterator_.getEntriesSeen() : 0; }
  std::int64_t entriesWalked() const { return walks_ ? iterator_.getEntriesWalked() : 0; }
  std::int64_t entriesLeftOut() const { return walks_ ? iterator_.getEntriesLeftOut() : 0; }
  std::int64_t sequencesPassingTaxonomy() const { return walks_ ? iterator_.getEntriesPassingTaxonomy() : 0; }
  std::int64_t residuesSeen() const { return walks_ ? iterator_.getResiduesSeen() : 0; }
  // The thread searches none of its entries until the iterator is opened
  // again (the error-tolerant stage with no entry to search).
  void walkNothing() { walks_ = false; }

  // ---- result sets
  result_set& current() { return *current_; }
  const result_set& current() const { return *current_; }
  result_set* target() { return sets_[kTarget].get(); }
  result_set* decoy() { return sets_[kDecoy].get(); }
  result_set* errorTolerant() { return sets_[kErrorTolerant].get(); }
  result_set* resultSet(result_kind kind) { return sets_[kind].get(); }
  // The current set's per-query flags (the queries the entry matched).
  query_flags& flags() { return flags_[currentKind_]; }
  // The longest kept peptide over the sets' matches (the flat layouts'
  // length): a length above 1000 is reported (message 38) and counted as
  // 1000; a kept match without proteins is reported and not counted.
  int longestPeptide() const;

  // ---- the helpers of the matching loops
  ion_matcher& matcher() { return matcher_; }
  // The neutral-loss placement; null when the component has no site with
  // two or more losses.
  var_mod_placement* neutralLosses() { return neutralLossesActive_ ? &neutralLosses_ : nullptr; }
  mod_site_enumerator& placements() { return placements_; }
  mod_site_enumerator& errorTolerantPlacements() { return errorTolerantPlacements_; }
  ambiguity_expander& expander() { return expander_; }
  // The candidate matcher's working records, reused for every candidate.
  candidate_scratch& candidateScratch() { return candidateScratch_; }
  cleavage_statistics& cleavage() { return cleavage_; }
  // The tag scorer and every query's tag occurrence lists: made by setup
  // when the block holds TAG or ETAG queries (the scorer is null otherwise).
  peptide_tag_scorer* tagScorer() { return tagScorer_.get(); }
  query_tag_occurrences& tagOccurrences() { return tagOccurrences_; }
  // The codon variants of a translated entry's peptide windows: the scans
  // put a variant's residues in place in the writable residues, and the
  // matcher reads which variant that is.
  codon_variant_iterator& codonVariants() { return codonVariants_; }
  const codon_variant_iterator& codonVariants() const { return codonVariants_; }
  // The codon letters of the current entry's genetic code (index 16 first
  // + 4 second + third).
  const char* entryCodons() const;

  // ---- PMF per-entry state
  // The peptide mass fingerprint search of an entry (made per block from
  // the block's tables; null outside PMF mode).
  pmf_entry_search* pmfSearch() { return pmfSearch_.get(); }
  void setupPmfSearch(const pmf_search_tables& tables) { pmfSearch_ = std::make_unique<pmf_entry_search>(tables); }

  // ---- set-up values
  const search_block_data& block() const { return *block_; }
  const mass_component& component() const { return *component_; }
  int componentIndex() const { return componentIndex_; }
  int threadIndex() const { return thread_; }
  search_thread_context* reference() const { return reference_; }

  // ---- fields the driver and the thread share (read by the driver's poll)
  std::atomic<std::int32_t> status{0};
  std::atomic<std::int32_t> nodeFailed{0};  // a cluster master's node failed
  std::atomic<std::int64_t> progress{0};    // hundredths of an entry
  int node = -1;                            // the cluster node number, -1 without one

 private:
  result_kind defaultKind() const { return block_ && block_->plan->stage == 1 ? kErrorTolerant : kTarget; }
  void loadEntry();
  void initSet(result_kind kind, const result_set_settings& settings);

  const search_block_data* block_ = nullptr;
  const mass_component* component_ = nullptr;
  int componentIndex_ = 0;
  int thread_ = 0;
  int job_ = -1;  // the iterator arguments' job number: this context's messages
  search_thread_context* reference_ = nullptr;

  seq_iter iterator_;
  bool atEnd_ = true;
  bool walks_ = true;  // false: the thread searches none of its entries
  bool nucleicAcid_ = false;
  const genetic_code_table* geneticCodes_ = nullptr;
  const taxonomy_node* codeMap_ = nullptr;
  std::int32_t codeMapSize_ = 0;
  std::string accession_;
  std::vector<std::string> accessions_;  // the entry's, as read (kept for its room)
  bool accessionRead_ = false;
  const char* residues_ = nullptr;
  int length_ = 0;
  bool decoyInUse_ = false;
  bool copied_ = false;
  std::vector<char> copy_;         // the private copy of the residues
  std::string translation_;  // the translated frame of a nucleic-acid entry

  std::array<std::unique_ptr<result_set>, 3> sets_;
  std::array<query_flags, 3> flags_;
  result_set* current_ = nullptr;
  result_kind currentKind_ = kTarget;

  ion_matcher matcher_;
  var_mod_placement neutralLosses_;
  bool neutralLossesActive_ = false;
  mod_site_enumerator placements_;
  mod_site_enumerator errorTolerantPlacements_;
  ambiguity_expander expander_;
  candidate_scratch candidateScratch_;
  cleavage_statistics cleavage_;
  std::unique_ptr<peptide_tag_scorer> tagScorer_;
  query_tag_occurrences tagOccurrences_;
  codon_variant_iterator codonVariants_;
  std::unique_ptr<pmf_entry_search> pmfSearch_;
};

}  // namespace vendrax
