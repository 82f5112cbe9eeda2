// What a block of a peptide mass fingerprint search reports: the intensity
// group whose best protein or mixture scores highest, and, when a spectrum
// gave several queries (one per assumed charge), the query that stands for
// the spectrum.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace vendrax {

class hit_list;
class pmf_mixture_search;
class query_list;
struct pmf_options;

// The intensity group to report: 0 without the protein summary; otherwise
// the group whose best protein or (in mixture mode) best mixture scores
// highest, the earlier group on ties (0 without intensity groups). Leaves
// the hit list sorted by, and the mixtures searched for, the chosen group.
int chooseReportGroup(pmf_mixture_search& search, hit_list& hits, const pmf_options& options);

// Per query index (entry 0 unused), the query that represents its
// spectrum: the spectrum's first query, or with autoSelectCharge the query
// whose top match score (topScores, by query index; 0 without a match)
// first exceeds the best so far by more than 0.01. The compared counts of
// every other query are added to its representative's.
std::vector<int> chooseBestQueryPerSpectrum(const query_list& queries, std::span<const double> topScores,
                                            std::span<std::int64_t> compared, bool autoSelectCharge);

}  // namespace vendrax
