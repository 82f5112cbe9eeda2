/*
 * Turns a block of queries into the integer windows, length limits and groupings that a search can
 * use directly. sortQueries fixes the positions, and has to come before prepareQueries because the
 * peak levels are stored by position. prepareQueries then passes each query through peak ranking,
 * prepareQueryWindow and, for tags, setupTagWindows, while one block_kinds gathers what was seen.
 * preparePeptideLossLists reads the peak windows built there. The peptide mass fingerprint options
 * and groups are worked out separately, from conditions and intensities alone.
 */
#include "nph_tolvex/engine/context/block_preparation.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "common/messages/error_numbers.h"
#include "common/messages/error_reporter.h"
#include "nph_tolvex/model/engine_names.h"
#include "nph_tolvex/model/mass_component.h"
#include "nph_tolvex/model/query.h"
#include "nph_tolvex/model/query_list.h"
#include "nph_tolvex/model/search_params.h"
#include "nph_tolvex/model/tag_qualifier.h"
#include "nph_tolvex/model/tolerances.h"

namespace vendrax {

namespace {

// Whole-number residue masses in Da, shifted left by 16 bits where they divide a fixed-point mass.
// The heavy one bounds the shortest peptide and the light one the longest.
constexpr std::int64_t kHeaviestResidue = 186;
constexpr std::int64_t kLightestResidue = 56;
// Serves as the chunk size, as the number of intensity levels and as the number of queries the
// first group has to reach.
constexpr int kGroupChunk = 10;
constexpr std::uint32_t kSequenceQualifierFlags =
    kQueryNtermPattern | kQueryCtermPattern | kQueryAllPatterns | kQueryComposition | kQueryEitherDirection;

}  // namespace

// Adds to kinds rather than resetting it, so one block_kinds can be passed through all the queries
// of a block. The kind flags are set before the test for a value, so a query without one still
// counts towards them.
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
  // The 0.25 under the root keeps the factor above zero for a very narrow window: a width of 0
  // counts as 0.5 Da and a width of 1.2 as 1.3, before the division by the residue mass.
  q.pmfWidthFactor = std::sqrt((upper - lower) * (upper - lower) + 0.25) / kAverageResidueMass;
  q.expectedResidues = std::max(1, static_cast<int>(std::lround(q.value / kAverageResidueMass)));
  q.toleranceRatio = 1.0;
  if (q.ownTolerance) {
    upper = toleranceHigh(q.value, q.tolerance, q.toleranceUnit);
    lower = toleranceLow(q.value, q.tolerance, q.toleranceUnit);
    const double width = upper - lower;
    // Has to be computed before the next line overwrites pmfWidthFactor, which here still comes
    // from the search-wide tolerance.
    q.toleranceRatio = q.pmfWidthFactor > 0 ? width / q.pmfWidthFactor : 1.0;
    q.pmfWidthFactor = width;
  }
  q.lowerWindow = toFixedPoint(lower);
  q.upperWindow = toFixedPoint(upper);
  // The isotope allowance lowers the mass first, as the peptide may be lighter than measured by
  // that many 13C spacings. The extra residue on either side makes up for rounding: with no
  // isotope errors, a lower edge of 1860 Da gives 10 - 1 = 9, and an upper edge of 1120 Da gives
  // 20 + 1 = 21.
  int shortest = static_cast<int>((q.lowerWindow - params.isotopeErrors * c13) / (kHeaviestResidue << 16)) - 1;
  int longest = static_cast<int>(std::min<std::int64_t>(q.upperWindow / (kLightestResidue << 16) + 1, kMaxPeptideLength));
  if (!q.tags.empty()) {
    // The least demanding tag sets the limit, so a peptide long enough for just one of the tags
    // stays in range. An error-tolerant tag drops the limits taken from the mass altogether, while
    // other tags can only raise the shortest length.
    int fewest = kMaxPeptideLength;
    for (const auto& tag : q.tags) fewest = std::min(fewest, tag->minimumLength);
    if (q.flags & kQueryErrorTolerantTag) {
      shortest = fewest;
      longest = kMaxPeptideLength;
    } else {
      shortest = std::max(shortest, fewest);
    }
  }
  // A light query or a large isotope allowance can bring the estimate to zero or below.
  q.minPeptideLength = std::max(shortest, 1);
  q.maxPeptideLength = longest;
  kinds.minPeptideLength = std::min(kinds.minPeptideLength, q.minPeptideLength);
  kinds.maxPeptideLength = std::max(kinds.maxPeptideLength, q.maxPeptideLength);
  if (!(q.flags & kQueryErrorTolerantTag))
    kinds.maxOrdinaryPeptideLength = std::max(kinds.maxOrdinaryPeptideLength, q.maxPeptideLength);
}

void setupTagWindows(query& q, const search_params& params) {
  const double tolerance = params.fragmentTolerance;
  const int unit = params.fragmentToleranceUnit;
  for (const std::unique_ptr<tag_qualifier>& tag : q.tags) {
    const double lowEdges[2] = {toleranceLow(tag->lowMass, tolerance, unit), toleranceHigh(tag->lowMass, tolerance, unit)};
    const double highEdges[2] = {toleranceLow(tag->highMass, tolerance, unit),
                                 toleranceHigh(tag->highMass, tolerance, unit)};
    for (int i = 0; i < 2; ++i) {
      // Index 0 is the lower edge and index 1 the upper edge of each window.
      tag->lowWindow[i] = toFixedPoint(lowEdges[i]);
      tag->highWindow[i] = toFixedPoint(highEdges[i]);
    }
    const double w = tag->lowMass != 0 ? lowEdges[1] - lowEdges[0] : highEdges[1] - highEdges[0];
    const double r = w / kAverageResidueMass;
    // The constant under the root dominates for narrow windows, which makes the result nearly
    // proportional to w: a width of 0.5 Da gives about 0.05 x 0.5 x 0.25 = 0.0063.
    tag->windowProbability = std::sqrt(r * r + 0.0025) * w * 0.25;
  }
}

namespace {

bool hasErrorTolerantTag(std::uint32_t flags) { return (flags & kQueryErrorTolerantTag) != 0; }

// Tag by tag, the larger low mass and then the larger high mass first; more
// tags first. Negative when a goes first.
int compareTags(const query& a, const query& b) {
  // Past this test both queries have the same number of tags, so the index below is valid for
  // both.
  if (a.countTags() != b.countTags()) return a.countTags() > b.countTags() ? -1 : 1;
  for (int t = 0; t < a.countTags(); ++t) {
    const tag_qualifier& x = *a.tags[t];
    const tag_qualifier& y = *b.tags[t];
    if (x.lowMass != y.lowMass) return x.lowMass > y.lowMass ? -1 : 1;
    if (x.highMass != y.highMass) return x.highMass > y.highMass ? -1 : 1;
  }
  return 0;
}

// A strict ordering as std::stable_sort requires: lines that tie in every respect give false both
// ways and keep their order. Mass plays no part between two lines with error-tolerant tags.
bool lineBefore(const query_info& a, const query_info& b) {
  // Stands in for the query of a line that has none, so such a line compares as untagged and
  // without ions.
  static const query none;
  const query& qa = a.firstQuery ? *a.firstQuery : none;
  const query& qb = b.firstQuery ? *b.firstQuery : none;
  const bool ea = hasErrorTolerantTag(qa.flags), eb = hasErrorTolerantTag(qb.flags);
  if (ea != eb) return eb;
  if (ea) return compareTags(qa, qb) < 0;
  if (a.relativeMass != b.relativeMass) return a.relativeMass < b.relativeMass;
  const bool ta = qa.countTags() > 0, tb = qb.countTags() > 0;
  if (ta != tb) return tb;
  if (ta) return compareTags(qa, qb) < 0;
  if (qa.countIons() != qb.countIons()) return qa.countIons() > qb.countIons();
  for (int i = 0; i < static_cast<int>(std::min(qa.ions.size(), qb.ions.size())); ++i)
    if (qa.ions[i].mass != qb.ions[i].mass) return qa.ions[i].mass > qb.ions[i].mass;
  return false;
}

}  // namespace

void sortQueries(query_list& queries) {
  const int lines = queries.countQueryInfos();
  std::vector<int> lineOrder(static_cast<std::size_t>(lines));
  for (int i = 0; i < lines; ++i) lineOrder[i] = i + kFirstQueryIndex;
  std::stable_sort(lineOrder.begin(), lineOrder.end(),
                   [&](int a, int b) { return lineBefore(*queries.queryInfoAt(a), *queries.queryInfoAt(b)); });
  std::vector<int> newLine(static_cast<std::size_t>(lines) + 1, 0);
  for (int k = 0; k < lines; ++k) newLine[lineOrder[k]] = k + kFirstQueryIndex;
  queries.reorderQueryInfos(lineOrder);
  for (int k = kFirstQueryIndex; k <= lines; ++k) queries.queryInfoAt(k)->number = k;

  const int count = queries.countQueries();
  std::vector<int> order(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) order[i] = i + kFirstQueryIndex;
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    const query& qa = *queries.queryAt(a);
    const query& qb = *queries.queryAt(b);
    const bool ea = hasErrorTolerantTag(qa.flags), eb = hasErrorTolerantTag(qb.flags);
    if (ea != eb) return eb;
    // Two error-tolerant queries compare as equal, so they keep their relative order whatever
    // their values.
    return !ea && qa.value < qb.value;
  });
  queries.reorderQueries(order);
  queries.ordinaryQueries = 0;
  for (int i = kFirstQueryIndex; i <= count; ++i) {
    query& q = *queries.queryAt(i);
    if (q.number >= kFirstQueryIndex && q.number <= lines) q.number = newLine[q.number];
    q.blockIndex = i;
    // The ordinary queries come first, so the last index stored is their count: five queries with
    // two error-tolerant ones leave 3.
    if (!hasErrorTolerantTag(q.flags)) queries.ordinaryQueries = i;
  }
}

void preparePeptideLossLists(query_list& queries, std::span<const mass_component* const> components,
                             const mass_component* errorTolerant, bool averageMasses) {
  constexpr int kPerComponent = query::kIonListRoom / query::kMaxComponents;
  for (int i = kFirstQueryIndex; i <= queries.countQueries(); ++i) {
    query& q = *queries.queryAt(i);
    if (!(q.flags & kQueryIons)) continue;
    const query_info* line = queries.queryInfoAt(q.number);
    if (!line) continue;
    const std::int64_t precursor = toFixedPoint(line->observedMz);
    // Index of the last usable peak window, or -1 when there is none. The walk stops at the first
    // window that fails, which relies on the windows being in mass order as prepareMsmsPeaks
    // leaves them.
    int last = -1;
    while (last + 1 < static_cast<int>(q.peakWindows.size()) && q.peakWindows[last + 1].level < kPeakLevels &&
           q.peakWindows[last + 1].lower < precursor)
      ++last;
    for (std::size_t c = 0; c < components.size() && c < static_cast<std::size_t>(query::kMaxComponents); ++c) {
      const mass_component& component = *components[c];
      const modification_list* kinds[query::kIonListKinds] = {&component.terminalRecords,
                                                               &component.residueVariableRecords,
                                                               &component.fixedRecords};
      for (int kind = 0; kind < query::kIonListKinds; ++kind) {
        const modification_list& records = *kinds[kind];
        for (int r = 0; r < static_cast<int>(records.size()) && r < kPerComponent; ++r) {
          const modification& record = *records[r];
          // Records without neutral losses keep their slot number but nothing is filled in, so a
          // list's position still identifies its record.
          if (!record.hasPeptideLosses() && !record.hasRequiredPeptideLosses()) continue;
          ion_list* list = q.ionList(kind, static_cast<int>(c) * kPerComponent + r);
          if (list) list->fillFromQuery(record, q, line->observedMz, averageMasses, last);
        }
      }
    }
    // Clearing before the resize gives new, empty lists, so nothing from an earlier run is carried
    // over.
    q.extraIonLists.clear();
    if (errorTolerant) {
      q.extraIonLists.resize(errorTolerant->errorTolerantRecords.size());
      for (std::size_t r = 0; r < q.extraIonLists.size(); ++r)
        q.extraIonLists[r].fillFromQuery(*errorTolerant->errorTolerantRecords[r], q, line->observedMz, averageMasses,
                                         last);
    }
  }
}

block_kinds prepareQueries(query_list& queries, const search_params& params, const peak_settings& peaks,
                           std::int64_t c13, int& searchMaxLength, bool& rebuild) {
  block_kinds kinds;
  // One entry more than there are queries, so the query index is used unshifted. Entries of plain
  // mass queries keep their defaults.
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
    if (q->flags & kQueryTagFlags) setupTagWindows(*q, params);
  }
  queries.tagsPresent = kinds.tags;
  queries.errorTolerantTagsPresent = kinds.errorTolerantTags;
  if (kinds.maxPeptideLength > searchMaxLength) {
    searchMaxLength = kinds.maxPeptideLength;
    rebuild = true;
  }
  // With only error-tolerant queries the ordinary maximum is still 0; raising it keeps the range
  // from ending below its start. If no query has a value, both limits become 1000.
  kinds.maxOrdinaryPeptideLength = std::max(kinds.maxOrdinaryPeptideLength, kinds.minPeptideLength);
  return kinds;
}

// Options are only ever switched off here, so the order of the tests does not change the outcome,
// but it does decide the messages: an option already off by the time of the segment mass test is
// not reported.
void settlePmfOptions(const pmf_conditions& c, pmf_options& o, int job) {
  auto allOff = [&]() { o.intensityGroups = o.mixtures = o.proteinSummary = false; };
  if (c.quantitation) allOff();
  if (!c.positiveIntensity || !c.intensitiesDiffer || !c.iteratePmfIntensities) o.intensityGroups = false;
  // A block of exactly 1000 queries keeps both options.
  if (c.queryCount > 1000) o.intensityGroups = o.mixtures = false;
  if (c.severalBlocks) allOff();
  if (c.severalChargesInALine && !c.plainPmf) allOff();
  if (c.sequenceOrErrorTolerant || c.fragmentsTagsOrQualifiers) o.intensityGroups = o.mixtures = false;
  if (c.proteinSegmentMass) {
    if (o.intensityGroups && c.reportsMessages) error_reporter::report(ERR_SEG_DISABLES_PMF_INTENSITIES, job);
    if (o.mixtures && c.reportsMessages) error_reporter::report(ERR_SEG_DISABLES_MIXTURE_MODE, job);
    o.intensityGroups = o.mixtures = false;
  }
  // Comes last because the report sizes depend on the final state of mixtures.
  settlePmfReportSizes(o);
}

void settlePmfReportSizes(pmf_options& o) {
  if (!o.mixtures) o.reportSize = o.secondReportSize = 50;
}

pmf_groups groupPmfQueries(const std::vector<double>& intensities, bool& intensityGroups) {
  pmf_groups g;
  // Entry 0 is a placeholder, so n is one less than the size; an empty vector gives 0 instead of
  // -1.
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
    // Equal intensities keep index order, so the earlier query gets the lower level.
    std::stable_sort(chunk.begin(), chunk.end(), [&](int a, int b) { return intensities[a] > intensities[b]; });
    for (int r = 0; r < static_cast<int>(chunk.size()); ++r) {
      levelOf[chunk[r]] = r;
      ++perLevel[r];
    }
  }
  // The first group gathers the levels until ten queries are in it.
  std::array<int, kGroupChunk> groupOfLevel{};
  int cumulative = 0, group = 0;
  // Once the first group is full, each further level forms its own group. With 25 queries, levels
  // 0 to 4 hold three each and levels 5 to 9 two each; the total reaches 12 at level 3, so group 0
  // has 12 queries, group 1 has 3 and groups 2 to 6 have 2 each.
  for (int level = 0; level < kGroupChunk; ++level) {
    groupOfLevel[level] = group;
    cumulative += perLevel[level];
    if (group > 0 || cumulative >= kGroupChunk) ++group;
  }
  std::array<int, kGroupChunk> perGroup{};
  for (int q = 1; q <= n; ++q) ++perGroup[groupOfLevel[levelOf[q]]];
  g.count = 0;
  while (g.count < kGroupChunk && perGroup[g.count] > 0) ++g.count;
  // Happens only without queries, since the first query of a chunk always fills level 0. The
  // caller's flag is cleared to match the result.
  if (g.count == 0) {
    intensityGroups = false;
    ungrouped();
    return g;
  }
  g.boundaries.fill(0);
  for (int k = 0; k < g.count; ++k) {
    for (int q = 1; q <= n; ++q)
      if (groupOfLevel[levelOf[q]] == k) {
        g.order.push_back(q);
        g.groupOf[q] = k;
      }
    // Cumulative, so group k occupies order from boundaries[k] up to, but not including,
    // boundaries[k + 1]. For the 25 queries above these begin 0, 12, 15, 17.
    g.boundaries[k + 1] = static_cast<int>(g.order.size());
  }
  return g;  // levels hold fewer queries as they rise, so no group is left out
}

log_score_table::log_score_table(double widthAt1000)
    : weight_(0.5 * std::sqrt(widthAt1000 * widthAt1000 + 0.25)) {
  // Starts at 1 because log10(0) is minus infinity; entry 0 keeps its zero. A width of 1.2 gives a
  // weight of 0.65, and so 6.5 for n = 10.
  for (int i = 1; i < static_cast<int>(table_.size()); ++i) table_[i] = 10 * weight_ * std::log10(i);
}

// Values beyond the table use the same formula, so there is no jump at its end; negative n scores
// 0 like n = 0.
double log_score_table::logScoreOf(std::int64_t n) const {
  if (n < 0) return 0;
  if (n < static_cast<std::int64_t>(table_.size())) return table_[static_cast<std::size_t>(n)];
  return 10 * weight_ * std::log10(static_cast<double>(n));
}

}  // namespace vendrax
