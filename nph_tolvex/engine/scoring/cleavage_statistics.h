// Counts of cleavage sites (or of peptides seen) along a sequence, kept as
// cumulative rows over length buckets, and the expected number of peptides
// of a given length that such sites produce.
//
// A search thread keeps one per entry: for each rule pass (at most five) a
// row is started, every cleavage site of the pass is counted at its
// position (in ascending order), and the row is closed with the entry
// length. The modification site statistics share the length and buckets
// (extendTo) for their residue counts. Bucket b (from 1)
// holds positions (b - 1) * 2^shift to b * 2^shift - 1; without bucketing
// every position falls into bucket 1. Entry b of a row is the number of
// sites before position b * 2^shift, entry 0 is 0.
//
// From the rows come the per-residue site probability of a range of the
// entry (clamped to 0.001 ... 0.6), the ratios and the "not uniform" flag of
// a length range, and the expected number of peptides of length c with up
// to mc missed cleavages, summed over the rule passes. The products are
// taken in log space, so a tiny expectation stays a small positive number
// instead of rounding to 0.
#pragma once

#include <array>
#include <vector>

namespace vendrax {

class cleavage_statistics {
 public:
  static constexpr int kMaxRows = 5;
  static constexpr double kLowestProbability = 0.001;
  static constexpr double kHighestProbability = 0.6;

  // Bucketing on or off, the bucket shift, the largest bucket number the
  // rows may hold, and whether the enzyme is semi-specific. Clears the rows.
  void configure(bool bucketed, int shift, int bucketLimit, bool semiSpecific);

  // A new sequence: length 0, no buckets, no rows.
  void startEntry();
  // Raises the length to a position and the buckets to its bucket; false
  // when the bucket is beyond the limit.
  bool extendTo(int position);
  int bucketOf(int position) const { return bucketed_ ? (position >> shift_) + 1 : 1; }
  bool bucketed() const { return bucketed_; }
  int shift() const { return shift_; }
  int bucketLimit() const { return bucketLimit_; }

  // No rows; the next site needs nextPeptideCountRow first.
  void resetPeptideCounts();
  // Starts the next row (false when five rows are in use already).
  bool nextPeptideCountRow();
  // Counts one site (or peptide) at a position of the current row. False,
  // counting nothing, when there is no current row or the position's bucket
  // is beyond the limit.
  bool countPeptide(int position);
  // Closes the current row at the entry length: the rows reach the length's
  // bucket and the row's default probability becomes its sites per residue
  // over the whole entry (clamped). False when the length is beyond the limit.
  bool finishPeptides(int length);

  int rowCount() const { return rowCount_; }
  int rowEntry(int row, int bucket) const;

  // Buckets of a residue range [start bucket, end bucket) and its span in
  // residues, as the probabilities read them.
  int startBucket(int position) const;
  int endBucket(int position) const;
  int bucketSpan(int first, int end) const;

  // (row[end] - row[first]) / span, clamped; a span of 0 or less gives the
  // lowest probability.
  double siteProbability(int row, int first, int end, int span) const;

  // The expected number of peptides of length c from a site probability l
  // in an entry of length len with at most mc missed cleavages.
  double expectedForProbability(double l, int c, int len, int mc) const;

  // Summed over the rows: the expected peptides of length c in the whole
  // entry, and in the part of the entry from start to end. 0 without rows.
  double expectedPeptides(int len, int c, int mc) const;
  double expectedPeptidesInRange(int start, int end, int len, int c, int mc);

  // Per row, the sites per residue of the lengths from..to (clamped), and
  // whether some bucket of the range differs from that by more than twice
  // the ratio.
  void computeRatios(int from, int to);
  double peptideRatio(int row) const { return ratios_[row]; }
  bool nonUniform() const { return nonUniform_; }

 private:
  void extendRow(int row, int bucket);
  double clampProbability(double p) const;

  bool bucketed_ = false;
  bool semiSpecific_ = false;
  int shift_ = 0;
  int bucketLimit_ = 1;
  int length_ = 0;
  int bucketCount_ = 0;  // buckets of the sequence so far
  int rowCount_ = 0;
  std::array<std::vector<int>, kMaxRows> rows_;
  std::array<int, kMaxRows> filled_{};  // buckets filled in each row
  std::array<double, kMaxRows> defaultProbability_{};
  std::array<double, kMaxRows> ratios_{};
  bool nonUniform_ = false;
  int cachedFirst_ = -1;
  int cachedEnd_ = -1;
  std::array<double, kMaxRows> cachedProbability_{};
};

}  // namespace vendrax
