/*
 * Runs one block's search threads from start to join, while the calling thread watches over them.
 * It builds each thread's work, publishes the contexts in the process data, starts the threads,
 * then sleeps and polls until the shared running count reaches 0. Threads and caller meet in
 * search_thread_shared: running says how many are left, abort asks them to stop. On a cluster node
 * the caller first serves the master's connection and polls only after that ends.
 */
#include "nph_tolvex/run/search_threads.h"

#include <algorithm>
#include <chrono>
#include <mutex>

#include "common/sys/cpu_table.h"
#include "common/sys/vx_thread.h"
#include "nph_tolvex/engine/context/search_thread_context.h"
#include "nph_tolvex/model/mod_group.h"
#include "nph_tolvex/model/process_data.h"
#include "nph_tolvex/model/query.h"
#include "nph_tolvex/model/query_list.h"
#include "nph_tolvex/run/cluster_node.h"
#include "nph_tolvex/run/job_control.h"

namespace vendrax {

namespace {

constexpr unsigned kThreadStackSize = 0x20000;
constexpr auto kPollInterval = std::chrono::milliseconds(1000);

// On a cluster node: the master's polls and requests are answered while the
// threads search, with job control on a thread of its own; when the master
// goes, the threads stop at their next entry.
void answerMaster(const thread_run& run) {
  std::vector<search_thread_context*> all;
  for (const auto& c : run.contexts) all.push_back(c.get());
  job_control_thread control;
  // The caller's own polling loop has not begun while it is busy answering the master, so job
  // control needs this separate thread until then.
  control.start();
  node_answer_inputs in;
  in.connection = run.masterConnection;
  in.contexts = all;
  in.componentCount = run.componentCount;
  in.running = &run.shared->running;
  in.abort = &run.shared->abort;
  in.plan = run.shared->plan;
  in.firstEntry = run.firstEntry;
  in.namesEntries = run.namesEntries;
  in.generation = run.generation;
  const query_list& queries = *run.queries;
  // Queries are numbered from kFirstQueryIndex, so one extra element lets the query number serve
  // directly as the index.
  in.errorTolerantTags.assign(static_cast<std::size_t>(queries.countQueries()) + 1, false);
  for (int q = kFirstQueryIndex; q <= queries.countQueries(); ++q)
    in.errorTolerantTags[static_cast<std::size_t>(q)] = (queries.queryAt(q)->flags & kQueryErrorTolerantTag) != 0;
  clusterNodeAnswer(in);
  // Set whichever way the answering ended; threads still searching stop, and the polling loop in
  // runSearchThreads then sees them out.
  run.shared->abort.store(true);
  control.stop();
}

}  // namespace

std::optional<thread_start_failure> runSearchThreads(const thread_run& run, thread_phase& phase,
                                                     std::int64_t& progress) {
  search_thread_shared& shared = *run.shared;
  const int threadCount = run.threadCount;
  const int componentCount = run.componentCount;
  const auto contexts = run.contexts;
  // The threads get raw pointers into work, so it must outlive them; they are joined before this
  // function returns.
  std::vector<std::unique_ptr<search_thread>> work;
  std::vector<std::unique_ptr<vx_thread>> threads;
  for (int t = 0; t < threadCount; ++t) {
    std::vector<search_thread_context*> threadContexts;
    std::vector<const mass_component*> components;
    for (int m = 0; m < componentCount; ++m) {
      // With 3 components, thread 2 finds its context of component 1 at 2 * 3 + 1 = 7.
      threadContexts.push_back(contexts[static_cast<std::size_t>(t * componentCount + m)].get());
      components.push_back(&run.groups->component(m));
    }
    work.push_back(std::make_unique<search_thread>(shared, std::move(threadContexts), std::move(components)));
  }
  process_data& data = processData();
  const int slots = std::min(threadCount, process_data::kMaxThreadSlots);
  for (int t = 0; t < slots; ++t) {
    // Only the context of a thread's first component is published, and threads beyond
    // kMaxThreadSlots get no slot though they still search.
    data.threadContexts[static_cast<std::size_t>(t)] = contexts[static_cast<std::size_t>(t * componentCount)].get();
  }
  // Stored after the slots are filled, so whoever reads the count finds valid pointers below it.
  data.threadContextCount.store(slots);
  const cpu_times startedAt;
  const auto started = std::chrono::steady_clock::now();
  std::optional<thread_start_failure> failure;
  for (int t = 0; t < threadCount && !failure; ++t) {
    // Counted before the thread exists: a thread that finishes at once must not lower a count it
    // was never added to. A failed start takes both counts back.
    shared.running.fetch_add(1);
    data.runningSearchThreads.fetch_add(1);
    auto thread = std::make_unique<vx_thread>(searchThreadProc, work[static_cast<std::size_t>(t)].get(), t, 0,
                                              kThreadStackSize, getCpuTable().getProcessor(run.processorRow, t));
    if (!thread->started()) {
      // The thread object has logged it (message 333), the caller reports
      // it; the started threads stop early.
      shared.running.fetch_sub(1);
      data.runningSearchThreads.fetch_sub(1);
      shared.abort.store(true);
      failure = thread_start_failure{t, thread->startError(), thread->refusedForLimit()};
    }
    // Only started threads are kept, so the progress sum and the joins below leave out the one
    // that failed.
    threads.push_back(std::move(thread));
  }
  data.threadsAllUp.store(!failure);
  if (!failure && run.besideSearch) run.besideSearch();
  std::int64_t done = run.progressBase;
  if (run.masterConnection != nullptr) answerMaster(run);
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(shared.endMutex);
      // Wakes early when the last thread signals its end; otherwise the timeout sets the pace of
      // the polls.
      shared.ended.wait_for(lock, kPollInterval, [&] { return shared.running.load() == 0; });
    }
    // Every mass component's context searches every entry of its thread:
    // the average over the components counts each entry once.
    std::int64_t counted = 0;
    for (int t = 0; t < static_cast<int>(threads.size()); ++t) {
      for (int m = 0; m < componentCount; ++m) {
        counted += contexts[static_cast<std::size_t>(t * componentCount + m)]->progress.load();
      }
    }
    // With 2 threads and 2 components, four contexts at 300 sum to 1200, which is 600 hundredths
    // or 6 entries, added to the base.
    done = run.progressBase + counted / std::max(1, componentCount);
    // Also after the last thread has ended: threads that a kill ended
    // leave the kill to the driver.
    checkJobControl(kJobControlDriver);
    // Leaves before reportProgress, so the last figure reaches the caller through progress alone.
    if (shared.running.load() == 0) break;
    run.reportProgress(done);
  }
  phase.cpuSeconds.clear();
  phase.endSeconds.clear();
  for (std::unique_ptr<vx_thread>& thread : threads) {
    thread->wait();
    // A thread without times adds nothing, so the two lists can be shorter than the number of
    // threads and their positions need not be thread numbers.
    if (const cpu_times* times = thread->getTimes()) {
      phase.cpuSeconds.push_back((times->user + times->kernel) / 1000.0);
      phase.endSeconds.push_back((times->elapsed - startedAt.elapsed) / 1000.0);
    }
    thread->close();
  }
  phase.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // Must follow the joins, when no search thread can still be using its context.
  releaseSearchContexts();
  data.threadsAllUp.store(false);
  progress = done;
  return failure;
}


}  // namespace vendrax
