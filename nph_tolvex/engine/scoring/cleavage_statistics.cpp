/*
 * Counts sites into cumulative rows and turns differences between row entries into site
 * probabilities and expected peptide numbers. The order is configure once, startEntry per
 * sequence, then for each pass nextPeptideCountRow, countPeptide in ascending order and
 * finishPeptides. The rows share one length and bucket count, which only grow within an entry. The
 * queries read the closed rows.
 */
#include "nph_tolvex/engine/scoring/cleavage_statistics.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "nph_tolvex/engine/scoring/binomial_tables.h"

namespace vendrax {

void cleavage_statistics::configure(bool bucketed, int shift, int bucketLimit, bool semiSpecific) {
  bucketed_ = bucketed;
  // At most 30, so that 1 << shift stays within an int.
  shift_ = bucketed ? std::clamp(shift, 0, 30) : 0;
  bucketLimit_ = std::max(bucketLimit, 1);
  semiSpecific_ = semiSpecific;
  for (auto& row : rows_) row.assign(static_cast<std::size_t>(bucketLimit_) + 1, 0);
  startEntry();
}

void cleavage_statistics::startEntry() {
  length_ = 0;
  bucketCount_ = 0;
  resetPeptideCounts();
}

bool cleavage_statistics::extendTo(int position) {
  if (position < 0) return false;
  const int bucket = bucketOf(position);
  // Tested before anything changes, so a refused position leaves length and buckets as they were.
  if (bucket > bucketLimit_) return false;
  length_ = std::max(length_, position);
  bucketCount_ = std::max(bucketCount_, bucket);
  return true;
}

// Length and buckets stay, so the same sequence can be counted again; startEntry clears those.
void cleavage_statistics::resetPeptideCounts() {
  rowCount_ = 0;
  nonUniform_ = false;
  cachedFirst_ = cachedEnd_ = -1;
  ratios_.fill(0);
  defaultProbability_.fill(kLowestProbability);
}

bool cleavage_statistics::nextPeptideCountRow() {
  if (rowCount_ == kMaxRows || rows_[0].empty()) return false;
  // Only entry 0 needs clearing: extendRow overwrites old values of an earlier entry before they
  // are read.
  rows_[rowCount_][0] = 0;
  filled_[rowCount_] = 0;
  ++rowCount_;
  cachedFirst_ = cachedEnd_ = -1;
  return true;
}

void cleavage_statistics::extendRow(int row, int bucket) {
  auto& r = rows_[row];
  int& filled = filled_[row];
  if (bucket <= filled) return;
  // Skipped buckets inherit the running total: with 3 sites up to bucket 1, a step to bucket 4
  // sets entries 2 to 4 to 3.
  std::fill(r.begin() + filled + 1, r.begin() + bucket + 1, r[filled]);
  filled = bucket;
}

bool cleavage_statistics::countPeptide(int position) {
  if (rowCount_ == 0 || !extendTo(position)) return false;
  const int row = rowCount_ - 1;
  extendRow(row, bucketOf(position));
  // Adds to the last filled bucket, so a position from an earlier bucket would be counted too
  // late; hence the ascending order.
  ++rows_[row][filled_[row]];
  return true;
}

bool cleavage_statistics::finishPeptides(int length) {
  if (rowCount_ == 0 || !extendTo(length)) return false;
  const int row = rowCount_ - 1;
  extendRow(row, bucketOf(length));
  defaultProbability_[row] =
      length_ > 0 ? clampProbability(static_cast<double>(rows_[row][filled_[row]]) / length_) : kLowestProbability;
  cachedFirst_ = cachedEnd_ = -1;
  return true;
}

int cleavage_statistics::rowEntry(int row, int bucket) const {
  if (row < 0 || row >= rowCount_ || bucket < 0) return 0;
  return rows_[row][std::min(bucket, filled_[row])];  // cumulative: past the filled buckets it stays
}

double cleavage_statistics::clampProbability(double p) const {
  return std::clamp(p, kLowestProbability, kHighestProbability);
}

int cleavage_statistics::startBucket(int position) const {
  if (!bucketed_) return 0;
  const int bucket = position >> shift_;
  // Near the end the range starts one bucket before the last, since the last may be nearly empty
  // of residues: with 5 buckets, a position in the fifth gives 3.
  if (bucket >= bucketCount_ - 1) return bucketCount_ > 2 ? bucketCount_ - 2 : 0;
  return bucket;
}

int cleavage_statistics::endBucket(int position) const {
  if (!bucketed_) return 1;
  return position < length_ ? std::min((position >> shift_) + 1, bucketCount_) : bucketCount_;
}

int cleavage_statistics::bucketSpan(int first, int end) const {
  if (!bucketed_) return length_ + 1;
  // The last bucket ends at the length, not at its full width: shift 4, length 70, buckets 3 to 5
  // give 70 - 48 = 22 residues.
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
  // Each term turns i of the c - 1 inner positions into missed sites, exchanging a factor m for l
  // each time.
  for (int i = 0; i <= std::min(mc, c - 1); ++i) terms += binomialCoefficient(c - 1, i) * std::pow(l / m, i);
  // A peptide as long as the entry needs no cleavage, hence 1.
  const double v = c < len ? l * (l * g + 2) : 1;
  const double logValue = (c - 1) * std::log(m) + std::log(v) + std::log(terms);
  return std::max(std::exp(logValue), DBL_MIN);
}

double cleavage_statistics::expectedPeptides(int len, int c, int mc) const {
  if (rowCount_ == 0) return 0;
  c = std::min(c, len);
  // Only complete buckets are averaged: length 70 with shift 4 gives 4, leaving out the last 6
  // residues. With none, the row's default probability stands in, which finishPeptides must have
  // set.
  const int fullBuckets = bucketed_ ? std::min(length_ >> shift_, bucketCount_) : 0;
  double total = 0;
  for (int r = 0; r < rowCount_; ++r) {
    if (fullBuckets < 1) {
      total += expectedForProbability(defaultProbability_[r], c, len, mc);
      continue;
    }
    for (int b = 0; b < fullBuckets; ++b) {
      const double l = clampProbability(static_cast<double>(rowEntry(r, b + 1) - rowEntry(r, b)) / (1 << shift_));
      total += expectedForProbability(l, c, len, mc);
    }
  }
  return fullBuckets < 1 ? total : total / fullBuckets;
}

double cleavage_statistics::expectedPeptidesInRange(int start, int end, int len, int c, int mc) {
  if (rowCount_ == 0) return 0;
  const int first = startBucket(start);
  const int last = endBucket(end);
  // Successive ranges often share their buckets, so the probabilities are kept until the buckets
  // change or a row is started or closed.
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
      const double perResidue = static_cast<double>(rowEntry(r, j + 1) - rowEntry(r, j)) / (1 << shift_);
      // Counts cannot be negative, so only a bucket above three times the ratio trips this: at 0.1
      // and 16 residues, 5 sites (0.3125) do and 4 do not. Once set, the flag ends the search, but
      // later rows still get their ratios.
      nonUniform_ = std::fabs(perResidue - ratios_[r]) > 2 * ratios_[r];
    }
  }
}

}  // namespace vendrax
