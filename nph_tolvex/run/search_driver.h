// The search driver: runs a request's queries against its sequence
// database. The program's entry validates the request, builds the stage's
// modification groups and makes one driver for the run; then for every
// search stage it calls startSearchStage, runSearch once per block of
// queries, and after the last stage endSearchPage.
//
// runSearch prepares the block, chooses the search mode (PMF mixture,
// enzymatic digest or no enzyme), starts the search threads, polls them
// (progress, job control), joins them, merges their results, sets the
// thresholds and hands the block's results to the results writer.
//
// On a cluster master both stages are searched by the nodes of the
// sub-cluster instead (cluster_master.h): one thread per node that holds
// entries of the database; the nodes' search contexts are merged as the
// threads' are, so the results are those of a search on one computer. A
// node that fails is reported (509, with the entries it did not search) and
// the search goes on with the others. The error-tolerant second pass sends
// the nodes the entries stage 0 chose. On a cluster node the driver
// answers the master (cluster_node.h) while the threads search, and leaves
// the merge to it. The search threads and the per-entry search are in the engine
// (engine/context/search_thread.h).
//
// Failures cross as numbered messages; a message whose class ends the
// search ends it through the reporter. A search thread that cannot start is
// reported and the search fails cleanly: the threads already started stop
// at their next entry, are joined, and the search ends with message 394.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace vendrax {

class mod_group;
class outfile;
class query_list;
class vx_datfile;
struct database_slot;
struct merged_block;
struct results_head;
struct search_request;
struct m_socket;
class residue_frequencies;

// What the driver is given for the whole run.
struct search_run {
  // The validated request. The driver sets the block's switches of its
  // search parameters before the threads start; they only read it.
  search_request* request = nullptr;
  query_list* queries = nullptr;        // the block's queries
  mod_group* groups = nullptr;          // the stage's mass components (built by the entry)
  vx_datfile* configuration = nullptr;  // the main configuration: the databases' taxonomy rules
  // Reads a block of queries into the query list (from index 1).
  std::function<void(int block)> readQueryBlock;
  outfile* results = nullptr;           // the results writer (null: nothing written)
  const results_head* head = nullptr;   // the results file's head (null: none written)
  // On a cluster master: the program's mode and instance character, the
  // form the nodes are sent, and the path of a block's query file.
  int mode = 0;
  int instance = 0;
  std::function<std::string()> nodeForm;
  std::function<std::string(int block)> queryFilePath;
  // On a cluster node: the connection to the master, which the driver
  // answers while the threads search; no results are merged or written.
  m_socket* masterConnection = nullptr;
  // On a cluster node: the master's residue frequencies, from which the
  // decoy sequences are drawn (null: the node's statistics file).
  const residue_frequencies* masterFrequencies = nullptr;
  // On a cluster node: the entries the master chose for the error-tolerant
  // second pass (null outside that pass).
  const std::set<std::int32_t>* masterErrorTolerantEntries = nullptr;
};

// How the search threads of a block spent their time: the wall time from
// the start of the first thread to the join of the last, and per thread its
// processor time and the moment its walk ended, counted from that start.
// The threads were busy for the sum of their processor times out of
// threads x wall; the rest was idle or waiting for a processor.
struct thread_phase {
  double wallSeconds = 0;
  std::vector<double> cpuSeconds;
  std::vector<double> endSeconds;
};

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
  // The search threads' times of the last block searched.
  const thread_phase& lastThreadPhase() const;

  // The job's database half once stage 0 has started (null before, or when
  // the search could not start).
  database_slot* database() const;

  // Completes the search page (counts and the link to the results) and the
  // job entry.
  void endSearchPage();

 private:
  struct state;
  std::unique_ptr<state> state_;
};

}  // namespace vendrax
