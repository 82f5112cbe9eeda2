#include "nph_tolvex/engine/pmf/pmf_mixture_search.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <limits>

#include "nph_tolvex/engine/scoring/binomial_tables.h"
#include "nph_tolvex/engine/context/block_preparation.h"
#include "nph_tolvex/engine/digest/peptide_candidate_matching.h"
#include "nph_tolvex/engine/scoring/match_probability.h"
#include "nph_tolvex/engine/records/protein_hit.h"
#include "nph_tolvex/engine/records/result_set.h"

namespace vendrax {

namespace {

constexpr double kSameScore = 0.001;
const double kTenOverLn10 = 10 / std::log(10.0);
// What rounding may add to a score beyond its bound.
constexpr double kRounding = 1e-6;

// The chance of a random match of a query whose expected random matches
// are e.
double chanceOf(double e) { return e < match_probability_tables::kSmallLambda ? e : 1 - std::exp(-e); }

// The chance drops a little where it turns from e to 1 - exp(-e): a
// matched query's term -10 log10(chance) grows by at most this much when
// its expectation grows.
double chanceStep() {
  const double e = match_probability_tables::kSmallLambda;
  return 10 * std::log10(e / (1 - std::exp(-e)));
}

}  // namespace

// ---- score blocks

void pmf_score_block::reset() {
  std::fill(expected.begin(), expected.end(), 0.0);
  std::fill(matched.begin(), matched.end(), 0);
  std::fill(excluded.begin(), excluded.end(), 0);
  counted = matchedCount = 0;
  significant = false;
  value = 0;
}

void pmf_score_block::assignScores(const pmf_score_block& other) {
  scope = other.scope;
  std::copy_n(other.expected.begin(), scope, expected.begin());
  std::copy_n(other.matched.begin(), scope, matched.begin());
  std::copy_n(other.excluded.begin(), scope, excluded.begin());
  counted = other.counted;
  matchedCount = other.matchedCount;
  significant = other.significant;
  value = other.value;
}

void pmf_score_block::add(const pmf_score_block& other, const pmf_groups& groups, int group) {
  for (int i = 0; i < scope; ++i) {
    expected[i] += other.expected[i];
    matched[i] += other.matched[i];
    excluded[i] += other.excluded[i];
  }
  score(groups, group);
}

void pmf_score_block::subtract(const pmf_score_block& other, const pmf_groups& groups, int group) {
  for (int i = 0; i < scope; ++i) {
    expected[i] -= other.expected[i];
    matched[i] -= other.matched[i];
    excluded[i] -= other.excluded[i];
  }
  score(groups, group);
}

void pmf_score_block::score(const pmf_groups& groups, int group) {
  counted = matchedCount = 0;
  significant = false;
  value = 0;
  const int queries = std::min(pmfLevelQueries(groups, group), scope);
  double chances = 0, logChances = 0, unmatched = 0;
  for (int i = 0; i < queries; ++i) {
    if (excluded[i]) continue;
    ++counted;
    const double e = expected[i];
    const double f = chanceOf(e);
    chances += f;
    if (matched[i] > 0) {
      ++matchedCount;
      logChances += std::log10(std::max(f, DBL_MIN));
    } else {
      unmatched += e;
    }
  }
  if (matchedCount < chances) return;
  const double a = kTenOverLn10 * unmatched;
  const double b = -10 * logChances;
  if (a > b) return;
  const double s = b + a + logBinomialCoefficient(counted, matchedCount);
  if (s > 0) {
    value = s;
    significant = true;
  }
}

void pmf_score_block::setQuery(int i, double e, int m, int x) {
  if (i < 0 || i >= kMaxQueries) return;
  expected[i] = e;
  matched[i] = m;
  excluded[i] = x;
}

bool pmf_score_block::covers(const pmf_score_block& other) const {
  for (int i = 0; i < scope; ++i)
    if (other.matched[i] > 0 && matched[i] <= 0) return false;
  return true;
}

void pmf_candidate::reset() {
  pmf_score_block::reset();
  protein = -1;
}

void pmf_mixture::reset() {
  pmf_score_block::reset();
  members.clear();
}

// ---- the mixture search

pmf_mixture_search::pmf_mixture_search(const pmf_groups& groups, int queryCount, int reportSize)
    : groups_(groups), queryCount_(queryCount), reportSize_(reportSize) {}

pmf_mixture_search::~pmf_mixture_search() { addWorkUnitsCountedInProcess(workCounted_); }

void pmf_mixture_search::addCandidate(int group, const protein_hit& protein, int index) {
  if (candidateCount() >= kMaxCandidates) return;
  auto candidate = std::make_unique<pmf_candidate>();
  candidate->reset();
  candidate->protein = index;
  candidate->scope = std::min({queryCount_, pmf_score_block::kMaxQueries, static_cast<int>(groups_.order.size())});
  // The expected matches of the pass whose score the group kept.
  const bool refined = protein.refined[std::clamp(group, 0, kReportLevels - 1)];
  for (int i = 0; i < candidate->scope; ++i) {
    const int q = groups_.order[i];
    if (q >= protein.queryCount()) continue;
    const protein_hit_query& record = protein.query(q);
    const protein_hit_terms& terms = protein.terms(q);
    const bool matched = record.matched && !record.excluded && groups_.groupOf[q] <= group;
    candidate->setQuery(i, refined ? terms.refinedExpected : terms.expected, matched ? 1 : 0,
                        terms.consider ? 0 : 1);
  }
  candidate->score(groups_, group);
  candidates_.push_back(std::move(candidate));
}

void pmf_mixture_search::searchMixtures(int group) {
  threshold_ = 10 * std::log10(20 * sequences_);
  mixtures_.clear();
  walkWork_ = 0;
  const int count = candidateCount();
  if (count >= 2) {
    const int queries = std::min(pmfLevelQueries(groups_, group), candidate(0).scope);
    weighed_ = queries;
    boundGains(queries);
    pmf_mixture work;
    work.assignScores(candidate(0));
    work.members = {candidate(0).protein};
    std::array<int, kMaxMembers + 1> at{};
    int depth = 1;
    at[1] = 1;
    enum class step { consider, advance, deeper, backtrack } next = step::consider;
    bool bounded = false;
    while (depth >= 0 && !bounded) {
      switch (next) {
        case step::consider: {
          const pmf_candidate& s = candidate(at[depth]);
          if (!(2 * s.value > threshold_)) {  // later candidates score lower still
            next = step::backtrack;
            break;
          }
          if (depth > 0 && cannotRaise(work, at[depth])) {
            next = step::advance;
            break;
          }
          // Adding, and subtracting again when the set is not significant.
          if (!countScoring(2 * queries)) {
            bounded = true;
            break;
          }
          const double before = work.value;
          work.add(s, groups_, group);
          work.members.push_back(s.protein);
          if (work.members.size() >= 2) work.significant = work.significant && work.value >= before + threshold_;
          if (depth == 0) {
            next = step::deeper;
          } else if (work.significant) {
            record(work);
            next = step::deeper;
          } else {
            work.subtract(s, groups_, group);
            work.members.pop_back();
            next = step::advance;
          }
          break;
        }
        case step::advance:
          next = ++at[depth] < count ? step::consider : step::backtrack;
          break;
        case step::deeper:
          if (++depth == kMaxMembers) {
            next = step::backtrack;
          } else {
            at[depth] = at[depth - 1];
            next = step::advance;
          }
          break;
        case step::backtrack:
          if (--depth < 0) break;
          if (!countScoring(queries)) {
            bounded = true;
            break;
          }
          work.subtract(candidate(at[depth]), groups_, group);
          work.members.pop_back();
          next = step::advance;
          break;
      }
    }
    // At the bound the mixtures found so far stay, and the queries weighed
    // are named.
    if (bounded)
      for (int i = 0; i < queries; ++i) boundedQueries_.insert(groups_.order[static_cast<std::size_t>(i)]);
  }
  collectMixtureProteins();
}

// With q the queries weighed, n of them counted and m matched in a set W
// of score S > 0, adding a protein P that excludes none of them gives a
// set of at most the same n and between m and m + m(P) matched. Each term
// of the score grows only as follows: a matched query's -10 log10(chance)
// falls as its expectation grows (but for chanceStep), an unmatched one's
// 10 e / ln 10 grows by P's e, and a query that P matches becomes a
// matched one of at most -10 log10(chance(e of P)). While m + m(P) is at
// most (n + 1) / 2 the binomial term only falls. So the new score is at
// most S + G(P) + chanceStep x (m + m(P)), G(P) being the sum of P's own
// matched terms and of its unmatched ones: below S + T, the set is not
// significant, and P is not added.
void pmf_mixture_search::boundGains(int queries) {
  const int count = candidateCount();
  gainBound_.assign(static_cast<std::size_t>(count), std::numeric_limits<double>::infinity());
  for (int k = 0; k < count; ++k) {
    countScoring(queries);
    const pmf_candidate& c = candidate(k);
    double gain = 0;
    int i = 0;
    for (; i < queries && !c.excluded[i]; ++i)
      gain += c.matched[i] > 0 ? -10 * std::log10(std::max(chanceOf(c.expected[i]), DBL_MIN))
                               : kTenOverLn10 * c.expected[i];
    if (i == queries) gainBound_[static_cast<std::size_t>(k)] = gain;
  }
}

bool pmf_mixture_search::cannotRaise(const pmf_score_block& work, int s) const {
  if (!(work.value > 0)) return false;
  const double gain = gainBound_[static_cast<std::size_t>(s)];
  const int matched = work.matchedCount + candidate(s).matchedCount;
  if (std::isinf(gain) || 2 * matched > work.counted + 1) return false;
  static const double step = chanceStep();
  return gain + step * matched < threshold_ - kRounding;
}

bool pmf_mixture_search::countScoring(int queries) {
  const std::int64_t units = kScoreWork * queries;
  walkWork_ += units;
  workCounted_ += units;
  return walkWork_ / std::max(weighed_, 1) < kWorkPerEntry;
}

void pmf_mixture_search::record(const pmf_mixture& m) {
  for (const auto& kept : mixtures_)
    if (kept->covers(m)) {
      if (!(m.value - kSameScore > kept->value)) return;
      break;
    }
  std::erase_if(mixtures_, [&](const std::unique_ptr<pmf_mixture>& kept) {
    return m.covers(*kept) && !(kept->value - kSameScore > m.value);
  });
  std::size_t position = 0;
  while (position < mixtures_.size() && mixtures_[position]->value >= m.value) ++position;
  if (position >= static_cast<std::size_t>(kMaxMixtures)) return;
  auto copy = std::make_unique<pmf_mixture>();
  copy->assignScores(m);
  copy->members = m.members;
  mixtures_.insert(mixtures_.begin() + static_cast<std::ptrdiff_t>(position), std::move(copy));
  if (mixtures_.size() > static_cast<std::size_t>(kMaxMixtures)) mixtures_.pop_back();
}

void pmf_mixture_search::collectMixtureProteins() {
  extraProteins_.clear();
  for (const auto& m : mixtures_)
    for (int protein : m->members)
      if (protein >= reportSize_) extraProteins_.insert(protein);
}

}  // namespace vendrax
