// Binomial coefficients C(n, k) and their scores -10 log10 C(n, k).
//
// Rows 0 to 300 are tabulated once per process (two triangles of doubles,
// built on first use and read without locks afterwards); beyond the table
// the coefficient is the running product of (n - i + 1) / i, stopped before
// it would overflow, and the score is computed in log space from lgamma so
// that it stays finite for any n.
#pragma once

#include <vector>

namespace vendrax {

class binomial_tables {
 public:
  static constexpr int kLargestRow = 300;

  binomial_tables();

  // C(n, k) for 0 <= k <= n <= 300; 0 outside.
  double binomial(int n, int k) const;
  // -10 log10 C(n, k) for 0 <= k <= n <= 300; 0 outside.
  double binomialScore(int n, int k) const;

 private:
  static std::size_t index(int n, int k) { return static_cast<std::size_t>(n) * (n + 1) / 2 + k; }
  std::vector<double> binomial_;
  std::vector<double> score_;
};

// The process-wide tables, built on the first call.
const binomial_tables& buildBinomialTables();

// C(n, k): the table for n <= 300, else the product (n - i + 1) / i for
// i = 1 ... k in extended precision, returning the product reached so far
// when the next factor would overflow a double. k = 0 gives 1; k < 0 or
// k > n gives 0.
double binomialCoefficient(int n, int k);

// -10 log10 C(n, k): the table for n <= 300, else from lgamma. k = 0 and
// k = n give 0; k < 0 or k > n give 0 as well (no coefficient to score).
double logBinomialCoefficient(int n, int k);

}  // namespace vendrax
