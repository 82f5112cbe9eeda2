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
struct database_slot;
struct merged_block;
struct results_head;

// What the program's entry hands the search before the first stage, beside
// the run record (process_data: job number, sub-cluster, command-line run,
// stage count, results file, times): the request's form values and the
// run-wide switches. Read-only while the search threads run.
struct search_request {
  mod_group* groups = nullptr;  // the stage's mass components (built by the entry)
  std::string database;         // DB: the database's name in the control file
  std::string userName;         // USERNAME
  std::string userEmail;        // USEREMAIL
  std::string title;            // COM
  std::string searchType;       // SEARCH ("PMF", "SQ", "MIS")
  int userId = 0;               // USERID
  int frames = 0;               // FRAMES bits 0-5 (frames 1-6); 0: all six
  int missedCleavages = 1;      // PFA; a negative count is refused
  bool decoy = false;           // search the decoy sequences too
  bool centroid = false;        // centroid the MS/MS peaks
  std::int64_t taskId = 0;      // the search's unique task, stored in the job entry (0: none)
  // Reads a block of queries into the query list (from index 1); the front
  // end's query-file reader.
  std::function<void(int block)> readQueryBlock;
  // The head of the results file (null: no head is written).
  const results_head* head = nullptr;
};

// The process's one request record.
search_request& searchRequest();

// What the search has counted so far (summed over the threads after every
// block). The sequences and residues searched are also kept in the run
// record for the end page.
struct search_totals {
  std::int32_t sequences = 0;          // entries searched
  std::int32_t sequencesAfterTaxonomy = 0;
  std::int64_t residues = 0;
  std::int64_t progressBase = 0;       // hundredths of an entry, blocks done in this stage
  int stage = 0;                       // 0 ordinary, 1 error-tolerant second pass
  std::set<std::int32_t> errorTolerantEntries;  // entries stage 1 searches
  database_slot* database = nullptr;   // the job's database half (after stage 0 starts)
};

// The process's one record.
search_totals& searchTotals();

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
