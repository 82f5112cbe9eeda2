// The reported intensity group of a fingerprint search and the query that
// represents a spectrum.
#include "nph_tolvex/engine/pmf/pmf_report_group.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "nph_tolvex/engine/context/block_preparation.h"
#include "nph_tolvex/engine/records/hit_list.h"
#include "nph_tolvex/engine/pmf/pmf_mixture_search.h"
#include "nph_tolvex/engine/records/protein_hit.h"
#include "nph_tolvex/model/query.h"
#include "nph_tolvex/model/query_list.h"

namespace vendrax {
namespace {

TEST(PmfReportGroup, TheBestGroupTheEarlierOnTies) {
  pmf_groups two;
  two.order = {1, 2};
  two.count = 2;
  two.boundaries[1] = 1;
  two.boundaries[2] = 2;
  two.groupOf = {0, 0, 1};
  hit_list hits;
  hits.init(2, true, 10, 3);
  auto add = [&](int entry, double level0, double level1) {
    protein_hit& h = hits.spare();
    h.entry = entry;
    h.scores[0] = level0;
    h.scores[1] = level1;
    hits.insert();
  };
  add(1, 30, 45);
  add(2, 20, 10);
  pmf_mixture_search search(two, 2, 50);
  pmf_options options;
  options.mixtures = false;
  EXPECT_EQ(chooseReportGroup(search, hits, options), 1);
  EXPECT_EQ(hits.hit(0).entry, 1);
  add(3, 45, 5);  // level 0 now ties with level 1
  EXPECT_EQ(chooseReportGroup(search, hits, options), 0);
  options.proteinSummary = false;
  EXPECT_EQ(chooseReportGroup(search, hits, options), 0);
  options.proteinSummary = true;
  options.intensityGroups = false;
  EXPECT_EQ(chooseReportGroup(search, hits, options), 0);
}

TEST(PmfReportGroup, RepresentativeQueryOfEachSpectrum) {
  // Queries 1-3 come from line 1 (three charges), query 4 from line 2.
  query_list queries;
  for (int line : {1, 1, 1, 2}) {
    auto q = std::make_unique<query>();
    q->number = line;
    queries.addQuery(std::move(q), query_list::kMaxQueries, 0);
  }
  const std::vector<double> top = {0, 20.0, 20.005, 35.0, 10.0};
  std::vector<std::int64_t> compared = {0, 5, 6, 7, 8};
  // Without automatic charge selection the first query stands for its line.
  std::vector<std::int64_t> counts = compared;
  EXPECT_EQ(chooseBestQueryPerSpectrum(queries, top, counts, false), (std::vector<int>{0, 1, 1, 1, 4}));
  EXPECT_EQ(counts, (std::vector<std::int64_t>{0, 18, 6, 7, 8}));
  // With it the best-scoring query (by more than 0.01) does: 20.005 does
  // not beat 20, 35 does.
  counts = compared;
  EXPECT_EQ(chooseBestQueryPerSpectrum(queries, top, counts, true), (std::vector<int>{0, 3, 3, 3, 4}));
  EXPECT_EQ(counts, (std::vector<std::int64_t>{0, 5, 6, 18, 8}));
}

}  // namespace
}  // namespace vendrax
