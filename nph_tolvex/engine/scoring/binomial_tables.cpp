/*
 * Fills the triangular tables row by row and answers from them up to row 300, and by direct
 * calculation beyond. Both free functions reject k outside 0 to n first, so a negative n never
 * reaches a table or lgamma.
 */
#include "nph_tolvex/engine/scoring/binomial_tables.h"

#include <cfloat>
#include <cmath>

namespace vendrax {

binomial_tables::binomial_tables()
    : binomial_(index(kLargestRow + 1, 0)), score_(index(kLargestRow + 1, 0)) {
  for (int n = 0; n <= kLargestRow; ++n) {
    binomial_[index(n, 0)] = 1;
    score_[index(n, 0)] = 0;
    const double limit = DBL_MAX / (n > 1 ? n : 1);
    for (int k = 0; k < n; ++k) {
      const double previous = binomial_[index(n, k)];
      // C(n, k + 1) follows from C(n, k): row 5 runs 1, 5, 5 * 4 / 2 = 10. Multiplying before
      // dividing keeps small coefficients whole.
      const double next = previous >= limit ? previous : previous * (n - k) / (k + 1);
      binomial_[index(n, k + 1)] = next;
      score_[index(n, k + 1)] = -10.0 * std::log10(next);
    }
  }
}

double binomial_tables::binomial(int n, int k) const {
  if (n < 0 || n > kLargestRow || k < 0 || k > n) return 0;
  return binomial_[index(n, k)];
}

double binomial_tables::binomialScore(int n, int k) const {
  if (n < 0 || n > kLargestRow || k < 0 || k > n) return 0;
  return score_[index(n, k)];
}

const binomial_tables& buildBinomialTables() {
  static const binomial_tables tables;
  return tables;
}

double binomialCoefficient(int n, int k) {
  if (k < 0 || k > n) return 0;
  if (n <= binomial_tables::kLargestRow) return buildBinomialTables().binomial(n, k);
  long double product = 1;
  for (int i = 1; i <= k; ++i) {
    // For C(301, 2) the factors are 301 and 150, giving 45150.
    const long double factor = static_cast<long double>(n - i + 1) / i;
    if (product > static_cast<long double>(DBL_MAX) / factor) break;
    product *= factor;
  }
  return static_cast<double>(product);
}

double logBinomialCoefficient(int n, int k) {
  if (k < 0 || k > n) return 0;
  if (n <= binomial_tables::kLargestRow) return buildBinomialTables().binomialScore(n, k);
  // lgamma(x + 1) is ln x!, so this is ln n! - ln k! - ln (n - k)!; dividing by ln 10 converts it
  // to log10.
  const double lnC = std::lgamma(n + 1.0) - std::lgamma(k + 1.0) - std::lgamma(n - k + 1.0);
  return -10.0 * lnC / std::log(10.0);
}

}  // namespace vendrax
