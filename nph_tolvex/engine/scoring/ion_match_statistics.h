// How unlikely it is that j of i calculated fragment ions match peaks by
// chance, and how many matches out of i make an ion series significant.
//
// One object per search, kept by the search driver, built before the search
// threads of a query block start and only read while they run:
//   significantMatches(i)  T(i): the smallest number of matches out of i that
//                          is significant at 0.05 (i + 1 when none is);
//   matchScore(i, j)       S: the score of j matches out of i under the
//                          widened match probability (0 where j is not above
//                          expectation);
//   logBinomial(i, j)      X: -10 log10 C(i, j);
//   matchProbability()     P0, the widened match probability of one peak;
//   matcherCapacity()      the largest number of peak windows of any query,
//                          the size of the ion matcher's per-window arrays.
// The tables hold rows up to the largest ion count of the block (plus 50
// spare rows), at most kTableRows; rows beyond are computed when read, so
// any index is answered and none reads outside a table.
#pragma once

#include <span>
#include <vector>

namespace vendrax {

// What the tables need of one query.
struct ion_statistics_query {
  double relativeMass = 0;  // Da
  int peakCount = 0;        // fragment ions given
  int tagCount = 0;         // TAG and ETAG qualifiers
  int windowCount = 0;      // peak windows after block preparation
};

class ion_match_statistics {
 public:
  static constexpr double kSmallestTolerance = 0.00001;
  static constexpr double kLargestProbability = 0.99999;
  static constexpr double kSignificantScore = 13.0103;  // -10 log10 0.05
  static constexpr int kExtraRows = 50;
  static constexpr int kTableRows = 2048;

  // Fragment tolerance t in Da, the block's queries, and the two per-tag
  // counts c1 and c2.
  void build(double tolerance, std::span<const ion_statistics_query> queries, int c1, int c2);
  // Frees the tables; a release without a build does nothing.
  void release();

  bool built() const { return rows_ > 0; }
  int largestCount() const { return largest_; }
  double matchProbability() const { return widened_; }
  double baseProbability() const { return base_; }
  int matcherCapacity() const { return capacity_; }

  int significantMatches(int i) const;
  double matchScore(int i, int j) const;
  double logBinomial(int i, int j) const;

 private:
  static std::size_t index(int i, int j) { return static_cast<std::size_t>(i) * (i + 1) / 2 + j; }
  // -10 log10 of the binomial probability of j of i under probability q.
  double tailScore(int i, int j, double q) const;
  // T(i) and, when scores is given, row i of S written into it.
  int significanceOfRow(int i, double* scores) const;

  double widened_ = 0;
  double base_ = 0;   // t / 111, at most 0.99999
  int largest_ = 0;   // n
  int rows_ = 0;      // rows held, min(n, kTableRows - 1) + 1
  int capacity_ = 0;
  std::vector<int> significant_;
  std::vector<double> scores_;    // lower triangle, j <= i
  std::vector<double> binomial_;  // lower triangle
};

}  // namespace vendrax
