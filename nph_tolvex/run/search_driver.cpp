#include "nph_tolvex/run/search_driver.h"
#include "nph_tolvex/run/search_driver_state.h"

#include <algorithm>
#include <atomic>
#include <ctime>

#include "common/bridge/engine_config.h"
#include "common/jobs/control_file.h"
#include "common/messages/error_numbers.h"
#include "common/messages/error_reporter.h"
#include "common/seqdb/seq_iter.h"
#include "common/sys/cpu_table.h"
#include "common/sys/memory.h"
#include "nph_tolvex/engine/digest/peptide_candidate_matching.h"
#include "nph_tolvex/engine/pmf/pmf_mixture_search.h"
#include "nph_tolvex/engine/pmf/pmf_report_group.h"
#include "nph_tolvex/model/engine_names.h"
#include "nph_tolvex/model/mod_group.h"
#include "nph_tolvex/model/process_data.h"
#include "nph_tolvex/results/outfile.h"
#include "nph_tolvex/run/walk_check.h"
#include "platform/os_error.h"
#include "quorlib/config/vx_datfile.h"

namespace vendrax {

namespace {

constexpr int kMaxMissedCleavages = 9;

// The database's taxonomy rule section from the main configuration (null:
// the database has none, or no configuration was given).
const vx_taxonomyrules* taxonomyRulesOf(vx_datfile* config, const database_slot& database) {
  const int section = database.taxonomyColumn;
  if (config == nullptr || section <= 0 || section > config->getMaxTaxonomyRules()) return nullptr;
  return config->getTaxonomyRules(section);
}

// The PARSE rule of that number from the main configuration (a database's
// description or accession rule); left empty without a configuration or a
// rule of that number.
void setParseRule(vx_datfile* config, int number, parse_rule_config& rule) {
  rule.clear();
  if (config == nullptr || number < 0 || number >= config->getParseOptions()->getMaxParseRules()) return;
  rule.setFromParseRule(*config->getParseOptions()->getParseRule(number));
}

// Whether some query of the block kept a peptide match.
bool holdsMatch(std::span<const std::vector<peptide_match>> matches) {
  return std::any_of(matches.begin(), matches.end(), [](const auto& kept) { return !kept.empty(); });
}

// A search thread that could not be started ends the search: refused for a
// limit on threads, with message 592, which names the limit; for lack of
// memory or address space (its stack) on the out-of-memory path, as any
// allocation that fails; otherwise message 187 names the thread and the
// system's text.
void reportThreadStartFailure(const thread_start_failure& failure, int job) {
  if (failure.threadLimit) {
    error_reporter::report(ERR_THREAD_LIMIT, job, failure.thread, platform::os_error_text(failure.error).c_str());
    return;
  }
  throwIfOutOfMemory(failure.error);
  error_reporter::report(ERR_CREATE_THREAD_SGI, job, failure.thread,
                         platform::os_error_text(failure.error).c_str());
}

// Names in a warning, once in the search, each query (by its place in
// the block) whose work reached the bound.
void nameBoundedQueries(const std::vector<int>& places, const query_list& queries, int job, std::set<int>& named) {
  for (int place : places) {
    const int number = queries.earlierQueries + place + 1;
    if (named.insert(number).second)
      error_reporter::report(ERR_QUERY_SEARCH_BOUNDED, job, number, static_cast<int>(kWorkPerResidue),
                             static_cast<int>(kWorkPerEntry));
  }
}

// The places of the queries whose mixture walk reached the bound.
std::vector<int> mixtureBoundedPlaces(const pmf_mixture_search& search) {
  std::vector<int> places;
  for (int query : search.boundedQueries()) places.push_back(query - kFirstQueryIndex);
  return places;
}

}  // namespace

progress_inputs search_driver_state::progressInputs() const {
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
void search_driver_state::reportProgress(std::int64_t done) {
  progress.report(done, progressInputs(), std::time(nullptr), processData().jobEntry());
}

// Builds the contexts once and sets every one up for the block.
void search_driver_state::setupContexts(const query_list& queries) {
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
  const entry_range part = searchPart();
  entryCounter = part.first - 1;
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
      // Every context shares the first one's files (and a read BLAST index).
      setup.iterator.shareFilesWith = t == 0 && m == 0 ? nullptr : &contexts[0]->iterator();
      setup.iterator.useCounter = true;
      setup.iterator.counter = &entryCounter;
      setup.iterator.threads = threads;
      setup.iterator.accessionRule = &blastAccessionRule;
      if (database->blastFormat != 0) {
        // Each thread walks its own entries of the part, every thread-th
        // from its own first; the contexts of a thread walk alike, in step.
        setup.iterator.startOffset = part.first + t;
      } else if (m > 0) {
        // The contexts of a thread search each entry with each mass
        // component, in step: the first claims the entry, the others read
        // the one it claimed.
        setup.iterator.startOffset = 1;
        setup.iterator.externalIndex = contexts[static_cast<std::size_t>(t * count)]->iterator().entryIndexSource();
      }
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

// A node searches the entries its master gives it, else its own part.
entry_range search_driver_state::searchPart() const {
  return run.masterEntries != nullptr ? *run.masterEntries : databaseEntries(*database);
}

walk_range search_driver_state::walkRange() const {
  const entry_range part = searchPart();
  return walkRangeOf(database, part.first, part.last, request.settings.frames,
                     stageWalksNoEntry(plan, &errorTolerantEntries));
}

// The block's threads search it (and on a cluster node answer the master).
std::optional<thread_start_failure> search_driver_state::runThreads(search_thread_shared& shared,
                                                                   const std::function<void()>& besideSearch) {
  thread_run threads;
  threads.shared = &shared;
  threads.contexts = contexts;
  threads.threadCount = threadCount;
  threads.componentCount = componentCount;
  threads.processorRow = getCpuTable().rowOf(database->name);
  threads.groups = run.groups;
  threads.queries = &queries;
  threads.progressBase = progressBase;
  threads.reportProgress = [this](std::int64_t done) { reportProgress(done); };
  threads.masterConnection = run.masterConnection;
  threads.firstEntry = static_cast<std::int32_t>(searchPart().first);
  threads.namesEntries = run.masterExtensions;
  threads.generation = generation.get();
  threads.besideSearch = besideSearch;
  return runSearchThreads(threads, threadPhase, progressBase);
}

// On a cluster master: the nodes search the block.
void search_driver_state::runNodes(const query_list& queries, const std::function<void()>& besideSearch) {
  node_block_inputs in;
  in.job = request.job;
  in.instance = run.instance;
  in.mode = run.mode;
  in.request = &request;
  in.plan = &plan;
  in.block = &block;
  in.groups = run.groups;
  in.database = database;
  in.jobHalf = jobHalf;
  in.queries = &queries;
  in.subCluster = run.runState->subCluster;
  in.errorTolerantEntries = &errorTolerantEntries;
  in.own = contexts.front().get();
  in.nodeForm = run.nodeForm;
  in.queryFilePath = run.queryFilePath;
  in.progressBase = progressBase;
  in.reportProgress = [this](std::int64_t done) { reportProgress(done); };
  in.checks = &clusterChecks;
  in.besideSearch = besideSearch;
  searchBlockOnNodes(in, nodes);
  progressBase = nodes.progress;
}

// The entries and residues the threads saw, once the walk is found whole.
search_totals search_driver_state::collectTotals() {
  std::vector<search_thread_context*> all;
  for (const auto& c : contexts) all.push_back(c.get());
  checkWholeWalk(countWalk(all, componentCount), walkRange(), database, request.job);
  search_totals totals;
  for (int th = 0; th < threadCount; ++th) {
    const search_thread_context& first = *contexts[static_cast<std::size_t>(th * componentCount)];
    totals.sequences += first.sequencesSeen();
    totals.sequencesAfterTaxonomy += first.sequencesPassingTaxonomy();
    totals.residues += first.residuesSeen();
  }
  return totals;
}

bool search_driver_state::keepsGeneration() const {
  return checkSameGeneration(*generation, searchPart().first, request.job);
}

search_totals search_driver_state::keepTotals(search_totals totals) {
  sequencesAfterTaxonomy = totals.sequencesAfterTaxonomy;
  totals.startTime = processData().startTime;
  lastTotals = totals;
  return totals;
}

// The threads' results merged into the block's.
void search_driver_state::mergeResults(query_list& queries, std::span<search_thread_context* const> all) {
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
    nameBoundedQueries(bounded, queries, request.job, boundedReported);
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
void search_driver_state::writeResults(const query_list& queries, const search_totals& totals) {
  const bool decoy = plan.decoy;
  block_results results;
  if (stage == 0 && plan.keepProteins) {
    // The reported intensity group and the mixtures of its proteins.
    pmf_mixture_search target(groups, queries.countQueries(), pmf.secondReportSize);
    target.setSequences(sequencesAfterTaxonomy);
    results.chosenLevel = chooseReportGroup(target, merged.targetHits, pmf);
    keepMixtures(target, merged.targetMixtures);
    if (reportsRunWarnings()) nameBoundedQueries(mixtureBoundedPlaces(target), queries, request.job, boundedReported);
    if (decoy) {
      pmf_mixture_search decoyMixtures(groups, queries.countQueries(), pmf.secondReportSize);
      decoyMixtures.setSequences(sequencesAfterTaxonomy);
      results.chosenDecoyLevel = chooseReportGroup(decoyMixtures, merged.decoyHits, pmf);
      keepMixtures(decoyMixtures, merged.decoyMixtures);
      if (reportsRunWarnings())
        nameBoundedQueries(mixtureBoundedPlaces(decoyMixtures), queries, request.job, boundedReported);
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
  if (database != nullptr) setParseRule(run.configuration, database->descriptionRule, descriptionRule);
  search_thread_context& reading = *contexts[0];
  seq_iter_entry_reader reader(reading.iterator(), &descriptionRule, [&reading] { return reading.entryCodons(); });
  results.entries = &reader;
  if (run.results != nullptr) run.results->writeSearchResults(results);
}

// What only the block needed.
void search_driver_state::releaseBlock() {
  for (const auto& c : contexts) c->freeEntryData();
  statistics.release();
  matchProbabilities.release();
}

search_driver::search_driver(search_run run) : state_(std::make_unique<search_driver_state>(std::move(run))) {}

search_driver::~search_driver() = default;

void search_driver::startSearchStage(int stage) {
  search_driver_state& s = *state_;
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
    s.jobHalf = beginSearchJob(s.run, s.request);
    // From here on the search reads its own copy of the half, taken with
    // tolvex-dbprep's record at one moment, never the shared half.
    if (s.jobHalf != nullptr) {
      const entry_range part =
          s.run.masterEntries != nullptr ? *s.run.masterEntries : databaseEntries(*s.jobHalf);
      // A node searches the generation it held to the master's digests, as
      // long as its files are still those.
      if (s.run.nodeGeneration == nullptr)
        s.generation = beginGeneration(*s.jobHalf, part.first, s.request.job);
      else if (checkSameGeneration(*s.run.nodeGeneration, part.first, s.request.job))
        s.generation = s.run.nodeGeneration;
      if (s.generation) s.database = &s.generation->half;
    }
    if (s.database != nullptr && s.database->skippedTooLong > 0)
      error_reporter::report(ERR_SEQUENCE_TOO_LONG_WARN, s.request.job, s.database->skippedTooLong);
    if (s.database != nullptr && s.database->blastFormat != 0)
      setParseRule(s.run.configuration, s.database->accessionRule, s.blastAccessionRule);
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
  search_driver_state& s = *state_;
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
  // The block's query sections hold its queries alone, which stay as they
  // are from here on: they are written while the block is searched, started
  // once its search threads are, so that they never take a search thread's
  // place (without a thread of their own they are written at once); once.
  bool querySectionsStarted = false;
  const auto startQuerySections = [&] {
    if (s.run.results == nullptr || querySectionsStarted) return;
    querySectionsStarted = true;
    block_results sections;
    sections.queries = &queries;
    sections.plan = &s.plan;
    s.run.results->startQuerySections(sections);
  };
  // The contexts whose results are merged: the threads', or on a master the
  // master's own (which hold the nodes' proteins) and every node's that
  // completed.
  std::vector<search_thread_context*> merged;
  for (const auto& c : s.contexts) merged.push_back(c.get());
  if (s.searchOnMaster()) {
    // A master's search threads are its node threads; a block no node
    // thread searched has its sections started after the nodes.
    s.runNodes(queries, startQuerySections);
    startQuerySections();
    merged.insert(merged.end(), s.nodes.contexts.begin(), s.nodes.contexts.end());
  } else if (const std::optional<thread_start_failure> failure = s.runThreads(shared, startQuerySections)) {
    markJobFinished(s.jobHalf, s.request.job, true);
    reportThreadStartFailure(*failure, s.request.job);
    return;
  }
  if (s.run.masterConnection != nullptr) {
    // The master merges and writes.
    s.releaseBlock();
    return;
  }
  const search_totals totals = s.keepTotals(s.searchOnMaster() ? s.nodes.totals : s.collectTotals());
  // The block walked the files the search began with, and its titles were
  // read from them: a file changed meanwhile may have given either other
  // entries.
  if (!s.keepsGeneration()) return;
  s.mergeResults(queries, merged);
  s.writeResults(queries, totals);
  if (!s.keepsGeneration()) return;
  s.releaseBlock();
}

const merged_block& search_driver::lastMergedBlock() const { return state_->merged; }

const search_totals& search_driver::lastTotals() const { return state_->lastTotals; }

const thread_phase& search_driver::lastThreadPhase() const { return state_->threadPhase; }

database_slot* search_driver::database() const { return state_->database; }

void search_driver::endSearchPage() {
  const search_driver_state& s = *state_;
  process_data& data = processData();
  job_entry* entry = data.jobEntry();
  if (entry != nullptr) std::atomic_ref<std::int32_t>(entry->percentComplete).store(100);
  if (!s.run.runState->commandLineRun) {
    std::string link;
    resultsLink(data.resultsFile(), s.queries.resultsExist, s.request.options, link);
    printEndPage(stdout, s.lastTotals.sequences, static_cast<double>(s.lastTotals.residues), link);
  }
  if (s.database != nullptr) endSearchJob(s.jobHalf, s.request.job, *s.run.runState);
}

}  // namespace vendrax
