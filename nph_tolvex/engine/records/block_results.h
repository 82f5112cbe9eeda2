// What the search driver holds after one block of queries has been searched
// and merged, handed to outfile::writeSearchResults: the chosen PMF levels,
// the protein hits and mixtures, the merged peptide matches of every query,
// the per-query counts and thresholds, the database, the search totals and
// where the block stands in the search.
//
// Per-query arrays are indexed by the query's place in the block: entry i
// belongs to the query at query_list index i + 1 (kFirstQueryIndex + i), so
// every array has the block's query count of entries. The number of matches
// kept for a query is the size of its match vector (at most 10). The query
// records of a protein hit are the engine's: by query list index, entry 0
// unused.
//
// The record only points at what the driver owns; nothing is copied and the
// writer changes nothing it points at.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "nph_tolvex/engine/records/block_plan.h"
#include "nph_tolvex/engine/records/hit_list.h"
#include "nph_tolvex/engine/records/peptide_match.h"
#include "nph_tolvex/engine/records/protein_hit.h"

namespace vendrax {

struct database_slot;
class mod_group;
class query_list;
class seq_iter;
struct parse_rule_config;

// The texts of one database entry that the results file prints beside a
// protein hit or a protein: the writer reads them again after the search.
struct entry_text {
  std::string accession;
  std::string title;     // the whole title line as the database holds it
  std::string residues;  // in the requested frame for a nucleic-acid database
};

// Reads one entry of the searched database (entry index as the result
// records carry it, frame 0 for a protein database); false when the entry
// cannot be read. With decoy its residues are the entry's decoy, which the
// decoy search searched. The search driver hands the writer a reader over
// its sequence iterator (seq_iter_entry_reader below); tests give their own.
class entry_reader {
 public:
  virtual ~entry_reader() = default;
  virtual bool read(std::int32_t entry, int frame, bool decoy, entry_text& out) = 0;
  // The description of a title: what the description parse rule takes
  // from it (empty when the rule takes nothing), or the title itself when
  // the database has no such rule.
  virtual std::string description(const std::string& title) = 0;
};

// The reader over the search's sequence iterator (opened with
// kIterReadTitle) and the database's description parse rule (null or an
// empty rule text: the title is the description). A nucleic-acid entry's
// frame is translated under the genetic code entryCodons gives for the
// entry read (null: the frame has no residues).
class seq_iter_entry_reader : public entry_reader {
 public:
  using entry_codons = std::function<const char*()>;
  seq_iter_entry_reader(seq_iter& iterator, const parse_rule_config* descriptionRule, entry_codons entryCodons)
      : iterator_(iterator), descriptionRule_(descriptionRule), entryCodons_(std::move(entryCodons)) {}
  bool read(std::int32_t entry, int frame, bool decoy, entry_text& out) override;
  std::string description(const std::string& title) override;

 private:
  // The accession, title and residues of the entry read, the current
  // sequence's residues in the frame; false when its accession cannot be
  // read (reported).
  bool readText(int frame, entry_text& out);

  seq_iter& iterator_;
  const parse_rule_config* descriptionRule_;
  entry_codons entryCodons_;
};

// The merged results of one kind of search (target or decoy) at every PMF
// level: what the summary sections and the header print beside the matches.
struct level_results {
  static constexpr int kHistogramBins = 1024;
  // Per PMF level, the number of scored proteins by whole score (the score
  // at the level minus the protein's score offset, modulo 1024).
  std::array<std::array<std::int64_t, kHistogramBins>, kReportLevels> histograms{};
  // Per query: the number of candidate peptides of the database scored
  // against it ("qmatch"), summed over every thread and node whole.
  std::vector<std::int64_t> candidatesScored;
  // Per query: the query's score threshold ("qplughole"). This is the
  // per-query threshold that computeQueryThresholds returns for the block
  // (engine/query_score_lists.h): one sixteenth of the spread of the query's
  // best distinct scores added to the first listed score at most that far
  // below the best, plus 13; 0 for a query without a listed score.
  std::vector<double> thresholds;
};

// Switches of the whole run that decide which sections and lines are
// written.
struct results_switches {
  bool keepErrorTolerantProteins = false;  // the error-tolerant stage's accessions follow the file
};

// What the search has counted so far, for the header section.
struct search_totals {
  std::int64_t sequences = 0;               // database entries searched
  std::int64_t sequencesAfterTaxonomy = 0;  // of those, the ones the taxonomy let through
  std::int64_t residues = 0;                // their residues
  std::time_t startTime = 0;         // when the run started
};

struct block_results {
  int chosenLevel = 0;       // the PMF level whose scores are reported
  int chosenDecoyLevel = 0;  // its counterpart for the decoy hits

  const query_list* queries = nullptr;  // the block's queries and query lines
  // The stage's modification groups: the error-tolerant modification table
  // of their reference component names the unsuspected modifications of the
  // matches, their components the quantitation components.
  const mod_group* groups = nullptr;
  entry_reader* entries = nullptr;      // re-reads database entries

  const hit_list* targetHits = nullptr;  // null when the block has none
  const mixture_list* targetMixtures = nullptr;
  const hit_list* decoyHits = nullptr;
  const mixture_list* decoyMixtures = nullptr;

  // Merged peptide matches per query, best first; in the error-tolerant
  // stage targetMatches holds that stage's matches.
  std::span<const std::vector<peptide_match>> targetMatches;
  std::span<const std::vector<peptide_match>> decoyMatches;

  const database_slot* database = nullptr;  // the searched database's control-file half

  const level_results* target = nullptr;
  const level_results* decoy = nullptr;  // null without a decoy search

  // With PMF levels: per query, its PMF level (query group).
  std::span<const int> queryLevels;

  // The block's stage (0 ordinary, 1 error tolerant) and PMF switches:
  // protein hits are reported when PMF proteins are kept, query levels are
  // used when there are several, mixtures with a mixture search.
  const block_plan* plan = nullptr;
  int stageCount = 1;
  int blockIndex = 0;
  int blockCount = 1;
  results_switches switches;
  search_totals totals;

  bool lastBlockOfStage() const { return blockIndex == blockCount - 1; }
  bool lastBlockOfSearch() const { return lastBlockOfStage() && plan->stage == stageCount - 1; }
};

}  // namespace vendrax
