// One search context's store of results of one kind (target, decoy or
// error-tolerant): the ranked PMF proteins with the protein record being
// built for the current entry, the best peptide matches of every query, the
// per-query counts and best scores, the per-entry match record of every
// query, and the score distributions of the PMF levels.
//
// Every per-query array is indexed by the query list's index (from 1, as
// query_list stores its records); entry 0 is unused. So are the queries of
// the protein records and the peptide lists.
//
// Lifecycle: init per block of queries (everything emptied and sized);
// clearEntry before every database entry (only the per-entry record, which
// is the protein record of the hit list, and the entry's within-tolerance
// counts); the matcher fills the per-entry record and offers matches to the
// peptide lists while the entry is scanned; completing the entry inserts
// the protein record into the hit list. The driver merges the sets of all
// threads after they end.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "nph_tolvex/engine/records/block_plan.h"
#include "nph_tolvex/engine/records/hit_list.h"
#include "nph_tolvex/engine/records/peptide_match_lists.h"
#include "nph_tolvex/engine/records/query_score_lists.h"

namespace vendrax {

struct result_set_settings {
  // The block's report levels, rank limit, identity rules and tag records
  // (required).
  const block_plan* plan = nullptr;
  int queryCount = 0;  // queries of the block (the list's count)
};

// The units of scoring work that every result set of the process counted
// over its life, the sets ended so far (each adds its count as it ends),
// and the other work counted against the bound (added as it ends):
// what the benchmark of the work bound reads after a search.
std::int64_t workUnitsCountedInProcess();
void addWorkUnitsCountedInProcess(std::int64_t units);

class result_set {
 public:
  static constexpr int kHistogramBins = 1024;
  using histogram = std::array<std::int64_t, kHistogramBins>;

  result_set() = default;
  result_set(const result_set&) = delete;
  result_set& operator=(const result_set&) = delete;
  ~result_set();

  // Empties and sizes everything for a block.
  void init(const result_set_settings& settings);
  // The per-entry data: the protein record (every query's entry match) and
  // the within-tolerance counts; only what the entry touched is reset.
  void clearEntry();

  // ---- the PMF proteins and the protein record of the current entry
  hit_list& hits() { return hits_; }
  const hit_list& hits() const { return hits_; }
  // The record of the current entry (the hit list's spare); its queries
  // hold the entry's best match per query (protein_hit_query).
  protein_hit& entryProtein() { return hits_.spare(); }
  // Offers the filled entry record to the hit list (the next entry then
  // fills a fresh record) and returns the record to fill next.
  protein_hit& insertProtein() { return hits_.insert(); }

  // ---- MS/MS and sequence-query matches
  peptide_match_lists& peptides() { return peptides_; }
  const peptide_match_lists& peptides() const { return peptides_; }
  // Per query: the 50 best distinct ion scores of this set.
  std::vector<best_score_list>& topScores() { return topScores_; }
  const std::vector<best_score_list>& topScores() const { return topScores_; }
  // The lowest score of the query's reported matches: the tenth reported
  // match's score, 0 while fewer than ten are kept.
  double reportLevel(int query) const;

  // Per query over the whole search: candidate peptides compared with it
  // (printed as "qmatch"), and whether it has a match.
  std::int64_t compared(int query) const { return compared_[query]; }
  void countCompared(int query) { ++compared_[query]; }
  // The count as a cluster node's context sent it.
  void restoreCompared(int query, std::int64_t count) { compared_[query] = count; }
  bool hasMatch(int query) const { return hasMatch_[query] != 0; }
  void setHasMatch(int query) { hasMatch_[query] = 1; }
  // Per query in the current entry: peptides accepted within its window.
  // The first one touches the query's slot of the entry record: the
  // matcher writes a slot only after counting it here.
  std::int64_t withinTolerance(int query) const { return withinTolerance_[query]; }
  void countWithinTolerance(int query) {
    if (withinTolerance_[query]++ == 0) {
      withinCounted_.push_back(query);
      entryProtein().touch(query);
    }
  }

  // Per query in the current entry: the work spent on it, in the
  // matcher's units of scoring work, with its share of the work done for
  // all the block's queries at once (the shared work, split evenly).
  std::int64_t workInEntry(int query) const { return std::max<std::int64_t>(work_[query], 0) + sharedWorkPerQuery(); }
  void countWork(int query, std::int64_t n) {
    if (work_[query] == 0) workCounted_.push_back(query);
    work_[query] += n;
    counted_ += n;
  }
  std::int64_t sharedWorkPerQuery() const { return sharedWork_ / std::max(settings_.queryCount, 1); }
  void countSharedWork(std::int64_t n) {
    sharedWork_ += n;
    counted_ += n;
  }
  // A query whose work reached the bound of an entry takes nothing more
  // from that entry: boundedInEntry says so for the current entry,
  // boundedCountInEntry counts such queries, and bounded says that it
  // happened in some entry of the block.
  bool bounded(int query) const { return bounded_[query] != 0; }
  bool boundedInEntry(int query) const { return work_[query] < 0; }
  void setBoundedInEntry(int query) {
    if (work_[query] < 0) return;
    if (work_[query] == 0) workCounted_.push_back(query);
    work_[query] = -1;
    bounded_[query] = 1;
    ++boundedInEntry_;
  }
  // Every query of the block, when its share of the shared work reached
  // the bound.
  void setAllBoundedInEntry() {
    for (int query = 1; query <= settings_.queryCount; ++query) setBoundedInEntry(query);
  }
  int boundedCountInEntry() const { return boundedInEntry_; }

  // The thresholds of the queries, owned here once computed.
  std::vector<double>& thresholds() { return thresholds_; }

  // ---- score distributions, one per PMF level (query group)
  const histogram& distribution(int level) const { return histograms_[level]; }
  void restoreDistribution(int level, const histogram& bins) { histograms_[level] = bins; }
  // An entry without a match: bin 0 of every level.
  void countUnmatchedEntry();
  // For every level below levels: the bin of the entry protein's score at
  // that level less its score offset (whole part, modulo 1024) grows by one.
  void addToDistribution(int levels);

  int queryCount() const { return settings_.queryCount; }
  const result_set_settings& settings() const { return settings_; }

 private:
  result_set_settings settings_;
  hit_list hits_;
  peptide_match_lists peptides_;
  std::vector<best_score_list> topScores_;
  std::vector<std::int64_t> compared_;
  std::vector<unsigned char> hasMatch_;
  std::vector<std::int64_t> withinTolerance_;
  std::vector<int> withinCounted_;  // the queries counted in the entry, each once; room for every query
  std::vector<std::int64_t> work_;  // -1: bounded in the entry
  std::vector<int> workCounted_;    // the queries with work in the entry, each once; room for every query
  std::int64_t sharedWork_ = 0;
  std::int64_t counted_ = 0;  // every unit of work counted, over the set's life
  std::vector<unsigned char> bounded_;
  int boundedInEntry_ = 0;
  std::vector<double> thresholds_;
  std::array<histogram, kReportLevels> histograms_{};
};

}  // namespace vendrax
