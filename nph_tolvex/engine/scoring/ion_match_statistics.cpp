/*
 * Scores how unlikely a number of chance ion matches is, using match probabilities derived from
 * the fragment tolerance. The build step sizes triangular tables for the query block and fills the
 * log binomials first, since thresholds and scores are computed from them. Reads inside the tables
 * are lookups; larger rows go through the same formulas on demand.
 */
#include "nph_tolvex/engine/scoring/ion_match_statistics.h"

#include <algorithm>
#include <cmath>

#include "nph_tolvex/engine/scoring/binomial_tables.h"
#include "nph_tolvex/model/tolerances.h"

namespace vendrax {

void ion_match_statistics::build(double tolerance, std::span<const ion_statistics_query> queries, int c1, int c2) {
  release();
  const double t = std::max(tolerance, kSmallestTolerance);
  const double p = t / kAverageResidueMass;
  // At 0.5 Da, p is about 0.0045 and the widened value is 1 * sqrt(0.00002 + 0.0025), about 0.050.
  // The cap below 1 keeps log10(1 - q) finite.
  widened_ = std::min(std::ceil(t * 0.25) * std::sqrt(p * p + 0.0025), kLargestProbability);
  base_ = std::min(p, kLargestProbability);

  long long largest = 0;
  for (const auto& q : queries) {
    const long long byMass = q.relativeMass > 0 ? static_cast<long long>(std::min(q.relativeMass / kAverageResidueMass, 1e9)) : 0;
    largest = std::max({largest, byMass, static_cast<long long>(q.peakCount),
                        static_cast<long long>(c1 + c2) * std::max(q.tagCount, 0)});
    capacity_ = std::max(capacity_, q.windowCount);
  }
  largest_ = static_cast<int>(std::min<long long>(largest + kExtraRows, 1 << 30));
  rows_ = std::min(largest_, kTableRows - 1) + 1;

  binomial_.assign(index(rows_, 0), 0);
  // Row 4 starts 0, -6.02, -7.78; the last is -10 log10 6, as C(4, 2) = 6.
  for (int i = 0; i < rows_; ++i)
    for (int j = 0; j < i; ++j)
      binomial_[index(i, j + 1)] = binomial_[index(i, j)] - 10 * (std::log10(i - j) - std::log10(j + 1));
  scores_.assign(index(rows_, 0), 0);
  significant_.resize(rows_);
  for (int i = 0; i < rows_; ++i) significant_[i] = significanceOfRow(i, &scores_[index(i, 0)]);
}

void ion_match_statistics::release() {
  significant_.clear();
  scores_.clear();
  binomial_.clear();
  significant_.shrink_to_fit();
  scores_.shrink_to_fit();
  binomial_.shrink_to_fit();
  rows_ = 0;
  largest_ = 0;
  capacity_ = 0;
}

double ion_match_statistics::logBinomial(int i, int j) const {
  if (i < 0 || j < 0 || j > i) return 0;
  if (i < rows_) return binomial_[index(i, j)];
  return logBinomialCoefficient(i, j);
}

double ion_match_statistics::tailScore(int i, int j, double q) const {
  return logBinomial(i, j) - 10 * ((i - j) * std::log10(1 - q) + j * std::log10(q));
}

// Takes the smaller threshold of the two probabilities. At 0.5 Da, one match of ten has a base
// probability near 0.043, which scores 13.6 and passes, so T(10) = 1. The second loop has no break
// because it also fills the score row.
int ion_match_statistics::significanceOfRow(int i, double* scores) const {
  int significant = i + 1;
  for (int j = 0; j <= i; ++j) {
    if (j > base_ * i && tailScore(i, j, base_) > kSignificantScore) {
      significant = j;
      break;
    }
  }
  const int expected = static_cast<int>(std::ceil(i * widened_));
  for (int j = std::max(expected + 1, 0); j <= i; ++j) {
    const double s = tailScore(i, j, widened_);
    if (scores) scores[j] = s;
    if (s > kSignificantScore && j < significant) significant = j;
  }
  return significant;
}

int ion_match_statistics::significantMatches(int i) const {
  if (i < 0) return 1;
  if (i < rows_) return significant_[i];
  if (!built()) return i + 1;
  return significanceOfRow(i, nullptr);
}

double ion_match_statistics::matchScore(int i, int j) const {
  if (i < 0 || j < 0 || j > i || !built()) return 0;
  if (i < rows_) return scores_[index(i, j)];
  return j > std::ceil(i * widened_) ? tailScore(i, j, widened_) : 0;
}

}  // namespace vendrax
