/*
 * Readies a block of queries for searching and settles how peptide mass fingerprint queries are
 * grouped and scored. prepareQueries walks the block, and for each query prepareQueryWindow turns
 * mass and tolerance into a fixed-point window and a range of peptide lengths, while the shared
 * block_kinds gathers what the block as a whole needs. Separately, settlePmfOptions switches off
 * options that the search conditions rule out, groupPmfQueries sorts queries into groups by
 * intensity, and log_score_table holds precomputed logarithms for scoring.
 */
#include "nph_tolvex/engine/block_preparation.h"

#include <algorithm>
#include <cmath>

#include "common/messages/error_numbers.h"
#include "common/messages/error_reporter.h"
#include "nph_tolvex/model/engine_names.h"
#include "nph_tolvex/model/query_list.h"
#include "nph_tolvex/model/run_settings.h"
#include "nph_tolvex/model/search_params.h"
#include "nph_tolvex/model/tag_qualifier.h"
#include "nph_tolvex/model/tolerances.h"

namespace vendrax {

namespace {

constexpr double kAverageResidue = 111;
// Dividing a mass by the heaviest residue gives the fewest residues that can make it up, and
// dividing by the lightest gives the most.
constexpr std::int64_t kHeaviestResidue = 186;
constexpr std::int64_t kLightestResidue = 56;
constexpr int kGroupChunk = 10;
constexpr std::uint32_t kSequenceQualifierFlags =
    kQueryNtermPattern | kQueryCtermPattern | kQueryAllPatterns | kQueryComposition | kQueryEitherDirection;

}  // namespace

// The kinds flags are set before the check for a value, so a query without a mass still counts
// towards what the block contains but gets no window or lengths.
void prepareQueryWindow(query& q, const search_params& params, std::int64_t c13, block_kinds& kinds) {
  if (q.flags & (kSequenceQualifierFlags | kQueryTagFlags)) kinds.sequenceQualifiers = true;
  if (q.flags & kQueryTag) kinds.tags = true;
  if (q.flags & kQueryErrorTolerantTag) kinds.errorTolerantTags = true;
  if (q.flags & kQueryTagFlags) kinds.ambiguousResiduesAllowed = true;
  if (!(q.flags & kQueryHasValue)) return;
  q.fixedValue = toFixedPoint(q.value);
  if (q.flags & kQueryPatternFlags) {
    q.flags |= kQuerySequenceQualifiers;
    kinds.ambiguousResiduesAllowed = true;
  }
  double upper = toleranceHigh(q.value, params.peptideTolerance, params.peptideToleranceUnit);
  double lower = toleranceLow(q.value, params.peptideTolerance, params.peptideToleranceUnit);
  // The 0.25 under the root keeps the factor above zero: a width of 0 gives 0.5 / 111, about
  // 0.0045, and a width of 2 gives about 0.0186.
  q.pmfWidthFactor = std::sqrt((upper - lower) * (upper - lower) + 0.25) / kAverageResidue;
  q.expectedResidues = std::max(1, static_cast<int>(std::lround(q.value / kAverageResidue)));
  q.toleranceRatio = 1.0;
  // A query's own tolerance replaces the search-wide one, so the length limits worked out below
  // follow it as well.
  if (q.ownTolerance) {
    upper = toleranceHigh(q.value, q.tolerance, q.toleranceUnit);
    lower = toleranceLow(q.value, q.tolerance, q.toleranceUnit);
    const double width = upper - lower;
    q.toleranceRatio = q.pmfWidthFactor > 0 ? width / q.pmfWidthFactor : 1.0;
    q.pmfWidthFactor = width;
  }
  q.lowerWindow = toFixedPoint(lower);
  q.upperWindow = toFixedPoint(upper);
  // The low end is widened by the allowed isotope errors, and the shift by 16 brings the residue
  // mass to the same fixed-point scale. For a window of 999 to 1001 without isotope errors, 999 /
  // 186 gives 5, less one is 4, and 1001 / 56 gives 17, plus one is 18.
  int shortest = static_cast<int>((q.lowerWindow - params.isotopeErrors * c13) / (kHeaviestResidue << 16)) - 1;
  int longest = static_cast<int>(std::min<std::int64_t>(q.upperWindow / (kLightestResidue << 16) + 1, kMaxPeptideLength));
  if (!q.tags.empty()) {
    // Of several tags, the one that needs the fewest residues sets the limit, so no peptide that
    // could fit just that tag is left out.
    int fewest = kMaxPeptideLength;
    for (const auto& tag : q.tags) fewest = std::min(fewest, tag->minimumLength);
    if (q.flags & kQueryErrorTolerantTag) {
      // With an error tolerant tag the mass window no longer bounds the length, so only the tags
      // and the overall maximum do.
      shortest = fewest;
      longest = kMaxPeptideLength;
    } else {
      shortest = std::max(shortest, fewest);
    }
  }
  // A light query can work out at 0 or less: a low end of 299 gives 1 - 1 = 0, which is raised to
  // 1.
  q.minPeptideLength = std::max(shortest, 1);
  q.maxPeptideLength = longest;
  kinds.minPeptideLength = std::min(kinds.minPeptideLength, q.minPeptideLength);
  kinds.maxPeptideLength = std::max(kinds.maxPeptideLength, q.maxPeptideLength);
  if (!(q.flags & kQueryErrorTolerantTag))
    kinds.maxOrdinaryPeptideLength = std::max(kinds.maxOrdinaryPeptideLength, q.maxPeptideLength);
}

block_kinds prepareQueries(query_list& queries, const search_params& params, const peak_settings& peaks,
                           std::int64_t c13, int& searchMaxLength, bool& rebuild) {
  block_kinds kinds;
  // One slot more than there are queries lets the vector be indexed by query number; missing
  // queries and those without ions keep an empty default entry.
  kinds.peakLevels.resize(static_cast<std::size_t>(queries.countQueries()) + 1);
  for (int i = kFirstQueryIndex; i <= queries.countQueries(); ++i) {
    query* q = queries.queryAt(i);
    if (!q) continue;
    if (q->flags & kQueryIons) {
      kinds.peakLevels[i] = prepareMsmsPeaks(*q, peaks);
      kinds.msms = true;
      kinds.ambiguousResiduesAllowed = true;
    } else {
      kinds.plainMasses = true;
    }
    prepareQueryWindow(*q, params, c13, kinds);
  }
  queries.tagsPresent = kinds.tags;
  queries.errorTolerantTagsPresent = kinds.errorTolerantTags;
  // The search-wide maximum only grows, and rebuild is set but never cleared here, so a request
  // made by the caller earlier survives.
  if (kinds.maxPeptideLength > searchMaxLength) {
    searchMaxLength = kinds.maxPeptideLength;
    rebuild = true;
  }
  // If every query is error tolerant, none has raised the ordinary maximum, so it is lifted to at
  // least the minimum to keep the range valid.
  kinds.maxOrdinaryPeptideLength = std::max(kinds.maxOrdinaryPeptideLength, kinds.minPeptideLength);
  return kinds;
}

// Options are only ever switched off, so a caller's false always stands. The segment mass test
// comes last of these so that its messages name only options that were still on until then.
void settlePmfOptions(const pmf_conditions& c, pmf_options& o) {
  auto allOff = [&]() { o.intensityGroups = o.mixtures = o.proteinSummary = false; };
  if (c.quantitation) allOff();
  if (!c.positiveIntensity || !c.intensitiesDiffer || !c.iteratePmfIntensities) o.intensityGroups = false;
  // A thousand queries are still allowed; from 1001 on, grouping and mixtures go but the protein
  // summary may stay.
  if (c.queryCount > 1000) o.intensityGroups = o.mixtures = false;
  if (c.severalBlocks) allOff();
  if (c.severalChargesInALine && !c.plainPmf) allOff();
  if (c.sequenceOrErrorTolerant || c.fragmentsTagsOrQualifiers) o.intensityGroups = o.mixtures = false;
  if (c.proteinSegmentMass) {
    const int job = runSettings().jobNumber;
    if (o.intensityGroups && c.reportsMessages) error_reporter::report(ERR_SEG_DISABLES_PMF_INTENSITIES, job);
    if (o.mixtures && c.reportsMessages) error_reporter::report(ERR_SEG_DISABLES_MIXTURE_MODE, job);
    o.intensityGroups = o.mixtures = false;
  }
  if (!o.mixtures) o.reportSize = o.secondReportSize = 50;
}

// Slot 0 of the intensities is unused and queries count from 1, so n is the size less one, or 0
// for an empty vector.
pmf_groups groupPmfQueries(const std::vector<double>& intensities, bool& intensityGroups) {
  pmf_groups g;
  const int n = std::max(static_cast<int>(intensities.size()) - 1, 0);
  g.groupOf.assign(static_cast<std::size_t>(n) + 1, 0);
  auto ungrouped = [&]() {
    g.order.clear();
    for (int q = 1; q <= n; ++q) g.order.push_back(q);
    g.boundaries.fill(0);
    g.boundaries[0] = n;
    g.count = 1;
    std::fill(g.groupOf.begin(), g.groupOf.end(), 0);
  };
  if (!intensityGroups) {
    ungrouped();
    return g;
  }
  // Rank within chunks of ten: the most intense query of a chunk gets level 0.
  std::vector<int> levelOf(static_cast<std::size_t>(n) + 1, 0);
  std::array<int, kGroupChunk> perLevel{};
  for (int first = 1; first <= n; first += kGroupChunk) {
    const int last = std::min(n, first + kGroupChunk - 1);
    std::vector<int> chunk;
    for (int q = first; q <= last; ++q) chunk.push_back(q);
    // The sort is stable, so queries of equal intensity keep their order and the grouping is
    // repeatable.
    std::stable_sort(chunk.begin(), chunk.end(), [&](int a, int b) { return intensities[a] > intensities[b]; });
    for (int r = 0; r < static_cast<int>(chunk.size()); ++r) {
      levelOf[chunk[r]] = r;
      ++perLevel[r];
    }
  }
  // The first group gathers the levels until ten queries are in it.
  std::array<int, kGroupChunk> groupOfLevel{};
  int cumulative = 0, group = 0;
  // With 25 queries the chunks hold 10, 10 and 5, so levels 0 to 4 have three queries each and
  // levels 5 to 9 two. Levels 0 to 3 reach 12 and form group 0; after that each level is a group
  // of its own, giving seven groups.
  for (int level = 0; level < kGroupChunk; ++level) {
    groupOfLevel[level] = group;
    cumulative += perLevel[level];
    if (group > 0 || cumulative >= kGroupChunk) ++group;
  }
  std::array<int, kGroupChunk> perGroup{};
  for (int q = 1; q <= n; ++q) ++perGroup[groupOfLevel[levelOf[q]]];
  g.count = 0;
  while (g.count < kGroupChunk && perGroup[g.count] > 0) ++g.count;
  // Happens when there are no queries at all; the caller's flag is turned off too, so later steps
  // do not expect groups.
  if (g.count == 0) {
    intensityGroups = false;
    ungrouped();
    return g;
  }
  g.boundaries.fill(0);
  // The order lists the queries group by group, by rising number within a group, and boundaries[k
  // + 1] marks where group k ends.
  for (int k = 0; k < g.count; ++k) {
    for (int q = 1; q <= n; ++q)
      if (groupOfLevel[levelOf[q]] == k) {
        g.order.push_back(q);
        g.groupOf[q] = k;
      }
    g.boundaries[k + 1] = static_cast<int>(g.order.size());
  }
  return g;  // levels hold fewer queries as they rise, so no group is left out
}

log_score_table::log_score_table(double widthAt1000)
    : weight_(0.5 * std::sqrt(widthAt1000 * widthAt1000 + 0.25)) {
  // Starts at 1 because the logarithm of 0 is not finite. With a width of 1 the weight is about
  // 0.559, so entry 100, if the table reaches it, is 10 * 0.559 * 2, about 11.18.
  for (int i = 1; i < static_cast<int>(table_.size()); ++i) table_[i] = 10 * weight_ * std::log10(i);
}

// Past the end of the table the same formula is worked out directly, so the scores run on without
// a jump; a negative count scores 0.
double log_score_table::logScoreOf(int n) const {
  if (n < 0) return 0;
  if (n < static_cast<int>(table_.size())) return table_[n];
  return 10 * weight_ * std::log10(n);
}

}  // namespace vendrax
