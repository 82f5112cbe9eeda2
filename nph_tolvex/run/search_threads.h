// The search threads of a block: started over the block's contexts, polled
// once a second (progress, job control) until all have ended, and joined.
// On a cluster node the master's polls and requests are answered while the
// threads search.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "nph_tolvex/engine/context/search_thread.h"
#include "nph_tolvex/run/search_run.h"

namespace vendrax {

class mod_group;
class query_list;
class search_thread_context;
struct database_generation;
struct m_socket;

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

// The threads of a block and what they read.
struct thread_run {
  search_thread_shared* shared = nullptr;
  // Thread t's context of component m at t * componentCount + m.
  std::span<const std::unique_ptr<search_thread_context>> contexts;
  int threadCount = 1;
  int componentCount = 1;
  // The database's row of the processor table (cpu_table::rowOf): thread t
  // runs on the row's processor t, if any.
  int processorRow = -1;
  mod_group* groups = nullptr;  // the stage's mass components
  const query_list* queries = nullptr;
  std::int64_t progressBase = 0;                           // hundredths of an entry
  std::function<void(std::int64_t done)> reportProgress;  // once a poll
  // On a cluster node: the connection to the master (null: none), the
  // first entry of the node's part, and whether the node names the entries
  // its threads walked (node_answer_inputs).
  m_socket* masterConnection = nullptr;
  std::int32_t firstEntry = 0;
  bool namesEntries = false;
  // On a cluster node: the generation of the database the search began
  // with, which the walked files are held to before the master is told
  // the part was searched.
  const database_generation* generation = nullptr;
  // Started once every search thread has started (not when one could not
  // be): work beside the search that may take a thread of its own, which
  // then never takes a search thread's place.
  std::function<void()> besideSearch;
};

// A search thread that could not be started: its index, the system's
// error number of the start and whether the system refused it for a limit
// on threads (vx_thread::refusedForLimit).
struct thread_start_failure {
  int thread = 0;
  int error = 0;
  bool threadLimit = false;
};

// Runs the block's search threads until all have ended; their times go into
// phase and the progress reached into progress. When a thread could not be
// started, the threads already started stop at their next entry and are
// joined, and the failed start is returned for the caller to report.
std::optional<thread_start_failure> runSearchThreads(const thread_run& run, thread_phase& phase,
                                                     std::int64_t& progress);

}  // namespace vendrax
