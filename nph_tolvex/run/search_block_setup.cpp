// The phases that prepare a block before its threads start: its queries,
// the match probabilities, the PMF options, the search mode and plan, the
// mass components and what every context reads.
#include "nph_tolvex/run/search_driver_state.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/messages/error_numbers.h"
#include "common/messages/error_reporter.h"
#include "nph_tolvex/engine/context/search_thread.h"
#include "nph_tolvex/engine/pmf/pmf_entry_search.h"
#include "nph_tolvex/front/typed_names.h"
#include "nph_tolvex/model/component_masses.h"
#include "nph_tolvex/model/engine_names.h"
#include "nph_tolvex/model/engine_options.h"
#include "nph_tolvex/model/form_fields.h"
#include "nph_tolvex/model/mod_group.h"
#include "nph_tolvex/model/process_data.h"
#include "nph_tolvex/model/query.h"
#include "nph_tolvex/run/cluster_protocol.h"
#include "nph_tolvex/run/job_control.h"

namespace vendrax {

// A protein mass needs several peptide masses: with one, it is dropped.
void search_driver_state::dropLoneProteinMass(const query_list& queries) {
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
void search_driver_state::prepareBlockQueries(query_list& queries) {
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
void search_driver_state::setupProbabilities(query_list& queries) {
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
void search_driver_state::settlePmf(query_list& queries) {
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

namespace {

// The accessions a warning names, each in double quotes, joined by commas:
// about kNamedRoom characters of them, then how many more there are, so
// that the warning stays within what a message may hold.
std::string namedAccessions(const std::vector<std::string>& accessions) {
  constexpr std::size_t kNamedRoom = 1000;
  std::string text;
  std::size_t shown = 0;
  for (; shown < accessions.size(); ++shown) {
    const std::string quoted = (shown == 0 ? "\"" : ",\"") + accessions[shown] + "\"";
    if (shown > 0 && text.size() + quoted.size() > kNamedRoom) break;
    text += quoted.substr(0, kNamedRoom);
  }
  if (shown < accessions.size()) text += " and " + std::to_string(accessions.size() - shown) + " more";
  return text;
}

}  // namespace

// A search limited by an ACCESSION list that no entry of the database
// carries would search nothing: it is refused (message 518, or 535 when the
// command line read an accession typed with '_' otherwise) before it
// begins. Accessions of the list that name no entry are named in a warning
// (message 550), and the search goes on with the others. A cluster node
// searches what its master let through.
bool search_driver_state::accessionListSelectsEntries() const {
  const std::vector<std::string>& listed = request.params.accessions;
  if (listed.empty() || run.masterConnection != nullptr) return true;
  const std::optional<std::vector<std::string>> unnamed =
      accessionsNamingNoEntry(*database, listed, &blastAccessionRule, run.runState->subCluster, request.job);
  if (!unnamed || unnamed->empty()) return true;
  const std::string& database = request.fields.value(kFieldDB);
  if (unnamed->size() < accession_set(listed.begin(), listed.end()).size()) {
    error_reporter::report(ERR_ACCESSIONS_NAME_NO_ENTRY, request.job, database.c_str(),
                           namedAccessions(*unnamed).c_str());
    return true;
  }
  if (!refuseValueReadOtherwise(request, "ACCESSION", "accession of an entry of database " + database)) {
    error_reporter::report(ERR_ACCESSION_LIST_SELECTS_NOTHING, request.job, database.c_str(),
                           request.fields.value(kFieldACCESSION).c_str());
  }
  return false;
}

// The search mode of the block (query_list::search_mode), recorded in the
// query list.
int search_driver_state::chooseSearchMode(query_list& queries) {
  const search_params& params = request.params;
  int mode = query_list::kNoEnzyme;
  if (params.enzyme != nullptr) {
    mode = pmf.mixtures && params.isotopeErrors == 0 ? query_list::kPmfMixture : query_list::kEnzyme;
  }
  queries.searchMode = mode;
  return mode;
}

// The block's plan, once its search mode is chosen.
void search_driver_state::settlePlan(int mode) {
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
void search_driver_state::prepareComponents(const query_list& queries) {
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
void search_driver_state::fillBlockData(query_list& queries) {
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
void search_driver_state::fillThreadShared(search_thread_shared& shared) const {
  shared.plan = &plan;
  shared.errorTolerantEntries = &errorTolerantEntries;
  shared.accessions = accession_set(request.params.accessions.begin(), request.params.accessions.end());
  shared.jobControl = &checkJobControl;
  shared.runningSearchThreads = &processData().runningSearchThreads;
}

// The tables of a PMF mixture search.
void search_driver_state::preparePmfTables(query_list& queries) {
  pmf_search_setup setup;
  setup.probabilities = &matchProbabilities;
  setup.queries = &queries;
  setup.groups = &groups;
  setup.component = &run.groups->component(0);
  setup.plan = &plan;
  pmfTables = std::make_unique<pmf_search_tables>();
  pmfTables->prepare(setup);
}

}  // namespace vendrax
