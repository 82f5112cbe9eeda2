#include "nph_tolvex/run/search_driver.h"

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
#include "nph_tolvex/engine/context/block_preparation.h"
#include "nph_tolvex/engine/scoring/ion_match_statistics.h"
#include "nph_tolvex/engine/scoring/match_probability.h"
#include "nph_tolvex/engine/digest/peptide_candidate_matching.h"
#include "nph_tolvex/engine/pmf/pmf_mixture_search.h"
#include "nph_tolvex/engine/pmf/pmf_report_group.h"
#include "nph_tolvex/engine/context/search_merge.h"
#include "nph_tolvex/run/job_control.h"
#include "nph_tolvex/run/search_progress.h"
#include "nph_tolvex/engine/context/search_thread.h"
#include "nph_tolvex/engine/context/search_taxonomy.h"
#include "nph_tolvex/engine/context/search_thread_context.h"
#include "nph_tolvex/front/file_upload.h"
#include "nph_tolvex/model/process_data.h"
#include "nph_tolvex/front/search_form.h"
#include "common/jobs/vx_uniquetask.h"
#include "quorlib/config/vx_datfile.h"
#include "quorlib/security/vx_security_session.h"
#include "nph_tolvex/model/block_query_windows.h"
#include "nph_tolvex/model/engine_names.h"
#include "nph_tolvex/model/engine_options.h"
#include "nph_tolvex/model/mod_group.h"
#include "nph_tolvex/model/query.h"
#include "nph_tolvex/model/query_list.h"
#include "nph_tolvex/model/search_params.h"
#include "nph_tolvex/results/outfile.h"

namespace vendrax {

namespace {

constexpr unsigned kThreadStackSize = 0x20000;
constexpr int kMaxMissedCleavages = 9;
constexpr std::int64_t kLargeNucleicDatabase = 4000000;
constexpr int kLargeDatabasePriority = -5;
constexpr int kPriorityTask = 6;  // the permitted task that limits a user's priority
constexpr auto kPollInterval = std::chrono::milliseconds(1000);

// The driver's state between calls: the thread contexts (built once), the
// block's tables and the merged results.
struct driver_state {
  // The lock object handed to the contexts; it exists before any thread.
  std::mutex lock;
  search_progress progress{stdout};
  int threadCount = 0;
  int componentCount = 0;
  // Thread t's context of component m at t * componentCount + m.
  std::vector<std::unique_ptr<search_thread_context>> contexts;
  std::int32_t entryCounter = -1;
  int searchMaxLength = 0;
  bool semiSpecific = false;
  int missedCleavages = 0;
  block_kinds kinds;
  block_query_windows windows;
  match_probability_tables matchProbabilities;
  std::unique_ptr<log_score_table> logScores;
  ion_match_statistics statistics;
  pmf_options pmf;
  pmf_groups groups;
  std::unique_ptr<pmf_search_tables> pmfTables;
  search_block_data block;
  search_taxonomy taxonomy;
  merged_block merged;
};

driver_state& state() {
  static driver_state s;
  return s;
}

int job() { return processData().jobNumber(); }

bool nucleicAcid(const database_slot* half) { return half != nullptr && half->sequenceType == 1; }

// The database's taxonomy rule section from the main configuration (null:
// the database has none, or no configuration was given).
const vx_taxonomyrules* taxonomyRulesOf(const database_slot& database) {
  vx_datfile* config = searchRun().configuration;
  const int section = database.taxonomyColumn;
  if (config == nullptr || section <= 0 || section > config->getMaxTaxonomyRules()) return nullptr;
  return config->getTaxonomyRules(section);
}

// The database's description rule from the main configuration's PARSE
// section; left empty without a configuration or a rule of that number.
void setDescriptionRule(const database_slot& database, parse_rule_config& rule) {
  vx_datfile* config = searchRun().configuration;
  const int number = database.descriptionRule;
  if (config == nullptr || number < 0 || number >= config->getParseOptions()->getMaxParseRules()) return;
  rule.setFromParseRule(*config->getParseOptions()->getParseRule(number));
}

// Admission, the first block of queries, the job entry, its priority and
// the results file's head.
void beginSearchJob() {
  search_run& run = searchRun();
  process_data& data = processData();
  const engine_options& options = engineOptions();
  if (data.subCluster < 0) data.subCluster = 0;
  if (countActiveJobs() >= options.MaxConcurrentSearches) {
    error_reporter::report(ERR_RAN_OUT_OF_JOB_SLOTS, job());
    return;
  }
  const char* address = std::getenv("REMOTE_ADDR");
  if (address != nullptr && options.MaxSearchesPerUser > 0) {
    int percent = 0;
    if (countActiveJobsMatching(address, &percent) >= options.MaxSearchesPerUser) {
      error_reporter::report(ERR_OVER_MAX_SEARCHES_PER_USR, job(), options.MaxSearchesPerUser, percent);
      return;
    }
  }
  if (run.readQueryBlock) {
    run.readQueryBlock(0);
  } else {
    fileUpload().readQueryFile(0);
  }
  if (queryList().countQueries() < 1) {
    error_reporter::report(ERR_NO_QUERIES, job());
    return;
  }
  job_entry* entry = nullptr;
  data.searchStartTime = std::time(nullptr);
  const form_fields& fields = formFields();
  run.database = createJobEntry(fields.value(kFieldDB).c_str(), job(), data.subCluster,
                                fields.value(kFieldUSERNAME).c_str(), fields.value(kFieldUSEREMAIL).c_str(),
                                fields.value(kFieldCOM).c_str(), fields.value(kFieldSEARCH).c_str(),
                                searchParams().enzyme != nullptr ? 1 : 0,
                                static_cast<int>(std::strtol(fields.value(kFieldUSERID).c_str(), nullptr, 10)),
                                data.resultsFile().c_str(), data.controlFile(), &entry);
  if (run.database == nullptr) return;
  if (const vx_uniquetask* task = data.uniqueTask()) entry->taskId = task->getTaskID();
  data.setJobEntry(entry);
  int priority = entry->priority;
  // The user's permitted priority may only lower the job's.
  if (const vx_security_session* session = data.session()) {
    const vx_security_task task = session->getPermittedTasks().getTaskByID(kPriorityTask);
    const std::vector<int> values = task.getAllIntValues();
    if (task.getID() == kPriorityTask && !values.empty() && values.front() < priority) priority = values.front();
  }
  if (options.EncryptURL && nucleicAcid(run.database) && run.database->entryCount > kLargeNucleicDatabase) {
    priority = std::min(priority, kLargeDatabasePriority);
  }
  entry->priority = priority;
  if (run.database->skippedTooLong > 0) {
    error_reporter::report(ERR_SEQUENCE_TOO_LONG_WARN, job(), run.database->skippedTooLong);
  }
  searchParams().checkIonTolerance();
  if (run.head != nullptr) resultsFile().writeFileHead(*run.head);
}

progress_inputs progressInputs() {
  search_run& run = searchRun();
  const search_form_settings& form = searchFormSettings();
  progress_inputs in;
  in.stage = run.stage;
  in.blockCount = queryList().blockCount;
  in.decoy = form.decoy;
  in.accessionCount = static_cast<int>(searchParams().accessions.size());
  in.frames = form.frames;
  in.nucleicAcid = nucleicAcid(run.database);
  in.databaseEntries = run.database != nullptr ? run.database->entryCount : 0;
  in.errorTolerantEntries = static_cast<std::int64_t>(run.errorTolerantEntries.size());
  in.commandLine = processData().commandLineRun;
  return in;
}

// The block's query windows in mass order, as the mass components read them.
void collectWindows(driver_state& s) {
  query_list& queries = queryList();
  s.windows = block_query_windows{};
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
  for (int i = kFirstQueryIndex; i <= queries.countQueries(); ++i) {
    const query& q = *queries.queryAt(i);
    out.push_back({q.value, q.countIons(), q.countTags(), static_cast<int>(q.peakWindows.size())});
  }
  return out;
}

// Builds the contexts once and sets every one up for the block.
void setupContexts(driver_state& s, search_thread_shared& shared) {
  search_run& run = searchRun();
  const search_form_settings& form = searchFormSettings();
  mod_group& groups = *run.groups;
  const int threads = std::max(1, run.database->threads);
  const int components = groups.countComponents();
  if (s.threadCount != threads || s.componentCount != components) {
    s.contexts.clear();
    for (int i = 0; i < threads * components; ++i) s.contexts.push_back(std::make_unique<search_thread_context>());
    s.threadCount = threads;
    s.componentCount = components;
  }
  result_set_settings results;
  results.queryCount = queryList().countQueries();
  results.levels = s.groups.count;
  results.keepProteins = shared.mode == query_list::kPmfMixture;
  results.rankLimit = s.pmf.reportSize;
  results.identity.errorTolerantStage = run.stage == 1;
  results.identity.storeModPermutations = engineOptions().StoreModPermutations != 0;
  results.tagRecords = s.kinds.tags;
  s.entryCounter = run.database->firstEntry - 1;
  for (int t = 0; t < threads; ++t) {
    for (int m = 0; m < components; ++m) {
      context_setup setup;
      setup.thread = t;
      setup.component = m;
      setup.massComponent = &groups.component(m);
      setup.block = &s.block;
      setup.lock = &s.lock;
      setup.reference = t == 0 ? nullptr : s.contexts[static_cast<std::size_t>(m)].get();
      setup.iterator.half = run.database;
      // Titles are read only when the results writer re-reads an entry.
      setup.iterator.options = kIterReadResidues | kIterReadAccessions | kIterFrameLengths | kIterReadTitle;
      setup.iterator.decoys = form.decoy;
      setup.iterator.jobNumber = job();
      setup.iterator.shareFilesWith = t == 0 ? nullptr : &s.contexts[static_cast<std::size_t>(m)]->iterator();
      setup.iterator.useCounter = true;
      setup.iterator.counter = &s.entryCounter;
      setup.iterator.frameMask = form.frames;
      setup.iterator.subCluster = processData().subCluster;
      s.taxonomy.applyTo(setup.iterator);
      setup.nucleicAcid = nucleicAcid(run.database);
      setup.geneticCodes = s.taxonomy.geneticCodes();
      setup.results = results;
      search_thread_context& context = *s.contexts[static_cast<std::size_t>(t * components + m)];
      context.setup(setup);
      // The block's progress counts from the stage's base.
      context.progress.store(0);
    }
  }
}

// Starts the threads, polls them until all have ended, and joins them.
// False when a thread could not be started.
bool runThreads(driver_state& s, search_thread_shared& shared) {
  search_run& run = searchRun();
  std::vector<std::unique_ptr<search_thread>> work;
  std::vector<std::unique_ptr<vx_thread>> threads;
  for (int t = 0; t < s.threadCount; ++t) {
    std::vector<search_thread_context*> contexts;
    std::vector<const mass_component*> components;
    for (int m = 0; m < s.componentCount; ++m) {
      contexts.push_back(s.contexts[static_cast<std::size_t>(t * s.componentCount + m)].get());
      components.push_back(&run.groups->component(m));
    }
    work.push_back(std::make_unique<search_thread>(shared, std::move(contexts), std::move(components)));
  }
  process_data& data = processData();
  const int slots = std::min(s.threadCount, process_data::kMaxThreadSlots);
  for (int t = 0; t < slots; ++t) {
    data.threadContexts[static_cast<std::size_t>(t)] = s.contexts[static_cast<std::size_t>(t * s.componentCount)].get();
  }
  data.threadContextCount.store(slots);
  bool allStarted = true;
  for (int t = 0; t < s.threadCount && allStarted; ++t) {
    shared.running.fetch_add(1);
    data.runningSearchThreads.fetch_add(1);
    auto thread = std::make_unique<vx_thread>(searchThreadProc, work[static_cast<std::size_t>(t)].get(), t, 0,
                                              kThreadStackSize);
    if (!thread->started()) {
      // Reported by the thread object; the started threads stop early.
      shared.running.fetch_sub(1);
      data.runningSearchThreads.fetch_sub(1);
      shared.abort.store(true);
      allStarted = false;
    }
    threads.push_back(std::move(thread));
  }
  data.threadsAllUp.store(allStarted);
  std::int64_t progress = run.progressBase;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(shared.endMutex);
      shared.ended.wait_for(lock, kPollInterval, [&] { return shared.running.load() == 0; });
    }
    // Every mass component's context searches every entry of its thread:
    // the average over the components counts each entry once.
    std::int64_t counted = 0;
    for (int t = 0; t < static_cast<int>(threads.size()); ++t) {
      for (int m = 0; m < s.componentCount; ++m) {
        counted += s.contexts[static_cast<std::size_t>(t * s.componentCount + m)]->progress.load();
      }
    }
    progress = run.progressBase + counted / std::max(1, s.componentCount);
    // Also after the last thread has ended: threads that a kill ended
    // leave the kill to the driver.
    checkJobControl(kJobControlDriver);
    if (shared.running.load() == 0) break;
    reportProgress(progress);
  }
  for (std::unique_ptr<vx_thread>& thread : threads) {
    thread->wait();
    thread->close();
  }
  data.threadContextCount.store(0);
  data.threadsAllUp.store(false);
  run.progressBase = progress;
  return allStarted;
}

}  // namespace

search_run& searchRun() {
  static search_run run;
  return run;
}

void startSearchStage(int stage) {
  search_run& run = searchRun();
  const search_form_settings& form = searchFormSettings();
  driver_state& s = state();
  query_list& queries = queryList();
  run.stage = stage;
  queries.blockIndex = 0;
  queries.earlierQueries = 0;
  queries.earlierQueryInfos = 0;
  queries.firstPositiveIntensity = -1;
  search_params& params = searchParams();
  if (stage == 0) {
    s.semiSpecific = params.enzyme != nullptr && params.enzyme->isSemiSpecific();
    // A negative count would leave every fragment without an allowance:
    // it is refused as no missed cleavage at all.
    s.missedCleavages = std::clamp(form.missedCleavages, 0, kMaxMissedCleavages);
    beginSearchJob();
    if (run.database != nullptr) {
      s.taxonomy.prepare(*run.database, taxonomyRulesOf(*run.database), form.taxonomy ? &*form.taxonomy : nullptr,
                         job());
    }
  } else {
    s.semiSpecific = true;
    s.missedCleavages = std::min(s.missedCleavages + 1, kMaxMissedCleavages);
    run.progressBase = 0;
  }
  params.buildIonTables(*run.groups);
  run.groups->computeMassConstants(params);
}

void runSearch() {
  driver_state& s = state();
  search_run& run = searchRun();
  search_form_settings& form = searchFormSettings();
  if (run.database == nullptr) return;
  query_list& queries = queryList();
  search_params& params = searchParams();
  mod_group& groups = *run.groups;
  const int t = params.massType == search_params::kAverage ? 1 : 0;

  // A protein mass needs several peptide masses.
  int ordinary = 0;
  for (int i = kFirstQueryIndex; i <= queries.countQueries(); ++i) {
    if ((queries.queryAt(i)->flags & kQueryErrorTolerantTag) == 0) ++ordinary;
  }
  if (ordinary == 1 && form.proteinMass > 0) {
    error_reporter::report(ERR_IGNORE_SEG_1_MASS, job());
    form.proteinMass = 0;
  }

  // The block's queries: windows, peaks, kinds.
  peak_settings peaks;
  peaks.fragmentTolerance = params.fragmentTolerance;
  peaks.fragmentToleranceUnit = params.fragmentToleranceUnit;
  bool rebuild = false;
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
  probabilities.maxPeptideLength = std::min(s.kinds.maxPeptideLength + 1, kMaxPeptideLength);
  const engine_options& options = engineOptions();
  probabilities.maxProteinLength =
      nucleicAcid(run.database) ? options.MaxSequenceLen / 3 + 1 : options.MaxSequenceLen;
  s.matchProbabilities.build(probabilities, queries);

  s.logScores = std::make_unique<log_score_table>(params.fragmentWidthAt1000);
  if (s.kinds.tags || s.kinds.errorTolerantTags) params.setupMassLimits(groups, options);
  pmf_conditions conditions;
  conditions.quantitation = params.quantitation;
  conditions.positiveIntensity = queries.positiveIntensitySeen;
  conditions.intensitiesDiffer = queries.intensitiesDiffer;
  conditions.queryCount = queries.countQueries();
  conditions.severalBlocks = queries.severalBlocks;
  conditions.plainPmf = params.searchType == search_params::kPmf;
  conditions.sequenceOrErrorTolerant = params.searchType == search_params::kSequenceQuery || params.errorTolerant();
  conditions.fragmentsTagsOrQualifiers = s.kinds.msms || s.kinds.tags || s.kinds.sequenceQualifiers;
  s.pmf = pmf_options{};
  // The hits asked for, unless settling the options fixes the report sizes.
  s.pmf.reportSize = s.pmf.secondReportSize = params.reportSize;
  settlePmfOptions(conditions, s.pmf);
  std::vector<double> intensities(static_cast<std::size_t>(queries.countQueries()) + 1, 0.0);
  for (int i = kFirstQueryIndex; i <= queries.countQueries(); ++i) intensities[i] = queries.queryAt(i)->intensity;
  s.groups = groupPmfQueries(intensities, s.pmf.intensityGroups);

  search_thread_shared shared;
  if (params.enzyme == nullptr) {
    shared.mode = query_list::kNoEnzyme;
  } else {
    shared.mode = s.pmf.mixtures && params.isotopeErrors == 0 ? query_list::kPmfMixture : query_list::kEnzyme;
  }
  queries.searchMode = shared.mode;
  if ((s.kinds.tags || s.kinds.errorTolerantTags) && groups.quantitationInUse) {
    error_reporter::report(ERR_TAGS_WITH_QMETHOD, job());
    return;
  }
  collectWindows(s);
  groups.prepareComponents(params, s.windows);
  if (s.kinds.msms || s.kinds.tags || s.kinds.errorTolerantTags) {
    s.statistics.build(params.fragmentWidthAt1000, statisticsQueries(), 0, 0);
  }
  groups.setMassLimits(params, s.windows);

  s.block = search_block_data{};
  s.block.queries = &queries;
  s.block.params = &params;
  s.block.kinds = &s.kinds;
  s.block.statistics = &s.statistics;
  s.block.logScores = s.logScores.get();
  s.block.stage = run.stage;
  s.block.sequenceQuery = params.searchType == search_params::kSequenceQuery;
  s.block.errorTolerant = params.errorTolerant();
  s.block.decoySearch = form.decoy;
  s.block.proteinSummary = s.pmf.proteinSummary;
  s.block.missedCleavages = s.missedCleavages;
  s.block.minPeptideLength = options.MinPepLenInSearch;
  s.block.maxVarMods = options.MaxPepNumVarMods;
  s.block.scoring.minPeakIteration = options.MinPeakIteration;
  // A protein of an MS/MS search is scored from its peptides' probabilities
  // as a fingerprint's first pass.
  s.block.scoreProtein = [&s, &queries](protein_hit& protein, int length) {
    pmf_score_setup setup;
    setup.tables = &s.matchProbabilities;
    setup.queries = &queries;
    setup.groups = &s.groups;
    setup.mixtures = s.pmf.mixtures;
    scorePmfProtein(protein, setup, length, pmf_pass::first);
  };

  shared.stage = run.stage;
  shared.enzyme = params.enzyme.get();
  shared.semiSpecific = s.semiSpecific;
  shared.missedCleavages = s.missedCleavages;
  shared.minLength = std::max(1, s.kinds.minPeptideLength);
  shared.maxLength = std::max(shared.minLength, s.kinds.maxPeptideLength);
  shared.ambiguousAllowed = s.kinds.ambiguousResiduesAllowed;
  shared.sequenceQuery = s.block.sequenceQuery;
  shared.nucleicAcid = nucleicAcid(run.database);
  shared.decoy = form.decoy;
  shared.massType = t;
  shared.errorTolerantEntries = &run.errorTolerantEntries;
  shared.accessions = &params.accessions;
  shared.jobControl = &checkJobControl;
  shared.runningSearchThreads = &processData().runningSearchThreads;
  if (shared.mode == query_list::kPmfMixture) {
    pmf_search_setup pmfSetup;
    pmfSetup.probabilities = &s.matchProbabilities;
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
    s.pmfTables = std::make_unique<pmf_search_tables>();
    s.pmfTables->prepare(pmfSetup);
  }

  setupContexts(s, shared);
  if (shared.mode == query_list::kPmfMixture) {
    for (const auto& c : s.contexts) c->setupPmfSearch(*s.pmfTables);
  }
  const bool started = runThreads(s, shared);
  if (!started) {
    markJobFinished(run.database, job(), true);
    error_reporter::report(ERR_UNKNOWN, job());
    return;
  }

  std::vector<search_thread_context*> contexts;
  for (const auto& c : s.contexts) contexts.push_back(c.get());
  expandModificationStrings(contexts);
  long sequences = 0;
  std::int64_t residues = 0;
  run.sequencesAfterTaxonomy = 0;
  for (int th = 0; th < s.threadCount; ++th) {
    const search_thread_context& first = *s.contexts[static_cast<std::size_t>(th * s.componentCount)];
    sequences += first.sequencesSeen();
    run.sequencesAfterTaxonomy += first.sequencesPassingTaxonomy();
    residues += first.residuesSeen();
  }
  processData().sequencesSearched.store(sequences);
  processData().sequencesSearchedAfterTaxonomy.store(run.sequencesAfterTaxonomy);
  processData().residuesSearched.store(residues);
  merge_inputs in;
  in.contexts = contexts;
  in.queries = &queries;
  in.stage = run.stage;
  in.decoy = form.decoy;
  in.levels = s.groups.count;
  in.rankLimit = s.pmf.reportSize;
  in.keepProteins = shared.mode == query_list::kPmfMixture;
  in.autoSelectCharge = options.AutoSelectCharge;
  in.errorTolerantSearch = params.errorTolerant();
  in.sequencesAfterTaxonomy = run.sequencesAfterTaxonomy;
  in.identity.errorTolerantStage = run.stage == 1;
  in.identity.storeModPermutations = options.StoreModPermutations != 0;
  mergeBlock(in, s.merged, run.errorTolerantEntries);
  if (!queries.resultsExist) {
    queries.resultsExist = queries.blockCount > 1 || s.merged.targetHits.count() > 0 ||
                           (form.decoy && s.merged.decoyHits.count() > 0);
  }

  block_results results;
  if (run.stage == 0 && shared.mode == query_list::kPmfMixture) {
    // The reported intensity group and the mixtures of its proteins.
    pmf_mixture_search target(s.groups, queries.countQueries(), s.pmf.secondReportSize);
    target.setSequences(run.sequencesAfterTaxonomy);
    results.chosenLevel = chooseReportGroup(target, s.merged.targetHits, s.pmf);
    keepMixtures(target, s.merged.targetMixtures);
    if (form.decoy) {
      pmf_mixture_search decoy(s.groups, queries.countQueries(), s.pmf.secondReportSize);
      decoy.setSequences(run.sequencesAfterTaxonomy);
      results.chosenDecoyLevel = chooseReportGroup(decoy, s.merged.decoyHits, s.pmf);
      keepMixtures(decoy, s.merged.decoyMixtures);
    }
  }
  results.queries = &queries;
  results.targetHits = &s.merged.targetHits;
  results.targetMixtures = &s.merged.targetMixtures;
  results.decoyHits = form.decoy ? &s.merged.decoyHits : nullptr;
  results.decoyMixtures = form.decoy ? &s.merged.decoyMixtures : nullptr;
  results.targetMatches = s.merged.targetMatches;
  results.decoyMatches = s.merged.decoyMatches;
  results.database = run.database;
  results.target = &s.merged.target;
  results.decoy = form.decoy ? &s.merged.decoy : nullptr;
  results.groups = run.groups;
  if (s.groups.count > 1 && s.groups.groupOf.size() > 1) {
    results.queryLevels = std::span<const int>(s.groups.groupOf).subspan(kFirstQueryIndex);
  }
  results.stage = run.stage;
  results.stageCount = processData().stageCount;
  results.blockIndex = queries.blockIndex;
  results.blockCount = queries.blockCount;
  results.switches.pmfHitsReported = shared.mode == query_list::kPmfMixture;
  results.switches.pmfLevels = s.groups.count > 1;
  results.switches.pmfMixture = s.pmf.mixtures;
  parse_rule_config descriptionRule;
  if (run.database != nullptr) setDescriptionRule(*run.database, descriptionRule);
  seq_iter_entry_reader reader(s.contexts[0]->iterator(), &descriptionRule);
  results.entries = &reader;
  resultsFile().writeSearchResults(results);

  for (const auto& c : s.contexts) c->freeEntryData();
  s.statistics.release();
  s.matchProbabilities.release();
}

const merged_block& lastMergedBlock() { return state().merged; }

void reportProgress(std::int64_t progress) {
  state().progress.report(progress, progressInputs(), std::time(nullptr), processData().jobEntry());
}

void endSearchPage() {
  const search_run& run = searchRun();
  process_data& data = processData();
  job_entry* entry = data.jobEntry();
  if (entry != nullptr) std::atomic_ref<std::int32_t>(entry->percentComplete).store(100);
  if (!data.commandLineRun) {
    std::string link;
    resultsLink(data.resultsFile(), queryList().resultsExist, engineOptions().EncryptURL != 0, link);
    printEndPage(stdout, data.sequencesSearched.load(), static_cast<double>(data.residuesSearched.load()), link);
  }
  if (run.database == nullptr) return;
  markJobDone(run.database, job(), static_cast<int>(data.uploadEndTime - data.startTime),
              static_cast<int>(data.searchStartTime - data.uploadEndTime), true, nullptr);
}

}  // namespace vendrax
