// The search driver's state between its calls (search_driver.h), shared by
// the files that make up the driver: search_driver.cpp runs the stages and
// blocks, the threads or nodes and the merge; search_block_setup.cpp
// prepares a block's queries, tables and plan before its threads start.
// It includes what its own declarations need; each of those files includes
// what its code uses besides.
#pragma once

#include "nph_tolvex/run/search_run.h"
#include "nph_tolvex/run/search_threads.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "common/bridge/common_config.h"
#include "common/bridge/parse_rule_config.h"
#include "nph_tolvex/engine/context/block_preparation.h"
#include "nph_tolvex/engine/context/search_merge.h"
#include "nph_tolvex/engine/context/search_taxonomy.h"
#include "nph_tolvex/engine/context/search_thread_context.h"
#include "nph_tolvex/engine/records/block_plan.h"
#include "nph_tolvex/engine/records/block_results.h"
#include "nph_tolvex/engine/scoring/ion_match_statistics.h"
#include "nph_tolvex/engine/scoring/match_probability.h"
#include "nph_tolvex/front/search_request.h"
#include "nph_tolvex/model/block_query_windows.h"
#include "nph_tolvex/model/query_list.h"
#include "nph_tolvex/model/search_params.h"
#include "nph_tolvex/run/cluster_master.h"
#include "nph_tolvex/run/cluster_search_checks.h"
#include "nph_tolvex/run/search_progress.h"
#include "nph_tolvex/run/walk_check.h"
#include "quorlib/config/vx_clusterparams.h"

namespace vendrax {

class pmf_search_tables;
struct database_slot;

// Warnings about the search as a whole come from one computer only.
inline bool reportsRunWarnings() { return !getCommonClusterParams().isEnabled() || isClusterMaster(); }

// The driver's state between calls: the thread contexts (built once), the
// stage's values, the block's tables and the merged results.
struct search_driver_state {
  explicit search_driver_state(search_run given) : run(std::move(given)), request(*run.request), queries(*run.queries) {}

  search_run run;
  search_request& request;
  query_list& queries;
  // The control file's half that holds the job's entry (after stage 0
  // starts): the job's state is written there, and nothing of the database
  // is read from it once the generation is taken.
  database_slot* jobHalf = nullptr;
  // The database as the search began: the half's values and the files
  // tolvex-dbprep prepared, which every later block and stage is held to.
  std::shared_ptr<database_generation> generation;
  // The generation's half, which the search reads (null when the search
  // does not go on).
  database_slot* database = nullptr;
  int stage = 0;                      // 0 ordinary, 1 error-tolerant second pass
  bool jobBegun = false;              // the run's first stage began the job
  std::int64_t sequencesAfterTaxonomy = 0;
  search_totals lastTotals;  // the last block's, for the end page
  std::int64_t progressBase = 0;      // hundredths of an entry, blocks done in this stage
  std::set<std::int32_t> errorTolerantEntries;  // entries stage 1 searches
  std::set<int> boundedReported;  // numbers of the queries named by the warning of the bound

  search_progress progress{stdout};
  int threadCount = 0;
  int componentCount = 0;
  // Thread t's context of component m at t * componentCount + m.
  std::vector<std::unique_ptr<search_thread_context>> contexts;
  std::int32_t entryCounter = -1;
  int searchMaxLength = 0;
  bool semiSpecific = false;
  int missedCleavages = 0;
  search_taxonomy taxonomy;
  // A BLAST-format database's accession rule, which its iterators apply to
  // each entry's header.
  parse_rule_config blastAccessionRule;

  // The block's tables.
  block_kinds kinds;
  block_query_windows windows;
  match_probability_tables matchProbabilities;
  std::unique_ptr<log_score_table> logScores;
  ion_match_statistics statistics;
  pmf_options pmf;
  pmf_groups groups;
  std::unique_ptr<pmf_search_tables> pmfTables;
  block_plan plan;
  search_block_data block;
  merged_block merged;
  thread_phase threadPhase;
  // What a cluster master's nodes gave for the block.
  node_block_outcome nodes;
  // What a cluster master settles once for the search's blocks.
  cluster_search_checks clusterChecks;

  progress_inputs progressInputs() const;
  void reportProgress(std::int64_t progress);

  // The phases of a block, in order.
  // A sequence query, or an error-tolerant search in one stage: candidates
  // are also tried with the unsuspected modifications.
  bool sequenceQueryFlag() const {
    const search_params& params = request.params;
    return params.searchType == search_params::kSequenceQuery || params.singlePassErrorTolerant;
  }
  void dropLoneProteinMass(const query_list& queries);
  void prepareBlockQueries(query_list& queries);
  void setupProbabilities(query_list& queries);
  void settlePmf(query_list& queries);
  // The block's PMF protein hits are kept and written: those of a
  // fingerprint (the search type, or the fingerprint's own search mode)
  // whose protein summary stays on.
  bool reportsProteinHits() const {
    const bool fingerprint = request.params.searchType == search_params::kPmf ||
                             queries.searchMode == query_list::kPmfMixture;
    return fingerprint && pmf.proteinSummary;
  }
  bool accessionListSelectsEntries() const;
  int chooseSearchMode(query_list& queries);
  void settlePlan(int mode);
  void prepareComponents(const query_list& queries);
  void fillBlockData(query_list& queries);
  void fillThreadShared(search_thread_shared& shared) const;
  void preparePmfTables(query_list& queries);
  void setupContexts(const query_list& queries);
  std::optional<thread_start_failure> runThreads(search_thread_shared& shared,
                                                 const std::function<void()>& besideSearch);
  bool searchOnMaster() const { return isClusterMaster(); }
  void runNodes(const query_list& queries, const std::function<void()>& besideSearch);
  entry_range searchPart() const;
  // The entries the block's walk must cover.
  walk_range walkRange() const;
  // The threads' totals, once their walk is found whole: a walk short of
  // walkRange is reported (525, which ends the search).
  search_totals collectTotals();
  // Keeps the totals (the threads' or the nodes') in the run record (and
  // the count after the taxonomy filter for the progress), with the
  // search's start time.
  search_totals keepTotals(search_totals totals);
  // False (message 524 reported) when a file the search reads is no longer
  // the one it began with.
  bool keepsGeneration() const;
  void mergeResults(query_list& queries, std::span<search_thread_context* const> from);
  void writeResults(const query_list& queries, const search_totals& totals);
  void releaseBlock();
};

}  // namespace vendrax
