/*
 * Drives a database search stage by stage and, within a stage, block by block of queries.
 * startSearchStage comes first: stage 0 admits the job and creates its entry, and a later stage
 * widens the digestion settings that stage 0 left behind. runSearch then prepares the current
 * block, runs the threads over the database, merges what their contexts found and writes the
 * results. endSearchPage closes the job. The calls share the request, the totals and a driver
 * state that live as long as the process, and a null totals.database means there is no job to
 * search for.
 */
#include "nph_tolvex/engine/search_driver.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>

#include "common/jobs/control_file.h"
#include "common/messages/error_numbers.h"
#include "common/messages/error_reporter.h"
#include "common/sys/vx_thread.h"
#include "nph_tolvex/engine/block_preparation.h"
#include "nph_tolvex/engine/ion_match_statistics.h"
#include "nph_tolvex/engine/match_probability.h"
#include "nph_tolvex/engine/search_merge.h"
#include "nph_tolvex/engine/search_progress.h"
#include "nph_tolvex/engine/search_thread.h"
#include "nph_tolvex/engine/search_thread_context.h"
#include "nph_tolvex/front/process_data.h"
#include "nph_tolvex/model/block_query_windows.h"
#include "nph_tolvex/model/engine_names.h"
#include "nph_tolvex/model/engine_options.h"
#include "nph_tolvex/model/mod_group.h"
#include "nph_tolvex/model/query.h"
#include "nph_tolvex/model/query_list.h"
#include "nph_tolvex/model/run_settings.h"
#include "nph_tolvex/model/search_params.h"
#include "nph_tolvex/results/outfile.h"

namespace vendrax {

namespace {

constexpr unsigned kThreadStackSize = 0x20000;
constexpr int kMaxMissedCleavages = 9;
constexpr std::int64_t kLargeNucleicDatabase = 4000000;
constexpr int kLargeDatabasePriority = -5;
// The longest the driver sleeps between two looks at job control and progress while the threads
// run.
constexpr auto kPollInterval = std::chrono::milliseconds(1000);

// The driver's state between calls: the thread contexts (built once), the
// block's tables and the merged results.
struct driver_state {
  // The lock object handed to the contexts; it exists before any thread.
  std::mutex lock;
  search_progress progress{stdout};
  // The two counts that contexts was built for; setupContexts compares them with the current ones
  // to decide on a rebuild.
  int threadCount = 0;
  int componentCount = 0;
  // Thread t's context of component m at t * componentCount + m.
  std::vector<std::unique_ptr<search_thread_context>> contexts;
  // Shared by the iterators of all contexts through a pointer, and set anew for each block.
  std::int32_t entryCounter = -1;
  // Kept from block to block and handed to prepareQueries each time.
  int searchMaxLength = 0;
  bool semiSpecific = false;
  // Carried from stage to stage: a later stage adds one to the value found here.
  int missedCleavages = 0;
  block_kinds kinds;
  block_query_windows windows;
  std::unique_ptr<log_score_table> logScores;
  ion_match_statistics statistics;
  pmf_options pmf;
  pmf_groups groups;
  std::unique_ptr<pmf_search_tables> pmfTables;
  // The contexts are given the address of this member, so it is refilled in place for each block
  // and must not move.
  search_block_data block;
  merged_block merged;
};

// Built on the first call and kept until the process ends, which is what lets the contexts and the
// digestion settings outlive a single block.
driver_state& state() {
  static driver_state s;
  return s;
}

int job() { return runSettings().jobNumber; }

// A null half gives false, so progress inputs can be gathered even when no database is set.
bool nucleicAcid(const database_slot* half) { return half != nullptr && half->sequenceType == 1; }

// Admission, the first block of queries, the job entry, its priority and
// the results file's head.
void beginSearchJob() {
  const search_request& request = searchRequest();
  search_totals& totals = searchTotals();
  process_data& run = processData();
  const engine_options& options = engineOptions();
  if (run.subCluster < 0) run.subCluster = 0;
  // The refusals here and below return before totals.database is assigned, and runSearch does
  // nothing while that pointer is null.
  if (countActiveJobs() >= options.MaxConcurrentSearches) {
    error_reporter::report(ERR_RAN_OUT_OF_JOB_SLOTS, job());
    return;
  }
  // A web server sets this variable for a CGI request. Without it, or with a limit of zero or
  // less, the limit per user does not apply.
  const char* address = std::getenv("REMOTE_ADDR");
  if (address != nullptr && options.MaxSearchesPerUser > 0) {
    int percent = 0;
    if (countActiveJobsMatching(address, &percent) >= options.MaxSearchesPerUser) {
      error_reporter::report(ERR_OVER_MAX_SEARCHES_PER_USR, job(), options.MaxSearchesPerUser, percent);
      return;
    }
  }
  // The first block has to be read before the queries are counted, or a request with a reader
  // would look as if it had none.
  if (request.readQueryBlock) request.readQueryBlock(0);
  if (queryList().countQueries() < 1) {
    error_reporter::report(ERR_NO_QUERIES, job());
    return;
  }
  job_entry* entry = nullptr;
  // endSearchPage later subtracts the end of the upload from this time to get the wait before the
  // search.
  run.searchStartTime = std::time(nullptr);
  totals.database = createJobEntry(request.database.c_str(), job(), run.subCluster, request.userName.c_str(),
                                   request.userEmail.c_str(), request.title.c_str(), request.searchType.c_str(),
                                   searchParams().enzyme != nullptr ? 1 : 0, request.userId,
                                   run.resultsFile().c_str(), run.controlFile(), &entry);
  // Without a database the entry pointer may still be null, so nothing below may touch it.
  if (totals.database == nullptr) return;
  entry->taskId = request.taskId;
  run.setJobEntry(entry);
  int priority = entry->priority;
  if (options.EncryptURL && nucleicAcid(totals.database) && totals.database->entryCount > kLargeNucleicDatabase) {
    // min can lower the priority but not raise it: 0 becomes -5, while -10 stays -10.
    priority = std::min(priority, kLargeDatabasePriority);
  }
  entry->priority = priority;
  // This is a warning and the search goes on.
  if (totals.database->skippedTooLong > 0) {
    error_reporter::report(ERR_SEQUENCE_TOO_LONG_WARN, job(), totals.database->skippedTooLong);
  }
  searchParams().checkIonTolerance();
  if (request.head != nullptr) resultsFile().writeFileHead(*request.head);
}

// Gathers the inputs afresh for each report, so that a change of stage or block shows at once. A
// missing database counts as zero entries.
progress_inputs progressInputs() {
  const search_request& request = searchRequest();
  const search_totals& totals = searchTotals();
  progress_inputs in;
  in.stage = totals.stage;
  in.blockCount = queryList().blockCount;
  in.decoy = request.decoy;
  in.accessionCount = static_cast<int>(searchParams().accessions.size());
  in.frames = request.frames;
  in.nucleicAcid = nucleicAcid(totals.database);
  in.databaseEntries = totals.database != nullptr ? totals.database->entryCount : 0;
  in.errorTolerantEntries = static_cast<std::int64_t>(totals.errorTolerantEntries.size());
  in.commandLine = processData().commandLineRun;
  return in;
}

// The block's query windows in mass order, as the mass components read them.
void collectWindows(driver_state& s) {
  query_list& queries = queryList();
  // Starting from an empty object keeps the previous block's windows out of this one.
  s.windows = block_query_windows{};
  // countQueries() is itself the last valid index, hence the <= in this and the other query loops.
  for (int i = kFirstQueryIndex; i <= queries.countQueries(); ++i) {
    const query& q = *queries.queryAt(i);
    s.windows.windows.push_back({q.lowerWindow, q.upperWindow});
  }
  s.windows.fullRange = s.kinds.errorTolerantTags;
  s.windows.shortestPeptide = s.kinds.minPeptideLength;
  s.windows.longestPeptide = s.kinds.maxPeptideLength;
}

// The per-query values of the ion statistics.
std::vector<ion_statistics_query> statisticsQueries() {
  query_list& queries = queryList();
  std::vector<ion_statistics_query> out;
  // The entries follow query order without a gap at the front, so the first one belongs to query
  // kFirstQueryIndex.
  for (int i = kFirstQueryIndex; i <= queries.countQueries(); ++i) {
    const query& q = *queries.queryAt(i);
    out.push_back({q.value, q.countIons(), q.countTags(), static_cast<int>(q.peakWindows.size())});
  }
  return out;
}

// Builds the contexts once and sets every one up for the block.
void setupContexts(driver_state& s, search_thread_shared& shared) {
  const search_request& request = searchRequest();
  search_totals& totals = searchTotals();
  mod_group& groups = *request.groups;
  // A thread setting of zero or less still gives one thread.
  const int threads = std::max(1, totals.database->threads);
  const int components = groups.countComponents();
  // Contexts are reused between blocks as long as both counts stay the same. With 4 threads and 2
  // components there are 8, and thread 3 finds component 1 at 3 * 2 + 1 = 7.
  if (s.threadCount != threads || s.componentCount != components) {
    s.contexts.clear();
    for (int i = 0; i < threads * components; ++i) s.contexts.push_back(std::make_unique<search_thread_context>());
    s.threadCount = threads;
    s.componentCount = components;
  }
  // Levels, rank limit, protein keeping and the identity switches are also set in merge_inputs by
  // runSearch from the same sources; change both places together.
  result_set_settings results;
  results.queryCount = queryList().countQueries();
  results.levels = s.groups.count;
  results.keepProteins = shared.mode == query_list::kPmfMixture;
  results.rankLimit = s.pmf.reportSize;
  results.identity.errorTolerantStage = totals.stage == 1;
  results.identity.storeModPermutations = engineOptions().StoreModPermutations != 0;
  results.tagRecords = s.kinds.tags;
  // One below the first entry, so that the first step up lands on it: a firstEntry of 0 starts the
  // counter at -1.
  s.entryCounter = totals.database->firstEntry - 1;
  for (int t = 0; t < threads; ++t) {
    for (int m = 0; m < components; ++m) {
      context_setup setup;
      setup.thread = t;
      setup.component = m;
      setup.massComponent = &groups.component(m);
      setup.block = &s.block;
      setup.lock = &s.lock;
      // Thread 0's context of the same component sits at index m. Threads are the outer loop, so
      // thread 0's contexts are all set up before another thread's context refers to them.
      setup.reference = t == 0 ? nullptr : s.contexts[static_cast<std::size_t>(m)].get();
      setup.iterator.half = totals.database;
      setup.iterator.options = kIterReadResidues | kIterReadAccessions;
      setup.iterator.decoys = request.decoy;
      setup.iterator.jobNumber = job();
      // The iterators of later threads share files with thread 0's, so that context must stay in
      // place while the others are in use.
      setup.iterator.shareFilesWith = t == 0 ? nullptr : &s.contexts[static_cast<std::size_t>(m)]->iterator();
      setup.iterator.useCounter = true;
      setup.iterator.counter = &s.entryCounter;
      setup.iterator.frameMask = request.frames;
      setup.iterator.subCluster = processData().subCluster;
      setup.nucleicAcid = nucleicAcid(totals.database);
      setup.results = results;
      s.contexts[static_cast<std::size_t>(t * components + m)]->setup(setup);
    }
  }
}

// Starts the threads, polls them until all have ended, and joins them.
// False when a thread could not be started.
bool runThreads(driver_state& s, search_thread_shared& shared) {
  const search_request& request = searchRequest();
  // The threads get raw pointers into work, so work has to live until every thread has been waited
  // for below.
  std::vector<std::unique_ptr<search_thread>> work;
  std::vector<std::unique_ptr<vx_thread>> threads;
  for (int t = 0; t < s.threadCount; ++t) {
    std::vector<search_thread_context*> contexts;
    std::vector<const mass_component*> components;
    for (int m = 0; m < s.componentCount; ++m) {
      contexts.push_back(s.contexts[static_cast<std::size_t>(t * s.componentCount + m)].get());
      components.push_back(&request.groups->component(m));
    }
    work.push_back(std::make_unique<search_thread>(shared, std::move(contexts), std::move(components)));
  }
  process_data& run = processData();
  // process_data has a fixed number of slots. Threads beyond it still run and count towards
  // progress, but are not listed there.
  const int slots = std::min(s.threadCount, process_data::kMaxThreadSlots);
  for (int t = 0; t < slots; ++t) {
    run.threadContexts[static_cast<std::size_t>(t)] = s.contexts[static_cast<std::size_t>(t * s.componentCount)].get();
  }
  // Stored after the slots are filled, so that a reader who sees the count also finds the pointers
  // behind it.
  run.threadContextCount.store(slots);
  bool allStarted = true;
  for (int t = 0; t < s.threadCount && allStarted; ++t) {
    // Counted before the start, so that a thread already at work is not missing from either
    // counter. A failed start takes both counts back.
    shared.running.fetch_add(1);
    run.runningSearchThreads.fetch_add(1);
    auto thread = std::make_unique<vx_thread>(searchThreadProc, work[static_cast<std::size_t>(t)].get(), t, 0,
                                              kThreadStackSize);
    if (!thread->started()) {
      // Reported by the thread object; the started threads stop early.
      shared.running.fetch_sub(1);
      run.runningSearchThreads.fetch_sub(1);
      // The flag asks the threads already started to stop; the loop below still waits until they
      // have ended.
      shared.abort.store(true);
      allStarted = false;
    }
    threads.push_back(std::move(thread));
  }
  run.threadsAllUp.store(allStarted);
  search_totals& totals = searchTotals();
  std::int64_t progress = totals.progressBase;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(shared.endMutex);
      // Wakes when the last thread signals its end or when the interval is over. The condition is
      // tested again each time, so a missed signal costs one interval at most.
      shared.ended.wait_for(lock, kPollInterval, [&] { return shared.running.load() == 0; });
    }
    // Summed from the base each round because the contexts hold running totals. With a base of
    // 1000 and contexts at 30 and 20 the sum is 1050, and adding to the previous sum would count
    // work twice.
    progress = totals.progressBase;
    for (int t = 0; t < static_cast<int>(threads.size()); ++t) {
      for (int m = 0; m < s.componentCount; ++m) {
        progress += s.contexts[static_cast<std::size_t>(t * s.componentCount + m)]->progress.load();
      }
    }
    // Tested after the sum, so the last figure is not reported from here but kept in progressBase.
    if (shared.running.load() == 0) break;
    checkJobControl(kJobControlDriver);
    reportProgress(progress);
  }
  // A running count of zero does not yet mean that the threads have exited, so each one is joined
  // before work goes out of scope.
  for (std::unique_ptr<vx_thread>& thread : threads) {
    thread->wait();
    thread->close();
  }
  // Withdraws the listed contexts now that their threads are gone, before a later block sets them
  // up again or replaces them.
  run.threadContextCount.store(0);
  run.threadsAllUp.store(false);
  // The next block of the stage goes on from here instead of starting again at zero.
  totals.progressBase = progress;
  return allStarted;
}

}  // namespace

// The code here reads the request but does not fill it. groups must be set before
// startSearchStage, which dereferences it whatever the stage.
search_request& searchRequest() {
  static search_request request;
  return request;
}

search_totals& searchTotals() {
  static search_totals totals;
  return totals;
}

void startSearchStage(int stage) {
  search_request& request = searchRequest();
  search_totals& totals = searchTotals();
  driver_state& s = state();
  query_list& queries = queryList();
  totals.stage = stage;
  // Each stage goes through the queries again from the first block, so the positions kept for
  // earlier blocks start over.
  queries.blockIndex = 0;
  queries.earlierQueries = 0;
  queries.earlierQueryInfos = 0;
  queries.firstPositiveIntensity = -1;
  search_params& params = searchParams();
  if (stage == 0) {
    // A search without an enzyme is not semi-specific in this stage.
    s.semiSpecific = params.enzyme != nullptr && params.enzyme->isSemiSpecific();
    // A negative count would leave every fragment without an allowance:
    // it is refused as no missed cleavage at all.
    s.missedCleavages = std::clamp(request.missedCleavages, 0, kMaxMissedCleavages);
    beginSearchJob();
  } else {
    s.semiSpecific = true;
    // Raises the previous stage's value by one up to the limit: 2 becomes 3, and 9 stays 9. Each
    // further call would raise it again.
    s.missedCleavages = std::min(s.missedCleavages + 1, kMaxMissedCleavages);
    totals.progressBase = 0;
  }
  params.buildIonTables(*request.groups);
  request.groups->computeMassConstants(params);
}

// Handles one block per call. The order is fixed by what each step reads: query kinds first, then
// options, mass limits and tables, then contexts and threads, and the merge and the output once
// all threads have been joined.
void runSearch() {
  driver_state& s = state();
  search_request& request = searchRequest();
  search_totals& totals = searchTotals();
  if (totals.database == nullptr) return;
  query_list& queries = queryList();
  search_params& params = searchParams();
  mod_group& groups = *request.groups;
  // Index of the mass type, 1 for average and 0 otherwise; the fixed masses and the threads' setup
  // both use it.
  const int t = params.massType == search_params::kAverage ? 1 : 0;

  // The block's queries: windows, peaks, kinds.
  peak_settings peaks;
  peaks.fragmentTolerance = params.fragmentTolerance;
  peaks.fragmentToleranceUnit = params.fragmentToleranceUnit;
  peaks.centroid = request.centroid;
  bool rebuild = false;
  // Nearly everything below depends on these kinds, so the queries are prepared before any option
  // or table.
  s.kinds = prepareQueries(queries, params, peaks, groups.component(0).fixed[t].c13Difference, s.searchMaxLength,
                           rebuild);
  params.blockHasTags = s.kinds.tags;
  params.blockHasErrorTolerantTags = s.kinds.errorTolerantTags;
  params.ambiguousResidues = s.kinds.ambiguousResiduesAllowed;

  match_probability_setup probabilities;
  probabilities.enzyme = params.enzyme.get();
  probabilities.component = &groups.component(0);
  probabilities.missedCleavages = s.missedCleavages;
  probabilities.peptideTolerance = params.peptideTolerance;
  probabilities.toleranceUnit = params.peptideToleranceUnit;
  // One above the longest peptide, up to the fixed limit: a longest length of 30 asks for 31.
  probabilities.maxPeptideLength = std::min(s.kinds.maxPeptideLength + 1, kMaxPeptideLength);
  const engine_options& options = engineOptions();
  // Three bases code for one residue, so the limit for nucleic acids is a third, with one added to
  // cover the rounding: 100 bases give 34.
  probabilities.maxProteinLength =
      nucleicAcid(totals.database) ? options.MaxSequenceLen / 3 + 1 : options.MaxSequenceLen;
  setupMatchProbabilities(probabilities, queries);

  s.logScores = std::make_unique<log_score_table>(params.fragmentWidthAt1000);
  if (s.kinds.tags || s.kinds.errorTolerantTags) params.setupMassLimits(groups);
  pmf_conditions conditions;
  conditions.quantitation = params.quantitation;
  conditions.positiveIntensity = queries.positiveIntensitySeen;
  conditions.intensitiesDiffer = queries.intensitiesDiffer;
  conditions.queryCount = queries.countQueries();
  conditions.severalBlocks = queries.severalBlocks;
  conditions.plainPmf = params.searchType == search_params::kPmf;
  conditions.sequenceOrErrorTolerant = params.searchType == search_params::kSequenceQuery || params.errorTolerant();
  conditions.fragmentsTagsOrQualifiers = s.kinds.msms || s.kinds.tags || s.kinds.sequenceQualifiers;
  // Reset first, so that an option settled for the previous block cannot carry over.
  s.pmf = pmf_options{};
  settlePmfOptions(conditions, s.pmf);
  // One element longer than the query count, so that a query's own number is its index; slots
  // below kFirstQueryIndex stay 0.0.
  std::vector<double> intensities(static_cast<std::size_t>(queries.countQueries()) + 1, 0.0);
  for (int i = kFirstQueryIndex; i <= queries.countQueries(); ++i) intensities[i] = queries.queryAt(i)->intensity;
  s.groups = groupPmfQueries(intensities, s.pmf.intensityGroups);

  search_thread_shared shared;
  // A missing enzyme decides first. With an enzyme, mixtures also need isotopeErrors to be 0:
  // mixtures with isotopeErrors at 1 run in kEnzyme mode.
  if (params.enzyme == nullptr) {
    shared.mode = query_list::kNoEnzyme;
  } else {
    shared.mode = s.pmf.mixtures && params.isotopeErrors == 0 ? query_list::kPmfMixture : query_list::kEnzyme;
  }
  queries.searchMode = shared.mode;
  // Tags and a quantitation in use exclude each other; the block ends here with an error before
  // any thread starts.
  if ((s.kinds.tags || s.kinds.errorTolerantTags) && groups.quantitationInUse) {
    error_reporter::report(ERR_TAGS_WITH_QMETHOD, job());
    return;
  }
  // prepareComponents and setMassLimits both read these windows, so they are collected first.
  collectWindows(s);
  groups.prepareComponents(params, s.windows);
  if (s.kinds.msms || s.kinds.tags || s.kinds.errorTolerantTags) {
    s.statistics.build(params.fragmentWidthAt1000, statisticsQueries(), 0, 0);
  }
  groups.setMassLimits(params, s.windows);

  // Emptied and filled again in place, because the contexts keep its address. All of it has to be
  // set before the threads start.
  s.block = search_block_data{};
  s.block.queries = &queries;
  s.block.params = &params;
  s.block.kinds = &s.kinds;
  s.block.statistics = &s.statistics;
  s.block.logScores = s.logScores.get();
  s.block.stage = totals.stage;
  s.block.sequenceQuery = params.searchType == search_params::kSequenceQuery;
  s.block.errorTolerant = params.errorTolerant();
  s.block.decoySearch = request.decoy;
  s.block.proteinSummary = s.pmf.proteinSummary;
  s.block.missedCleavages = s.missedCleavages;
  s.block.minPeptideLength = options.MinPepLenInSearch;
  s.block.maxVarMods = options.MaxPepNumVarMods;
  s.block.scoring.minPeakIteration = options.MinPeakIteration;

  shared.stage = totals.stage;
  shared.enzyme = params.enzyme.get();
  shared.semiSpecific = s.semiSpecific;
  shared.missedCleavages = s.missedCleavages;
  // The shortest length is at least 1 and the longest at least the shortest, so the range is not
  // empty: 0 and 0 become 1 and 1.
  shared.minLength = std::max(1, s.kinds.minPeptideLength);
  shared.maxLength = std::max(shared.minLength, s.kinds.maxPeptideLength);
  shared.ambiguousAllowed = s.kinds.ambiguousResiduesAllowed;
  shared.sequenceQuery = s.block.sequenceQuery;
  shared.nucleicAcid = nucleicAcid(totals.database);
  shared.decoy = request.decoy;
  shared.massType = t;
  // The threads get a pointer to the list in the totals, and mergeBlock is handed the same list
  // once they have ended.
  shared.errorTolerantEntries = &totals.errorTolerantEntries;
  shared.accessions = &params.accessions;
  if (shared.mode == query_list::kPmfMixture) {
    pmf_search_setup pmfSetup;
    pmfSetup.queries = &queries;
    pmfSetup.groups = &s.groups;
    pmfSetup.component = &groups.component(0);
    pmfSetup.enzyme = params.enzyme.get();
    pmfSetup.missedCleavages = s.missedCleavages;
    pmfSetup.minPeptideLength = shared.minLength;
    pmfSetup.maxPeptideLength = shared.maxLength;
    pmfSetup.ambiguousResiduesAllowed = shared.ambiguousAllowed;
    pmfSetup.intensityGroups = s.pmf.intensityGroups;
    pmfSetup.mixtures = s.pmf.mixtures;
    pmfSetup.massType = t;
    // The driver state owns the tables and shared only borrows them, so they outlive the threads.
    // In the other modes shared.pmf is left as it was built.
    s.pmfTables = std::make_unique<pmf_search_tables>();
    s.pmfTables->prepare(pmfSetup);
    shared.pmf = s.pmfTables.get();
  }

  setupContexts(s, shared);
  const bool started = runThreads(s, shared);
  // The threads that did start have been joined by now. The job is marked finished and nothing of
  // the block is merged or written.
  if (!started) {
    markJobFinished(totals.database, job(), true);
    error_reporter::report(ERR_UNKNOWN, job());
    return;
  }

  std::vector<search_thread_context*> contexts;
  for (const auto& c : s.contexts) contexts.push_back(c.get());
  // Set to zero for each block, so the totals describe the latest pass over the database and not a
  // sum over blocks.
  totals.sequences = 0;
  totals.sequencesAfterTaxonomy = 0;
  totals.residues = 0;
  for (int th = 0; th < s.threadCount; ++th) {
    // Counts come from each thread's component 0 context alone: with 4 threads and 2 components
    // these are contexts 0, 2, 4 and 6.
    const search_thread_context& first = *s.contexts[static_cast<std::size_t>(th * s.componentCount)];
    totals.sequences += first.sequencesSeen();
    totals.sequencesAfterTaxonomy += first.sequencesPassingTaxonomy();
    totals.residues += first.residuesSeen();
  }
  processData().sequencesSearched.store(totals.sequences);
  processData().residuesSearched.store(totals.residues);
  merge_inputs in;
  in.contexts = contexts;
  in.queries = &queries;
  in.stage = totals.stage;
  in.decoy = request.decoy;
  in.levels = s.groups.count;
  in.rankLimit = s.pmf.reportSize;
  in.keepProteins = shared.mode == query_list::kPmfMixture;
  in.autoSelectCharge = options.AutoSelectCharge;
  in.errorTolerantSearch = params.errorTolerant();
  in.sequencesAfterTaxonomy = totals.sequencesAfterTaxonomy;
  in.identity.errorTolerantStage = totals.stage == 1;
  in.identity.storeModPermutations = options.StoreModPermutations != 0;
  mergeBlock(in, s.merged, totals.errorTolerantEntries);
  // Once true this stays true for later blocks. More than one block is enough by itself, and decoy
  // hits count only in a decoy search.
  if (!queries.resultsExist) {
    queries.resultsExist = queries.blockCount > 1 || s.merged.targetHits.count() > 0 ||
                           (request.decoy && s.merged.decoyHits.count() > 0);
  }

  block_results results;
  results.queries = &queries;
  results.targetHits = &s.merged.targetHits;
  results.targetMixtures = &s.merged.targetMixtures;
  // The decoy pointers are null without a decoy search, so the writer is not handed decoy results
  // nobody asked for.
  results.decoyHits = request.decoy ? &s.merged.decoyHits : nullptr;
  results.decoyMixtures = request.decoy ? &s.merged.decoyMixtures : nullptr;
  results.targetMatches = s.merged.targetMatches;
  results.decoyMatches = s.merged.decoyMatches;
  results.database = totals.database;
  results.target = &s.merged.target;
  results.decoy = request.decoy ? &s.merged.decoy : nullptr;
  results.sequences = totals.sequences;
  results.sequencesAfterTaxonomy = totals.sequencesAfterTaxonomy;
  results.residues = static_cast<double>(totals.residues);
  results.stage = totals.stage;
  results.stageCount = processData().stageCount;
  results.blockIndex = queries.blockIndex;
  results.blockCount = queries.blockCount;
  results.switches.pmfHitsReported = shared.mode == query_list::kPmfMixture;
  results.switches.pmfLevels = s.groups.count > 1;
  results.switches.pmfMixture = s.pmf.mixtures;
  // Borrows the iterator of thread 0's first context, which is free now that the threads have
  // ended.
  seq_iter_entry_reader reader(s.contexts[0]->iterator(), nullptr);
  results.entries = &reader;
  resultsFile().writeSearchResults(results);

  // Comes after the writing, because the reader above works through one of these contexts.
  for (const auto& c : s.contexts) c->freeEntryData();
  s.statistics.release();
  freeMatchProbabilities();
}

// The reference stays valid, but the next runSearch replaces what it shows.
const merged_block& lastMergedBlock() { return state().merged; }

void reportProgress(std::int64_t progress) {
  state().progress.report(progress, progressInputs(), std::time(nullptr), processData().jobEntry());
}

void endSearchPage() {
  const search_totals& totals = searchTotals();
  process_data& run = processData();
  job_entry* entry = run.jobEntry();
  // The field is a plain integer, so atomic_ref makes this single store atomic for anyone reading
  // the entry at the same time.
  if (entry != nullptr) std::atomic_ref<std::int32_t>(entry->percentComplete).store(100);
  // A command line run has no page to finish.
  if (!run.commandLineRun) {
    std::string link;
    resultsLink(run.resultsFile(), queryList().resultsExist, engineOptions().EncryptURL != 0, link);
    printEndPage(stdout, totals.sequences, static_cast<double>(totals.residues), link);
  }
  // A refused job still gets the end of its page above, but there is no database under which to
  // mark it done.
  if (totals.database == nullptr) return;
  // The two durations are upload and wait: a start at 100, upload end at 130 and search start at
  // 135 give 30 and 5.
  markJobDone(totals.database, job(), static_cast<int>(run.uploadEndTime - run.startTime),
              static_cast<int>(run.searchStartTime - run.uploadEndTime), true, nullptr);
}

}  // namespace vendrax
