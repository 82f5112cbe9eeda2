/*
 * Turns the matched ion series of a peptide into a score. scorePeptide goes through the peak
 * levels in turn, finds the series with enough matches at each, and searches subsets of them for
 * the best average of series scores and a term for the positions covered, adjusted for matched
 * intensity. The matcher must have resolved its assignments and built its position masks first,
 * which scoreUnmodifiedPeptide sees to for a peptide without modifications. The last two functions
 * derive limits from the query without any matching.
 */
#include "nph_tolvex/engine/scoring/peptide_score.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>

#include "nph_tolvex/engine/scoring/ion_match_statistics.h"
#include "nph_tolvex/engine/scoring/ion_matcher.h"
#include "nph_tolvex/model/frag_rules.h"
#include "nph_tolvex/model/ion_series_table.h"
#include "nph_tolvex/model/query.h"
#include "nph_tolvex/model/tolerances.h"

namespace vendrax {

namespace {

constexpr double kLeastSeriesScore = 0.01;
constexpr int kSinglyPrimaries[] = {kIonA, kIonB, kIonY, kIonC, kIonX, kIonZ, kIonZ1, kIonZ2};

// The binomial term of k explained positions among N at probability p.
struct binomial_term {
  int length;
  double expected, alpha, beta;
  const ion_match_statistics& statistics;
  double operator()(int k) const {
    // Counts up to the expected number earn nothing. For length 10 and p 0.1 the expected number
    // is 1, so k = 1 gives 0, while k = 3 gives 3 * 9.54 + 4.58 = 33.2, which is -10 log10(0.1^3 *
    // 0.9^7), plus the logBinomial part.
    k = std::min(k, length);
    return k > expected ? k * alpha + statistics.logBinomial(length, k) + beta : 0;
  }
};

struct candidate {
  int bit;
  int count;
  double score;
};

// The primary series are bits of a 64-bit mask: at most one candidate each.
constexpr int kMaxCandidates = 64;

// Highest score first, equal scores in their order (a stable insertion
// sort: the candidates are few, and it needs no buffer).
void sortByScore(candidate* first, int count) {
  for (int i = 1; i < count; ++i) {
    const candidate c = first[i];
    int j = i;
    for (; j > 0 && first[j - 1].score < c.score; --j) first[j] = first[j - 1];
    first[j] = c;
  }
}

// The members of a subset of candidates: increasing candidate indexes.
class candidate_stack {
 public:
  void push_back(int index) { items_[size_++] = index; }
  void pop_back() { --size_; }
  int back() const { return items_[size_ - 1]; }
  int operator[](int k) const { return items_[k]; }
  bool empty() const { return size_ == 0; }
  int size() const { return size_; }
  const int* begin() const { return items_.data(); }
  const int* end() const { return items_.data() + size_; }

 private:
  std::array<int, kMaxCandidates> items_;
  int size_ = 0;
};

}  // namespace

double scorePeptide(const ion_matcher& matcher, const ion_match_statistics& statistics, const query_peak_levels& levels,
                    double totalIntensity, const score_settings& settings, ion_score_details& details) {
  const ion_series_table& table = matcher.table();
  const frag_rules& rules = matcher.rules();
  const query& q = matcher.currentQuery();
  const int length = matcher.ladder().length();
  const int primaries = table.primaryCount;
  const std::uint64_t yMasks = table.typeMask[kIonY] | table.typeMask[kIonYDouble];
  double best = 0;
  double intensity = 0;
  std::array<candidate, kMaxCandidates> candidates;
  // The explained peaks by level for the allowed types they were counted
  // for (none explain nothing).
  std::array<int, kPeakLevels> explainedByLevel{};
  std::uint64_t explainedFor = 0;
  for (int level = std::max(settings.startLevel, 0); level < kPeakLevels; ++level) {
    // Added before any test below can skip the level, so the sum runs on from the starting level
    // through skipped ones.
    intensity += matcher.matchedIntensity(level);
    const int n = matcher.peakCount(level);
    const int threshold = statistics.significantMatches(n);
    std::uint64_t significant = 0;
    int largest = 0;
    for (int bit = 0; bit < primaries; ++bit) {
      const int c = matcher.seriesCount(level, bit);
      if (c < threshold) continue;
      significant |= std::uint64_t{1} << bit;
      largest = std::max(largest, c);
    }
    if (!significant) continue;
    if (rules.uses(kSeriesYSignificant) && !(significant & yMasks)) continue;
    // The level is dropped only when neither y series reaches the largest count; a tie with it is
    // enough.
    if (rules.uses(kSeriesYHighest) && matcher.seriesCount(level, table.position[kIonY]) < largest &&
        matcher.seriesCount(level, table.position[kIonYDouble]) < largest)
      continue;
    std::uint64_t allowed = significant | table.alwaysCounted;
    for (int code : kSinglyPrimaries)
      if (significant & table.typeMask[code]) allowed |= table.dependents[code];
    // n less the peaks of levels 0 ... level that an allowed type explains
    // (every ranked peak has a window of its own).
    if (allowed != explainedFor) {
      matcher.explainedPeaks(allowed, explainedByLevel);
      explainedFor = allowed;
    }
    const int m = n - explainedByLevel[level];
    int count = 0;
    for (int bit = 0; bit < primaries && bit < kMaxCandidates; ++bit) {
      if (!(significant & (std::uint64_t{1} << bit))) continue;
      const int c = matcher.seriesCount(level, bit);
      // Peaks explained only by other allowed types are left out of the trials. With n = 20 and 8
      // explained, m is 12, and a series with 6 matches is scored as 6 out of 18.
      const double s = statistics.matchScore(m + c, c);
      if (s > kLeastSeriesScore) candidates[count++] = {bit, c, s};
    }
    if (count == 0) continue;
    const int explained = n - m;
    // The division needs explained above 0, and the logarithms need p strictly between 0 and 1.
    // Either return ends the whole call with 0, whatever earlier levels scored.
    if (explained < 1) return 0;
    const double p = n * statistics.matchProbability() / explained;
    if (p >= 1 || p <= 0) return 0;
    // Matching half of the intensity gives 10 * log10(0.5), about -3, so h is a deduction that
    // shrinks to 0 as the matched share nears the total.
    const double h = intensity > 0 && totalIntensity > 0 ? 10 * std::log10(intensity / totalIntensity) : 0;
    const int bigN = std::max(length, static_cast<int>(std::ceil(q.value * (1.0 / kAverageResidueMass))));
    const binomial_term term{bigN, std::ceil(bigN * p), -10 * std::log10(p) + 10 * std::log10(1 - p),
                             bigN * (-10 * std::log10(1 - p)), statistics};
    auto offer = [&](double score, int matched, std::uint64_t chosen) {
      // An equal score keeps the earlier level or subset. With minPeakIteration 3, levels 0 and 1
      // are scored but cannot become the best.
      if (score <= best || level + 1 < settings.minPeakIteration) return;
      best = score;
      details.matchedIons = matched;
      details.peaks = levels.levels[level];
      details.chosenMask = chosen;
      details.significantMask = significant;
      details.matchedIntensity = intensity;
    };
    if (count == 1) {
      const candidate& c = candidates[0];
      offer((c.score + term(c.count)) * 0.5 + h, c.count, std::uint64_t{1} << c.bit);
      continue;
    }
    sortByScore(candidates.data(), count);
    // The fragment positions some significant series explains; a subset of
    // candidates (significant series all) covers those its bits explain.
    int npos = 0;
    for (int k = 1; k < length; ++k) npos += (matcher.positionMask(level, k) & significant) != 0;
    auto covered = [&](std::uint64_t bits) {
      int covers = 0;
      for (int k = 1; k < length; ++k) covers += (matcher.positionMask(level, k) & bits) != 0;
      return covers;
    };
    // Depth-first over increasing runs of candidates, pruned by the bound.
    candidate_stack members;
    std::uint64_t bits = 0;
    double sum = 0, bCur = 0, scoreCur = h;
    int cov = 0, matched = 0;
    auto recompute = [&]() {
      bits = 0;
      sum = 0;
      matched = 0;
      for (int i : members) {
        bits |= std::uint64_t{1} << candidates[i].bit;
        sum += candidates[i].score;
        matched += candidates[i].count;
      }
      cov = members.empty() ? 0 : covered(bits);
      // A lone series is judged by its own match count, several by the positions they cover
      // together, so a position shared by two series counts once.
      const int k = members.size() == 1 ? candidates[members[0]].count : cov;
      bCur = members.empty() ? 0 : term(k);
      // The mean is over the members and the binomial term: scores 30 and 20 with a term of 25
      // give 75 / 3 = 25, plus h.
      scoreCur = members.empty() ? h : (sum + bCur) / (static_cast<double>(members.size()) + 1) + h;
    };
    int next = 0;
    for (;;) {
      if (next < count) {
        const candidate& t = candidates[next];
        const int w = std::min(npos, t.count + cov);
        // Adding t raises the mean only if t.score plus the gain in the term exceeds the present
        // mean; w is the most positions t could bring the coverage to. With a mean of 25, bCur 25
        // and term(w) 28, t.score has to be above 22.
        if (t.score > bCur - term(w) + (scoreCur - h)) {
          members.push_back(next);
          recompute();
          offer(scoreCur, matched, bits);
          next = members.back() + 1;
          continue;
        }
      }
      // Two candidates get only the first descent, {0} then {0, 1}. With more, the last member is
      // dropped and the search resumes at the candidate after it; three candidates that pass every
      // bound are tried as 0, 01, 012, 02, 1, 12, 2.
      if (members.empty() || count < 3) break;
      const int removed = members.back();
      members.pop_back();
      recompute();
      next = removed + 1;
      if (members.empty() && next >= count) break;
    }
  }
  return best;
}

double scoreUnmodifiedPeptide(ion_matcher& matcher, const ion_match_statistics& statistics,
                              const query_peak_levels& levels, const std::array<std::int64_t, 256>& residueMass,
                              std::string_view peptide, std::int64_t n0, std::int64_t c0,
                              const score_settings& settings, ion_score_details& details) {
  details = ion_score_details{};
  if (settings.startLevel >= kPeakLevels) return 0;
  // The null pointer stands for no modification deltas. The calls that follow keep the order used
  // in runAttempt, because scorePeptide reads what they leave in the matcher.
  if (!matcher.buildLadders(residueMass, peptide, n0, c0, nullptr)) return 0;
  matcher.resetForPeptide();
  matcher.matchPrimarySeries();
  if (!matcher.findSignificantSeries(statistics)) return 0;
  matcher.matchSecondarySeries();
  matcher.resolveAssignments();
  matcher.buildPositionMasks();
  return scorePeptide(matcher, statistics, levels, levels.totalIntensity(), settings, details);
}

int mostMatchedIons(const query& q) {
  return std::max(q.countIons(), static_cast<int>(q.peakWindows.size()));
}

double highestIonScore(const query& q, int length) {
  // A tag is tried in each ion series, singly and doubly charged ones apart.
  constexpr double kSeriesPerTag = kIonTypeCount;
  const double highestPerTrial = -10 * std::log10(DBL_MIN);
  // Takes the larger of two lengths, as bigN does in scorePeptide, with negative input counted as
  // 0.
  const double positions = std::max(static_cast<double>(std::max(length, 0)),
                                    std::ceil(std::max(q.value, 0.0) / kAverageResidueMass));
  const double trials = q.countIons() + static_cast<double>(q.peakWindows.size()) + positions +
                        q.countTags() * kSeriesPerTag;
  // One trial contributes about 3077, the score of a probability equal to DBL_MIN. The added 1
  // keeps the result above 0 when the query yields no trials.
  return highestPerTrial * (trials + 1);
}

}  // namespace vendrax
