// The query record's starting values, the query list across blocks of
// queries, and the peptide neutral-loss peaks of a query.
#include "nph_tolvex/model/query_list.h"

#include <gtest/gtest.h>

#include <memory>

#include "common/messages/error_numbers.h"
#include "nph_tolvex/model/engine_options.h"
#include "nph_tolvex/model/mass_component.h"
#include "nph_tolvex/model/modification.h"
#include "nph_tolvex/model/query.h"
#include "nph_tolvex/model/search_params.h"
#include "nph_tolvex/model/tolerances.h"
#include "tests/nph_tolvex/model_test_support.h"

namespace vendrax {
namespace {

// The MaxQueries option, which message 111 names.
constexpr int kMaxQueriesSetting = 10000;

class QueryListTest : public model_test::ReportingTest {};

TEST_F(QueryListTest, ResetPutsEveryQualifierFieldBack) {
  query q(0);
  q.chargeMask = 0x400;
  q.intensity = 12;
  q.instrumentIndex = 3;
  ASSERT_TRUE(q.addSeqQualifier("SEQ(N-ABC)", 1));
  search_params params;
  ASSERT_TRUE(q.parseIons("IONS(300.2:5,400.1)", 600, 1, params, engine_options()));
  q.permittedResidues[2] = 5;
  q.reset(1);
  EXPECT_EQ(q.validationOnly, 1);
  EXPECT_EQ(q.chargeMask, 0x100);
  EXPECT_EQ(q.intensity, 0);
  EXPECT_EQ(q.countIons(), 0);
  EXPECT_TRUE(q.ions.empty());
  EXPECT_EQ(q.patterns, nullptr);
  EXPECT_EQ(q.countSeqQualifiers(), 0);
  EXPECT_EQ(q.flags, 0u);
  EXPECT_EQ(q.instrumentIndex, 0);
  for (int i = 0; i < query::kMaxComponents; ++i) {
    EXPECT_EQ(q.permittedResidues[i], ~0ull);
    EXPECT_EQ(q.permittedTerminals[i], ~0ull);
  }
}

// Adds a query line and its query with the given value; returns the
// query's index.
int addLine(query_list& list, double value) {
  auto info = std::make_unique<query_info>();
  info->relativeMass = value;
  int line = list.addQueryInfo(std::move(info), kMaxQueriesSetting, 0);
  auto q = std::make_unique<query>();
  q->value = value;
  q->number = line;
  q->flags = kQueryHasValue;
  return list.addQuery(std::move(q), kMaxQueriesSetting, 0);
}

TEST_F(QueryListTest, RecordsCountFromOneAndRunOnAcrossBlocks) {
  query_list list;
  EXPECT_EQ(list.countQueries(), 0);
  EXPECT_EQ(list.queryAt(0), nullptr);
  EXPECT_EQ(list.queryAt(1), nullptr);

  // First block: three lines.
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(addLine(list, 1000 + i), i);
  EXPECT_EQ(list.countQueries(), 3);
  EXPECT_EQ(list.countQueryInfos(), 3);
  EXPECT_EQ(list.queryAt(0), nullptr);
  EXPECT_EQ(list.queryAt(4), nullptr);
  EXPECT_EQ(list.queryAt(3)->value, 1003);
  EXPECT_EQ(list.queryInfoAt(3)->relativeMass, 1003);
  list.firstPositiveIntensity = 5;
  list.tagsPresent = true;
  list.queryGroups = 4;

  list.nextBlock();
  EXPECT_EQ(list.blockIndex, 1);
  EXPECT_EQ(list.earlierQueries, 3);
  EXPECT_EQ(list.earlierQueryInfos, 3);
  EXPECT_EQ(list.countQueries(), 0);
  EXPECT_EQ(list.queryAt(1), nullptr);
  EXPECT_EQ(list.firstPositiveIntensity, -1);
  EXPECT_FALSE(list.tagsPresent);
  EXPECT_EQ(list.queryGroups, 1);

  // Second block: its first record is at index 1 again and is the search's
  // fourth query; nothing of the first block is left over or lost.
  EXPECT_EQ(addLine(list, 2001), 1);
  EXPECT_EQ(addLine(list, 2002), 2);
  EXPECT_EQ(list.queryAt(1)->value, 2001);
  EXPECT_EQ(list.earlierQueries + 1, 4);
  list.nextBlock();
  EXPECT_EQ(list.earlierQueries, 5);
  EXPECT_EQ(list.earlierQueryInfos, 5);
  EXPECT_EQ(list.blockIndex, 2);
  EXPECT_TRUE(reports_.empty());
}

TEST_F(QueryListTest, AFullBlockRefusesTheNextQuery) {
  query_list list(3);
  for (int i = 1; i <= 3; ++i) ASSERT_EQ(list.addQuery(std::make_unique<query>(), kMaxQueriesSetting, 0), i);
  EXPECT_EQ(list.addQuery(std::make_unique<query>(), kMaxQueriesSetting, 0), 0);
  ASSERT_EQ(numbers(), std::vector<int>{ERR_TOO_MANY_QUERIES});
  // The message names the list's room and the configured limit.
  EXPECT_NE(reports_[0].text.find("a limit of 3 but this system has been configured to have a limit of 10000"),
            std::string::npos);
  EXPECT_EQ(list.countQueries(), 3);
  list.clear();
  EXPECT_EQ(list.countQueries(), 0);
  EXPECT_EQ(list.addQuery(std::make_unique<query>(), kMaxQueriesSetting, 0), 1);
}

// Peak windows around the given masses (fixed point, +-0.5 Da), with levels.
std::vector<peak_window> windowsAt(const std::vector<std::pair<double, int>>& peaks) {
  std::vector<peak_window> windows;
  for (auto [mass, level] : peaks) {
    peak_window w;
    w.lower = toFixedPoint(mass - 0.5);
    w.upper = toFixedPoint(mass + 0.5);
    w.level = static_cast<std::int16_t>(level);
    windows.push_back(w);
  }
  windows.push_back(peak_window());  // the terminating record
  return windows;
}

TEST_F(QueryListTest, NeutralLossPeaksOfThePrecursor) {
  mass_component component;
  modification record(component);
  query q;
  q.chargeMask = 0x400;  // 2+
  q.peakWindows = windowsAt({{300, 4}, {451, 2}, {500, 0}, {650, 1}});
  ion_list list;
  list.entries = {7};
  list.rank = 3;

  // No peptide loss: empty, rank 0.
  list.fillFromQuery(record, q, 700, false, 3);
  EXPECT_TRUE(list.entries.empty());
  EXPECT_EQ(list.rank, 0);

  // 700 - 100 / 2 = 650 lies in the window of 650; 700 - 400 / 2 = 500 in
  // that of 500.
  record.peptideLosses[0] = {100, 400};
  list.fillFromQuery(record, q, 700, false, 3);
  EXPECT_EQ(list.entries, (std::vector<int>{2, 3}));
  EXPECT_EQ(list.rank, 0);

  // A required loss whose peak is missing gives rank 10; one at the window
  // of 451 gives its level.
  record.requiredPeptideLosses[0] = {1000};
  list.fillFromQuery(record, q, 700, false, 3);
  EXPECT_EQ(list.rank, 10);
  record.requiredPeptideLosses[0] = {498};
  list.fillFromQuery(record, q, 700, false, 3);
  EXPECT_EQ(list.entries, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(list.rank, 2);

  // The walk starts at the highest window given.
  list.fillFromQuery(record, q, 700, false, 2);
  EXPECT_EQ(list.entries, (std::vector<int>{1, 2}));

  // A charge-0 precursor counts as singly charged: 700 - 100 = 600 lies in
  // no window, 700 - 400 = 300 in the first.
  q.chargeMask = 0x100 | 0x400;
  record.requiredPeptideLosses[0].clear();
  list.fillFromQuery(record, q, 700, false, 3);
  EXPECT_EQ(list.entries, (std::vector<int>{0}));

  // The query's lists per component and modification.
  const query& reader = q;
  EXPECT_EQ(reader.ionList(1, 5).count(), 0);
  ion_list* slot = q.ionList(1, 5);
  ASSERT_NE(slot, nullptr);
  slot->fillFromQuery(record, q, 700, false, 3);
  EXPECT_EQ(reader.ionList(1, 5).entries, (std::vector<int>{0}));
  EXPECT_EQ(q.ionList(1, query::kIonListRoom), nullptr);
  EXPECT_EQ(q.ionList(query::kIonListKinds, 0), nullptr);
  EXPECT_EQ(reader.ionList(-1, 0).count(), 0);
  q.reset(0);
  EXPECT_EQ(reader.ionList(1, 5).count(), 0);
}

}  // namespace
}  // namespace vendrax
