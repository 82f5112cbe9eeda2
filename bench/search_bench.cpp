// A whole search of the demo spectra against the yeast proteome (6049
// proteins), prepared by the database preparation program, through the
// search driver with 1 and 8 threads, of its compressed form and of its
// BLAST-format form (version-3 files written here from the same FASTA
// file, searched under the same accession rule), next to the peer search
// program comet-ms on the same settings (trypsin, 2 missed cleavages,
// carbamidomethyl C, peptide tolerance 3 Da, fragment bins of 1.0005, no
// variable modifications) with the same thread counts, in the same run.
// Reported: wall time of the whole run (the peer's includes reading its
// database and spectra; ours includes preparing the modifications), the
// time of the stage's start and the block's search, peptides compared per
// second of it (the candidates scored against the queries), and the search
// proper: the search threads from the first started to the last joined,
// their processor time, the share of threads x wall they were busy, and the
// spread of the moments their walks ended. After the benchmarks a line
// gives the search proper's speed-up from 1 to 8 threads (the fastest run
// of each) with the machine's load, for each form, and the BLAST-format
// search proper's time over the compressed one's at each thread count:
// other work on the machine shows as lower busy shares. Without the shared
// data or the peer program the benchmarks are skipped.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <numeric>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "blast_files.h"
#include "search_harness.h"

extern char** environ;

namespace vendrax {
namespace {

// The harness reads the demo spectra from TOLVEX_SHARED_DATA; a run without
// it set takes the build's folder of the shared data.
[[maybe_unused]] const bool sharedDataNamed = ::setenv("TOLVEX_SHARED_DATA", TOLVEX_SHARED_DATA, 0) == 0;

std::string sharedData(const char* relative) {
  const char* root = std::getenv("TOLVEX_SHARED_DATA");
  return std::string(root && *root ? root : TOLVEX_SHARED_DATA) + "/" + relative;
}

// A folder of this run for the database and the peer's files, removed with
// everything in it when the program ends (after the prepared database, which
// is made later).
struct work_folder {
  std::string path;
  work_folder() {
    std::string templ = std::filesystem::temp_directory_path().string() + "/tolvex_search_bench_XXXXXX";
    if (::mkdtemp(templ.data())) path = templ;
  }
  ~work_folder() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
};

const std::string& workFolder() {
  static const work_folder folder;
  return folder.path;
}

// The proteome in the form the benchmark asks for (compressed, or in BLAST
// format), prepared when first asked for; the other form's preparation
// ends then (the benchmarks of one form run one after the other).
test::prepared_database* proteome(bool blast) {
  static std::unique_ptr<test::prepared_database> database;
  static int form = -1;
  if (form != static_cast<int>(blast)) {
    database.reset();
    form = blast;
    const std::string fasta = sharedData("yeast/yeast-proteome.fasta");
    const std::string folder = workFolder() + (blast ? "/blast" : "/compressed");
    if (!workFolder().empty() && std::ifstream(fasta).good() &&
        (!blast || bench::writeBlastProteins(bench::readFastaEntries(fasta), folder + "/db/search_1"))) {
      database = std::make_unique<test::prepared_database>(folder, fasta, "AA", "", blast);
    }
  }
  return database && database->ready() ? database.get() : nullptr;
}

// The search threads of the fastest run of each form (1: BLAST format) and
// thread count.
std::map<std::pair<int, int>, thread_phase>& fastestSearchProper() {
  static std::map<std::pair<int, int>, thread_phase> fastest;
  return fastest;
}

double processorSeconds(const thread_phase& threads) {
  return std::accumulate(threads.cpuSeconds.begin(), threads.cpuSeconds.end(), 0.0);
}

void BM_Search(benchmark::State& state) {
  const bool blast = state.range(1) != 0;
  if (proteome(blast) == nullptr || test::readDemoSpectra().empty()) {
    state.SkipWithError("shared data (yeast-proteome.fasta, demo.mgf) not found");
    return;
  }
  test::search_settings settings;
  settings.threads = static_cast<int>(state.range(0));
  test::search_figures figures;
  for (auto _ : state) {
    std::vector<test::query_result> results;
    if (!test::runOneSearch(settings, test::demoQueries, results, &figures)) {
      state.SkipWithError("the search did not run");
      return;
    }
  }
  // The whole run also reads the modification documents; the search alone
  // is the stage's start and the block's search.
  const double compared = static_cast<double>(figures.peptidesCompared);
  state.counters["peptides_compared"] = compared;
  state.counters["search_ms"] = figures.searchSeconds * 1000;
  state.counters["peptides_per_search_s"] = figures.searchSeconds > 0 ? compared / figures.searchSeconds : 0;
  const thread_phase& threads = figures.threads;
  const double cpu = processorSeconds(threads);
  const auto [firstEnd, lastEnd] = std::minmax_element(threads.endSeconds.begin(), threads.endSeconds.end());
  state.counters["threads_ms"] = threads.wallSeconds * 1000;
  state.counters["threads_cpu_ms"] = cpu * 1000;
  state.counters["busy"] = threads.wallSeconds > 0 ? cpu / (threads.wallSeconds * settings.threads) : 0;
  state.counters["end_spread_ms"] = firstEnd != threads.endSeconds.end() ? (*lastEnd - *firstEnd) * 1000 : 0;
  auto [fastest, first] = fastestSearchProper().try_emplace(std::pair{int{blast}, settings.threads}, threads);
  if (!first && threads.wallSeconds < fastest->second.wallSeconds) fastest->second = threads;
}
BENCHMARK(BM_Search)
    ->ArgNames({"threads", "blast"})
    ->Args({1, 0})
    ->Args({8, 0})
    ->Args({1, 1})
    ->Args({8, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// Runs a program with its arguments in a folder; its exit status or -1.
int runProgram(const std::vector<std::string>& args, const std::string& folder) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The peer's parameters: its defaults with the settings of BM_Search.
bool writePeerParams(const std::string& folder, int threads) {
  if (runProgram({"comet-ms", "-p"}, folder) != 0) return false;
  std::ifstream in(folder + "/comet.params.new");
  if (!in) return false;
  const std::vector<std::pair<std::string, std::string>> changes = {
      {"database_name", sharedData("yeast/yeast-proteome.fasta")},
      {"decoy_search", "0"},
      {"peptide_mass_tolerance", "3.0"},
      {"peptide_mass_units", "0"},
      {"isotope_error", "0"},
      {"variable_mod01", "0.0 X 0 3 -1 0 0 0.0"},
      {"num_threads", std::to_string(threads)},
      {"output_txtfile", "1"},
      {"output_pepxmlfile", "0"},
      {"num_output_lines", "1"},
  };
  std::ostringstream out;
  std::string line;
  while (std::getline(in, line)) {
    for (const auto& [key, value] : changes) {
      if (line.rfind(key + " ", 0) == 0 || line.rfind(key + "=", 0) == 0) line = key + " = " + value;
    }
    out << line << '\n';
  }
  std::ofstream(folder + "/comet.params") << out.str();
  return true;
}

void BM_PeerSearch(benchmark::State& state) {
  const std::string mgf = sharedData("yeast/demo.mgf");
  const std::string folder = workFolder();
  if (folder.empty() || !std::ifstream(mgf).good()) {
    state.SkipWithError("shared data (demo.mgf) not found");
    return;
  }
  if (!writePeerParams(folder, static_cast<int>(state.range(0)))) {
    state.SkipWithError("comet-ms not available");
    return;
  }
  std::filesystem::copy_file(mgf, folder + "/demo.mgf", std::filesystem::copy_options::overwrite_existing);
  for (auto _ : state) {
    if (runProgram({"comet-ms", "-Pcomet.params", "demo.mgf"}, folder) != 0) {
      state.SkipWithError("comet-ms failed");
      return;
    }
  }
}
BENCHMARK(BM_PeerSearch)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The search proper's speed-up from 1 to 8 threads of each form, with the
// 8 threads' busy share, the processor time of both and the load average:
// on a quiet machine the threads are busy nearly all the time, so a low
// share tells of other work on the machine. Then the BLAST-format search
// proper's wall time over the compressed one's at each thread count.
void printSpeedUp() {
  const auto& fastest = fastestSearchProper();
  std::string load;
  std::getline(std::ifstream("/proc/loadavg"), load);
  for (int blast : {0, 1}) {
    const auto one = fastest.find({blast, 1}), eight = fastest.find({blast, 8});
    if (one == fastest.end() || eight == fastest.end() || eight->second.wallSeconds <= 0) continue;
    const thread_phase& a = one->second;
    const thread_phase& b = eight->second;
    std::printf(
        "search proper (%s), 1 thread over 8 threads: %.2f (wall %.0f ms / %.0f ms; 8 threads busy %.0f%%; "
        "processor %.0f ms / %.0f ms; load average %s)\n",
        blast ? "BLAST format" : "compressed", a.wallSeconds / b.wallSeconds, a.wallSeconds * 1000,
        b.wallSeconds * 1000, 100 * processorSeconds(b) / (8 * b.wallSeconds), processorSeconds(a) * 1000,
        processorSeconds(b) * 1000, load.c_str());
  }
  for (int threads : {1, 8}) {
    const auto compressed = fastest.find({0, threads}), blast = fastest.find({1, threads});
    if (compressed == fastest.end() || blast == fastest.end() || compressed->second.wallSeconds <= 0) continue;
    std::printf("search proper with %d thread%s, BLAST format over compressed: %.2f (wall %.0f ms / %.0f ms; load "
                "average %s)\n",
                threads, threads == 1 ? "" : "s", blast->second.wallSeconds / compressed->second.wallSeconds,
                blast->second.wallSeconds * 1000, compressed->second.wallSeconds * 1000, load.c_str());
  }
}

}  // namespace
}  // namespace vendrax

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  vendrax::printSpeedUp();
  return 0;
}
