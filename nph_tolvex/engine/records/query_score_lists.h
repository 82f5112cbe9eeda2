// The best distinct MS/MS scores of each query and the per-query score
// thresholds derived from them.
//
// Scores are compared in hundredths, truncated toward zero: 31.234 and
// 31.239 are the same score. A list holds the 50 best distinct scores in
// descending order, 0 in unused entries. Every search thread keeps one list
// per mass component and query; after the threads of a block have ended the
// lists are merged into the first context's lists, and each query's
// threshold is the lowest listed score at most one sixteenth of the spread
// below the best, plus that sixteenth, plus 13.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace vendrax {

// score x 100, truncated toward zero.
std::int64_t scoreHundredths(double score);

struct best_score_list {
  static constexpr int kSize = 50;
  // The number of leading entries whose hundredths are not 0.
  int count() const;
  std::array<double, kSize> scores{};
};

// Puts a score into its place in the list, unless all 50 entries are at
// least as high; a score whose hundredths are listed already replaces the
// listed one when it is higher.
void insertTopScore(double score, best_score_list& list);

// Greater first; equal gives 0 (a comparison for sorting scores).
int compareScoresDescending(double a, double b);

// Sorts the scores in descending order and keeps each one whose hundredths
// are strictly below those of the last one kept, at most 50.
void mergeScoreList(std::vector<double>& scores);

// The threshold of one merged list (0 when it holds no score).
double scoreThreshold(const best_score_list& list);

struct threshold_query {
  std::uint32_t flags = 0;  // the query's flags: only queries with ions or tags have lists
  int representative = -1;  // the query that stands for its spectrum; -1 or itself when it does
};

// contexts: the lists of every search thread and mass component, each
// indexed by query; contexts[0] receives the merged lists (and, with
// autoSelectCharge, every query's list is merged into its representative's).
// Returns the threshold of every query.
std::vector<double> computeQueryThresholds(std::span<std::vector<best_score_list>* const> contexts,
                                           std::span<const threshold_query> queries, bool autoSelectCharge);

}  // namespace vendrax
