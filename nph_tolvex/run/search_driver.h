// The search driver: runs a request's queries against its sequence
// database. The program's entry validates the request, builds the stage's
// modification groups and makes one driver for the run; then for every
// search stage it calls startSearchStage, runSearch once per block of
// queries, and after the last stage endSearchPage.
//
// runSearch prepares the block, chooses the search mode (PMF mixture,
// enzymatic digest or no enzyme) and settles the block's plan
// (engine/records/block_plan.h), which every setup record of the block
// refers to; then it runs the search threads (search_threads.h), merges
// their results, sets the thresholds and hands the block's results to the
// results writer. The job entry is begun and ended in search_run.h.
//
// On a cluster master both stages are searched by the nodes of the
// sub-cluster instead (searchBlockOnNodes, cluster_master.h): one thread
// per node that holds entries of the database; the nodes' search contexts
// are merged as the threads' are, so the results are those of a search on
// one computer. A node that fails or refuses its share is reported and the
// nodes that searched theirs search it too; when none is left the search
// fails. The error-tolerant second pass sends the nodes the entries stage 0
// chose. On a cluster node the master is
// answered (cluster_node.h) while the threads search, and the merge is left
// to it. The search threads and the per-entry search are in the engine
// (engine/context/search_thread.h).
//
// Failures cross as numbered messages; a message whose class ends the
// search ends it through the reporter. A search thread that cannot start is
// reported and the search fails cleanly: the threads already started stop
// at their next entry, are joined, and the search ends with message 394.
#pragma once

#include <memory>
#include <vector>

#include "nph_tolvex/run/search_run.h"
#include "nph_tolvex/run/search_threads.h"

namespace vendrax {

struct database_slot;
struct merged_block;
struct search_driver_state;
struct search_totals;

class search_driver {
 public:
  explicit search_driver(search_run run);
  ~search_driver();
  search_driver(const search_driver&) = delete;
  search_driver& operator=(const search_driver&) = delete;

  // Prepares stage 0 (the ordinary search) or 1 (the error-tolerant second
  // pass): resets the query list for the stage; on stage 0 runs the
  // admission checks (messages 51, 363), reads the first block of queries
  // (message 26 when it holds none), creates the job entry and writes the
  // results file's head; on stage 1 makes the enzyme semi-specific with one
  // more missed cleavage (at most 9). Then builds the ion tables and mass
  // constants.
  void startSearchStage(int stage);

  // Searches the current block of queries and writes its results.
  void runSearch();

  // The merged results of the last block searched (as handed to the
  // results writer).
  const merged_block& lastMergedBlock() const;
  // The entries and residues the last block searched (the end page's
  // counts).
  const search_totals& lastTotals() const;
  // The search threads' times of the last block searched.
  const thread_phase& lastThreadPhase() const;

  // The job's database half once stage 0 has started (null before, or when
  // the search could not start).
  database_slot* database() const;

  // Completes the search page (counts and the link to the results) and the
  // job entry.
  void endSearchPage();

 private:
  std::unique_ptr<search_driver_state> state_;
};

}  // namespace vendrax
