#include "nph_tolvex/run/search_driver.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "common/bridge/common_config.h"
#include "common/bridge/engine_config.h"
#include "common/cluster/node_admin.h"
#include "common/cluster/node_auth.h"
#include "common/cluster/node_list.h"
#include "common/jobs/control_file.h"
#include "common/seqdb/seq_iter.h"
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
#include "nph_tolvex/run/cluster_master.h"
#include "nph_tolvex/run/cluster_node.h"
#include "nph_tolvex/run/cluster_protocol.h"
#include "nph_tolvex/run/job_control.h"
#include "nph_tolvex/run/search_progress.h"
#include "nph_tolvex/run/sub_cluster_choice.h"
#include "nph_tolvex/engine/context/search_thread.h"
#include "nph_tolvex/engine/context/search_taxonomy.h"
#include "nph_tolvex/engine/context/search_thread_context.h"
#include "nph_tolvex/model/process_data.h"
#include "nph_tolvex/front/search_request.h"
#include "common/jobs/vx_uniquetask.h"
#include "quorlib/config/vx_datfile.h"
#include "quorlib/security/vx_security_session.h"
#include "nph_tolvex/model/block_query_windows.h"
#include "nph_tolvex/model/component_masses.h"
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

bool nucleicAcid(const database_slot* half) { return half != nullptr && half->sequenceType == 1; }

bool clusterMaster() { return getCommonClusterParams().isEnabled() && getCommonClusterConfig().role == -1; }

// Warnings about the search as a whole come from one computer only.
bool reportsRunWarnings() { return !getCommonClusterParams().isEnabled() || clusterMaster(); }

std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The database's taxonomy rule section from the main configuration (null:
// the database has none, or no configuration was given).
const vx_taxonomyrules* taxonomyRulesOf(vx_datfile* config, const database_slot& database) {
  const int section = database.taxonomyColumn;
  if (config == nullptr || section <= 0 || section > config->getMaxTaxonomyRules()) return nullptr;
  return config->getTaxonomyRules(section);
}

// The database's description rule from the main configuration's PARSE
// section; left empty without a configuration or a rule of that number.
void setDescriptionRule(vx_datfile* config, const database_slot& database, parse_rule_config& rule) {
  const int number = database.descriptionRule;
  if (config == nullptr || number < 0 || number >= config->getParseOptions()->getMaxParseRules()) return;
  rule.setFromParseRule(*config->getParseOptions()->getParseRule(number));
}

}  // namespace

// The driver's state between calls: the thread contexts (built once), the
// stage's values, the block's tables and the merged results.
struct search_driver::state {
  explicit state(search_run given) : run(std::move(given)), request(*run.request), queries(*run.queries) {}

  search_run run;
  search_request& request;
  query_list& queries;
  database_slot* database = nullptr;  // the job's database half (after stage 0 starts)
  int stage = 0;                      // 0 ordinary, 1 error-tolerant second pass
  bool jobBegun = false;              // the run's first stage began the job
  std::int32_t sequencesAfterTaxonomy = 0;
  std::int64_t progressBase = 0;      // hundredths of an entry, blocks done in this stage
  std::set<std::int32_t> errorTolerantEntries;  // entries stage 1 searches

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

  // The block's tables.
  block_kinds kinds;
  block_query_windows windows;
  match_probability_tables matchProbabilities;
  std::unique_ptr<log_score_table> logScores;
  ion_match_statistics statistics;
  pmf_options pmf;
  pmf_groups groups;
  std::unique_ptr<pmf_search_tables> pmfTables;
  search_block_data block;
  merged_block merged;
  thread_phase threadPhase;
  // A cluster master's nodes and their search contexts (stage 0).
  std::vector<std::unique_ptr<node_search>> nodes;

  void beginSearchJob();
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
  int chooseSearchMode(query_list& queries);
  void prepareComponents(const query_list& queries);
  void fillBlockData(query_list& queries);
  void fillThreadShared(search_thread_shared& shared, int mode) const;
  void preparePmfTables(query_list& queries, const search_thread_shared& shared);
  void setupContexts(const search_thread_shared& shared, const query_list& queries);
  bool runThreads(search_thread_shared& shared);
  void answerMaster(search_thread_shared& shared);
  bool searchOnMaster() const { return clusterMaster(); }
  result_set_settings resultSettings(const query_list& queries) const;
  master_upload nodeUpload(const query_list& queries) const;
  void runNodes(const query_list& queries);
  void setupNodeContexts(node_search& node, const query_list& queries);
  search_totals collectTotals();
  search_totals collectNodeTotals();
  // Keeps the totals in the run record (and the count after the taxonomy
  // filter for the progress), with the search's start time.
  search_totals keepTotals(search_totals totals);
  void mergeResults(query_list& queries, std::span<search_thread_context* const> from);
  void writeResults(const query_list& queries, const search_totals& totals);
  void releaseBlock();
};

// Admission, the first block of queries, the job entry, its priority and
// the results file's head.
void search_driver::state::beginSearchJob() {
  process_data& data = processData();
  const engine_options& options = request.options;
  const form_fields& fields = request.fields;
  // A master without a chosen sub-cluster waits for a free one.
  if (data.subCluster < 0) data.subCluster = clusterMaster() ? waitForFreeSubCluster(data.commandLineRun) : 0;
  if (clusterMaster()) loadNodeList(getCommonClusterConfig(), data.subCluster, nullptr, 0);
  if (run.masterConnection == nullptr && countActiveJobs() >= options.MaxConcurrentSearches) {
    error_reporter::report(ERR_RAN_OUT_OF_JOB_SLOTS, request.job);
    return;
  }
  const char* address = std::getenv("REMOTE_ADDR");
  if (run.masterConnection == nullptr && address != nullptr && options.MaxSearchesPerUser > 0) {
    int percent = 0;
    if (countActiveJobsMatching(address, &percent) >= options.MaxSearchesPerUser) {
      error_reporter::report(ERR_OVER_MAX_SEARCHES_PER_USR, request.job, options.MaxSearchesPerUser, percent);
      return;
    }
  }
  run.readQueryBlock(0);
  if (queries.countQueries() < 1) {
    error_reporter::report(ERR_NO_QUERIES, request.job);
    return;
  }
  job_entry* entry = nullptr;
  data.searchStartTime = std::time(nullptr);
  database = createJobEntry(fields.value(kFieldDB).c_str(), request.job, data.subCluster,
                            fields.value(kFieldUSERNAME).c_str(), fields.value(kFieldUSEREMAIL).c_str(),
                            fields.value(kFieldCOM).c_str(), fields.value(kFieldSEARCH).c_str(),
                            request.params.enzyme != nullptr ? 1 : 0,
                            static_cast<int>(std::strtol(fields.value(kFieldUSERID).c_str(), nullptr, 10)),
                            data.resultsFile().c_str(), data.controlFile(), &entry);
  if (database == nullptr) return;
  if (const vx_uniquetask* task = data.uniqueTask()) entry->taskId = task->getTaskID();
  data.setJobEntry(entry);
  int priority = entry->priority;
  // The user's permitted priority may only lower the job's.
  if (const vx_security_session* session = data.session()) {
    const vx_security_task task = session->getPermittedTasks().getTaskByID(kPriorityTask);
    const std::vector<int> values = task.getAllIntValues();
    if (task.getID() == kPriorityTask && !values.empty() && values.front() < priority) priority = values.front();
  }
  if (options.EncryptURL && nucleicAcid(database) && database->entryCount > kLargeNucleicDatabase) {
    priority = std::min(priority, kLargeDatabasePriority);
  }
  entry->priority = priority;
  if (database->skippedTooLong > 0) {
    error_reporter::report(ERR_SEQUENCE_TOO_LONG_WARN, request.job, database->skippedTooLong);
  }
  request.params.checkIonTolerance();
  if (run.head != nullptr && run.results != nullptr) run.results->writeFileHead(*run.head);
}

progress_inputs search_driver::state::progressInputs() const {
  progress_inputs in;
  in.stage = stage;
  in.blockCount = queries.blockCount;
  in.decoy = request.settings.decoy;
  in.accessionCount = static_cast<int>(request.params.accessions.size());
  in.frames = request.settings.frames;
  in.nucleicAcid = nucleicAcid(database);
  in.databaseEntries = database != nullptr ? database->entryCount : 0;
  in.errorTolerantEntries = static_cast<std::int64_t>(errorTolerantEntries.size());
  in.commandLine = processData().commandLineRun;
  return in;
}

// Prints a progress dot or percentage line when enough time has passed;
// progress in hundredths of a database entry.
void search_driver::state::reportProgress(std::int64_t done) {
  progress.report(done, progressInputs(), std::time(nullptr), processData().jobEntry());
}

// A protein mass needs several peptide masses: with one, it is dropped.
void search_driver::state::dropLoneProteinMass(const query_list& queries) {
  int ordinary = 0;
  for (int i = kFirstQueryIndex; i <= queries.countQueries(); ++i) {
    if ((queries.queryAt(i)->flags & kQueryErrorTolerantTag) == 0) ++ordinary;
  }
  if (ordinary != 1 || request.settings.proteinMass <= 0) return;
  error_reporter::report(ERR_IGNORE_SEG_1_MASS, request.job);
  request.settings.proteinMass = 0;
}

// The block's queries: windows, peaks, kinds; the search parameters' block
// switches.
void search_driver::state::prepareBlockQueries(query_list& queries) {
  search_params& params = request.params;
  const int t = massTableIndex(params.massType);
  peak_settings peaks;
  peaks.fragmentTolerance = params.fragmentTolerance;
  peaks.fragmentToleranceUnit = params.fragmentToleranceUnit;
  peaks.centroid = request.settings.centroid;
  peaks.centroidWidth = request.options.CentroidWidth;
  bool rebuild = false;
  kinds = prepareQueries(queries, params, peaks, run.groups->component(0).fixed[t].c13Difference, searchMaxLength,
                         rebuild);
  params.blockHasTags = kinds.tags;
  params.blockHasErrorTolerantTags = kinds.errorTolerantTags;
  params.ambiguousResidues = kinds.ambiguousResiduesAllowed;
  if (params.peptideNeutralLosses) {
    // The peaks that explain the peptide neutral losses, also those of the
    // unsuspected modifications when candidates are tried with them.
    std::vector<const mass_component*> components;
    for (int m = 0; m < run.groups->countComponents(); ++m) components.push_back(&run.groups->component(m));
    const bool unsuspected = sequenceQueryFlag() || params.errorTolerant();
    preparePeptideLossLists(queries, components, unsuspected ? &run.groups->component(0) : nullptr,
                            params.massType == search_params::kAverage);
  }
}

// The chance that a peptide falls into a query's window.
void search_driver::state::setupProbabilities(query_list& queries) {
  const search_params& params = request.params;
  match_probability_setup probabilities;
  probabilities.enzyme = params.enzyme.get();
  probabilities.component = &run.groups->component(0);
  probabilities.missedCleavages = missedCleavages;
  probabilities.peptideTolerance = params.peptideTolerance;
  probabilities.toleranceUnit = params.peptideToleranceUnit;
  probabilities.maxPeptideLength = std::min(kinds.maxPeptideLength + 1, kMaxPeptideLength);
  const int longest = request.options.MaxSequenceLen;
  probabilities.maxProteinLength = nucleicAcid(database) ? longest / 3 + 1 : longest;
  matchProbabilities.build(probabilities, queries);
}

// The fragment score table, the tags' mass limits, the PMF options and the
// queries' intensity groups.
void search_driver::state::settlePmf(query_list& queries) {
  search_params& params = request.params;
  logScores = std::make_unique<log_score_table>(params.fragmentWidthAt1000);
  if (kinds.tags || kinds.errorTolerantTags) params.setupMassLimits(*run.groups, request.options);
  pmf_conditions conditions;
  conditions.quantitation = params.quantitation;
  conditions.positiveIntensity = queries.positiveIntensitySeen;
  conditions.intensitiesDiffer = queries.intensitiesDiffer;
  conditions.iteratePmfIntensities = request.options.IteratePMFIntensities;
  conditions.queryCount = queries.countQueries();
  conditions.severalBlocks = queries.severalBlocks;
  conditions.severalChargesInALine = request.queryLinesSeen.severalChargeStates;
  // Plain masses only: no query carries fragment ions or tags, and the
  // search is not error tolerant.
  conditions.plainPmf = request.queryLinesSeen.autoChargeApplicable && !params.errorTolerant();
  conditions.sequenceOrErrorTolerant = params.searchType == search_params::kSequenceQuery || params.errorTolerant();
  conditions.fragmentsTagsOrQualifiers = kinds.msms || kinds.tags || kinds.sequenceQualifiers;
  conditions.proteinSegmentMass = request.settings.proteinMass > 0;
  conditions.reportsMessages = reportsRunWarnings();
  pmf = pmf_options{};
  // The hits asked for, unless settling the options fixes the report sizes.
  pmf.reportSize = pmf.secondReportSize = params.reportSize;
  settlePmfOptions(conditions, pmf);
  std::vector<double> intensities(static_cast<std::size_t>(queries.countQueries()) + 1, 0.0);
  for (int i = kFirstQueryIndex; i <= queries.countQueries(); ++i) intensities[i] = queries.queryAt(i)->intensity;
  groups = groupPmfQueries(intensities, pmf.intensityGroups);
}

// The search mode of the block (query_list::search_mode), recorded in the
// query list.
int search_driver::state::chooseSearchMode(query_list& queries) {
  const search_params& params = request.params;
  int mode = query_list::kNoEnzyme;
  if (params.enzyme != nullptr) {
    mode = pmf.mixtures && params.isotopeErrors == 0 ? query_list::kPmfMixture : query_list::kEnzyme;
  }
  queries.searchMode = mode;
  return mode;
}

// The mass components' windows and limits, and the ion statistics.
void search_driver::state::prepareComponents(const query_list& queries) {
  const search_params& params = request.params;
  windows = block_query_windows{};
  for (int i = kFirstQueryIndex; i <= queries.countQueries(); ++i) {
    const query& q = *queries.queryAt(i);
    windows.windows.push_back({q.lowerWindow, q.upperWindow});
  }
  windows.fullRange = kinds.errorTolerantTags;
  windows.shortestPeptide = kinds.minPeptideLength;
  windows.longestPeptide = kinds.maxPeptideLength;
  run.groups->prepareComponents(params, windows);
  if (kinds.msms || kinds.tags || kinds.errorTolerantTags) {
    std::vector<ion_statistics_query> perQuery;
    for (int i = kFirstQueryIndex; i <= queries.countQueries(); ++i) {
      const query& q = *queries.queryAt(i);
      perQuery.push_back({q.value, q.countIons(), q.countTags(), static_cast<int>(q.peakWindows.size())});
    }
    // The statistics take the fragment tolerance as the full width of its
    // window at 1000 Da (1.0 Da for +-0.5 Da), not the one-sided value: a
    // calculated ion meets a chance peak anywhere across that width.
    statistics.build(params.fragmentWidthAt1000, perQuery, 0, 0);
  }
  run.groups->setMassLimits(params, windows);
}

// What every context of the block reads.
void search_driver::state::fillBlockData(query_list& queries) {
  const search_params& params = request.params;
  const engine_options& options = request.options;
  block = search_block_data{};
  block.queries = &queries;
  block.params = &params;
  block.kinds = &kinds;
  block.statistics = &statistics;
  block.logScores = logScores.get();
  block.stage = stage;
  block.sequenceQuery = sequenceQueryFlag();
  block.decoySearch = request.settings.decoy;
  block.proteinSummary = pmf.proteinSummary;
  // A protein's mass is that of its plain residues, whatever labels a
  // quantitation component puts on them.
  if (run.groups->quantitationInUse) block.plainMasses = run.groups->referenceComponent();
  if (request.settings.proteinMass > 0) block.segmentLength = request.settings.proteinSegmentLimit;
  if (pmf.intensityGroups) block.queryGroups = &groups.groupOf;
  block.minPeptideLength = options.MinPepLenInSearch;
  block.maxVarMods = options.MaxPepNumVarMods;
  block.scoring.minPeakIteration = options.MinPeakIteration;
  // A protein of a digest search is scored from its peptides' probabilities
  // as a fingerprint's first pass.
  block.scoreProtein = [this, &queries](protein_hit& protein, int length) {
    pmf_score_setup setup;
    setup.tables = &matchProbabilities;
    setup.queries = &queries;
    setup.groups = &groups;
    setup.mixtures = pmf.mixtures;
    scorePmfProtein(protein, setup, length, pmf_pass::first);
  };
}

// What the search threads share.
void search_driver::state::fillThreadShared(search_thread_shared& shared, int mode) const {
  const search_params& params = request.params;
  shared.mode = mode;
  shared.stage = stage;
  shared.enzyme = params.enzyme.get();
  shared.semiSpecific = semiSpecific;
  shared.missedCleavages = missedCleavages;
  shared.minLength = std::max(1, kinds.minPeptideLength);
  shared.maxLength = std::max(shared.minLength, kinds.maxPeptideLength);
  shared.ambiguousAllowed = kinds.ambiguousResiduesAllowed;
  shared.sequenceQuery = block.sequenceQuery;
  shared.nucleicAcid = nucleicAcid(database);
  shared.decoy = request.settings.decoy;
  shared.massType = massTableIndex(params.massType);
  shared.errorTolerantEntries = &errorTolerantEntries;
  shared.accessions = &params.accessions;
  shared.jobControl = &checkJobControl;
  shared.runningSearchThreads = &processData().runningSearchThreads;
}

// The tables of a PMF mixture search.
void search_driver::state::preparePmfTables(query_list& queries, const search_thread_shared& shared) {
  pmf_search_setup setup;
  setup.probabilities = &matchProbabilities;
  setup.queries = &queries;
  setup.groups = &groups;
  setup.component = &run.groups->component(0);
  setup.enzyme = shared.enzyme;
  setup.missedCleavages = shared.missedCleavages;
  setup.minPeptideLength = shared.minLength;
  setup.maxPeptideLength = shared.maxLength;
  setup.ambiguousResiduesAllowed = shared.ambiguousAllowed;
  setup.intensityGroups = pmf.intensityGroups;
  setup.mixtures = pmf.mixtures;
  setup.massType = shared.massType;
  pmfTables = std::make_unique<pmf_search_tables>();
  pmfTables->prepare(setup);
}

// The result stores' set-up of the block.
result_set_settings search_driver::state::resultSettings(const query_list& queries) const {
  result_set_settings results;
  results.queryCount = queries.countQueries();
  results.levels = groups.count;
  results.keepProteins = reportsProteinHits();
  results.rankLimit = pmf.reportSize;
  results.identity.errorTolerantStage = stage == 1;
  results.identity.storeModPermutations = request.options.StoreModPermutations != 0;
  results.tagRecords = kinds.tags || kinds.errorTolerantTags;
  return results;
}

// Builds the contexts once and sets every one up for the block.
void search_driver::state::setupContexts(const search_thread_shared& shared, const query_list& queries) {
  mod_group& components = *run.groups;
  // A node searches with the threads its processors give; a master that
  // leaves the search to its nodes keeps one thread's contexts, to read the
  // entries the results name.
  const cluster_config& cluster = getCommonClusterConfig();
  int threads = std::max(1, database->threads);
  if (run.masterConnection != nullptr) threads = std::max(1, cluster.nodeProcessors * cluster.threadsPerProcessor);
  if (searchOnMaster()) threads = 1;
  const int count = components.countComponents();
  if (threadCount != threads || componentCount != count) {
    contexts.clear();
    for (int i = 0; i < threads * count; ++i) contexts.push_back(std::make_unique<search_thread_context>());
    threadCount = threads;
    componentCount = count;
  }
  const result_set_settings results = resultSettings(queries);
  entryCounter = database->firstEntry - 1;
  for (int t = 0; t < threads; ++t) {
    for (int m = 0; m < count; ++m) {
      context_setup setup;
      setup.thread = t;
      setup.component = m;
      setup.massComponent = &components.component(m);
      setup.block = &block;
      setup.reference = t == 0 ? nullptr : contexts[static_cast<std::size_t>(m)].get();
      setup.iterator.half = database;
      // Titles are read only when the results writer re-reads an entry.
      setup.iterator.options = kIterReadResidues | kIterReadAccessions | kIterFrameLengths | kIterReadTitle;
      setup.iterator.decoys = request.settings.decoy;
      setup.iterator.jobNumber = request.job;
      setup.iterator.shareFilesWith = t == 0 ? nullptr : &contexts[static_cast<std::size_t>(m)]->iterator();
      setup.iterator.useCounter = true;
      setup.iterator.counter = &entryCounter;
      setup.iterator.frameMask = request.settings.frames;
      setup.iterator.subCluster = processData().subCluster;
      setup.iterator.frequencies = run.masterFrequencies;
      taxonomy.applyTo(setup.iterator);
      setup.nucleicAcid = nucleicAcid(database);
      setup.geneticCodes = taxonomy.geneticCodes();
      setup.results = results;
      search_thread_context& context = *contexts[static_cast<std::size_t>(t * count + m)];
      context.setup(setup);
      // The block's progress counts from the stage's base.
      context.progress.store(0);
    }
  }
  if (shared.mode == query_list::kPmfMixture) {
    for (const auto& c : contexts) c->setupPmfSearch(*pmfTables);
  }
}

// Starts the threads, polls them until all have ended, and joins them.
// False when a thread could not be started.
bool search_driver::state::runThreads(search_thread_shared& shared) {
  std::vector<std::unique_ptr<search_thread>> work;
  std::vector<std::unique_ptr<vx_thread>> threads;
  for (int t = 0; t < threadCount; ++t) {
    std::vector<search_thread_context*> threadContexts;
    std::vector<const mass_component*> components;
    for (int m = 0; m < componentCount; ++m) {
      threadContexts.push_back(contexts[static_cast<std::size_t>(t * componentCount + m)].get());
      components.push_back(&run.groups->component(m));
    }
    work.push_back(std::make_unique<search_thread>(shared, std::move(threadContexts), std::move(components)));
  }
  process_data& data = processData();
  const int slots = std::min(threadCount, process_data::kMaxThreadSlots);
  for (int t = 0; t < slots; ++t) {
    data.threadContexts[static_cast<std::size_t>(t)] = contexts[static_cast<std::size_t>(t * componentCount)].get();
  }
  data.threadContextCount.store(slots);
  const cpu_times startedAt;
  const auto started = std::chrono::steady_clock::now();
  bool allStarted = true;
  for (int t = 0; t < threadCount && allStarted; ++t) {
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
  std::int64_t done = progressBase;
  if (run.masterConnection != nullptr) answerMaster(shared);
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(shared.endMutex);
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
    done = progressBase + counted / std::max(1, componentCount);
    // Also after the last thread has ended: threads that a kill ended
    // leave the kill to the driver.
    checkJobControl(kJobControlDriver);
    if (shared.running.load() == 0) break;
    reportProgress(done);
  }
  threadPhase.cpuSeconds.clear();
  threadPhase.endSeconds.clear();
  for (std::unique_ptr<vx_thread>& thread : threads) {
    thread->wait();
    if (const cpu_times* times = thread->getTimes()) {
      threadPhase.cpuSeconds.push_back((times->user + times->kernel) / 1000.0);
      threadPhase.endSeconds.push_back((times->elapsed - startedAt.elapsed) / 1000.0);
    }
    thread->close();
  }
  threadPhase.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  releaseSearchContexts();
  data.threadsAllUp.store(false);
  progressBase = done;
  return allStarted;
}

// On a cluster node: the master's polls and requests are answered while the
// threads search, with job control on a thread of its own; when the master
// goes, the threads stop at their next entry.
void search_driver::state::answerMaster(search_thread_shared& shared) {
  std::vector<search_thread_context*> all;
  for (const auto& c : contexts) all.push_back(c.get());
  job_control_thread control;
  control.start();
  node_answer_inputs in;
  in.connection = run.masterConnection;
  in.contexts = all;
  in.componentCount = componentCount;
  in.running = &shared.running;
  in.codonChanges = nucleicAcid(database);
  in.errorTolerantPass = stage == 1;
  in.errorTolerantTags.assign(static_cast<std::size_t>(queries.countQueries()) + 1, false);
  for (int q = kFirstQueryIndex; q <= queries.countQueries(); ++q)
    in.errorTolerantTags[static_cast<std::size_t>(q)] = (queries.queryAt(q)->flags & kQueryErrorTolerantTag) != 0;
  clusterNodeAnswer(in);
  shared.abort.store(true);
  control.stop();
}

// What every node is sent for the block.
master_upload search_driver::state::nodeUpload(const query_list& queries) const {
  const cluster_config& cluster = getCommonClusterConfig();
  master_upload up;
  up.start.instance = run.instance;
  up.start.mode = run.mode | kWorkerModeFlag;
  up.start.job = request.job;
  up.switches[0] = request.queryLinesSeen.severalChargeStates;
  up.switches[1] = request.options.AutoSelectCharge != 0;
  up.switches[2] = pmf.intensityGroups;
  up.switches[3] = block.proteinSummary;
  up.switches[4] = pmf.mixtures;
  up.switches[5] = request.settings.decoy;
  up.switches[kSwitchErrorTolerantPass] = stage == 1 && request.params.errorTolerant();
  up.errorTolerantPass = up.switches[kSwitchErrorTolerantPass];
  if (up.errorTolerantPass) up.errorTolerantEntries.assign(errorTolerantEntries.begin(), errorTolerantEntries.end());
  up.switches[7] = request.settings.centroid;
  up.queryOnlyModNames = request.params.queryOnlyModNames;
  up.instruments = request.params.instrumentNames;
  residue_frequencies frequencies;
  frequencies.loadFromStats(database);
  for (int row = 0; row < frequencies.size(); ++row) up.residueFrequencies.emplace_back(frequencies.letter(row), frequencies.value(row));
  up.form = run.nodeForm ? run.nodeForm() : std::string();
  up.queryFile = run.queryFilePath ? fileText(run.queryFilePath(queries.blockIndex)) : std::string();
  up.blockIndex = queries.blockIndex;
  up.blockCount = queries.blockCount;
  std::string problem;
  if (!loadClusterSecret(getClusterSecretFile(), up.secret, problem)) {
    error_reporter::report(ERR_INVALID_IPC_RESPONSE, request.job, ("no cluster secret: " + problem).c_str(), "TOLVEX");
  }
  up.timeoutMs = std::max(1, cluster.ipcTimeout) * 1000;
  up.logLevel = cluster.ipcLogging;
  up.jobControl = [] { checkJobControl(0); };
  // The nodes' proteins go into the lists of the master's own first context.
  search_thread_context& own = *contexts.front();
  up.targetHits = &own.resultSet(search_thread_context::kTarget)->hits();
  if (request.settings.decoy) up.decoyHits = &own.resultSet(search_thread_context::kDecoy)->hits();
  up.results = resultSettings(queries);
  up.codonChanges = nucleicAcid(database);
  return up;
}

// The nodes that hold entries of the database search the block, one thread
// each; the driver polls them once a second until all have ended.
void search_driver::state::runNodes(const query_list& queries) {
  const cluster_config& cluster = getCommonClusterConfig();
  const master_upload up = nodeUpload(queries);
  nodes.clear();
  for (int i = 0; i < cluster.nodeCount; ++i) {
    char command[700];
    std::snprintf(command, sizeof command, "NUM_SEQS_FOR_THIS_DB %s %d", database->name, database->releaseNumber);
    char reply[kNodeReplySize];
    std::int64_t count = 0, first = 0, last = -1;
    if (!sendNodeCommand(cluster, cluster.nodes[i], request.job, command, reply) ||
        !readNodePart(reply, count, first, last) || count <= 0)
      continue;
    auto node = std::make_unique<node_search>();
    node->node = cluster.nodes[i];
    node->firstEntry = first;
    node->lastEntry = last;
    setupNodeContexts(*node, queries);
    nodes.push_back(std::move(node));
  }
  std::vector<std::unique_ptr<vx_thread>> threads;
  for (auto& node : nodes) threads.push_back(startClusterMasterThread(*node, up));
  std::int64_t done = progressBase;
  for (bool running = !nodes.empty(); running;) {
    std::this_thread::sleep_for(kPollInterval);
    running = false;
    bool allStarted = true;
    done = progressBase;
    for (const auto& node : nodes) {
      const std::int32_t status = node->status.load();
      running = running || status < search_thread_context::kEnded;
      allStarted = allStarted && status != search_thread_context::kMasterNotStarted;
      done += node->progress.load();
    }
    processData().threadsAllUp.store(running && allStarted);
    checkJobControl(kJobControlDriver);
    reportProgress(done);
  }
  for (std::unique_ptr<vx_thread>& thread : threads) thread->close();
  processData().threadsAllUp.store(false);
  progressBase = done;
}

// A node's result contexts, one per mass component, set up as the master's
// own (they read no database).
void search_driver::state::setupNodeContexts(node_search& node, const query_list& queries) {
  const result_set_settings results = resultSettings(queries);
  for (int m = 0; m < componentCount; ++m) {
    context_setup setup;
    setup.thread = 0;
    setup.component = m;
    setup.massComponent = &run.groups->component(m);
    setup.block = &block;
    setup.openIterator = false;
    setup.initialStatus = search_thread_context::kMasterNotStarted;
    setup.clusterMaster = true;
    setup.nucleicAcid = nucleicAcid(database);
    setup.results = results;
    node.contexts.push_back(std::make_unique<search_thread_context>());
    node.contexts.back()->setup(setup);
  }
}

// The totals the nodes reported, kept as collectTotals keeps the threads'.
search_totals search_driver::state::collectNodeTotals() {
  search_totals totals;
  for (const auto& node : nodes) {
    if (node->failed.load() != 0) continue;
    totals.sequences += node->sequences;
    totals.sequencesAfterTaxonomy += node->sequencesAfterTaxonomy;
    totals.residues += node->residues;
  }
  return keepTotals(totals);
}

// The entries and residues the threads saw, kept in the run record for the
// end page and handed to the results writer.
search_totals search_driver::state::collectTotals() {
  search_totals totals;
  for (int th = 0; th < threadCount; ++th) {
    const search_thread_context& first = *contexts[static_cast<std::size_t>(th * componentCount)];
    totals.sequences += first.sequencesSeen();
    totals.sequencesAfterTaxonomy += first.sequencesPassingTaxonomy();
    totals.residues += first.residuesSeen();
  }
  return keepTotals(totals);
}

search_totals search_driver::state::keepTotals(search_totals totals) {
  sequencesAfterTaxonomy = static_cast<std::int32_t>(totals.sequencesAfterTaxonomy);
  totals.startTime = processData().startTime;
  processData().sequencesSearched.store(totals.sequences);
  processData().sequencesSearchedAfterTaxonomy.store(sequencesAfterTaxonomy);
  processData().residuesSearched.store(totals.residues);
  return totals;
}

// The threads' results merged into the block's.
void search_driver::state::mergeResults(query_list& queries, std::span<search_thread_context* const> all) {
  expandModificationStrings(all);
  const bool decoy = request.settings.decoy;
  merge_inputs in;
  in.contexts = all;
  in.queries = &queries;
  in.stage = stage;
  in.decoy = decoy;
  in.levels = groups.count;
  in.rankLimit = pmf.reportSize;
  in.keepProteins = reportsProteinHits();
  in.autoSelectCharge = request.options.AutoSelectCharge;
  in.errorTolerantSearch = request.params.errorTolerant();
  in.sequencesAfterTaxonomy = sequencesAfterTaxonomy;
  in.identity.errorTolerantStage = stage == 1;
  in.identity.storeModPermutations = request.options.StoreModPermutations != 0;
  mergeBlock(in, merged, errorTolerantEntries);
  if (!queries.resultsExist) {
    queries.resultsExist = queries.blockCount > 1 || merged.targetHits.count() > 0 ||
                           (decoy && merged.decoyHits.count() > 0);
  }
}

// The block's results handed to the writer.
void search_driver::state::writeResults(const query_list& queries, const search_totals& totals) {
  const bool decoy = request.settings.decoy;
  block_results results;
  if (stage == 0 && reportsProteinHits()) {
    // The reported intensity group and the mixtures of its proteins.
    pmf_mixture_search target(groups, queries.countQueries(), pmf.secondReportSize);
    target.setSequences(sequencesAfterTaxonomy);
    results.chosenLevel = chooseReportGroup(target, merged.targetHits, pmf);
    keepMixtures(target, merged.targetMixtures);
    if (decoy) {
      pmf_mixture_search decoyMixtures(groups, queries.countQueries(), pmf.secondReportSize);
      decoyMixtures.setSequences(sequencesAfterTaxonomy);
      results.chosenDecoyLevel = chooseReportGroup(decoyMixtures, merged.decoyHits, pmf);
      keepMixtures(decoyMixtures, merged.decoyMixtures);
    }
  }
  results.queries = &queries;
  results.targetHits = &merged.targetHits;
  results.targetMixtures = &merged.targetMixtures;
  results.decoyHits = decoy ? &merged.decoyHits : nullptr;
  results.decoyMixtures = decoy ? &merged.decoyMixtures : nullptr;
  results.targetMatches = merged.targetMatches;
  results.decoyMatches = merged.decoyMatches;
  results.database = database;
  results.target = &merged.target;
  results.decoy = decoy ? &merged.decoy : nullptr;
  results.groups = run.groups;
  if (groups.count > 1 && groups.groupOf.size() > 1) {
    results.queryLevels = std::span<const int>(groups.groupOf).subspan(kFirstQueryIndex);
  }
  results.stage = stage;
  results.stageCount = processData().stageCount;
  results.blockIndex = queries.blockIndex;
  results.blockCount = queries.blockCount;
  results.switches.pmfHitsReported = reportsProteinHits();
  results.switches.pmfLevels = groups.count > 1;
  results.switches.pmfMixture = pmf.mixtures;
  results.totals = totals;
  parse_rule_config descriptionRule;
  if (database != nullptr) setDescriptionRule(run.configuration, *database, descriptionRule);
  seq_iter_entry_reader reader(contexts[0]->iterator(), &descriptionRule);
  results.entries = &reader;
  if (run.results != nullptr) run.results->writeSearchResults(results);
}

// What only the block needed.
void search_driver::state::releaseBlock() {
  for (const auto& c : contexts) c->freeEntryData();
  statistics.release();
  matchProbabilities.release();
}

search_driver::search_driver(search_run run) : state_(std::make_unique<state>(std::move(run))) {}

search_driver::~search_driver() = default;

void search_driver::startSearchStage(int stage) {
  state& s = *state_;
  search_params& params = s.request.params;
  const search_form_settings& form = s.request.settings;
  query_list& queries = s.queries;
  s.stage = stage;
  queries.blockIndex = 0;
  queries.earlierQueries = 0;
  queries.earlierQueryInfos = 0;
  queries.firstPositiveIntensity = -1;
  // The run's first stage begins the job; on a cluster node that may be
  // the error-tolerant second pass, with the entries the master chose.
  if (!s.jobBegun) {
    s.jobBegun = true;
    // A negative count would leave every fragment without an allowance:
    // it is refused as no missed cleavage at all.
    s.missedCleavages = std::clamp(form.missedCleavages, 0, kMaxMissedCleavages);
    s.beginSearchJob();
    if (s.database != nullptr) {
      s.taxonomy.prepare(*s.database, taxonomyRulesOf(s.run.configuration, *s.database),
                         form.taxonomy ? &*form.taxonomy : nullptr, s.request.job);
    }
    if (s.run.masterErrorTolerantEntries != nullptr) s.errorTolerantEntries = *s.run.masterErrorTolerantEntries;
  }
  if (stage == 0) {
    s.semiSpecific = params.enzyme != nullptr && params.enzyme->isSemiSpecific();
  } else {
    s.semiSpecific = true;
    s.missedCleavages = std::min(s.missedCleavages + 1, kMaxMissedCleavages);
    s.progressBase = 0;
  }
  params.buildIonTables(*s.run.groups);
  s.run.groups->computeMassConstants(params);
}

void search_driver::runSearch() {
  state& s = *state_;
  if (s.database == nullptr) return;
  query_list& queries = s.queries;
  sortQueries(queries);
  s.dropLoneProteinMass(queries);
  s.prepareBlockQueries(queries);
  s.setupProbabilities(queries);
  s.settlePmf(queries);
  const int mode = s.chooseSearchMode(queries);
  if ((s.kinds.tags || s.kinds.errorTolerantTags) && s.run.groups->quantitationInUse) {
    error_reporter::report(ERR_TAGS_WITH_QMETHOD, s.request.job);
    return;
  }
  s.prepareComponents(queries);
  s.fillBlockData(queries);
  search_thread_shared shared;
  s.fillThreadShared(shared, mode);
  if (mode == query_list::kPmfMixture) s.preparePmfTables(queries, shared);
  s.setupContexts(shared, queries);
  // The contexts whose results are merged: the threads', or on a master the
  // master's own (which hold the nodes' proteins) and every node's that
  // completed.
  std::vector<search_thread_context*> merged;
  for (const auto& c : s.contexts) merged.push_back(c.get());
  if (s.searchOnMaster()) {
    s.runNodes(queries);
    for (auto& node : s.nodes) {
      if (node->failed.load() == 0) {
        for (const auto& c : node->contexts) merged.push_back(c.get());
        continue;
      }
      const cluster_node& failed = node->node;
      error_reporter::report(ERR_CLUSTER_NODE_NOT_SEARCHED, s.request.job, failed.port,
                             failed.address[0] != '\0' ? failed.address : failed.hostName, static_cast<int>(node->firstEntry),
                             static_cast<int>(node->lastEntry));
    }
  } else if (!s.runThreads(shared)) {
    markJobFinished(s.database, s.request.job, true);
    error_reporter::report(ERR_UNKNOWN, s.request.job);
    return;
  }
  if (s.run.masterConnection != nullptr) {
    // The master merges and writes.
    s.releaseBlock();
    return;
  }
  const bool onNodes = s.searchOnMaster();
  const search_totals totals = onNodes ? s.collectNodeTotals() : s.collectTotals();
  s.mergeResults(queries, merged);
  s.writeResults(queries, totals);
  s.releaseBlock();
}

const merged_block& search_driver::lastMergedBlock() const { return state_->merged; }

const thread_phase& search_driver::lastThreadPhase() const { return state_->threadPhase; }

database_slot* search_driver::database() const { return state_->database; }

void search_driver::endSearchPage() {
  const state& s = *state_;
  process_data& data = processData();
  job_entry* entry = data.jobEntry();
  if (entry != nullptr) std::atomic_ref<std::int32_t>(entry->percentComplete).store(100);
  if (!data.commandLineRun) {
    std::string link;
    resultsLink(data.resultsFile(), s.queries.resultsExist, s.request.options, link);
    printEndPage(stdout, data.sequencesSearched.load(), static_cast<double>(data.residuesSearched.load()), link);
  }
  if (s.database == nullptr) return;
  markJobDone(s.database, s.request.job, static_cast<int>(data.uploadEndTime - data.startTime),
              static_cast<int>(data.searchStartTime - data.uploadEndTime), true, nullptr);
}

}  // namespace vendrax
