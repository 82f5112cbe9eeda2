/*
 * Keeps running site counts along a sequence in rows and turns them into probabilities and
 * expected peptide numbers. configure sizes the rows, nextPeptideCountRow opens one, countPeptide
 * adds to the row opened last, and finishPeptides stores its average probability. Entries are
 * cumulative, so the count between two buckets is a subtraction. All rows share one bucket count
 * and one length.
 */
#include "nph_tolvex/engine/cleavage_statistics.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "nph_tolvex/engine/binomial_tables.h"

namespace vendrax {

void cleavage_statistics::configure(bool bucketed, int shift, int bucketLimit, bool semiSpecific) {
  bucketed_ = bucketed;
  shift_ = bucketed ? std::clamp(shift, 0, 30) : 0;
  // At least one bucket, because the unbucketed mode reads entries 0 and 1 of a row.
  bucketLimit_ = std::max(bucketLimit, 1);
  semiSpecific_ = semiSpecific;
  for (auto& row : rows_) row.assign(static_cast<std::size_t>(bucketLimit_) + 1, 0);
  resetPeptideCounts();
}

// Old row contents stay; nextPeptideCountRow and extendRows overwrite entries before they are
// read.
void cleavage_statistics::resetPeptideCounts() {
  rowCount_ = 0;
  bucketCount_ = 0;
  length_ = 0;
  nonUniform_ = false;
  cachedFirst_ = cachedEnd_ = -1;
  ratios_.fill(0);
  defaultProbability_.fill(kLowestProbability);
}

bool cleavage_statistics::nextPeptideCountRow() {
  if (rowCount_ == kMaxRows || rows_[0].empty()) return false;
  auto& row = rows_[rowCount_++];
  std::fill(row.begin(), row.begin() + bucketCount_ + 1, 0);
  cachedFirst_ = cachedEnd_ = -1;
  return true;
}

void cleavage_statistics::extendRows(int bucket) {
  if (bucket <= bucketCount_) return;
  for (int r = 0; r < rowCount_; ++r) {
    auto& row = rows_[r];
    // Skipped buckets repeat the last total, so they add nothing: a row with 5 at bucket 2 gets 5
    // at buckets 3 and 4 when extended to 4.
    std::fill(row.begin() + bucketCount_ + 1, row.begin() + bucket + 1, row[bucketCount_]);
  }
  bucketCount_ = bucket;
}

bool cleavage_statistics::countPeptide(int position) {
  if (rowCount_ == 0 || position < 0) return false;
  const int bucket = bucketOf(position);
  if (bucket > bucketLimit_) return false;
  length_ = std::max(length_, position);
  extendRows(bucket);
  ++rows_[rowCount_ - 1][bucketCount_];
  return true;
}

bool cleavage_statistics::finishPeptides(int length) {
  if (rowCount_ == 0 || length < 0) return false;
  const int bucket = bucketOf(length);
  if (bucket > bucketLimit_) return false;
  length_ = std::max(length_, length);
  extendRows(bucket);
  const auto& row = rows_[rowCount_ - 1];
  defaultProbability_[rowCount_ - 1] =
      length_ > 0 ? clampProbability(static_cast<double>(row[bucketCount_]) / length_) : kLowestProbability;
  cachedFirst_ = cachedEnd_ = -1;
  return true;
}

int cleavage_statistics::rowEntry(int row, int bucket) const {
  if (row < 0 || row >= rowCount_ || bucket < 0 || bucket > bucketCount_) return 0;
  return rows_[row][bucket];
}

double cleavage_statistics::clampProbability(double p) const {
  return std::clamp(p, kLowestProbability, kHighestProbability);
}

int cleavage_statistics::startBucket(int position) const {
  if (!bucketed_) return 0;
  const int bucket = position >> shift_;
  // Steps back so that a possibly partial last bucket is not used alone: with ten buckets and a
  // shift of 8, position 2400 is in bucket 9 and the range starts at 8.
  if (bucket >= bucketCount_ - 1) return bucketCount_ > 2 ? bucketCount_ - 2 : 0;
  return bucket;
}

int cleavage_statistics::endBucket(int position) const {
  if (!bucketed_) return 1;
  return position < length_ ? std::min((position >> shift_) + 1, bucketCount_) : bucketCount_;
}

int cleavage_statistics::bucketSpan(int first, int end) const {
  if (!bucketed_) return length_ + 1;
  // The last bucket ends at length_, not at its full width: from bucket 8 to the end of a length
  // of 2400, at a shift of 8, is 2400 - 2048 = 352.
  return (end < bucketCount_ ? end << shift_ : length_) - (first << shift_);
}

double cleavage_statistics::siteProbability(int row, int first, int end, int span) const {
  if (span <= 0) return kLowestProbability;
  return clampProbability(static_cast<double>(rowEntry(row, end) - rowEntry(row, first)) / span);
}

double cleavage_statistics::expectedForProbability(double l, int c, int len, int mc) const {
  if (c < 1 || len < 1) return 0;
  const double m = 1 - l;
  const double g = len - c - 1;
  if (semiSpecific_) {
    if (c >= len) return 1;
    return (2 * c < len ? l * (len - 2 * c - 1) * m : 0) + l * g + 2;
  }
  double terms = 0;
  for (int i = 0; i <= std::min(mc, c - 1); ++i) terms += binomialCoefficient(c - 1, i) * std::pow(l / m, i);
  const double v = c < len ? l * (l * g + 2) : 1;
  // m^(c-1) times terms is the binomial chance of at most mc sites among c - 1 inner positions.
  // For l 0.1, c 3, mc 1 and len 14 that is 0.99, v is 0.3 and the result 0.297. Logarithms keep a
  // long c from underflowing early; l must be below 1.
  const double logValue = (c - 1) * std::log(m) + std::log(v) + std::log(terms);
  return std::max(std::exp(logValue), DBL_MIN);
}

double cleavage_statistics::expectedPeptides(int len, int c, int mc) const {
  if (rowCount_ == 0) return 0;
  c = std::min(c, len);
  const int fullBuckets = bucketed_ ? std::min(length_ >> shift_, bucketCount_) : 0;
  double total = 0;
  for (int r = 0; r < rowCount_; ++r) {
    if (fullBuckets < 1) {
      total += expectedForProbability(defaultProbability_[r], c, len, mc);
      continue;
    }
    // Expected numbers are averaged over whole buckets, not computed from an average probability,
    // because they are not linear in it. A partial last bucket is left out.
    for (int b = 0; b < fullBuckets; ++b) {
      const double l = clampProbability(static_cast<double>(rows_[r][b + 1] - rows_[r][b]) / (1 << shift_));
      total += expectedForProbability(l, c, len, mc);
    }
  }
  return fullBuckets < 1 ? total : total / fullBuckets;
}

double cleavage_statistics::expectedPeptidesInRange(int start, int end, int len, int c, int mc) {
  if (rowCount_ == 0) return 0;
  const int first = startBucket(start);
  const int last = endBucket(end);
  // The key is the bucket pair, so different positions in the same buckets reuse the
  // probabilities.
  if (first != cachedFirst_ || last != cachedEnd_) {
    cachedFirst_ = first;
    cachedEnd_ = last;
    const int span = bucketSpan(first, last);
    for (int r = 0; r < rowCount_; ++r) cachedProbability_[r] = siteProbability(r, first, last, span);
  }
  c = std::min(c, len);
  double total = 0;
  for (int r = 0; r < rowCount_; ++r) total += expectedForProbability(cachedProbability_[r], c, len, mc);
  return total;
}

void cleavage_statistics::computeRatios(int from, int to) {
  const int first = startBucket(from);
  const int last = endBucket(to);
  const int span = bucketSpan(first, last);
  nonUniform_ = false;
  for (int r = 0; r < rowCount_; ++r) {
    ratios_[r] = siteProbability(r, first, last, span);
    for (int j = first; j < last && !nonUniform_; ++j) {
      const double perResidue = static_cast<double>(rows_[r][j + 1] - rows_[r][j]) / (1 << shift_);
      // A density cannot fall below zero, so only a bucket above three times the mean trips this:
      // 0.16 against 0.05 does.
      nonUniform_ = std::fabs(perResidue - ratios_[r]) > 2 * ratios_[r];
    }
  }
}

}  // namespace vendrax
