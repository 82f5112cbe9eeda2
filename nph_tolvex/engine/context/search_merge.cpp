/*
 * Folds the result sets of a block's contexts into one merged record, target and decoy apart.
 * mergeBlock runs mergeKind for each kind, which sums histograms and compared counts, joins the
 * protein lists, merges and trims the peptide matches, and then derives representatives and
 * thresholds from those trimmed lists and counts. Inside mergeKind the per-query arrays go by
 * query list index and are shifted to block places at the end. In stage 0 of an error-tolerant
 * search the finished target matches then supply the entries for the second stage.
 */
#include "nph_tolvex/engine/context/search_merge.h"

#include <algorithm>
#include <cmath>

#include "nph_tolvex/engine/pmf/pmf_mixture_search.h"
#include "nph_tolvex/engine/pmf/pmf_report_group.h"
#include "nph_tolvex/engine/records/query_score_lists.h"
#include "nph_tolvex/engine/records/result_set.h"
#include "nph_tolvex/engine/context/search_thread_context.h"
#include "nph_tolvex/model/query.h"
#include "nph_tolvex/model/query_list.h"

namespace vendrax {

namespace {

// Below this many sequences a query's own threshold is passed over, and 10 log10 of its compared
// peptides stands in.
constexpr std::int32_t kSequencesForOwnThreshold = 100;

// One kind's merge: distributions, compared counts, proteins, the reported
// matches and thresholds. Lists indexed by query list index (entry 0
// unused) come back indexed by block place. The block places of the
// queries whose report the bound of their list cut short are added to
// bounded.
void mergeKind(const merge_inputs& in, search_thread_context::result_kind kind, hit_list& hits,
               std::vector<std::vector<peptide_match>>& matches, level_results& levels, std::int64_t& comparedTotal,
               std::vector<int>& bounded) {
  const int queryCount = in.queries->countQueries();
  std::vector<result_set*> sets;
  for (search_thread_context* c : in.contexts) {
    // A context that holds no set of this kind adds nothing to the merge.
    result_set* set = c->resultSet(kind);
    if (set != nullptr) sets.push_back(set);
  }

  // Whole sums: a cluster node's counts are bounded where they are read
  // (cluster_results.h), so that every node's together stay within 64 bits.
  levels.histograms = {};
  std::vector<std::int64_t> compared(static_cast<std::size_t>(queryCount) + 1, 0);
  for (result_set* set : sets) {
    // Bounded by kReportLevels as well as by the plan; levels past the plan's count keep the zeros
    // set above.
    for (int level = 0; level < in.plan->levels && level < kReportLevels; ++level) {
      const result_set::histogram& h = set->distribution(level);
      for (int bin = 0; bin < result_set::kHistogramBins; ++bin)
        levels.histograms[static_cast<std::size_t>(level)][static_cast<std::size_t>(bin)] +=
            h[static_cast<std::size_t>(bin)];
    }
    for (int q = kFirstQueryIndex; q <= queryCount; ++q) compared[static_cast<std::size_t>(q)] += set->compared(q);
  }
  // Summed before the choice per spectrum below, which is handed the same counts, because the
  // reported total is the one before a spectrum's queries pool theirs.
  comparedTotal = 0;
  for (std::int64_t c : compared) comparedTotal += c;

  hits.init(in.plan->levels, in.plan->keepProteins, in.plan->rankLimit, queryCount + 1);
  for (result_set* set : sets) hits.mergeFrom(set->hits());

  std::vector<const peptide_match_lists*> lists;
  std::vector<std::vector<best_score_list>*> scores;
  for (result_set* set : sets) {
    lists.push_back(&set->peptides());
    scores.push_back(&set->topScores());
  }
  std::vector<bool> errorTolerantTags(static_cast<std::size_t>(queryCount) + 1, false);
  for (int q = kFirstQueryIndex; q <= queryCount; ++q) {
    errorTolerantTags[static_cast<std::size_t>(q)] = (in.queries->queryAt(q)->flags & kQueryErrorTolerantTag) != 0;
  }
  std::vector<std::vector<peptide_match>> byIndex = mergePeptideMatches(lists, in.plan->identity, errorTolerantTags);
  // Makes each index up to queryCount valid for the loops below; a query without matches gets an
  // empty list.
  byIndex.resize(static_cast<std::size_t>(queryCount) + 1);
  // Trimming comes before the top scores are read, so that they describe the reported lists. A
  // place pushed here may repeat one already in bounded; collectBoundedQueries removes the
  // repeats.
  for (int q = kFirstQueryIndex; q <= queryCount; ++q)
    if (keepReportedMatches(byIndex[static_cast<std::size_t>(q)], errorTolerantTags[static_cast<std::size_t>(q)]))
      bounded.push_back(q - kFirstQueryIndex);

  // The query that stands for each spectrum, then every query's threshold.
  std::vector<double> topScores(static_cast<std::size_t>(queryCount) + 1, 0.0);
  for (int q = kFirstQueryIndex; q <= queryCount; ++q) {
    const std::vector<peptide_match>& kept = byIndex[static_cast<std::size_t>(q)];
    // Takes the first match as the best, so the lists must be ordered best first. A query without
    // matches keeps 0.
    if (!kept.empty()) topScores[static_cast<std::size_t>(q)] = kept.front().score;
  }
  const std::vector<int> representatives =
      chooseBestQueryPerSpectrum(*in.queries, topScores, compared, in.plan->autoSelectCharge);
  std::vector<threshold_query> thresholdQueries(static_cast<std::size_t>(queryCount) + 1);
  for (int q = kFirstQueryIndex; q <= queryCount; ++q) {
    threshold_query& t = thresholdQueries[static_cast<std::size_t>(q)];
    t.flags = in.queries->queryAt(q)->flags;
    if (static_cast<std::size_t>(q) < representatives.size()) t.representative = representatives[static_cast<std::size_t>(q)];
  }
  const std::vector<double> thresholds = computeQueryThresholds(scores, thresholdQueries, in.plan->autoSelectCharge);

  // From here results go by block place: the query at list index 3 lands at place 2. The lists are
  // moved out, so byIndex must not be read afterwards.
  matches.assign(static_cast<std::size_t>(queryCount), {});
  levels.candidatesScored.assign(static_cast<std::size_t>(queryCount), 0);
  levels.thresholds.assign(static_cast<std::size_t>(queryCount), 0.0);
  for (int q = kFirstQueryIndex; q <= queryCount; ++q) {
    const auto index = static_cast<std::size_t>(q);
    const auto place = static_cast<std::size_t>(q - kFirstQueryIndex);
    matches[place] = std::move(byIndex[index]);
    levels.candidatesScored[place] = compared[index];
    if (index < thresholds.size()) levels.thresholds[place] = thresholds[index];
  }
}

// Adds the block places of the queries that one kind's sets bounded, and
// keeps the list (with what was added before) ascending without repeats.
void collectBoundedQueries(const merge_inputs& in, search_thread_context::result_kind kind, std::vector<int>& places) {
  for (search_thread_context* c : in.contexts) {
    const result_set* set = c->resultSet(kind);
    if (set == nullptr) continue;
    for (int q = kFirstQueryIndex; q <= in.queries->countQueries(); ++q)
      if (set->bounded(q)) places.push_back(q - kFirstQueryIndex);
  }
  // Unique drops neighbours only, so the sort must come first: 4, 1, 4 becomes 1, 4, 4 and then 1,
  // 4.
  std::sort(places.begin(), places.end());
  places.erase(std::unique(places.begin(), places.end()), places.end());
}

}  // namespace

void keepMixtures(const pmf_mixture_search& search, mixture_list& out) {
  out.init();
  for (int i = 0; i < search.mixtureCount(); ++i) {
    const pmf_mixture& m = search.mixture(i);
    mixture kept;
    kept.score = m.value;
    kept.firstCount = m.counted;
    kept.secondCount = m.matchedCount;
    kept.members.assign(m.members.begin(), m.members.end());
    out.insert(kept);
  }
}

// An own threshold of 0 is still used, a negative one is not. Otherwise 1000 compared peptides
// give 10 * log10(1000) = 30, and a count of 0 gives 0 instead of the logarithm of zero.
double errorTolerantThreshold(std::int64_t compared, double ownThreshold, std::int64_t sequencesAfterTaxonomy) {
  if (sequencesAfterTaxonomy >= kSequencesForOwnThreshold && ownThreshold >= 0) return ownThreshold;
  return compared > 0 ? 10 * std::log10(static_cast<double>(compared)) : 0;
}

void mergeBlock(const merge_inputs& in, merged_block& out, std::set<std::int32_t>& errorTolerantEntries) {
  // The error-tolerant stage keeps its matches in a set of its own, yet they fill the same target
  // members of the record.
  const search_thread_context::result_kind targetKind =
      in.plan->stage == 1 ? search_thread_context::kErrorTolerant : search_thread_context::kTarget;
  out.boundedQueries.clear();
  mergeKind(in, targetKind, out.targetHits, out.targetMatches, out.target, out.targetCompared, out.boundedQueries);
  collectBoundedQueries(in, targetKind, out.boundedQueries);
  out.targetMixtures.init();
  out.decoyMixtures.init();
  if (in.plan->decoy) {
    // The decoy's compared total is needed by the call but not kept; the record carries the
    // target's alone.
    std::int64_t decoyCompared = 0;
    mergeKind(in, search_thread_context::kDecoy, out.decoyHits, out.decoyMatches, out.decoy, decoyCompared,
              out.boundedQueries);
    collectBoundedQueries(in, search_thread_context::kDecoy, out.boundedQueries);
  } else {
    out.decoyHits.init(in.plan->levels, false, -1, 0);
    out.decoyMatches.clear();
  }

  if (in.plan->stage != 0 || !in.plan->errorTolerantSearch) return;
  for (std::size_t place = 0; place < out.targetMatches.size(); ++place) {
    const double threshold = errorTolerantThreshold(out.target.candidatesScored[place], out.target.thresholds[place],
                                                    in.sequencesAfterTaxonomy);
    const std::int64_t limit = scoreHundredths(threshold);
    for (const peptide_match& match : out.targetMatches[place]) {
      // Stopping at the first match below the limit relies on descending scores. A match exactly
      // at the limit still counts, as both sides are compared after the same conversion.
      if (scoreHundredths(match.score) < limit) break;
      for (const protein_ref& protein : match.proteins) errorTolerantEntries.insert(protein.entry);
    }
  }
}

}  // namespace vendrax
