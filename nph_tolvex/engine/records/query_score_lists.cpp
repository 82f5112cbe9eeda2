/*
 * Keeps the best distinct scores of each query and turns them into one threshold per query.
 * insertTopScore fills a list during the search; computeQueryThresholds then gathers the lists of
 * all contexts, sorts and thins them, writes the result into the first context's lists and reads
 * the thresholds from there. Every step compares hundredths, so an entry whose hundredths are 0
 * counts as unused.
 */
#include "nph_tolvex/engine/records/query_score_lists.h"

#include <algorithm>
#include <cmath>

#include "nph_tolvex/model/engine_names.h"

namespace vendrax {

std::int64_t scoreHundredths(double score) {
  const double scaled = score * 100;
  // 9e18 lies below the 64-bit limit, so the cast is defined. Larger values and infinities go to
  // the limits, and a NaN, which fails each comparison, gives 0.
  if (!(std::fabs(scaled) < 9e18)) return scaled > 0 ? INT64_MAX : (scaled < 0 ? INT64_MIN : 0);
  return static_cast<std::int64_t>(scaled);
}

int best_score_list::count() const {
  int n = 0;
  while (n < kSize && scoreHundredths(scores[n]) != 0) ++n;
  return n;
}

// With 40, 30, 20 listed, 35 goes in at index 1 and the rest move down by one. A negative score
// passes the zeros of the unused entries and is not stored.
void insertTopScore(double score, best_score_list& list) {
  const std::int64_t wanted = scoreHundredths(score);
  int at = 0;
  for (; at < best_score_list::kSize; ++at) {
    const std::int64_t here = scoreHundredths(list.scores[at]);
    if (here == wanted) {
      // Of two scores of equal hundredths the higher stays, whichever came
      // first: the list, and the threshold made from it, then do not depend
      // on the order in which the entries were searched, nor on how they
      // were shared among the threads.
      list.scores[at] = std::max(list.scores[at], score);
      return;
    }
    if (here < wanted) break;
  }
  if (at == best_score_list::kSize) return;
  // Copies from the back because the ranges overlap; the last entry drops out.
  std::copy_backward(list.scores.begin() + at, list.scores.end() - 1, list.scores.end());
  list.scores[at] = score;
}

int compareScoresDescending(double a, double b) { return a > b ? -1 : (a < b ? 1 : 0); }

// Thins in place: kept does not run ahead of the reading position, so no unread score is
// overwritten. 31.239, 31.234, 30 becomes 31.239, 30.
void mergeScoreList(std::vector<double>& scores) {
  std::stable_sort(scores.begin(), scores.end(), [](double a, double b) { return compareScoresDescending(a, b) < 0; });
  std::size_t kept = 0;
  for (double s : scores) {
    if (kept == best_score_list::kSize) break;
    if (kept > 0 && scoreHundredths(s) >= scoreHundredths(scores[kept - 1])) continue;
    scores[kept++] = s;
  }
  scores.resize(kept);
}

// For 50, 49, 34 the sixteenth is 1 and the limit 49; the lowest score not below it is 49, so the
// threshold is 1 + 49 + 13 = 63. A single score of 40 gives 53.
double scoreThreshold(const best_score_list& list) {
  int c = best_score_list::kSize;
  while (c > 0 && scoreHundredths(list.scores[c - 1]) == 0) --c;
  if (c == 0 || scoreHundredths(list.scores[0]) <= 0) return 0;
  const double b = (list.scores[0] - list.scores[c - 1]) * 0.0625;
  const double d = list.scores[0] - b;
  int j = 0;
  while (j < c && list.scores[j] > d) ++j;
  return b + list.scores[j < c ? j : c - 1] + 13;
}

namespace {

void appendListed(const best_score_list& list, std::vector<double>& work) {
  const int n = list.count();
  work.insert(work.end(), list.scores.begin(), list.scores.begin() + n);
}

// merged must hold at most kSize scores, as mergeScoreList leaves them, or the copy would run past
// the array.
void storeMerged(const std::vector<double>& merged, best_score_list& list) {
  list.scores.fill(0);
  std::copy(merged.begin(), merged.end(), list.scores.begin());
}

}  // namespace

std::vector<double> computeQueryThresholds(std::span<std::vector<best_score_list>* const> contexts,
                                           std::span<const threshold_query> queries, bool autoSelectCharge) {
  std::vector<double> thresholds(queries.size(), 0.0);
  if (contexts.empty() || contexts[0] == nullptr) return thresholds;
  std::vector<best_score_list>& target = *contexts[0];
  const std::size_t count = std::min(queries.size(), target.size());
  std::vector<double> work;
  work.reserve(best_score_list::kSize * std::max<std::size_t>(contexts.size(), 2));
  for (std::size_t q = 0; q < count; ++q) {
    if ((queries[q].flags & kQueryIonsOrTags) == 0) continue;
    work.clear();
    // The first context's own list is gathered too, so overwriting it afterwards loses none of its
    // scores.
    for (const auto* lists : contexts)
      if (lists && q < lists->size()) appendListed((*lists)[q], work);
    mergeScoreList(work);
    storeMerged(work, target[q]);
  }
  if (autoSelectCharge) {
    for (std::size_t q = 0; q < count; ++q) {
      const int r = queries[q].representative;
      // Skips a query that stands for itself or whose representative is out of range. The others
      // keep their own list, and so their own threshold.
      if (r < 0 || static_cast<std::size_t>(r) == q || static_cast<std::size_t>(r) >= count) continue;
      work.clear();
      appendListed(target[r], work);
      appendListed(target[q], work);
      mergeScoreList(work);
      storeMerged(work, target[r]);
    }
  }
  for (std::size_t q = 0; q < count; ++q) thresholds[q] = scoreThreshold(target[q]);
  return thresholds;
}

}  // namespace vendrax
