#include "nph_tolvex/run/search_driver.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "common/bridge/common_config.h"
#include "common/bridge/engine_config.h"
#include "common/jobs/control_file.h"
#include "common/seqdb/seq_iter.h"
#include "common/messages/error_numbers.h"
#include "common/messages/error_reporter.h"
#include "common/sys/memory.h"
#include "nph_tolvex/engine/context/block_preparation.h"
#include "nph_tolvex/engine/scoring/ion_match_statistics.h"
#include "nph_tolvex/engine/scoring/match_probability.h"
#include "nph_tolvex/engine/digest/peptide_candidate_matching.h"
#include "nph_tolvex/engine/pmf/pmf_mixture_search.h"
#include "nph_tolvex/engine/pmf/pmf_report_group.h"
#include "nph_tolvex/engine/context/search_merge.h"
#include "nph_tolvex/run/cluster_master.h"
#include "nph_tolvex/run/job_control.h"
#include "nph_tolvex/run/search_progress.h"
#include "nph_tolvex/engine/context/search_thread.h"
#include "nph_tolvex/engine/context/search_taxonomy.h"
#include "nph_tolvex/engine/context/search_thread_context.h"
#include "nph_tolvex/model/process_data.h"
#include "nph_tolvex/front/search_request.h"
#include "quorlib/config/vx_datfile.h"
#include "nph_tolvex/model/block_query_windows.h"
#include "nph_tolvex/model/component_masses.h"
#include "nph_tolvex/model/engine_names.h"
#include "nph_tolvex/model/engine_options.h"
#include "nph_tolvex/model/mod_group.h"
#include "nph_tolvex/model/query.h"
#include "nph_tolvex/model/query_list.h"
#include "nph_tolvex/model/search_params.h"
#include "nph_tolvex/results/outfile.h"
#include "platform/os_error.h"

namespace vendrax {

namespace {

constexpr int kMaxMissedCleavages = 9;

// Warnings about the search as a whole come from one computer only.
bool reportsRunWarnings() { return !getCommonClusterParams().isEnabled() || isClusterMaster(); }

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

// Whether some query of the block kept a peptide match.
bool holdsMatch(std::span<const std::vector<peptide_match>> matches) {
  return std::any_of(matches.begin(), matches.end(), [](const auto& kept) { return !kept.empty(); });
}

// A search thread that could not be started ends the search: for lack of
// memory or address space (its stack) on the out-of-memory path, as any
// allocation that fails; otherwise message 187 names the thread and the
// system's text.
void reportThreadStartFailure(const thread_start_failure& failure, int job) {
  if (platform::is_out_of_memory_error(failure.error)) throw out_of_memory();
  error_reporter::report(ERR_CREATE_THREAD_SGI, job, failure.thread,
                         platform::os_error_text(failure.error).c_str());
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
  std::int32_t firstEntry = 0;  // the first entry the threads walk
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
  block_plan plan;
  search_block_data block;
  merged_block merged;
  thread_phase threadPhase;
  // What a cluster master's nodes gave for the block.
  node_block_outcome nodes;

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
  std::optional<thread_start_failure> runThreads(search_thread_shared& shared);
  bool searchOnMaster() const { return isClusterMaster(); }
  void runNodes(const query_list& queries);
  search_totals collectTotals();
  // Keeps the totals (the threads' or the nodes') in the run record (and
  // the count after the taxonomy filter for the progress), with the
  // search's start time.
  search_totals keepTotals(search_totals totals);
  void mergeResults(query_list& queries, std::span<search_thread_context* const> from);
  void writeResults(const query_list& queries, const search_totals& totals);
  void releaseBlock();
};

progress_inputs search_driver::state::progressInputs() const {
  progress_inputs in;
  in.stage = stage;
  in.blockCount = queries.blockCount;
  in.decoy = request.settings.decoy;
  in.accessionCount = static_cast<int>(request.params.accessions.size());
  in.frames = request.settings.frames;
  in.nucleicAcid = holdsNucleicAcid(database);
  in.databaseEntries = database != nullptr ? database->entryCount : 0;
  in.errorTolerantEntries = static_cast<std::int64_t>(errorTolerantEntries.size());
  in.commandLine = run.runState->commandLineRun;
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
  probabilities.maxProteinLength = holdsNucleicAcid(database) ? longest / 3 + 1 : longest;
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
  if (const bool* master = run.masterSwitches) {
    // A node searches with the PMF options its master settled from the
    // master's configuration, so that both build the same hit lists.
    pmf.intensityGroups = master[kSwitchIntensityGroups];
    pmf.proteinSummary = master[kSwitchProteinSummary];
    pmf.mixtures = master[kSwitchMixtures];
    settlePmfReportSizes(pmf);
  } else {
    settlePmfOptions(conditions, pmf, request.job);
  }
  std::vector<double> intensities(static_cast<std::size_t>(queries.countQueries()) + 1, 0.0);
  for (int i = kFirstQueryIndex; i <= queries.countQueries(); ++i) intensities[i] = queries.queryAt(i)->intensity;
  groups = groupPmfQueries(intensities, pmf.intensityGroups);
}

// A search limited by an ACCESSION list that no entry of the database
// carries would search nothing: it is refused (message 518) before it
// begins. A cluster node searches what its master let through.
bool search_driver::state::accessionListSelectsEntries() const {
  const std::vector<std::string>& listed = request.params.accessions;
  if (listed.empty() || run.masterConnection != nullptr) return true;
  if (!accessionListSelectsNothing(*database, listed, run.runState->subCluster, request.job)) return true;
  error_reporter::report(ERR_ACCESSION_LIST_SELECTS_NOTHING, request.job, request.fields.value(kFieldDB).c_str(),
                         request.fields.value(kFieldACCESSION).c_str());
  return false;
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

// The block's plan, once its search mode is chosen.
void search_driver::state::settlePlan(int mode) {
  const search_params& params = request.params;
  plan = block_plan{};
  plan.stage = stage;
  plan.mode = mode;
  plan.enzyme = params.enzyme.get();
  plan.semiSpecific = semiSpecific;
  plan.missedCleavages = missedCleavages;
  plan.minLength = std::max(1, kinds.minPeptideLength);
  plan.maxLength = std::max(plan.minLength, kinds.maxPeptideLength);
  plan.ambiguousAllowed = kinds.ambiguousResiduesAllowed;
  plan.massType = massTableIndex(params.massType);
  plan.sequenceQuery = sequenceQueryFlag();
  plan.nucleicAcid = holdsNucleicAcid(database);
  plan.decoy = request.settings.decoy;
  plan.errorTolerantSearch = params.errorTolerant();
  plan.autoSelectCharge = request.options.AutoSelectCharge != 0;
  plan.levels = groups.count;
  plan.rankLimit = pmf.reportSize;
  plan.keepProteins = reportsProteinHits();
  plan.proteinSummary = pmf.proteinSummary;
  plan.intensityGroups = pmf.intensityGroups;
  plan.mixtures = pmf.mixtures;
  plan.identity.errorTolerantStage = stage == 1;
  plan.identity.storeModPermutations = request.options.StoreModPermutations != 0;
  plan.tagRecords = kinds.tags || kinds.errorTolerantTags;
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
  block.plan = &plan;
  block.queries = &queries;
  block.params = &params;
  block.kinds = &kinds;
  block.statistics = &statistics;
  block.logScores = logScores.get();
  block.probabilities = &matchProbabilities;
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
    setup.plan = &plan;
    setup.job = request.job;
    scorePmfProtein(protein, setup, length, pmf_pass::first);
  };
}

// What the search threads share.
void search_driver::state::fillThreadShared(search_thread_shared& shared) const {
  shared.plan = &plan;
  shared.errorTolerantEntries = &errorTolerantEntries;
  shared.accessions = &request.params.accessions;
  shared.jobControl = &checkJobControl;
  shared.runningSearchThreads = &processData().runningSearchThreads;
}

// The tables of a PMF mixture search.
void search_driver::state::preparePmfTables(query_list& queries) {
  pmf_search_setup setup;
  setup.probabilities = &matchProbabilities;
  setup.queries = &queries;
  setup.groups = &groups;
  setup.component = &run.groups->component(0);
  setup.plan = &plan;
  pmfTables = std::make_unique<pmf_search_tables>();
  pmfTables->prepare(setup);
}

// Builds the contexts once and sets every one up for the block.
void search_driver::state::setupContexts(const query_list& queries) {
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
  const result_set_settings results{&plan, queries.countQueries()};
  // A node searches the entries its master gives it, else its own part.
  const entry_range part = run.masterEntries != nullptr ? *run.masterEntries
                                                        : entry_range{database->firstEntry, database->lastEntry};
  entryCounter = part.first - 1;
  firstEntry = part.first;
  for (int t = 0; t < threads; ++t) {
    for (int m = 0; m < count; ++m) {
      context_setup setup;
      setup.thread = t;
      setup.component = m;
      setup.massComponent = &components.component(m);
      setup.block = &block;
      setup.reference = t == 0 ? nullptr : contexts[static_cast<std::size_t>(m)].get();
      setup.iterator.half = database;
      setup.iterator.lastEntry = part.last;
      // Titles are read only when the results writer re-reads an entry.
      setup.iterator.options = kIterReadResidues | kIterReadAccessions | kIterFrameLengths | kIterReadTitle;
      setup.iterator.decoys = plan.decoy;
      setup.iterator.jobNumber = request.job;
      setup.iterator.shareFilesWith = t == 0 ? nullptr : &contexts[static_cast<std::size_t>(m)]->iterator();
      setup.iterator.useCounter = true;
      setup.iterator.counter = &entryCounter;
      setup.iterator.frameMask = request.settings.frames;
      setup.iterator.subCluster = run.runState->subCluster;
      setup.iterator.frequencies = run.masterFrequencies;
      taxonomy.applyTo(setup.iterator);
      setup.geneticCodes = taxonomy.geneticCodes();
      setup.results = results;
      search_thread_context& context = *contexts[static_cast<std::size_t>(t * count + m)];
      context.setup(setup);
      // The block's progress counts from the stage's base.
      context.progress.store(0);
    }
  }
  if (plan.mode == query_list::kPmfMixture) {
    for (const auto& c : contexts) c->setupPmfSearch(*pmfTables);
  }
}

// The block's threads search it (and on a cluster node answer the master).
std::optional<thread_start_failure> search_driver::state::runThreads(search_thread_shared& shared) {
  thread_run threads;
  threads.shared = &shared;
  threads.contexts = contexts;
  threads.threadCount = threadCount;
  threads.componentCount = componentCount;
  threads.groups = run.groups;
  threads.queries = &queries;
  threads.progressBase = progressBase;
  threads.reportProgress = [this](std::int64_t done) { reportProgress(done); };
  threads.masterConnection = run.masterConnection;
  threads.firstEntry = firstEntry;
  threads.namesEntries = run.masterExtensions;
  return runSearchThreads(threads, threadPhase, progressBase);
}

// On a cluster master: the nodes search the block.
void search_driver::state::runNodes(const query_list& queries) {
  node_block_inputs in;
  in.job = request.job;
  in.instance = run.instance;
  in.mode = run.mode;
  in.request = &request;
  in.plan = &plan;
  in.block = &block;
  in.groups = run.groups;
  in.database = database;
  in.queries = &queries;
  in.subCluster = run.runState->subCluster;
  in.errorTolerantEntries = &errorTolerantEntries;
  in.own = contexts.front().get();
  in.nodeForm = run.nodeForm;
  in.queryFilePath = run.queryFilePath;
  in.progressBase = progressBase;
  in.reportProgress = [this](std::int64_t done) { reportProgress(done); };
  searchBlockOnNodes(in, nodes);
  progressBase = nodes.progress;
}

// The entries and residues the threads saw.
search_totals search_driver::state::collectTotals() {
  search_totals totals;
  for (int th = 0; th < threadCount; ++th) {
    const search_thread_context& first = *contexts[static_cast<std::size_t>(th * componentCount)];
    totals.sequences += first.sequencesSeen();
    totals.sequencesAfterTaxonomy += first.sequencesPassingTaxonomy();
    totals.residues += first.residuesSeen();
  }
  return totals;
}

search_totals search_driver::state::keepTotals(search_totals totals) {
  sequencesAfterTaxonomy = static_cast<std::int32_t>(totals.sequencesAfterTaxonomy);
  totals.startTime = processData().startTime;
  lastTotals = totals;
  return totals;
}

// The threads' results merged into the block's.
void search_driver::state::mergeResults(query_list& queries, std::span<search_thread_context* const> all) {
  expandModificationStrings(all);
  merge_inputs in;
  in.contexts = all;
  in.queries = &queries;
  in.plan = &plan;
  in.sequencesAfterTaxonomy = sequencesAfterTaxonomy;
  mergeBlock(in, merged, errorTolerantEntries);
  // The queries whose scoring the bound of an entry stopped (on a master,
  // on its nodes), each named once, also when both stages reach it.
  if (reportsRunWarnings()) {
    std::vector<int> bounded = merged.boundedQueries;
    if (searchOnMaster()) {
      bounded.insert(bounded.end(), nodes.boundedQueries.begin(), nodes.boundedQueries.end());
      std::sort(bounded.begin(), bounded.end());
      bounded.erase(std::unique(bounded.begin(), bounded.end()), bounded.end());
    }
    for (int place : bounded) {
      const int number = queries.earlierQueries + place + 1;
      if (boundedReported.insert(number).second)
        error_reporter::report(ERR_QUERY_SEARCH_BOUNDED, request.job, number, static_cast<int>(kWorkPerResidue),
                               static_cast<int>(kWorkPerEntry));
    }
  }
  // The end page links to the results script once the results file lists a
  // protein or a peptide match: an MS/MS search keeps no protein hits.
  if (!queries.resultsExist) {
    queries.resultsExist = queries.blockCount > 1 || merged.targetHits.count() > 0 ||
                           holdsMatch(merged.targetMatches) ||
                           (plan.decoy && (merged.decoyHits.count() > 0 || holdsMatch(merged.decoyMatches)));
  }
}

// The block's results handed to the writer.
void search_driver::state::writeResults(const query_list& queries, const search_totals& totals) {
  const bool decoy = plan.decoy;
  block_results results;
  if (stage == 0 && plan.keepProteins) {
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
  results.plan = &plan;
  results.stageCount = run.runState->stageCount;
  results.blockIndex = queries.blockIndex;
  results.blockCount = queries.blockCount;
  results.totals = totals;
  // The accessions of the error-tolerant stage's matches follow the file
  // when the options ask for the error-tolerant proteins.
  results.switches.keepErrorTolerantProteins = plan.errorTolerantSearch && request.options.EtOutputProteins;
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
    s.database = beginSearchJob(s.run, s.request);
    if (s.database != nullptr && !s.accessionListSelectsEntries()) s.database = nullptr;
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
  s.settlePlan(s.chooseSearchMode(queries));
  if (s.plan.tagRecords && s.run.groups->quantitationInUse) {
    error_reporter::report(ERR_TAGS_WITH_QMETHOD, s.request.job);
    return;
  }
  s.prepareComponents(queries);
  s.fillBlockData(queries);
  search_thread_shared shared;
  s.fillThreadShared(shared);
  if (s.plan.mode == query_list::kPmfMixture) s.preparePmfTables(queries);
  s.setupContexts(queries);
  // The contexts whose results are merged: the threads', or on a master the
  // master's own (which hold the nodes' proteins) and every node's that
  // completed.
  std::vector<search_thread_context*> merged;
  for (const auto& c : s.contexts) merged.push_back(c.get());
  if (s.searchOnMaster()) {
    s.runNodes(queries);
    merged.insert(merged.end(), s.nodes.contexts.begin(), s.nodes.contexts.end());
  } else if (const std::optional<thread_start_failure> failure = s.runThreads(shared)) {
    markJobFinished(s.database, s.request.job, true);
    reportThreadStartFailure(*failure, s.request.job);
    return;
  }
  if (s.run.masterConnection != nullptr) {
    // The master merges and writes.
    s.releaseBlock();
    return;
  }
  const search_totals totals = s.keepTotals(s.searchOnMaster() ? s.nodes.totals : s.collectTotals());
  s.mergeResults(queries, merged);
  s.writeResults(queries, totals);
  s.releaseBlock();
}

const merged_block& search_driver::lastMergedBlock() const { return state_->merged; }

const search_totals& search_driver::lastTotals() const { return state_->lastTotals; }

const thread_phase& search_driver::lastThreadPhase() const { return state_->threadPhase; }

database_slot* search_driver::database() const { return state_->database; }

void search_driver::endSearchPage() {
  const state& s = *state_;
  process_data& data = processData();
  job_entry* entry = data.jobEntry();
  if (entry != nullptr) std::atomic_ref<std::int32_t>(entry->percentComplete).store(100);
  if (!s.run.runState->commandLineRun) {
    std::string link;
    resultsLink(data.resultsFile(), s.queries.resultsExist, s.request.options, link);
    printEndPage(stdout, s.lastTotals.sequences, static_cast<double>(s.lastTotals.residues), link);
  }
  if (s.database != nullptr) endSearchJob(s.database, s.request.job, *s.run.runState);
}

}  // namespace vendrax
