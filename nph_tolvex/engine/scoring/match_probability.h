// How likely a peptide mass falls into a query's window by chance, and the
// peptide mass fingerprint (PMF) score of a protein built from those
// chances.
//
// The tables (match_probability_tables) belong to their caller, the search
// driver: it builds them once per block of queries before the search threads
// start (build), hands them to the PMF scoring and the fingerprint search
// (pmf_score_setup::tables, pmf_search_setup::probabilities), which read them
// without locks while the threads run, and releases them after the block:
// - window rows: for a protein of length j and a peptide of k residues the
//   expected number of random matches per residue. Rows exist for every
//   length up to 127, then at steps that grow fourfold per doubling of the
//   length, and for the longest protein; one byte per length (up to
//   100,000) names the row of that length, the nearer of two rows (the
//   later one on a tie);
// - the global arrangement factors of the stage's variable modifications
//   by peptide length (buildCombinationFactors);
// - per query with sequence or composition qualifiers, the probability
//   that a random peptide of n residues satisfies them; per tag, the tag's
//   probability and its per-position probabilities (in the tag record).
// The factorials of 0 to 1000 (169! from 170 on: larger ones overflow) are
// constant and shared by every caller (factorial).
//
// The PMF score of a protein (scorePmfProtein) is -10 log10 of the chance
// that its matched queries matched at random, at every report level (level
// L uses the first queries of the intensity order up to the level's
// boundary). Per query the expected number of random matches is
//   first pass:    lambda = n x row(n)[l] x weight x qualifier(l) x arrangement(l)
//   refining pass: lambda = h x second weight x qualifier(l) x measured arrangement(l)
// with n the protein length, l the peptide length and h the expected
// number of peptides of length l that the protein's own cleavage sites give
// (in the matched peptide's range for a matched query, over the whole
// protein otherwise).
//
// The two query weights. The window rows already hold the chance that a
// peptide mass falls into a window of the search's peptide tolerance
// (sqrt(t^2 + 0.25) / 111 per expected peptide), so the first weight is the
// query's tolerance ratio: 1 for a query under the search's tolerance, the
// proportion of its own window to that width for a query with its own
// tolerance. The refining pass counts peptides (h) and carries no window,
// so its weight is the query's window factor itself, sqrt(t^2 + 0.25) / 111
// (the width of its own window for a query with its own tolerance). Both
// are filled by the block preparation (query::toleranceRatio and
// query::pmfWidthFactor).
//
// Error-tolerant tag queries: a peptide they matched carries an unknown
// mass shift, so it is no evidence that the protein explains the query's
// mass. They are scored as unmatched queries: their chance of a random
// match, from their residue estimate, counts against the protein and their
// match adds nothing.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "nph_tolvex/model/tolerances.h"

namespace vendrax {

struct block_plan;
class cleavage_rules;
class mass_component;
class mod_site_statistics;
class protein_hit;
class query;
class query_list;
struct pmf_groups;

// What match_probability_tables::build builds the tables for.
struct match_probability_setup {
  const cleavage_rules* enzyme = nullptr;  // null without an enzyme
  mass_component* component = nullptr;     // the stage's mass component
  int missedCleavages = 0;
  double peptideTolerance = 0;
  int toleranceUnit = kTolerancePercent;
  int maxPeptideLength = 1;  // min(longest peptide + 1, 1000)
  int maxProteinLength = 1;  // MaxSequenceLen (a third of it plus one for nucleic acid)
};

class match_probability_tables {
 public:
  static constexpr int kFactorials = 1001;
  static constexpr int kLargestFactorial = 169;
  static constexpr int kMaxRows = 250;
  static constexpr int kMappedLengths = 100000;
  // Below this a chance p is taken as lambda itself.
  static constexpr double kSmallLambda = 0.02;

  // Builds every table (in the order: binomial tables, global modification
  // frequencies and arrangement factors, qualifier probabilities, rows);
  // returns the number of rows.
  int build(const match_probability_setup& setup, query_list& queries);
  void release();

  // The row of a protein length; lengths beyond the mapped ones take the
  // row of the longest mapped length.
  int rowOf(int proteinLength) const;
  // The first protein length whose row this is.
  int firstLengthOfRow(int row) const { return rowFirstLength_[row]; }
  int rowCount() const { return static_cast<int>(rows_.size()); }
  // Expected random matches per residue of a peptide of k residues in a
  // protein of the row's length; k is clamped to the table.
  double windowValue(int row, int k) const;
  int maxProteinLength() const { return maxProteinLength_; }
  int maxPeptideLength() const { return maxPeptideLength_; }
  // The global arrangement factor of a peptide length (1 beyond the table).
  double combinationFactor(int length) const;
  // The qualifier probabilities of a query (by index), empty when it has no
  // sequence or composition qualifier.
  const std::vector<double>& qualifierProbabilities(int queryIndex) const;
  double qualifierProbability(int queryIndex, int length) const;

 private:
  void buildRows(const match_probability_setup& setup);
  std::vector<double> buildRow(const match_probability_setup& setup, int proteinLength) const;
  void buildQualifierProbabilities(const match_probability_setup& setup, query_list& queries);

  std::vector<std::vector<double>> rows_;
  std::vector<int> rowLength_;       // the protein length each row was made for
  std::vector<int> rowFirstLength_;  // the first length mapped to each row
  std::vector<std::uint8_t> rowOf_;  // by protein length
  int maxProteinLength_ = 0;
  int maxPeptideLength_ = 0;
  std::vector<double> combinationFactors_;
  std::vector<std::vector<double>> qualifierProbabilities_;  // by query index
};

// factorials[n] for 0 <= n <= 1000, else 1.
double factorial(int n);
// x to the whole power k by repeated squaring; 1 / x^-k for negative k.
double integerPower(double x, int k);
// The chance that a random peptide of n residues holds exactly counts[i]
// residues of the set letters[i] (i < count) and none of them otherwise:
// n! / ((n - K)! prod k_i!) x prod p_i^k_i x (1 - P)^(n - K).
double compositionProbability(int count, const std::string* letters, const int* counts, int n);
// Odometer over counts[0..last] (each at least 1) whose total stays within
// limit: restart sets every count to 1; each call returns false once the
// assignments are exhausted.
bool nextCompositionCounts(bool restart, int* counts, int limit, int last);

enum class pmf_pass { first, refining };

// What the PMF score of a protein reads besides the protein.
struct pmf_score_setup {
  const match_probability_tables* tables = nullptr;  // the block's tables
  const query_list* queries = nullptr;
  const pmf_groups* groups = nullptr;  // the levels: intensity order and boundaries
  // The block's missed cleavages, and its mixtures switch: keep each
  // query's lambda in the hit.
  const block_plan* plan = nullptr;
  // Refining pass: the thread's measured statistics, with the frequencies
  // computed for the protein's range, and what they are read with.
  mod_site_statistics* measured = nullptr;
  const mass_component* component = nullptr;
  int job = 0;  // the job whose messages the scoring reports
};

// The number of queries that report level `level` takes from the
// intensity order.
int pmfLevelQueries(const pmf_groups& groups, int level);

// Scores the protein at every level. The first pass sets every level's
// score (starting from 1024); the refining pass replaces a level's score by
// a lower one and flags the level refined. Per query the hit's consider
// flag, matched state, excluded flag, start and end are read.
void scorePmfProtein(protein_hit& hit, const pmf_score_setup& setup, int proteinLength, pmf_pass pass);
// Whether the refining pass is to run: the last level scored at least 10
// and the switch that turns the site statistics off is not set.
bool pmfRefiningWanted(const protein_hit& hit, const pmf_groups& groups);

}  // namespace vendrax
