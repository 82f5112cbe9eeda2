// Mixtures of proteins in a peptide mass fingerprint (PMF) search: sets of
// up to six proteins of the ranked hit list whose combined explanation of
// the queries scores significantly better than each smaller set. The best
// 50 are kept, by descending score, for the results file.
//
// A pmf_score_block holds, per query of the scope (at most 1000, in
// intensity order), the expected number of random matches, a matched flag
// and an excluded flag, and scores them like a protein: with D the summed
// chances of the counted queries, M the matched ones, L the sum of log10 of
// the matched chances and U the summed expectations of the unmatched ones,
// score = -10 log10 C(N, M) - 10 L + 10 U / ln 10 when M >= D and
// 10 U / ln 10 <= -10 L, else 0.
//
// Two searches exist per block (target and decoy), made and destroyed by
// the search driver; the mixture threshold T = 10 log10(20 x sequences
// searched after the taxonomy filter) is set at every mixture search.
//
// The walk over the sets grows with about the fifth power of the proteins
// that explain queries of the sample, so its work is bounded like a
// query's in a database entry: every scoring of a set counts kScoreWork
// units per query it weighs, shared by those queries, and once each one's
// share reaches the work bound of an entry the walk ends with the
// mixtures found so far, and those queries are named as bounded. A
// protein that cannot raise a set's score by T is not added to the set at
// all (see boundGains).
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <set>
#include <vector>

namespace vendrax {

class protein_hit;
struct pmf_groups;

class pmf_score_block {
 public:
  static constexpr int kMaxQueries = 1000;

  virtual ~pmf_score_block() = default;
  virtual void reset();
  void assignScores(const pmf_score_block& other);
  // Adds (or subtracts) the other block's arrays entry by entry and scores
  // again for the group.
  void add(const pmf_score_block& other, const pmf_groups& groups, int group);
  void subtract(const pmf_score_block& other, const pmf_groups& groups, int group);
  void score(const pmf_groups& groups, int group);
  void setQuery(int i, double expected, int matched, int excluded);
  // No query of the scope that the other matches is unmatched here.
  bool covers(const pmf_score_block& other) const;

  int scope = 0;  // queries taken from the intensity order
  std::vector<double> expected = std::vector<double>(kMaxQueries, 0.0);
  std::vector<int> matched = std::vector<int>(kMaxQueries, 0);
  std::vector<int> excluded = std::vector<int>(kMaxQueries, 0);
  int counted = 0;
  int matchedCount = 0;
  bool significant = false;
  double value = 0;  // the score
};

// One protein of the hit list as a mixture candidate.
class pmf_candidate : public pmf_score_block {
 public:
  void reset() override;
  int protein = -1;  // index in the hit list
};

class pmf_mixture : public pmf_score_block {
 public:
  void reset() override;
  std::list<int> members;  // protein indexes, in candidate order
};

class pmf_mixture_search {
 public:
  static constexpr int kMaxCandidates = 400;
  static constexpr int kMaxMixtures = 50;
  static constexpr int kMaxMembers = 6;
  // Units of scoring work per query of a set scored.
  static constexpr std::int64_t kScoreWork = 8;

  // queryCount: the block's queries; reportSize: the second report size
  // of the search.
  pmf_mixture_search(const pmf_groups& groups, int queryCount, int reportSize);
  ~pmf_mixture_search();
  pmf_mixture_search(const pmf_mixture_search&) = delete;
  pmf_mixture_search& operator=(const pmf_mixture_search&) = delete;

  // The entries searched after the taxonomy filter (the threshold's N).
  void setSequences(double sequencesAfterTaxonomy) { sequences_ = sequencesAfterTaxonomy; }
  // Builds a candidate of protein `index` of the hit list for the group.
  void addCandidate(int group, const protein_hit& protein, int index);
  void clearCandidates() { candidates_.clear(); }
  void searchMixtures(int group);

  int candidateCount() const { return static_cast<int>(candidates_.size()); }
  int mixtureCount() const { return static_cast<int>(mixtures_.size()); }
  const pmf_mixture& mixture(int i) const { return *mixtures_[i]; }
  // The proteins of kept mixtures that lie beyond the report size.
  const std::set<int>& extraProteins() const { return extraProteins_; }
  // The queries (block indexes, ascending) of every walk that reached the
  // work bound.
  const std::set<int>& boundedQueries() const { return boundedQueries_; }
  // The units of work the walks counted.
  std::int64_t workCounted() const { return workCounted_; }
  double threshold() const { return threshold_; }
  const pmf_groups& groups() const { return groups_; }

 private:
  void record(const pmf_mixture& mixture);
  void collectMixtureProteins();
  // For every candidate, an upper bound of what it adds to the score of a
  // scored set with queries of the group weighed, kept in gainBound_.
  void boundGains(int queries);
  // Whether adding candidate s to the set work cannot make it significant.
  bool cannotRaise(const pmf_score_block& work, int s) const;
  // Counts scoring sets over that many queries (a query scored twice
  // counting twice); false once the walk reached the bound.
  bool countScoring(int queries);
  const pmf_candidate& candidate(int i) const { return *candidates_[static_cast<std::size_t>(i)]; }

  const pmf_groups& groups_;
  int queryCount_ = 0;
  int reportSize_ = 0;
  double sequences_ = 1;
  double threshold_ = 0;
  std::vector<std::unique_ptr<pmf_candidate>> candidates_;
  std::vector<std::unique_ptr<pmf_mixture>> mixtures_;
  std::set<int> extraProteins_;
  std::vector<double> gainBound_;  // by candidate; infinite when none holds
  int weighed_ = 0;                // the queries the current walk scores
  std::int64_t walkWork_ = 0;      // the current walk's units
  std::int64_t workCounted_ = 0;
  std::set<int> boundedQueries_;
};

}  // namespace vendrax
