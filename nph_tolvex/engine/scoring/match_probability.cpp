/*
 * Builds and serves the tables that turn a protein length and a peptide length into an expected
 * number of chance matches. build clears the old tables and fixes the two maximum lengths, then
 * buildRows plans the protein lengths, fills one row for each through buildRow and maps protein
 * lengths to row numbers. A reader first asks rowOf for a row and then windowValue for the entry,
 * which is per residue and so has to be multiplied by the protein length. The readers change no
 * members and return neutral values when a table is empty, but build and release rewrite
 * everything and must not overlap with them.
 */
#include "nph_tolvex/engine/scoring/match_probability.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "nph_tolvex/engine/scoring/binomial_tables.h"
#include "nph_tolvex/engine/scoring/mod_site_statistics.h"
#include "nph_tolvex/model/cleavage_rules.h"
#include "nph_tolvex/model/mass_component.h"
#include "nph_tolvex/model/tolerances.h"

namespace vendrax {

namespace {

constexpr int kFirstStepLength = 128;  // a row for every protein length below this

// factorials[n] for 0 <= n <= 1000.
std::array<double, match_probability_tables::kFactorials> buildFactorials() {
  std::array<double, match_probability_tables::kFactorials> factorials{};
  double f = 1;
  for (int n = 0; n < match_probability_tables::kFactorials; ++n) {
    // The product stops growing after 169, so every later entry repeats 169!.
    if (n > 0 && n <= match_probability_tables::kLargestFactorial) f *= n;
    factorials[n] = f;
  }
  return factorials;
}

// The step from a row of this length to the next planned one: 1 below 128,
// then 4 from 128, 16 from 256, 64 from 512 and so on (x 4 per power of two).
long long rowStep(long long length) {
  if (length < kFirstStepLength) return 1;
  long long step = 4;
  // One factor of 4 is applied for each power of two from 256 up to length: 300 gives 16, 600
  // gives 64.
  for (long long power = kFirstStepLength * 2; power <= length; power *= 2) step *= 4;
  return step;
}

// The expected peptides of k residues per cleavage probability g in a
// protein of j residues, times the window w: w (1 - g)^(e - 1) (e < f ?
// g (h + 2) : 1) sum_{i <= min(e - 1, b)} C(e - 1, i) (g / (1 - g))^i.
double cleavageTerm(double g, int missed, int k, int j, double w) {
  const int e = std::min(k, j);
  const int f = j;
  // Of the f - e + 1 placements, the two at the protein's ends need one cleavage (g each) and the
  // f - e - 1 inner ones need two (g^2 each), which adds up to g (h + 2). With g = 0.1, f = 100
  // and e = 10 that is 0.1 x (8.9 + 2) = 1.09.
  const double h = g * (f - e - 1);
  double sum = 0;
  const double ratio = g / (1 - g);
  // Term i covers peptides with i uncut sites among their e - 1 inner bonds; the factor (1 - g)^(e
  // - 1) is taken out of the sum and put back in the return.
  for (int i = 0; i <= std::min(e - 1, missed); ++i) sum += binomialCoefficient(e - 1, i) * integerPower(ratio, i);
  return w * integerPower(1 - g, e - 1) * (e < f ? g * (h + 2) : 1) * sum;
}

}  // namespace

double factorial(int n) {
  static const std::array<double, match_probability_tables::kFactorials> factorials = buildFactorials();
  return n >= 0 && n < match_probability_tables::kFactorials ? factorials[n] : 1;
}

double integerPower(double x, int k) {
  if (k < 0) return 1 / integerPower(x, -k);
  double result = 1;
  // Each bit of k decides whether the current square is used: k = 5 (binary 101) multiplies x by
  // x^4.
  for (; k > 0; k >>= 1) {
    if (k & 1) result *= x;
    x *= x;
  }
  return result;
}

int match_probability_tables::build(const match_probability_setup& setup, query_list& queries) {
  release();
  buildBinomialTables();
  if (setup.component) {
    computeGlobalModFrequencies(*setup.component);
    combinationFactors_ = buildCombinationFactors(*setup.component);
  }
  // Must be set before the qualifier probabilities and the rows, as both size their vectors by it.
  maxPeptideLength_ = std::max(setup.maxPeptideLength, 1);
  buildQualifierProbabilities(setup, queries);
  maxProteinLength_ = std::max(setup.maxProteinLength, 1);
  buildRows(setup);
  return rowCount();
}

void match_probability_tables::release() {
  rows_.clear();
  rowLength_.clear();
  rowFirstLength_.clear();
  rowOf_.clear();
  combinationFactors_.clear();
  qualifierProbabilities_.clear();
  maxProteinLength_ = maxPeptideLength_ = 0;
}

void match_probability_tables::buildRows(const match_probability_setup& setup) {
  // The planned lengths: every length to 127, then growing steps, and the
  // longest protein last.
  std::vector<int> planned;
  // Counted in long long because the step quickly outgrows the lengths: it is already 1,048,576 at
  // length 90,112.
  for (long long length = 1;; length += rowStep(length)) {
    if (length >= maxProteinLength_) {
      planned.push_back(maxProteinLength_);
      break;
    }
    planned.push_back(static_cast<int>(length));
  }
  // Row numbers are stored in one byte, so the count has to stay below 256. A longest protein of
  // 100,000 needs 194 rows.
  if (static_cast<int>(planned.size()) > kMaxRows - 1) {
    std::printf("Error at line %d of %s- index exceeded\n", __LINE__, __FILE__);
    planned.resize(kMaxRows - 1);
  }
  for (int length : planned) {
    rows_.push_back(buildRow(setup, length));
    rowLength_.push_back(length);
  }
  const int mapped = std::min(maxProteinLength_, kMappedLengths);
  rowOf_.assign(static_cast<std::size_t>(mapped) + 1, 0);
  rowFirstLength_.assign(rows_.size(), 0);
  std::size_t next = 0;  // the first row whose length is at least j
  for (int j = 0; j <= mapped; ++j) {
    while (next + 1 < rowLength_.size() && rowLength_[next] < j) ++next;
    std::size_t row = next;
    // The strict comparison sends a tie to the later row: between rows 128 and 132, length 129
    // takes 128 but 130 takes 132.
    if (next > 0 && j - rowLength_[next - 1] < rowLength_[next] - j) row = next - 1;
    rowOf_[j] = static_cast<std::uint8_t>(row);
  }
  // Running downwards lets the smallest length write last. A row that no mapped length chose keeps
  // 0.
  for (int j = mapped; j >= 0; --j) rowFirstLength_[rowOf_[j]] = j;
}

std::vector<double> match_probability_tables::buildRow(const match_probability_setup& setup, int j) const {
  std::vector<double> row(static_cast<std::size_t>(maxPeptideLength_) + 1, 0.0);
  cleavage_rules enzyme;
  const bool specific = setup.enzyme && !setup.enzyme->isSemiSpecific();
  if (specific) enzyme = *setup.enzyme;
  const double overall = specific && !enzyme.isIndependent() ? enzyme.cleavageProbability() : 0;
  for (int k = 1; k <= maxPeptideLength_; ++k) {
    const double mass = k * kAverageResidueMass;
    const double t = toleranceHigh(mass, setup.peptideTolerance, setup.toleranceUnit) -
                     toleranceLow(mass, setup.peptideTolerance, setup.toleranceUnit);
    // The 0.25 under the root keeps the window at least 0.5 wide even with zero tolerance.
    const double w = std::max(std::sqrt(t * t + 0.25), 0.5) / kAverageResidueMass;
    double u = 0;
    if (!specific) {
      // At least one placement: a protein mapped to a slightly shorter row
      // may still hold a peptide as long as itself.
      u = std::max(j - k + 1, 1) * w;
    } else if (enzyme.isIndependent()) {
      for (int r = 0; r < enzyme.countNtermRules(); ++r)
        u += cleavageTerm(enzyme.ruleProbability(r, 1), setup.missedCleavages, k, j, w);
      for (int r = 0; r < enzyme.countCtermRules(); ++r)
        u += cleavageTerm(enzyme.ruleProbability(r, 0), setup.missedCleavages, k, j, w);
    } else {
      u = cleavageTerm(overall, setup.missedCleavages, k, j, w);
    }
    // Stored per residue so that a protein of a nearby length can use the row and scale it by its
    // own length.
    row[k] = u / j;
  }
  return row;
}

int match_probability_tables::rowOf(int proteinLength) const {
  if (rowOf_.empty()) return 0;
  const int mapped = static_cast<int>(rowOf_.size()) - 1;
  return rowOf_[std::clamp(proteinLength, 0, mapped)];
}

double match_probability_tables::windowValue(int row, int k) const {
  if (rows_.empty()) return 0;
  const auto& r = rows_[std::clamp(row, 0, rowCount() - 1)];
  // Entry 0 of a row is unused padding, hence the lower clamp of 1.
  return r[std::clamp(k, 1, maxPeptideLength_)];
}

double match_probability_tables::combinationFactor(int length) const {
  if (length < 0 || length >= static_cast<int>(combinationFactors_.size())) return 1;
  return combinationFactors_[length];
}

const std::vector<double>& match_probability_tables::qualifierProbabilities(int queryIndex) const {
  // Shared empty result, so that a reference can be returned for an index outside the table.
  static const std::vector<double> none;
  if (queryIndex < 0 || queryIndex >= static_cast<int>(qualifierProbabilities_.size())) return none;
  return qualifierProbabilities_[queryIndex];
}

double match_probability_tables::qualifierProbability(int queryIndex, int length) const {
  const auto& p = qualifierProbabilities(queryIndex);
  if (p.empty()) return 1;
  return p[std::clamp(length, 0, static_cast<int>(p.size()) - 1)];
}

}  // namespace vendrax
