/*
 * Holds the results of one search context: the kept hits, the peptide lists, the best scores, and
 * counters per query and per entry. init sizes everything and must come first; clearEntry then
 * prepares for each entry, resetting only the counters named in its lists of queries. On
 * destruction a result set adds its count to a total shared by the whole process.
 */
#include "nph_tolvex/engine/records/result_set.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace vendrax {

namespace {

// Atomic, so that result sets ending on different threads can add to it without a lock.
std::atomic<std::int64_t> countedInProcess{0};

}  // namespace

std::int64_t workUnitsCountedInProcess() { return countedInProcess.load(); }

void addWorkUnitsCountedInProcess(std::int64_t units) { countedInProcess += units; }

result_set::~result_set() { countedInProcess += counted_; }

void result_set::init(const result_set_settings& settings) {
  settings_ = settings;
  const int n = std::max(settings.queryCount, 0) + 1;  // entry 0 unused
  const auto size = static_cast<std::size_t>(n);
  hits_.init(settings.plan->levels, settings.plan->keepProteins, settings.plan->rankLimit, n);
  peptides_.init(n, settings.plan->identity);
  topScores_.assign(size, best_score_list{});
  compared_.assign(size, 0);
  hasMatch_.assign(size, 0);
  withinTolerance_.assign(size, 0);
  work_.assign(size, 0);
  bounded_.assign(size, 0);
  withinCounted_.clear();
  // Room for every query at once, so listing each one once does not allocate.
  withinCounted_.reserve(size);
  workCounted_.clear();
  workCounted_.reserve(size);
  thresholds_.clear();
  for (auto& h : histograms_) h.fill(0);
  // Comes last, as it needs the settings and the sized arrays.
  clearEntry();
}

void result_set::clearEntry() {
  protein_hit& protein = entryProtein();
  protein.clear();
  // Clearing a protein keeps its outer vector, so this allocates only for a record that has none
  // yet.
  if (settings_.plan->tagRecords && protein.tagRecords.empty()) protein.tagRecords.assign(static_cast<std::size_t>(protein.queryCount()), {});
  for (int query : withinCounted_) withinTolerance_[query] = 0;
  withinCounted_.clear();
  for (int query : workCounted_) work_[query] = 0;
  workCounted_.clear();
  sharedWork_ = 0;
  boundedInEntry_ = 0;
}

double result_set::reportLevel(int query) const { return peptides_.reportLevel(query); }

void result_set::countUnmatchedEntry() {
  for (auto& h : histograms_) ++h[0];
}

void result_set::addToDistribution(int levels) {
  const protein_hit& protein = hits_.spare();
  levels = std::clamp(levels, 0, kReportLevels);
  for (int level = 0; level < levels; ++level) {
    const auto whole = static_cast<long long>(std::floor(protein.scores[level] - protein.scoreOffset));
    // The remainder of a negative number is negative in C++; adding the bin count wraps it, so -1
    // lands in the last bin.
    const auto bin = static_cast<int>(((whole % kHistogramBins) + kHistogramBins) % kHistogramBins);
    ++histograms_[level][bin];
  }
}

}  // namespace vendrax
