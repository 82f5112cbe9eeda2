// The search driver: runs a request's queries against its sequence
// database. The program's entry fills the search_request record, then for
// every search stage calls startSearchStage, runSearch once per block of
// queries, and after the last stage endSearchPage.
//
// runSearch prepares the block, chooses the search mode (PMF mixture,
// enzymatic digest or no enzyme), starts the search threads, polls them
// (progress, job control), joins them, merges their results, sets the
// thresholds and hands the block's results to the results writer. The
// search threads and the per-entry search are in search_thread.h.
//
// Failures cross as numbered messages; a message whose class ends the
// search ends it through the reporter. A search thread that cannot start is
// reported and the search fails cleanly: the threads already started stop
// at their next entry, are joined, and the search ends with message 394.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace vendrax {

class mod_group;
class vx_datfile;
struct database_slot;
struct merged_block;
struct results_head;

// What the engine keeps of a run beside the run record (processData(): job
// number, sub-cluster, stage count, results file, job entry, task, totals,
// times, command-line run) and the request's validated form values and
// settings (formFields(), searchFormSettings()): only what nobody else
// holds.
struct search_run {
  mod_group* groups = nullptr;  // the stage's mass components (built by the entry)
  vx_datfile* configuration = nullptr;  // the main configuration: the databases' taxonomy rules
  // Reads a block of queries into the query list (from index 1); the
  // upload reader's readQueryFile when not set.
  std::function<void(int block)> readQueryBlock;
  const results_head* head = nullptr;  // the results file's head (null: none written)
  int stage = 0;                       // 0 ordinary, 1 error-tolerant second pass
  std::int32_t sequencesAfterTaxonomy = 0;
  std::int64_t progressBase = 0;       // hundredths of an entry, blocks done in this stage
  std::set<std::int32_t> errorTolerantEntries;  // entries stage 1 searches
  database_slot* database = nullptr;   // the job's database half (after stage 0 starts)
};

// The process's one record.
search_run& searchRun();

// Prepares stage 0 (the ordinary search) or 1 (the error-tolerant second
// pass): resets the query list for the stage; on stage 0 runs the admission
// checks (messages 51, 363), reads the first block of queries (message 26
// when it holds none), creates the job entry and writes the results file's
// head; on stage 1 makes the enzyme semi-specific with one more missed
// cleavage (at most 9). Then builds the ion tables and mass constants.
void startSearchStage(int stage);

// Searches the current block of queries and writes its results.
void runSearch();

// The merged results of the last block searched (as handed to the results
// writer).
const merged_block& lastMergedBlock();

// Completes the search page (counts and the link to the results) and the
// job entry.
void endSearchPage();

// Prints a progress dot or percentage line when enough time has passed;
// progress in hundredths of a database entry.
void reportProgress(std::int64_t progress);

}  // namespace vendrax
