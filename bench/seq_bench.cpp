// Throughput of the sequence database hot paths, each next to a baseline
// measured in the same run:
// - iteration: residues per second walking a large compressed database in
//   mode 0 (mapped) and mode 1 (read), with 1 and 4 threads sharing the entry
//   counter and scanning each entry's residues for their terminating zero,
//   next to plain memchr passes over the same mapped sequence piece with 1
//   and 4 threads; "x1thread" is a rate over the same benchmark's one-thread
//   rate, "ofMemchr" a walk's rate over memchr's with as many threads;
// - BLAST-format iteration: the same entries written as version-3 BLAST
//   files, walked mapped as a search walks them (accessions read, none
//   asked for) without and with an accession rule, with 1 and 4 threads;
// - compression: FASTA megabytes per second next to zlib level 1 on the same
//   FASTA file.
//
// The database is built by repeating the real yeast proteome of
// ../shared/data in shuffled order until it holds TOLVEX_BENCH_RESIDUES
// residues (default 100,000,000). Without the yeast data the benchmarks are
// skipped.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "blast_files.h"
#include "common/jobs/control_file.h"
#include "common/messages/error_reporter.h"
#include "common/seqdb/accession_rules.h"
#include "common/seqdb/db_compress.h"
#include "common/seqdb/db_mapping.h"
#include "common/seqdb/seq_iter.h"
#include "platform/mapping.h"

namespace vendrax {
namespace {

struct bench_database {
  std::string folder;
  std::string fasta;
  std::unique_ptr<database_slot> half;
  parse_rule_config rule;
  mmapfile owner[4];
  std::unique_ptr<database_slot> blastHalf;  // the same entries in BLAST format
  mmapfile blastOwner[4];
  std::uint64_t residues = 0;
  bool ready = false;

  ~bench_database() {
    for (auto& file : owner) file.close();
    for (auto& file : blastOwner) file.close();
    if (!folder.empty()) std::filesystem::remove_all(folder);
  }
};

// A file of the shared data folder: TOLVEX_SHARED_DATA from the environment,
// else the folder the build names.
std::string sharedData(const char* relative) {
  const char* root = std::getenv("TOLVEX_SHARED_DATA");
  return std::string(root && *root ? root : TOLVEX_SHARED_DATA) + "/" + relative;
}

void setText(char* field, std::size_t room, const std::string& text) {
  std::memset(field, 0, room);
  std::strncpy(field, text.c_str(), room - 1);
}

// Writes the shuffled repeats of the proteome's entries as one FASTA file.
bool writeLargeFasta(const std::string& source, const std::string& target, std::uint64_t wanted,
                     std::uint64_t& residues) {
  std::ifstream in(source);
  if (!in) return false;
  std::vector<std::pair<std::string, std::string>> entries;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] == '>') entries.emplace_back(line.substr(1, line.find(' ') - 1), "");
    else if (!entries.empty()) entries.back().second += line;
  }
  if (entries.empty()) return false;
  std::ofstream out(target);
  std::mt19937 random(12345);
  residues = 0;
  for (int copy = 0; residues < wanted; ++copy) {
    std::shuffle(entries.begin(), entries.end(), random);
    for (const auto& [accession, sequence] : entries) {
      out << '>' << accession << '_' << copy << " repeated entry\n";
      for (std::size_t at = 0; at < sequence.size(); at += 60) out << sequence.substr(at, 60) << '\n';
      residues += sequence.size();
    }
  }
  return static_cast<bool>(out);
}

bench_database& database() {
  static const std::unique_ptr<bench_database> db = [] {
    auto d = std::make_unique<bench_database>();
    error_reporter::setCommandLineMode(true);  // progress messages stay off the console
    d->folder = std::filesystem::temp_directory_path() / ("tolvex_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(d->folder);
    platform::set_mapping_registry(d->folder + "/registry");
    const char* size = std::getenv("TOLVEX_BENCH_RESIDUES");
    const std::uint64_t wanted = size ? std::strtoull(size, nullptr, 10) : 100000000ull;
    d->fasta = d->folder + "/large.fasta";
    const std::string yeast = sharedData("yeast/yeast-proteome.fasta");
    if (!writeLargeFasta(yeast, d->fasta, wanted, d->residues)) {
      std::fprintf(stderr, "bench_seq: cannot read %s (TOLVEX_SHARED_DATA names the shared data folder)\n",
                   yeast.c_str());
      return d;
    }
    std::strcpy(d->rule.text, ">\\([^ ]*\\)");
    compileParseRule(d->rule);
    d->half = std::make_unique<database_slot>();
    std::memset(d->half.get(), 0, sizeof(database_slot));
    setText(d->half->name, sizeof d->half->name, "Bench");
    setText(d->half->fullPath, sizeof d->half->fullPath, d->fasta);
    setText(d->half->fileName, sizeof d->half->fileName, "large.fasta");
    setText(d->half->compressedFolder, sizeof d->half->compressedFolder, d->folder + "/compressed");
    d->half->memoryMapped = 1;
    d->half->threads = 4;
    database_statistics stats;
    if (!compressDatabase(d->half.get(), -1, d->rule, {100000}, &stats)) return d;
    d->half->entryCount = static_cast<std::int32_t>(stats.sequenceCount);
    d->half->longestSequence = static_cast<std::int32_t>(stats.longestLength);
    d->half->lastEntry = d->half->entryCount - 1;
    d->ready = openDatabaseFiles(d->half.get(), d->owner, 1);
    // The BLAST-format files hold no FASTA file beside them.
    const std::string blastBase = d->folder + "/blast/large";
    if (d->ready && bench::writeBlastProteins(bench::readFastaEntries(d->fasta), blastBase)) {
      d->blastHalf = std::make_unique<database_slot>();
      std::memcpy(d->blastHalf.get(), d->half.get(), sizeof(database_slot));
      setText(d->blastHalf->fullPath, sizeof d->blastHalf->fullPath, blastBase + ".fasta");
      d->blastHalf->blastFormat = 1;
      if (!openDatabaseFiles(d->blastHalf.get(), d->blastOwner, 1)) d->blastHalf.reset();
    }
    return d;
  }();
  return *db;
}

// The rate (residues per second) of each benchmark and thread count last
// measured in this run: the one reported, as the framework reports its last
// call of a benchmark.
std::map<std::pair<std::string, int>, double>& measuredRates() {
  static std::map<std::pair<std::string, int>, double> rates;
  return rates;
}

// Sets the rate counter and the ratios to the rates measured before: over
// the same benchmark with one thread, and over memchr with as many threads.
void reportRate(benchmark::State& state, const std::string& name, int threads, std::int64_t residues,
                std::chrono::steady_clock::duration elapsed) {
  state.counters["residues/s"] = benchmark::Counter(static_cast<double>(residues), benchmark::Counter::kIsRate);
  const double seconds = std::chrono::duration<double>(elapsed).count();
  if (seconds <= 0) return;
  const double rate = static_cast<double>(residues) / seconds;
  auto& rates = measuredRates();
  const auto oneThread = rates.find({name, 1});
  if (threads > 1 && oneThread != rates.end()) state.counters["x1thread"] = rate / oneThread->second;
  const auto memchr = rates.find({"memchr", threads});
  if (name != "memchr" && memchr != rates.end()) state.counters["ofMemchr"] = rate / memchr->second;
  rates[{name, threads}] = rate;
}

// Entries (terminating zeros) in [from, to), found by memchr.
std::size_t countEntries(const char* from, const char* to) {
  std::size_t entries = 0;
  for (const char* at = from; at < to; ++entries) {
    const char* end = static_cast<const char*>(std::memchr(at, 0, static_cast<std::size_t>(to - at)));
    if (end == nullptr) break;
    at = end + 1;
  }
  return entries;
}

// Baseline: memchr passes for the terminating zeros over the mapped sequence
// piece, counting entries, by threads that each take an equal part of the
// piece (cut after a zero) and are started for each pass as the walks' are.
void BM_MemchrBaseline(benchmark::State& state) {
  bench_database& db = database();
  if (!db.ready) {
    state.SkipWithError("the yeast proteome of ../shared/data is needed");
    return;
  }
  const int threads = static_cast<int>(state.range(0));
  mmapfile& sequences = db.owner[kSequenceFile];
  const std::size_t size = static_cast<std::size_t>(sequences.getFileSize());
  const char* data = reinterpret_cast<const char*>(sequences.mapView(0, size));
  std::vector<const char*> cuts = {data};
  for (int t = 1; t < threads; ++t) {
    const char* near = data + size / static_cast<std::size_t>(threads) * static_cast<std::size_t>(t);
    const char* zero = static_cast<const char*>(std::memchr(near, 0, static_cast<std::size_t>(data + size - near)));
    cuts.push_back(zero == nullptr ? data + size : zero + 1);
  }
  cuts.push_back(data + size);
  std::int64_t residues = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    std::vector<std::size_t> entries(static_cast<std::size_t>(threads));
    std::vector<std::thread> workers;
    for (std::size_t t = 0; t < entries.size(); ++t) {
      workers.emplace_back([&, t] { entries[t] = countEntries(cuts[t], cuts[t + 1]); });
    }
    for (auto& w : workers) w.join();
    std::size_t total = 0;
    for (const std::size_t count : entries) total += count;
    residues += static_cast<std::int64_t>(size - total);
  }
  reportRate(state, "memchr", threads, residues, std::chrono::steady_clock::now() - start);
}
BENCHMARK(BM_MemchrBaseline)->ArgName("threads")->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);

// One walk of the whole database by the given threads; residues seen. A
// BLAST-format database's threads each walk every thread-th entry from
// their own, as a search's do, reading accessions under the rule (none: no
// rule) without asking for them.
std::int64_t walkOnce(database_slot* half, int threads, const parse_rule_config* rule = nullptr) {
  std::int32_t counter = -1;
  std::vector<std::unique_ptr<seq_iter>> iters;
  for (int t = 0; t < threads; ++t) {
    iters.push_back(std::make_unique<seq_iter>());
    seq_iter::open_args args;
    args.half = half;
    args.options = kIterReadResidues | kIterFrameLengths | (threads == 1 ? std::uint32_t{kIterSingleThread} : 0u);
    if (half->blastFormat) {
      args.options |= kIterReadAccessions;
      args.accessionRule = rule;
      args.threads = threads;
      args.startOffset = t;
      args.clusterNode = true;  // no statistics file
    } else {
      args.useCounter = true;
      args.counter = &counter;
      if (t > 0) args.shareFilesWith = iters[0].get();
    }
    iters.back()->open(args);
  }
  std::vector<std::thread> workers;
  std::vector<std::uint64_t> sums(static_cast<std::size_t>(threads));
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      seq_iter& iter = *iters[static_cast<std::size_t>(t)];
      if (iter.isAtEnd()) return;
      std::uint64_t sum = 0;
      // The same scan per entry as the baseline's over the whole piece.
      do {
        const auto* sequence = iter.getSequence();
        const auto* end = std::memchr(sequence, 0, static_cast<std::size_t>(iter.getTotalLength()) + 1);
        sum += static_cast<std::uint64_t>(static_cast<const unsigned char*>(end) - sequence);
      } while (iter.next());
      sums[static_cast<std::size_t>(t)] = sum;
    });
  }
  for (auto& w : workers) w.join();
  std::int64_t residues = 0;
  for (auto& iter : iters) residues += iter->getResiduesSeen();
  benchmark::DoNotOptimize(sums);
  return residues;
}

void BM_Iterate(benchmark::State& state) {
  bench_database& db = database();
  if (!db.ready) {
    state.SkipWithError("the yeast proteome of ../shared/data is needed");
    return;
  }
  const int mode = static_cast<int>(state.range(0));
  const int threads = static_cast<int>(state.range(1));
  db.half->filesMapped[0] = mode == 0 ? 1 : 0;
  std::int64_t residues = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) residues += walkOnce(db.half.get(), threads);
  reportRate(state, mode == 0 ? "mapped" : "read", threads, residues, std::chrono::steady_clock::now() - start);
}
BENCHMARK(BM_Iterate)->ArgNames({"mode", "threads"})->Args({0, 1})->Args({0, 4})->Args({1, 1})->Args({1, 4})
    ->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_IterateBlast(benchmark::State& state) {
  bench_database& db = database();
  if (!db.ready || !db.blastHalf) {
    state.SkipWithError("the yeast proteome of ../shared/data is needed");
    return;
  }
  const bool rule = state.range(0) != 0;
  const int threads = static_cast<int>(state.range(1));
  std::int64_t residues = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) residues += walkOnce(db.blastHalf.get(), threads, rule ? &db.rule : nullptr);
  reportRate(state, rule ? "blast rule" : "blast", threads, residues, std::chrono::steady_clock::now() - start);
}
BENCHMARK(BM_IterateBlast)->ArgNames({"rule", "threads"})->Args({0, 1})->Args({0, 4})->Args({1, 1})->Args({1, 4})
    ->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Compress(benchmark::State& state) {
  bench_database& db = database();
  if (!db.ready) {
    state.SkipWithError("the yeast proteome of ../shared/data is needed");
    return;
  }
  // A second half writing into its own folder, so the mapped pieces stay.
  database_slot half = *db.half;
  setText(half.compressedFolder, sizeof half.compressedFolder, db.folder + "/recompressed");
  const auto bytes = static_cast<std::int64_t>(std::filesystem::file_size(db.fasta));
  for (auto _ : state) {
    if (!compressDatabase(&half, -1, db.rule, {100000})) state.SkipWithError("compression failed");
  }
  state.SetBytesProcessed(bytes * static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_Compress)->UseRealTime()->Unit(benchmark::kMillisecond);

// Baseline: zlib level 1 over the same FASTA file, read in 1 MB blocks.
void BM_ZlibLevel1Baseline(benchmark::State& state) {
  bench_database& db = database();
  if (!db.ready) {
    state.SkipWithError("the yeast proteome of ../shared/data is needed");
    return;
  }
  const auto bytes = static_cast<std::int64_t>(std::filesystem::file_size(db.fasta));
  std::vector<unsigned char> in(1 << 20), out(compressBound(1 << 20));
  for (auto _ : state) {
    std::FILE* file = std::fopen(db.fasta.c_str(), "rb");
    z_stream stream{};
    deflateInit(&stream, 1);
    std::size_t got = 0;
    std::uint64_t written = 0;
    do {
      got = std::fread(in.data(), 1, in.size(), file);
      stream.next_in = in.data();
      stream.avail_in = static_cast<uInt>(got);
      const int flush = got < in.size() ? Z_FINISH : Z_NO_FLUSH;
      do {
        stream.next_out = out.data();
        stream.avail_out = static_cast<uInt>(out.size());
        deflate(&stream, flush);
        written += out.size() - stream.avail_out;
      } while (stream.avail_out == 0);
    } while (got == in.size());
    deflateEnd(&stream);
    std::fclose(file);
    benchmark::DoNotOptimize(written);
  }
  state.SetBytesProcessed(bytes * static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_ZlibLevel1Baseline)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vendrax

BENCHMARK_MAIN();
