// A block of queries made ready for the candidate matcher, as the search
// driver prepares one: the queries sorted and prepared, their mass windows
// handed to the mass component, the ion match statistics built and the
// block record pointing at all of it. Shared by the matcher's tests and the
// engine benchmark.
#pragma once

#include <memory>
#include <vector>

#include "nph_tolvex/engine/context/block_preparation.h"
#include "nph_tolvex/engine/context/search_thread_context.h"
#include "nph_tolvex/engine/scoring/ion_match_statistics.h"
#include "nph_tolvex/model/block_query_windows.h"
#include "nph_tolvex/model/mass_component.h"
#include "nph_tolvex/model/query.h"
#include "nph_tolvex/model/query_list.h"
#include "nph_tolvex/model/search_params.h"

namespace vendrax::test {

// Adds the query with an input line of its own; returns it.
inline query& addQueryWithLine(query_list& queries, std::unique_ptr<query> q, double observedMz = 0) {
  query& added = *q;
  auto line = std::make_unique<query_info>();
  line->relativeMass = q->value;
  line->observedMz = observedMz;
  line->firstQuery = q.get();
  q->number = queries.addQueryInfo(std::move(line), query_list::kMaxQueries, 0);
  queries.addQuery(std::move(q), query_list::kMaxQueries, 0);
  return added;
}

// The parts of a prepared block that the block record points at.
struct candidate_block_parts {
  query_list& queries;
  const search_params& params;
  block_kinds& kinds;
  ion_match_statistics& statistics;
  log_score_table& logScores;
};

// Prepares the block's queries with the fragment tolerance (Da) and the 13C
// spacing, gives the component their windows and fills the block record;
// the record's lengths and modification limits are the caller's.
inline void prepareCandidateBlock(const candidate_block_parts& parts, mass_component& component,
                                  double fragmentTolerance, double c13Spacing, search_block_data& block) {
  sortQueries(parts.queries);
  int longest = 0;
  bool rebuild = false;
  parts.kinds = prepareQueries(parts.queries, parts.params, {fragmentTolerance, 3, false, 0.25},
                               toFixedPoint(c13Spacing), longest, rebuild);
  block_query_windows windows;
  std::vector<ion_statistics_query> sizes;
  for (int i = 1; i <= parts.queries.countQueries(); ++i) {
    const query& q = *parts.queries.queryAt(i);
    windows.windows.push_back({q.lowerWindow, q.upperWindow});
    if (q.flags & kQueryIons) sizes.push_back({q.value, q.ionCount, 0, parts.kinds.peakLevels[i].windowCount()});
  }
  windows.shortestPeptide = parts.kinds.minPeptideLength;
  windows.longestPeptide = parts.kinds.maxPeptideLength;
  component.prepareFixedPointMasses(parts.params, windows);
  component.setMassLimits(parts.params, windows);
  parts.statistics.build(fragmentTolerance, sizes, 0, 0);
  block.queries = &parts.queries;
  block.params = &parts.params;
  block.kinds = &parts.kinds;
  block.statistics = &parts.statistics;
  block.logScores = &parts.logScores;
}

}  // namespace vendrax::test
