/*
 * Prepares a database with a separate program and then runs whole searches against it in the
 * calling process, so tests can compare the best peptide of each query. A prepared_database has to
 * be constructed first, because it fills the configuration that runOneSearch passes to the driver.
 * Each run takes its queries either from a callback or from a peak list converted to query files,
 * and copies the merged matches into plain results. The request, queries and driver of the latest
 * run stay in one shared holder, which the next run or the database's destructor empties.
 */
#include "search_harness.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <fcntl.h>
#include <unistd.h>

#include "common/jobs/control_file_layout.h"
#include "nph_tolvex/run/search_driver.h"
#include "nph_tolvex/model/process_data.h"
#include "nph_tolvex/front/file_upload.h"
#include "nph_tolvex/front/search_request.h"
#include "nph_tolvex/model/cleavage_rules.h"
#include "nph_tolvex/model/query.h"
#include "nph_tolvex/model/query_list.h"
#include "nph_tolvex/model/search_params.h"
#include "nph_tolvex/results/results_folder.h"
#include "platform/mapping.h"
#include "quorlib/chemistry/vx_enzyme.h"
#include "quorlib/chemistry/vx_fragmentation_rules_file.h"
#include "quorlib/config/vx_datfile.h"
#include "tests/nph_tolvex/stage_groups_support.h"
#include "tests/support/dbprep_process.h"
#include "tests/support/temp_folder.h"
#include "tests/support/build_paths.h"

namespace vendrax::test {

namespace {

// A charge c is bit 8 + c of the mask, so charge 2 is 0x100 << 2 = 0x400, bit 10. runOneSearch
// decodes charges with the same layout.
constexpr std::int32_t kCharge2 = 0x100 << 2;

// Null stands for no enzyme. Every other name gets the same cutter, after K or R but not before P;
// only "semiTrypsin" also turns on semi-specific cleavage, so an unknown name behaves like plain
// trypsin.
std::unique_ptr<cleavage_rules> enzymeNamed(const std::string& name) {
  if (name == "None") return nullptr;
  vx_enzyme enzyme;
  enzyme.setTitle(name);
  enzyme.addCutter(vx_enzyme::kCterm, "KR", "P");
  enzyme.setSemiSpecific(name == "semiTrypsin");
  auto rules = std::make_unique<cleavage_rules>();
  rules->fillFromEnzyme(enzyme);
  return rules;
}

// The configuration the prepared database wrote, which the searches read.
// Never destroyed: a database kept by a static of its user is closed after
// the statics made later, this one among them.
vx_datfile& searchConfiguration() {
  static vx_datfile* configuration = new vx_datfile;
  return *configuration;
}

// The last search, kept for its merged results.
struct last_search {
  // Members are destroyed in reverse order, so the request and queries must stay above the driver
  // and the upload, which are built on them.
  search_request request;
  query_list queries;
  run_state runState{.commandLineRun = true};
  results_folder resultsFolder;
  std::unique_ptr<search_driver> driver;
  // With a peak list: the folder of its query files and their reader.
  std::unique_ptr<test_support::temp_folder> folder;
  std::unique_ptr<file_upload> upload;
};

// Never destroyed, like the configuration.
std::unique_ptr<last_search>& lastSearch() {
  static auto* search = new std::unique_ptr<last_search>;
  return *search;
}

// Copies the peak list into the search's folder as the uploaded file and
// converts it into query files, as the request front end does; false when
// the query files are not made.
bool convertPeakList(last_search& search, const std::string& peakList) {
  std::ifstream in(peakList, std::ios::binary);
  // A peak list that cannot be opened reads as empty text, which the check further down turns into
  // false.
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  search.folder = std::make_unique<test_support::temp_folder>("search_upload");
  search_request& request = search.request;
  request.options.InterFileBasePath = search.folder->path();
  request.settings.peakListFormat = kFormatGeneric;
  request.settings.defaultChargeMask = request.queryLines.defaultChargeMask = kCharge2;
  request.settings.chargeGiven = true;
  search.upload = std::make_unique<file_upload>(request, search.queries, search.resultsFolder);
  search.upload->run.resultsFileName = "F000001.dat";
  results_folder& folder = search.resultsFolder;
  if (text.empty() || !folder.open(search.upload->tempPath(""))) return false;
  const int fd = folder.createFile(".tmp", O_WRONLY);
  // A short write counts as failure, so a truncated peak list is never converted. The descriptor
  // is closed on either outcome before the conversion starts.
  const bool written = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  if (fd >= 0) ::close(fd);
  if (!written) return false;
  search.upload->convertPeakList();
  return !search.upload->dataFiles().empty();
}

}  // namespace

prepared_database::prepared_database(const std::string& folder, const std::string& fasta, const std::string& kind,
                                     const std::string& taxonomyRule, bool blastFormat) {
  // The registry is set twice: the call covers this process, the environment variable is inherited
  // by the preparing program. Both must name the same path and be in place before that program
  // starts.
  platform::set_mapping_registry(folder + "/registry");
  ::setenv("TOLVEX_MAPPING_REGISTRY", (folder + "/registry").c_str(), 1);
  std::filesystem::create_directories(folder + "/db");
  std::filesystem::copy_file(fasta, folder + "/db/search_1.fasta", std::filesystem::copy_options::overwrite_existing);
  // The copied file has to match the search_*.fasta pattern of this tab-separated line. A taxonomy
  // rule adds a last column of 1, which goes with the Taxonomy_1 block written below.
  const std::string line = std::string(kName) + "\t" + folder + "/db/search_*.fasta\t" + kind + "\t1234\t1\t1\t" +
                           (blastFormat ? "0" : "1") + "\t1\t0\t0\t2\t3\t0" + (taxonomyRule.empty() ? "" : "\t1") +
                           "\n";
  const std::string config =
      writeConfig(folder, line, taxonomyRule.empty() ? "" : "Taxonomy_1\n" + taxonomyRule + "end\n\n");
  program_ = std::make_unique<prepare_process>(config);
  // Output without the ready line, or a program that did not start, leaves ready_ false; reading
  // the configuration afterwards can only clear the flag, not set it.
  ready_ = program_->started() && program_->waitUntilReady().find("ready\n") != std::string::npos;
  useConfigOf(folder);
  vx_datfile& read = searchConfiguration();
  read.setFileName(config);
  read.readFile();
  ready_ = ready_ && read.isOk();
}

// Needs an earlier runOneSearch that got as far as creating its driver. Don't keep the reference
// past the next run, which replaces that driver.
const merged_block& lastMergedBlock() { return lastSearch()->driver->lastMergedBlock(); }

const search_totals& lastSearchTotals() { return lastSearch()->driver->lastTotals(); }

prepared_database::~prepared_database() {
  // The program goes first, then the last search, whose driver was given a pointer to the
  // configuration, and only then is the configuration emptied.
  program_.reset();
  lastSearch().reset();
  searchConfiguration() = vx_datfile();
  setCommonConfig(vx_tolvexoptions(), vx_clusterparams());
}

// Each spectrum yields two queries, one read at charge 2 and one at charge 3, both paired with the
// same scan number.
std::vector<std::pair<std::unique_ptr<query>, int>> demoQueries() {
  std::vector<std::pair<std::unique_ptr<query>, int>> out;
  for (const spectrum& s : readDemoSpectra()) {
    for (int charge : {2, 3}) out.emplace_back(queryOf(s, charge), s.scan);
  }
  return out;
}

// Returns false when the instrument, modifications, peak list or database cannot be set up;
// results and figures are then left as they were. On success results holds one element per query,
// in query list order, including queries without a match.
bool runOneSearch(const search_settings& settings,
                  const std::function<std::vector<std::pair<std::unique_ptr<query>, int>>()>& make,
                  std::vector<query_result>& results, search_figures* figures,
                  const std::function<void(job_entry&)>& beforeRun) {
  // Counts on over all calls, so each search in the process gets its own job number, the first
  // being 101.
  static int jobNumber = 100;
  process_data& data = processData();
  data.setJobNumber(++jobNumber);

  lastSearch() = std::make_unique<last_search>();
  search_request& request = lastSearch()->request;
  request.job = jobNumber;
  search_params& params = request.params;
  params.searchType = settings.sequenceQuery ? search_params::kSequenceQuery : search_params::kMsms;
  params.enzyme = enzymeNamed(settings.enzyme);
  params.peptideTolerance = settings.peptideTolerance;
  params.peptideToleranceUnit = kToleranceDa;
  params.fragmentTolerance = settings.fragmentTolerance;
  params.fragmentToleranceUnit = kToleranceDa;
  params.massType = search_params::kMonoisotopic;
  params.instrumentNames.clear();
  vx_fragmentation_rules_file rules(test_support::sourceDir() + "/config/fragmentation_rules");
  if (!params.setupInstruments("ESI-TRAP", rules, 0)) return false;
  model_test::stage_groups groups;
  if (!groups.build(params, settings.fixedMods, settings.variableMods)) return false;
  request.queryLines.groups = &groups.groups();
  if (!settings.peakList.empty() && !convertPeakList(*lastSearch(), settings.peakList)) return false;
  file_upload* upload = lastSearch()->upload.get();

  // The queries in mass order, as the query reader leaves them.
  auto made = upload ? decltype(make()){} : make();
  // The stable sort keeps queries of equal mass in the order the callback gave them, so their
  // scans line up the same way in each run.
  std::stable_sort(made.begin(), made.end(), [](const auto& a, const auto& b) { return a.first->value < b.first->value; });
  std::vector<int> scans;
  form_fields& fields = request.fields;
  fields.set(kFieldDB, prepared_database::kName);
  fields.set(kFieldSEARCH, settings.sequenceQuery ? "SQ" : "MIS");
  fields.set(kFieldUSERNAME, "search test");
  search_form_settings& form = request.settings;
  form.missedCleavages = settings.missedCleavages;
  form.decoy = settings.decoy;
  form.taxonomy = settings.taxonomy;
  form.frames = 0x3F;
  search_run run;
  run.request = &request;
  run.queries = &lastSearch()->queries;
  run.runState = &lastSearch()->runState;
  run.groups = &groups.groups();
  run.configuration = &searchConfiguration();
  run.readQueryBlock = [&](int block) {
    query_list& queries = lastSearch()->queries;
    queries.clear();
    if (upload) upload->readQueryFile(block);
    // Scans are recorded in the order the queries are added, which lets the results look them up
    // by place. The queries are moved out, so the list can be filled from made only once.
    for (auto& [q, scan] : made) {
      scans.push_back(scan);
      queries.addQuery(std::move(q), query_list::kMaxQueries, 0);
    }
  };
  lastSearch()->driver = std::make_unique<search_driver>(std::move(run));
  search_driver& driver = *lastSearch()->driver;
  const auto started = std::chrono::steady_clock::now();
  driver.startSearchStage(0);
  if (driver.database() == nullptr) return false;
  // The thread count can be set only once startSearchStage has provided the database, and must be
  // set before runSearch. The time measured covers both calls but not the setup above.
  driver.database()->threads = settings.threads;
  if (beforeRun && processData().jobEntry() != nullptr) beforeRun(*processData().jobEntry());
  driver.runSearch();
  const std::chrono::duration<double> searched = std::chrono::steady_clock::now() - started;

  const merged_block& merged = driver.lastMergedBlock();
  query_list& queries = lastSearch()->queries;
  results.clear();
  for (int i = kFirstQueryIndex; i <= queries.countQueries(); ++i) {
    const auto place = static_cast<std::size_t>(i - kFirstQueryIndex);
    const query& q = *queries.queryAt(i);
    query_result r;
    r.mass = q.value;
    r.charge = 0;
    // The highest charge set from 1 to 7 wins: 0x400 gives 2, and a mask with none of these bits
    // leaves 0.
    for (int c = 1; c < 8; ++c)
      if (q.chargeMask & (1 << (8 + c))) r.charge = c;
    const query_info* info = queries.queryInfoAt(q.number);
    // Queries from a peak list have no entry in scans, so theirs comes from the query's info; atoi
    // takes the leading number, and 0 means no scan is known.
    r.scan = place < scans.size() ? scans[place] : info ? std::atoi(info->scans.c_str()) : 0;
    if (place < merged.targetMatches.size() && !merged.targetMatches[place].empty()) {
      const peptide_match& best = merged.targetMatches[place].front();
      r.peptide = best.sequence;
      r.score = best.score;
      for (const protein_ref& p : best.proteins) r.entries.push_back(p.entry);
      r.match = best;
      // Sorted so that two runs can be compared whatever order the proteins were found in; r.match
      // keeps the original order.
      std::sort(r.entries.begin(), r.entries.end());
    }
    results.push_back(std::move(r));
  }
  if (figures != nullptr) *figures = {merged.targetCompared, searched.count(), driver.lastThreadPhase()};
  // Comes after the results are copied, since q and best refer into the query list and the
  // driver's merged block.
  driver.endSearchPage();
  queries.clear();
  return true;
}

}  // namespace vendrax::test
