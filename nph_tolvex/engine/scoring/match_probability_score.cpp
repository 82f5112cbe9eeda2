// The peptide mass fingerprint score of one protein.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <utility>

#include "common/messages/error_numbers.h"
#include "common/messages/error_reporter.h"
#include "nph_tolvex/engine/scoring/binomial_tables.h"
#include "nph_tolvex/engine/context/block_preparation.h"
#include "nph_tolvex/engine/records/block_plan.h"
#include "nph_tolvex/engine/scoring/match_probability.h"
#include "nph_tolvex/engine/scoring/mod_site_statistics.h"
#include "nph_tolvex/engine/records/protein_hit.h"
#include "nph_tolvex/model/query.h"
#include "nph_tolvex/model/query_list.h"

namespace vendrax {

namespace {

constexpr double kStartScore = 1024;
constexpr double kRefiningScore = 10;
constexpr double kNoExpectation = 0.9;  // a query the protein does not consider, in a mixture search
// Converts a natural exponent to the score's scale: a chance of exp(-x) is worth about 4.343 x in
// -10 log10 units.
const double kTenLog10E = 10 / std::log(10.0);

// The sums of one pass, running on from level to level.
struct pass_sums {
  // Counts the queries the protein considers, matched or not.
  int used = 0;            // N
  // Sum of the chances, that is, the number of matches expected at random.
  double chances = 0;      // S
  int matched = 0;         // M
  double logChances = 0;   // A
  // Sum of lambda, not of p: the chance that none of these queries matches at random is exp(-B).
  double unmatched = 0;    // B

  double score() const {
    // The score is 0 unless there are more matches than chance predicts, and also when the
    // unmatched part outweighs the matched one. A match with p = 0.01 contributes 20 to the
    // matched part.
    if (!(matched > chances) || kTenLog10E * unmatched > -10 * logChances) return 0;
    return std::max(0.0, logBinomialCoefficient(used, matched) - 10 * logChances + kTenLog10E * unmatched);
  }
};

}  // namespace

int pmfLevelQueries(const pmf_groups& groups, int level) {
  const int all = static_cast<int>(groups.order.size());
  if (groups.count <= 1) return all;
  // Level L ends at boundaries[L + 1]; the limit to the order's size keeps the caller's loop
  // inside the list.
  return std::min(groups.boundaries[std::clamp(level, 0, groups.count - 1) + 1], all);
}

void scorePmfProtein(protein_hit& hit, const pmf_score_setup& setup, int proteinLength, pmf_pass pass) {
  const match_probability_tables& tables = *setup.tables;
  const pmf_groups& groups = *setup.groups;
  const bool refining = pass == pmf_pass::refining;
  const int levels = std::clamp(groups.count, 1, kReportLevels);
  const int n = std::max(proteinLength, 1);
  if (!refining) {
    // The start value matters because scores are only ever replaced by lower ones below. The
    // refining pass skips this reset and so depends on a first pass having run on the same hit.
    std::fill(hit.scores.begin(), hit.scores.begin() + levels, kStartScore);
    hit.refined.fill(false);
  }
  if (n > tables.maxProteinLength())
    error_reporter::report(ERR_ARRAY_BOUND, setup.job, proteinLength);
  const int row = tables.rowOf(std::min(n, match_probability_tables::kMappedLengths));

  // The sums and the position are not reset between levels: each level adds its own queries to
  // those before it, so every query is evaluated once per pass.
  pass_sums sums;
  std::size_t position = 0;
  for (int level = 0; level < levels; ++level) {
    const std::size_t end = static_cast<std::size_t>(pmfLevelQueries(groups, level));
    for (; position < end; ++position) {
      const int index = groups.order[position];
      const query* q = setup.queries->queryAt(index);
      if (!q || index >= hit.queryCount()) continue;
      const protein_hit_query& record = hit.query(index);
      // The expected matches are kept for the mixture search only: the
      // terms of a query the protein did not touch are written then alone.
      const auto keep = [&](double value) {
        if (!setup.plan->mixtures) return;
        protein_hit_terms& terms = hit.terms(index);
        (refining ? terms.refinedExpected : terms.expected) = value;
      };
      if (!std::as_const(hit).terms(index).consider) {
        // Such a query is left out of all the sums, so it neither helps nor harms the score.
        keep(kNoExpectation);
        continue;
      }
      // An error-tolerant tag match carries an unknown mass shift: no
      // evidence for the query's mass, so the query counts as unmatched.
      const bool matched = record.matched && !(q->flags & kQueryErrorTolerantTag);
      int length = matched ? record.end - record.start + 1 : q->expectedResidues;
      // An estimated length may exceed a short protein, so it is limited to n.
      length = std::clamp(length, 1, n);
      double lambda = 0;
      if (!refining) {
        // Multiplying by n undoes the division by the row's length in buildRow, using the
        // protein's real length.
        lambda = n * tables.windowValue(row, length) * q->toleranceRatio * tables.combinationFactor(length);
      } else {
        cleavage_statistics& sites = setup.measured->peptides();
        const double expectedPeptides =
            matched ? sites.expectedPeptidesInRange(record.start, record.end, n, length, setup.plan->missedCleavages)
                    : sites.expectedPeptides(n, length, setup.plan->missedCleavages);
        lambda = expectedPeptides * q->pmfWidthFactor * setup.measured->combinationFactor(length, *setup.component);
      }
      lambda *= tables.qualifierProbability(index, length);
      // Chance of at least one match when lambda are expected: 0.5 gives about 0.39. At 0.01 the
      // exact value is 0.00995, so lambda itself will do.
      const double p = lambda < match_probability_tables::kSmallLambda ? lambda : 1 - std::exp(-lambda);
      ++sums.used;
      sums.chances += p;
      if (matched && !record.excluded) {
        ++sums.matched;
        // The floor keeps a chance of 0 from giving an infinite logarithm.
        sums.logChances += std::log10(std::max(p, DBL_MIN));
      } else {
        // An excluded match lands here too: it counts as used but brings no evidence.
        sums.unmatched += lambda;
      }
      keep(lambda);
    }
    const double score = sums.score();
    // A refined score that is equal or higher leaves both the first pass's score and the flag
    // untouched.
    if (score < hit.scores[level]) {
      hit.scores[level] = score;
      if (refining) hit.refined[level] = true;
    }
  }
}

bool pmfRefiningWanted(const protein_hit& hit, const pmf_groups& groups) {
  // Clamped as in scorePmfProtein, so the score read belongs to a level the first pass has set.
  const int last = std::clamp(groups.count, 1, kReportLevels) - 1;
  return hit.scores[last] >= kRefiningScore && !modSiteStatisticsOff;
}

}  // namespace vendrax
