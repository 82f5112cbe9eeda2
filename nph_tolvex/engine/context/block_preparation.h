// Preparing a block of queries before it is searched: each query's
// fixed-point mass window and range of peptide lengths, the fragment peaks
// of its MS/MS ions, the kinds of query the block holds, which peptide mass
// fingerprint options apply, the intensity groups of PMF queries, and the
// table of 10 W log10(n) values.
//
// The tags of TAG and ETAG queries get their fixed-point fragment windows
// and window probabilities here too (setupTagWindows).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "nph_tolvex/engine/context/msms_peaks.h"

namespace vendrax {

class mass_component;
class query_list;
struct search_params;

inline constexpr int kMaxPeptideLength = 1000;

// What prepareQueries found in the block.
struct block_kinds {
  bool msms = false;
  bool plainMasses = false;
  bool sequenceQualifiers = false;
  bool tags = false;
  bool errorTolerantTags = false;
  bool ambiguousResiduesAllowed = false;
  int minPeptideLength = kMaxPeptideLength;
  int maxPeptideLength = 0;
  int maxOrdinaryPeptideLength = 0;  // over queries without error-tolerant tags
  std::vector<query_peak_levels> peakLevels;  // by query index (entry 0 unused)
};

// Puts the block in its search order. Query lines: those with an
// error-tolerant tag last (more tags first, then tag by tag the larger low
// and high mass first); the others by relative mass, at equal masses
// untagged lines first, tagged ones by their tags, untagged ones with more
// fragment ions first and then ion by ion the larger mass first. Queries:
// those with an error-tolerant tag last, the rest by value (stable). Each
// line's number and each query's line index follow the line, a query's
// block index is its position, and the list's count of ordinary queries is
// set.
void sortQueries(query_list& queries);

// The peaks of an MS/MS query that explain the peptide neutral losses of
// the mass components' modifications: for component c, kind 0 the
// terminal records, kind 1 the residue variable records, kind 2 the fixed
// and exclusive records, list c x 20 + the record's index (records beyond
// 20 per kind have none); with error-tolerant matching, one extra list per
// error-tolerant record of the extra component. The peaks looked at end
// with the last window below the observed precursor m/z of the query's
// line. Run after prepareQueries when the search's modifications carry
// peptide neutral losses.
void preparePeptideLossLists(query_list& queries, std::span<const mass_component* const> components,
                             const mass_component* errorTolerant, bool averageMasses);

// The window, PMF factors and peptide lengths of one query (for a query
// with a value) and its kind flags; c13 is the fixed-point 13C spacing.
void prepareQueryWindow(query& q, const search_params& params, std::int64_t c13, block_kinds& kinds);

// For every tag of the query: lowWindow and highWindow, the fragment
// tolerance windows of lowMass and highMass in fixed point, and the window
// probability 0.25 W sqrt((W/111)^2 + 0.0025), W being the width in Da of
// lowMass's window (of highMass's when lowMass is 0, whose window is a
// point).
void setupTagWindows(query& q, const search_params& params);

// Every query of the block: windows and lengths, tag windows, and the peaks of MS/MS
// queries. searchMaxLength is the largest maximum seen in the whole search;
// it rises here, and rebuild is set when it does.
block_kinds prepareQueries(query_list& queries, const search_params& params, const peak_settings& peaks,
                           std::int64_t c13, int& searchMaxLength, bool& rebuild);

// The PMF options of a block and what they depend on.
struct pmf_options {
  bool intensityGroups = true;
  bool proteinSummary = true;
  bool mixtures = true;
  int reportSize = 0;
  int secondReportSize = 0;
};

struct pmf_conditions {
  bool quantitation = false;
  bool positiveIntensity = false;
  bool intensitiesDiffer = false;
  bool iteratePmfIntensities = true;
  int queryCount = 0;
  bool severalBlocks = false;
  bool severalChargesInALine = false;
  bool plainPmf = true;
  bool sequenceOrErrorTolerant = false;
  bool fragmentsTagsOrQualifiers = false;
  bool proteinSegmentMass = false;
  bool reportsMessages = true;  // cluster off, or this computer is the master
};

// Switches the options off as the conditions demand (messages 457 and 406
// under job when a protein segment mass switches intensity groups or
// mixtures off).
void settlePmfOptions(const pmf_conditions& conditions, pmf_options& options, int job);

// The report sizes that go with the options: 50 hits without mixtures.
void settlePmfReportSizes(pmf_options& options);

// The intensity groups of the PMF queries: the query order group by group,
// the cumulative group boundaries and each query's group.
struct pmf_groups {
  std::vector<int> order;                 // query indexes (from 1)
  std::array<int, 11> boundaries{};       // B(-1) at [0], B(0) ... B(9) at [1] ... [10]
  int count = 1;
  std::vector<int> groupOf;               // by query index
};

// intensities: per query (index from 1; entry 0 unused). With grouping off
// (or no group found) every query is in group 0, in block order.
pmf_groups groupPmfQueries(const std::vector<double>& intensities, bool& intensityGroups);

// 10 W log10(n) for n = 1 ... 99 (0 for n = 0), W = 0.5 sqrt(w^2 + 0.25)
// with w the fragment tolerance width at 1000 Da.
class log_score_table {
 public:
  explicit log_score_table(double widthAt1000);
  double logScoreOf(std::int64_t n) const;

 private:
  double weight_;
  std::array<double, 100> table_{};
};

}  // namespace vendrax
