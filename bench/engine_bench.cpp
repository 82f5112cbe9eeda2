// Throughput of MS/MS ion matching and scoring, each next to a baseline
// measured in the same run:
// - scoring: tryptic peptides of the small yeast FASTA, each scored against
//   one spectrum of a block of the demo spectra (peaks prepared, ladders,
//   matching, significance, score), next to a plain loop that compares every
//   b and y value of the same peptide with every peak of the same spectrum;
// - fragment ladders: the two fixed-point ladders of each peptide and the
//   walk over its b and y values, next to a plain prefix-sum loop over the
//   same residues;
// - candidate matching: every tryptic candidate of the small yeast FASTA
//   (2 missed cleavages) from the search threads' digest scan through
//   matchPeptide, with a real search thread context, against the demo
//   spectra at charges 2 and 3, without and with a variable modification,
//   and in the error-tolerant stage over the first entries; a counting
//   operator new reports the heap allocations made inside matchPeptide,
//   after a first pass has brought the context's buffers to their sizes:
//   per candidate, per candidate that no query's window takes, and per
//   scored (candidate, query) pair. Each pass is a new set-up of the
//   context, as for a block of queries.
// Items are peptides (per thread: the benchmarks run on one thread). Without
// the shared data the benchmarks are skipped.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "engine_test_support.h"
#include "nph_tolvex/engine/context/block_preparation.h"
#include "nph_tolvex/engine/context/search_thread_context.h"
#include "nph_tolvex/engine/digest/digestion.h"
#include "nph_tolvex/engine/digest/peptide_candidate_matching.h"
#include "nph_tolvex/engine/scoring/ion_match_statistics.h"
#include "nph_tolvex/engine/scoring/ion_matcher.h"
#include "nph_tolvex/engine/scoring/peptide_score.h"
#include "nph_tolvex/model/cleavage_rules.h"
#include "nph_tolvex/model/engine_options.h"
#include "nph_tolvex/model/frag_rules.h"
#include "nph_tolvex/model/query_list.h"
#include "nph_tolvex/model/search_params.h"
#include "nph_tolvex/model/tolerances.h"
#include "quorlib/chemistry/vx_enzyme.h"
#include "tests/nph_tolvex/engine/candidate_block_support.h"
#include "tests/nph_tolvex/engine/context_test_support.h"
#include "tests/nph_tolvex/modification_test_support.h"

// Heap allocations counted while `counting` is set (one thread counts at a
// time: the benchmarks run on one thread).
namespace {
std::atomic<bool> counting{false};
std::atomic<std::int64_t> allocations{0};

void* allocate(std::size_t size, std::size_t alignment = 0) noexcept {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
  if (size == 0) size = 1;
  if (alignment <= alignof(std::max_align_t)) return std::malloc(size);
  return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
}

void* allocateOrThrow(std::size_t size, std::size_t alignment = 0) {
  if (void* p = allocate(size, alignment)) return p;
  throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t size) { return allocateOrThrow(size); }
void* operator new[](std::size_t size) { return allocateOrThrow(size); }
void* operator new(std::size_t size, std::align_val_t a) { return allocateOrThrow(size, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t size, std::align_val_t a) { return allocateOrThrow(size, static_cast<std::size_t>(a)); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace vendrax {
namespace {

constexpr int kBlockSpectra = 32;
constexpr std::size_t kPeptides = 4000;
constexpr double kTolerance = 0.5;

std::string sharedData(const char* relative) {
  const char* root = std::getenv("TOLVEX_SHARED_DATA");
  return std::string(root && *root ? root : TOLVEX_SHARED_DATA) + "/" + relative;
}

// Fully tryptic peptides of 7 to 25 standard residues.
std::vector<std::string> trypticPeptides() {
  std::ifstream in(sharedData("yeast/small-yeast.fasta"));
  std::vector<std::string> proteins;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    if (line[0] == '>') proteins.emplace_back();
    else if (!proteins.empty()) proteins.back() += line;
  }
  std::vector<std::string> peptides;
  for (const auto& p : proteins) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < p.size() && peptides.size() < kPeptides; ++i) {
      const bool cut = (p[i] == 'K' || p[i] == 'R') && (i + 1 == p.size() || p[i + 1] != 'P');
      if (!cut && i + 1 != p.size()) continue;
      const std::string piece = p.substr(start, i + 1 - start);
      start = i + 1;
      if (piece.size() < 7 || piece.size() > 25) continue;
      bool standard = true;
      for (char r : piece) standard = standard && test::residueMass(r) > 0;
      if (standard) peptides.push_back(piece);
    }
  }
  return peptides;
}

struct bench_block {
  std::vector<std::string> peptides;
  std::vector<std::unique_ptr<query>> queries;
  std::vector<query_peak_levels> levels;
  ion_match_statistics statistics;
  frag_rules rules;
  ion_series_table table;
  std::array<std::int64_t, 256> residues = test::residueMasses();
  fragment_constants constants = test::elementConstants();
  bool ready = false;

  bench_block() {
    if (!std::getenv("TOLVEX_SHARED_DATA")) setenv("TOLVEX_SHARED_DATA", TOLVEX_SHARED_DATA, 0);
    const auto spectra = test::readDemoSpectra();
    peptides = trypticPeptides();
    if (spectra.empty() || peptides.empty()) return;
    std::vector<ion_statistics_query> sizes;
    for (int i = 0; i < kBlockSpectra && i < static_cast<int>(spectra.size()); ++i) {
      queries.push_back(test::queryOf(spectra[i], 2));
      levels.push_back(prepareMsmsPeaks(*queries.back(), {kTolerance, 3, false, 0.25}));
      sizes.push_back({queries.back()->value, queries.back()->ionCount, 0, levels.back().windowCount()});
    }
    statistics.build(kTolerance, sizes, 0, 0);
    for (int s : {1, 2, 8, 9, 10, 13, 14, 15}) rules.setUsed(s, true);
    table.buildOrder(rules, false);
    ready = true;
  }
};

bench_block& block() {
  static bench_block b;
  return b;
}

void BM_ScorePeptides(benchmark::State& state) {
  bench_block& b = block();
  if (!b.ready) return state.SkipWithError("shared test data not found");
  ion_matcher matcher;
  ion_score_details details;
  std::size_t pairs = 0;
  double sink = 0;
  for (auto _ : state) {
    for (std::size_t q = 0; q < b.queries.size(); ++q) {
      matcher.prepareForQuery(*b.queries[q], b.levels[q], b.rules, b.table, b.constants,
                              b.statistics.matcherCapacity());
      for (std::size_t p = q; p < b.peptides.size(); p += b.queries.size()) {
        sink += scoreUnmodifiedPeptide(matcher, b.statistics, b.levels[q], b.residues, b.peptides[p],
                                       test::ntermGroup(), test::ctermGroup(), {}, details);
        ++pairs;
      }
    }
  }
  benchmark::DoNotOptimize(sink);
  state.SetItemsProcessed(static_cast<std::int64_t>(pairs));
}

// Every b and y value against every peak of the spectrum, in doubles.
void BM_PlainPeakLoop(benchmark::State& state) {
  bench_block& b = block();
  if (!b.ready) return state.SkipWithError("shared test data not found");
  std::size_t pairs = 0;
  long long matched = 0;
  const double proton = test::kProton, water = 2 * test::kHydrogen + test::kOxygen;
  for (auto _ : state) {
    for (std::size_t q = 0; q < b.queries.size(); ++q) {
      const auto& ions = b.queries[q]->ions;
      for (std::size_t p = q; p < b.peptides.size(); p += b.queries.size()) {
        const std::string& peptide = b.peptides[p];
        double total = 0;
        for (char r : peptide) total += test::residueMass(r);
        double prefix = 0;
        for (std::size_t k = 0; k + 1 < peptide.size(); ++k) {
          prefix += test::residueMass(peptide[k]);
          const double bIon = prefix + proton, yIon = total - prefix + water + proton;
          for (const auto& ion : ions) matched += (std::fabs(ion.mass - bIon) < kTolerance) + (std::fabs(ion.mass - yIon) < kTolerance);
        }
        ++pairs;
      }
    }
  }
  benchmark::DoNotOptimize(matched);
  state.SetItemsProcessed(static_cast<std::int64_t>(pairs));
}

void BM_FragmentLadder(benchmark::State& state) {
  bench_block& b = block();
  if (!b.ready) return state.SkipWithError("shared test data not found");
  ion_ladder ladder;
  ladder.prepare(b.rules, b.table, 0x400, b.constants);
  std::int64_t sink = 0;
  for (auto _ : state) {
    for (const auto& peptide : b.peptides) {
      ladder.build(b.residues, peptide, test::ntermGroup(), test::ctermGroup(), nullptr);
      for (int code : {kIonB, kIonY}) ladder.forEachIon(code, {}, [&](int, std::int64_t v, int) { sink += v; });
    }
  }
  benchmark::DoNotOptimize(sink);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * b.peptides.size()));
}

void BM_PlainPrefixSums(benchmark::State& state) {
  bench_block& b = block();
  if (!b.ready) return state.SkipWithError("shared test data not found");
  std::vector<std::int64_t> prefix(64), suffix(64);
  std::int64_t sink = 0;
  for (auto _ : state) {
    for (const auto& peptide : b.peptides) {
      const std::size_t n = peptide.size();
      prefix[0] = test::ntermGroup();
      for (std::size_t k = 1; k <= n; ++k) prefix[k] = prefix[k - 1] + b.residues[static_cast<unsigned char>(peptide[k - 1])];
      suffix[n] = test::ctermGroup();
      for (std::size_t j = n; j-- > 0;) suffix[j] = suffix[j + 1] + b.residues[static_cast<unsigned char>(peptide[j])];
      for (std::size_t k = 0; k <= n; ++k) sink += prefix[k] + suffix[k];
    }
  }
  benchmark::DoNotOptimize(sink);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * b.peptides.size()));
}

// The matcher of the search threads over the small yeast FASTA: the demo
// spectra at charges 2 and 3 (peptide tolerance 3 Da, fragments 0.5 Da,
// carbamidomethyl C, optionally oxidation of M as a variable modification),
// trypsin with 2 missed cleavages, one search thread context. In the
// error-tolerant stage (every unimod modification tried as an unsuspected
// one) only the first entries are searched.
class matcher_run {
 public:
  static constexpr int kErrorTolerantEntries = 3;

  matcher_run(const std::vector<std::string>& variable, bool errorTolerant) : errorTolerant_(errorTolerant) {
    if (!std::getenv("TOLVEX_SHARED_DATA")) setenv("TOLVEX_SHARED_DATA", TOLVEX_SHARED_DATA, 0);
    const auto spectra = test::readDemoSpectra();
    if (spectra.empty() || !model_test::publicUnimod() ||
        !database_.prepare(sharedData("yeast/small-yeast.fasta")))
      return;
    prepareComponent(variable);
    for (const auto& s : spectra)
      for (int charge : {2, 3}) addQuery(test::queryOf(s, charge), s.precursorMz);
    prepareBlock();
    vx_enzyme trypsin;
    trypsin.setTitle("Trypsin");
    trypsin.addCutter(vx_enzyme::kCterm, "KR", "P");
    enzyme_.fillFromEnzyme(trypsin);
    ready_ = pass();  // brings the context's buffers to their sizes
  }

  bool ready() const { return ready_; }

  // One pass over the database; with counting, the allocations inside
  // matchPeptide are counted into the figures.
  bool pass(bool count = false) {
    context_setup s;
    s.massComponent = &component_;
    s.block = &block_;
    s.iterator = database_.args();
    s.results.queryCount = queries_.countQueries();
    s.results.keepProteins = true;
    s.results.rankLimit = 10;
    if (!thread_.setup(s)) return false;
    sink sink(*this, count);
    const scan_limits limits{kinds_.minPeptideLength, kinds_.maxPeptideLength, true};
    const mass_window window = mass_window::of(component_);
    const auto& masses = component_.fixedResidue[0];
    int entries = 0;
    do {
      thread_.prepareEntry();
      entry_.prepare(reinterpret_cast<const unsigned char*>(thread_.residues()), thread_.length(), masses);
      const bool initiator = buildCleavageSites(entry_, enzyme_, 0, kMissedCleavages, sites_);
      if (digest_scanner(entry_, limits, window, sink).specificDigest(sites_, initiator))
        completeProtein(thread_, component_);
      else
        thread_.current().countUnmatchedEntry();
    } while ((!errorTolerant_ || ++entries < kErrorTolerantEntries) && thread_.nextEntry());
    thread_.finish();
    return true;
  }

  struct figures {
    std::int64_t candidates = 0;
    std::int64_t unscoredCandidates = 0;  // no query's window took them
    std::int64_t pairs = 0;               // (candidate, query) pairs scored against the ions
    std::int64_t unscoredAllocations = 0;
    std::int64_t scoredAllocations = 0;
  } counted;

 private:
  static constexpr int kMissedCleavages = 2;

  // Hands each candidate to matchPeptide, as the search threads' sink does
  // for a candidate without ambiguous residues.
  class sink : public candidate_sink {
   public:
    sink(matcher_run& run, bool count) : run_(run), count_(count) {}
    bool take(const peptide_candidate& c) override {
      matcher_run& r = run_;
      figures& f = r.counted;
      const std::int64_t comparedBefore = count_ ? r.compared() : 0;
      const std::int64_t before = allocations.load();
      counting = count_;
      const bool matched = matchPeptide(r.thread_, r.component_, c.start, c.end, c.missedCleavages,
                                        c.fullySpecific, c.xCount, nullptr);
      counting = false;
      if (!count_) return matched;
      const std::int64_t made = allocations.load() - before;
      const std::int64_t scored = r.compared() - comparedBefore;
      ++f.candidates;
      f.pairs += scored;
      if (scored == 0) {
        ++f.unscoredCandidates;
        f.unscoredAllocations += made;
      } else {
        f.scoredAllocations += made;
      }
      return matched;
    }

   private:
    matcher_run& run_;
    bool count_;
  };

  std::int64_t compared() const {
    std::int64_t total = 0;
    for (int q = 1; q <= queries_.countQueries(); ++q) total += thread_.current().compared(q);
    return total;
  }

  void prepareComponent(const std::vector<std::string>& variable) {
    const auto& unimod = *model_test::publicUnimod();
    bool applied = false;
    component_.setMasses(unimod, unimodCopy_, applied, "", nullptr, context_);
    params_.maxVarMods = 9;
    params_.peptideTolerance = 3;
    params_.peptideToleranceUnit = 3;  // Da
    params_.fragmentTolerance = kTolerance;
    params_.fragmentToleranceUnit = 3;
    params_.fragRules.push_back(test::trapRules());
    params_.ionTables.emplace_back();
    params_.ionTables.back().buildOrder(params_.fragRules.back(), false);
    params_.singlePassErrorTolerant = errorTolerant_;
    const vx_modification_list fixed = model_test::unimodList({"Carbamidomethyl (C)"});
    component_.addFixedModifications(unimod, fixed, {}, context_);
    const vx_modification_list variables = model_test::unimodList(variable);
    component_.addVariableModifications(unimod, variables, std::vector<bool>(variable.size(), false), false,
                                        params_, context_);
    if (errorTolerant_) component_.addErrorTolerantModifications(unimod, params_, context_);
    component_.applyFixedToMasses(params_);
    component_.finishErrorTolerant(params_, context_, options_);
    component_.finishVariable(params_, context_);
    component_.computeMassConstants(0);
  }

  void addQuery(std::unique_ptr<query> q, double observedMz) {
    test::addQueryWithLine(queries_, std::move(q), observedMz);
  }


  void prepareBlock() {
    test::prepareCandidateBlock({queries_, params_, kinds_, statistics_, logScores_}, component_, kTolerance, 1.0033548,
                                block_);
    block_.minPeptideLength = 3;
    block_.maxVarMods = 5;
    block_.stage = errorTolerant_ ? 1 : 0;
  }

  mass_component component_;
  vx_unimod_file unimodCopy_;
  search_params params_;
  request_context context_ = model_test::testContext();
  engine_options options_;
  query_list queries_{1000};
  block_kinds kinds_;
  ion_match_statistics statistics_;
  log_score_table logScores_{0.5};
  search_block_data block_;
  test::compressed_database database_;
  search_thread_context thread_;
  cleavage_rules enzyme_;
  entry_residues entry_;
  std::vector<cleavage_segment> sites_;
  bool errorTolerant_;
  bool ready_ = false;
};

void matchCandidates(benchmark::State& state, matcher_run& run) {
  if (!run.ready()) return state.SkipWithError("shared test data or config/unimod.xml not found");
  run.counted = {};
  for (auto _ : state) run.pass(true);
  const matcher_run::figures& f = run.counted;
  const auto per = [](std::int64_t a, std::int64_t b) { return b > 0 ? static_cast<double>(a) / b : 0.0; };
  state.counters["candidates"] = per(f.candidates, state.iterations());
  state.counters["pairs"] = per(f.pairs, state.iterations());
  state.counters["allocs_per_candidate"] = per(f.unscoredAllocations + f.scoredAllocations, f.candidates);
  state.counters["allocs_per_unscored_candidate"] = per(f.unscoredAllocations, f.unscoredCandidates);
  state.counters["allocs_per_scored_pair"] = per(f.scoredAllocations, f.pairs);
  state.SetItemsProcessed(f.candidates);
}

void BM_MatchCandidates(benchmark::State& state) {
  static matcher_run run({}, false);
  matchCandidates(state, run);
}

void BM_MatchCandidatesOxidation(benchmark::State& state) {
  static matcher_run run({"Oxidation (M)"}, false);
  matchCandidates(state, run);
}

void BM_MatchCandidatesErrorTolerant(benchmark::State& state) {
  static matcher_run run({"Oxidation (M)"}, true);
  matchCandidates(state, run);
}

BENCHMARK(BM_ScorePeptides);
BENCHMARK(BM_PlainPeakLoop);
BENCHMARK(BM_FragmentLadder);
BENCHMARK(BM_PlainPrefixSums);
BENCHMARK(BM_MatchCandidates)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatchCandidatesOxidation)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatchCandidatesErrorTolerant)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vendrax

BENCHMARK_MAIN();
