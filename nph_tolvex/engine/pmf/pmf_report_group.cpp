/*
 * Picks the intensity group a PMF report is based on, and one representative query per spectrum.
 * The first choice leaves its state behind in the hit list and mixture search passed in; the
 * second works on query indexes from 1 and returns a table by index, changing only the comparison
 * counts.
 */
#include "nph_tolvex/engine/pmf/pmf_report_group.h"

#include <algorithm>
#include <map>

#include "nph_tolvex/engine/context/block_preparation.h"
#include "nph_tolvex/engine/records/hit_list.h"
#include "nph_tolvex/engine/pmf/pmf_mixture_search.h"
#include "nph_tolvex/model/query.h"
#include "nph_tolvex/model/query_list.h"

namespace vendrax {

namespace {

constexpr double kBetterScore = 0.01;

}  // namespace

int chooseReportGroup(pmf_mixture_search& search, hit_list& hits, const pmf_options& options) {
  const pmf_groups& groups = search.groups();
  if (!options.proteinSummary) return 0;
  auto searchGroup = [&](int group) {
    hits.sortByLevel(group);
    double best = hits.count() > 0 ? hits.hit(0).scores[group] : 0;
    if (options.mixtures) {
      // Candidates carry their position in the list just sorted, so those of the previous group
      // must go first.
      search.clearCandidates();
      const int candidates = std::min(hits.count(), pmf_mixture_search::kMaxCandidates);
      for (int k = 0; k < candidates; ++k) search.addCandidate(group, hits.hit(k), k);
      search.searchMixtures(group);
      if (search.mixtureCount() > 0) best = std::max(best, search.mixture(0).value);
    }
    return best;
  };
  int chosen = 0;
  if (options.intensityGroups && groups.count >= 1) {
    double best = 0;
    for (int group = 0; group < std::min(groups.count, kReportLevels); ++group) {
      const double value = searchGroup(group);
      // A tie keeps the lower group.
      if (group == 0 || value > best) {
        best = value;
        chosen = group;
      }
    }
  }
  // Each trial re-sorts the hits and replaces the mixtures, so the chosen group is run again to
  // leave both in its state.
  searchGroup(chosen);
  return chosen;
}

std::vector<int> chooseBestQueryPerSpectrum(const query_list& queries, std::span<const double> topScores,
                                            std::span<std::int64_t> compared, bool autoSelectCharge) {
  const int count = queries.countQueries();
  std::vector<int> representative(static_cast<std::size_t>(count) + 1, 0);
  struct spectrum_choice {
    int query = 0;
    double best = 0;
  };
  std::map<int, spectrum_choice> spectra;  // by query line
  for (int i = kFirstQueryIndex; i <= count; ++i) {
    const query* q = queries.queryAt(i);
    if (!q) continue;
    auto at = spectra.try_emplace(q->number, spectrum_choice{i, 0}).first;
    const double score = static_cast<std::size_t>(i) < topScores.size() ? topScores[i] : 0;
    // The margin keeps the earlier query on near ties: after 30.000, a score of 30.005 changes
    // nothing, 30.02 takes over.
    if (autoSelectCharge && score > at->second.best + kBetterScore) at->second = {i, score};
  }
  for (int i = kFirstQueryIndex; i <= count; ++i) {
    const query* q = queries.queryAt(i);
    if (!q) continue;
    const int chosen = spectra[q->number].query;
    representative[i] = chosen;
    // A representative is never added to itself, so its total counts each query once.
    if (chosen != i && static_cast<std::size_t>(std::max(i, chosen)) < compared.size())
      compared[chosen] += compared[i];
  }
  return representative;
}

}  // namespace vendrax
