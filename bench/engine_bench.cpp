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
//   and in the error-tolerant stage over the first entries
//   (tests/allocations/candidate_pass.h); a counting operator new
//   reports the heap allocations made inside matchPeptide,
//   after a first pass has brought the context's buffers to their sizes:
//   per candidate, per candidate that no query's window takes, and per
//   scored (candidate, query) pair. Each pass is a new set-up of the
//   context, as for a block of queries.
// Items are peptides (per thread: the benchmarks run on one thread). Without
// the shared data the benchmarks are skipped.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/nph_tolvex/engine/engine_test_support.h"
#include "nph_tolvex/engine/context/block_preparation.h"
#include "nph_tolvex/engine/scoring/ion_match_statistics.h"
#include "nph_tolvex/engine/scoring/ion_matcher.h"
#include "nph_tolvex/engine/scoring/peptide_score.h"
#include "nph_tolvex/model/frag_rules.h"
#include "nph_tolvex/model/query_list.h"
#include "nph_tolvex/model/search_params.h"
#include "nph_tolvex/model/tolerances.h"
#include "tests/allocations/candidate_pass.h"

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

// In the error-tolerant stage only the first entries are searched.
constexpr int kErrorTolerantEntries = 3;

void matchCandidates(benchmark::State& state, test::candidate_pass& run) {
  if (!run.ready()) return state.SkipWithError("shared test data or config/unimod.xml not found");
  run.counted = {};
  for (auto _ : state) run.pass(true);
  const test::candidate_pass::figures& f = run.counted;
  const auto per = [](std::int64_t a, std::int64_t b) { return b > 0 ? static_cast<double>(a) / b : 0.0; };
  state.counters["candidates"] = per(f.candidates, state.iterations());
  state.counters["pairs"] = per(f.pairs, state.iterations());
  state.counters["allocs_per_candidate"] = per(f.unscoredAllocations + f.scoredAllocations, f.candidates);
  state.counters["allocs_per_unscored_candidate"] = per(f.unscoredAllocations, f.unscoredCandidates);
  state.counters["allocs_per_scored_pair"] = per(f.scoredAllocations, f.pairs);
  state.SetItemsProcessed(f.candidates);
}

void BM_MatchCandidates(benchmark::State& state) {
  static test::candidate_pass run({}, false);
  matchCandidates(state, run);
}

void BM_MatchCandidatesOxidation(benchmark::State& state) {
  static test::candidate_pass run({"Oxidation (M)"}, false);
  matchCandidates(state, run);
}

void BM_MatchCandidatesErrorTolerant(benchmark::State& state) {
  static test::candidate_pass run({"Oxidation (M)"}, true, kErrorTolerantEntries);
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
