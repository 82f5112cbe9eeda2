// Best-score lists and per-query thresholds.
#include <gtest/gtest.h>

#include <vector>

#include "nph_tolvex/engine/records/query_score_lists.h"

namespace vendrax {
namespace {

best_score_list listOf(std::initializer_list<double> scores) {
  best_score_list list;
  std::copy(scores.begin(), scores.end(), list.scores.begin());
  return list;
}

TEST(QueryScoreLists, ThresholdExamples) {
  struct Case {
    std::initializer_list<double> scores;
    double threshold;
  };
  const Case cases[] = {
      {{}, 0},                        // no score: threshold 0
      {{0.004}, 0},                   // hundredths 0 end the list at once
      {{42.0}, 55.0},                 // one score: s + 13
      {{50, 40, 30, 20, 10}, 55.5},   // b = 2.5, d = 47.5, first at or below it 40
      {{50, 49, 48}, 0.125 + 49 + 13},  // d = 49.875: the first at or below it is 49
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(scoreThreshold(listOf(c.scores)), c.threshold);
}

TEST(QueryScoreLists, InsertKeepsDistinctHundredths) {
  best_score_list list = listOf({35.009, 20});
  insertTopScore(35.001, list);  // same hundredths
  EXPECT_EQ(list.count(), 2);
  insertTopScore(30, list);
  insertTopScore(40, list);
  EXPECT_EQ(list.scores[0], 40);
  EXPECT_EQ(list.scores[2], 30);
  EXPECT_EQ(list.count(), 4);
  best_score_list full;
  for (int i = 0; i < 50; ++i) full.scores[i] = 100 - i;
  insertTopScore(10, full);  // all 50 at least as high
  EXPECT_EQ(full.scores[49], 51);
  insertTopScore(75.5, full);
  EXPECT_EQ(full.scores[25], 75.5);
  EXPECT_EQ(full.scores[49], 52);
}

TEST(QueryScoreLists, MergeOverThreadsAndCharges) {
  std::vector<best_score_list> thread0(3), thread1(3);
  thread0[0] = listOf({31.234});
  thread1[0] = listOf({31.239, 12});
  thread0[1] = listOf({60});  // second charge state of the same spectrum
  for (int i = 0; i < 40; ++i) thread0[2].scores[i] = 200 - i, thread1[2].scores[i] = 150.5 - i;
  std::vector<best_score_list>* contexts[] = {&thread0, &thread1};
  const threshold_query queries[] = {{0x80, 0}, {0x80, 0}, {0x100, -1}};
  const auto thresholds = computeQueryThresholds(contexts, queries, true);
  // Query 0: 31.239 (the other has equal hundredths) and 12, then query 1's 60.
  EXPECT_EQ(thread0[0].scores[0], 60);
  EXPECT_EQ(thread0[0].scores[1], 31.239);
  EXPECT_EQ(thread0[0].scores[2], 12);
  EXPECT_EQ(thread0[0].count(), 3);
  EXPECT_DOUBLE_EQ(thresholds[0], (60 - 12) * 0.0625 + 31.239 + 13);
  EXPECT_EQ(thread0[2].count(), 50);  // 80 distinct scores: the best 50
  EXPECT_EQ(thread0[2].scores[49], 141.5);
  const threshold_query none[] = {{0, -1}, {0, -1}, {0, -1}};
  std::vector<best_score_list> empty(3);
  std::vector<best_score_list>* one[] = {&empty};
  EXPECT_EQ(computeQueryThresholds(one, none, false), std::vector<double>(3, 0.0));
}

TEST(QueryScoreLists, ThresholdsDoNotDependOnHowTheScoresWereShared) {
  // The scores of one query's candidates, offered in the order of one
  // thread and shared among three threads in another order: the merged
  // lists and the thresholds are the same, each hundredth with its highest
  // score.
  const std::vector<double> offered = {31.234, 48.5, 31.239, 12.02, 48.509, 12.028, 20, 31.231, 12.021};
  std::vector<best_score_list> one(1);
  for (double s : offered) insertTopScore(s, one[0]);
  std::vector<best_score_list> shared0(1), shared1(1), shared2(1);
  std::vector<best_score_list>* threads[] = {&shared0, &shared1, &shared2};
  for (std::size_t i = offered.size(); i-- > 0;) insertTopScore(offered[i], (*threads[i % 3])[0]);
  const threshold_query queries[] = {{0x80, -1}};
  std::vector<best_score_list>* single[] = {&one};
  const std::vector<double> alone = computeQueryThresholds(single, queries, false);
  const std::vector<double> split = computeQueryThresholds(threads, queries, false);
  EXPECT_EQ(one[0].scores, shared0[0].scores);
  EXPECT_EQ(alone, split);
  EXPECT_EQ(one[0].scores[0], 48.509);
  EXPECT_EQ(one[0].scores[1], 31.239);
  EXPECT_EQ(one[0].scores[3], 12.028);
  EXPECT_EQ(one[0].count(), 4);
}

}  // namespace
}  // namespace vendrax
