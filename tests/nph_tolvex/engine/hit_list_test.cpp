// PMF protein hits: flat form, ranking at one and several levels, merging,
// and the mixture list.
#include <gtest/gtest.h>

#include "nph_tolvex/engine/records/hit_list.h"

namespace vendrax {
namespace {

protein_hit& fill(hit_list& list, int entry, std::initializer_list<double> scores) {
  protein_hit& hit = list.spare();
  hit.entry = entry;
  std::copy(scores.begin(), scores.end(), hit.scores.begin());
  return hit;
}

std::vector<int> entries(const hit_list& list) {
  std::vector<int> out;
  for (int i = 0; i < list.count(); ++i) out.push_back(list.hit(i).entry);
  return out;
}

TEST(ProteinHitFlat, RoundTripIsByteExact) {
  for (bool extra : {false, true}) {
    const protein_hit_layout layout{9, extra, extra ? 604u : 0u, extra};
    protein_hit hit(3);
    hit.entry = 12;
    hit.hasMatches = 1;
    hit.frame = -3;
    hit.mass = 54321.125;
    hit.addScoreOffset(-1.5);
    hit.ranks = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    hit.refined[4] = true;
    hit.bestRank = 0;
    hit.levelsWithin = 10;
    for (int q = 0; q < 3; ++q) {
      auto& query = hit.touch(q);
      query.matched = 2;
      query.calculatedMass = (std::int64_t{900} << 16) + q;
      query.summary.matchedIons = q;
      query.summary.chosenMask = ~0ull;
      query.mods.init(5 + q, extra);
      query.mods.positions[1] = static_cast<unsigned char>(q + 1);
      query.start = 10 * q;
      query.end = 10 * q + 4;
      query.substitutions.count = 1;
      hit.terms(q).expected = 0.25 * q;
      if (extra) query.codon = {q, std::int64_t{q} << 20, "TTTCAT" + std::string(q, 'N'), "TTTCGT"};
    }
    // Query 1 without a tag record: zeros in its place, read back as none.
    if (extra) hit.tagRecords = {std::vector<unsigned char>(604, 0x33), {}, std::vector<unsigned char>(604, 0x34)};
    std::vector<unsigned char> first(hit.flatSize(layout), 0xEE);
    const std::size_t used = hit.flatten(layout, first);
    ASSERT_GT(used, 0u);
    EXPECT_LE(used, first.size());
    protein_hit back(3);
    ASSERT_EQ(back.unflatten(layout, std::span(first).first(used)), used);
    EXPECT_EQ(back.entry, 12);
    EXPECT_EQ(back.scores[0], -1.5);
    EXPECT_EQ(back.query(2).calculatedMass, hit.query(2).calculatedMass);
    EXPECT_EQ(back.query(1).summary, hit.query(1).summary);
    EXPECT_EQ(back.query(2).end, 24);
    EXPECT_EQ(back.query(2).codon, hit.query(2).codon);
    EXPECT_EQ(back.terms(2).expected, 0.5);
    EXPECT_EQ(back.tagRecords, hit.tagRecords);
    EXPECT_TRUE(back.refined[4]);
    std::vector<unsigned char> second(first.size(), 0xEE);
    EXPECT_EQ(back.flatten(layout, second), used);
    EXPECT_EQ(second, first);
    // Truncated buffers are refused and leave the record as it was.
    std::vector<unsigned char> shorter(used - 1);
    EXPECT_EQ(hit.flatten(layout, shorter), 0u);
    protein_hit untouched(3);
    untouched.entry = 77;
    EXPECT_EQ(untouched.unflatten(layout, std::span(first).first(used - 1)), 0u);
    EXPECT_EQ(untouched.entry, 77);
  }
}

template <class Hit>
concept slots_in_the_open = requires(Hit& h) { h.queries; };
template <class Hit>
concept slot_written_untouched = requires(Hit& h) { h.query(0).matched = 1; };

// A slot is written only through touch, which lists it for clear: clear
// resets exactly the touched slots, and the score terms of every query once
// they were written beyond those slots.
TEST(ProteinHit, ClearResetsWhatWasWritten) {
  static_assert(!slots_in_the_open<protein_hit>, "the slots are reached through accessors only");
  static_assert(!slot_written_untouched<protein_hit>, "a slot is written through touch only");
  protein_hit hit(4);
  hit.entry = 9;
  hit.touch(3).matched = 2;
  hit.touch(1).ionScore = 12;
  hit.touch(3).start = 7;  // a second touch lists the slot once
  hit.terms(3).consider = 1;
  std::vector<int> visited;
  hit.forEachTouched([&](int q) { visited.push_back(q); });
  EXPECT_EQ(visited, (std::vector<int>{1, 3}));
  EXPECT_EQ(hit.query(3).start, 7);
  EXPECT_EQ(hit.query(2).bestError, 0x7FFFFFFF);  // untouched: as new
  hit.clear();
  EXPECT_EQ(hit.entry, 0);
  for (int q = 0; q < hit.queryCount(); ++q) {
    EXPECT_EQ(hit.query(q).matched, 0) << q;
    EXPECT_EQ(hit.query(q).start, 0) << q;
    EXPECT_EQ(hit.query(q).ionScore, 0) << q;
    EXPECT_EQ(hit.terms(q).consider, 0) << q;
  }
  EXPECT_EQ(hit.touchedCount(), 0);

  // Terms written for every query, as a fingerprint's score does.
  for (int q = 0; q < hit.queryCount(); ++q) hit.terms(q).expected = 0.5;
  hit.touch(2).matched = 1;
  hit.clear();
  for (int q = 0; q < hit.queryCount(); ++q) EXPECT_EQ(hit.terms(q).expected, 0) << q;

  hit.touchAll();
  EXPECT_EQ(hit.touchedCount(), 4);
  hit.clear();
  EXPECT_EQ(hit.touchedCount(), 0);
}

TEST(HitList, OneLevelOrderAndThreshold) {
  hit_list list;
  list.init(1, true, 1, 2);  // capacity 4
  ASSERT_EQ(list.capacity(), 4);
  for (auto [entry, score] : std::vector<std::pair<int, double>>{{5, 30}, {3, 50}, {9, 30}, {1, 30}}) {
    fill(list, entry, {score});
    list.insert();
  }
  EXPECT_EQ(entries(list), (std::vector<int>{3, 1, 5, 9}));  // equal scores: lower entry first
  EXPECT_EQ(list.threshold(), 30);
  fill(list, 0, {30});  // equal to the threshold: not kept, handed back
  protein_hit& back = list.insert();
  EXPECT_EQ(back.entry, 0);
  EXPECT_EQ(entries(list), (std::vector<int>{3, 1, 5, 9}));
  fill(list, 7, {40});
  list.insert();
  EXPECT_EQ(entries(list), (std::vector<int>{3, 7, 1, 5}));
  EXPECT_EQ(list.spare().entry, 0);  // the dropped hit was cleared for reuse
  hit_list none;
  none.init(1, false, 10, 2);
  fill(none, 1, {99});
  none.insert();
  EXPECT_EQ(none.count(), 0);
  EXPECT_EQ(none.hitsPreserved(0), 0);
}

TEST(HitList, SeveralLevelsRankEachLevel) {
  hit_list list;
  list.init(2, true, 2, 1);  // rank limit 2, capacity 8
  fill(list, 1, {10, 40});
  list.insert();
  fill(list, 2, {20, 30});
  list.insert();
  fill(list, 3, {30, 20});
  list.insert();
  ASSERT_EQ(list.count(), 3);
  // Level 0: 3, 2, 1; level 1: 1, 2, 3. Entry 3 ranks 0 at level 0.
  const auto rankOf = [&](int entry, int level) {
    for (int i = 0; i < list.count(); ++i)
      if (list.hit(i).entry == entry) return list.hit(i).ranks[level];
    return -1;
  };
  EXPECT_EQ(rankOf(3, 0), 0);
  EXPECT_EQ(rankOf(2, 0), 1);
  EXPECT_EQ(rankOf(1, 0), 2);
  EXPECT_EQ(rankOf(1, 1), 0);
  EXPECT_EQ(rankOf(3, 1), 2);
  EXPECT_EQ(list.levelThreshold(0), 20);
  EXPECT_EQ(list.levelThreshold(1), 30);
  EXPECT_EQ(list.threshold(), 20);
  // A hit ranking beyond the limit at every level is not kept.
  fill(list, 4, {15, 25});
  list.insert();
  EXPECT_EQ(list.count(), 3);
  list.sortByLevel(0);
  EXPECT_EQ(entries(list), (std::vector<int>{3, 2, 1}));
  EXPECT_EQ(list.hitsPreserved(0), 2);  // at most the rank limit
  EXPECT_EQ(list.hitsPreserved(1), 0);  // the first hit's rank at level 1 is not 0
}

TEST(HitList, MergeAndLongestPeptide) {
  hit_list a, b, empty;
  a.init(1, true, 2, 1);
  b.init(1, true, 2, 1);
  fill(a, 1, {10});
  a.insert();
  protein_hit& hit = fill(b, 2, {20});
  hit.touch(0).matched = 1;
  hit.touch(0).start = 5;
  hit.touch(0).end = 1500;
  b.insert();
  a.mergeFrom(b);
  EXPECT_EQ(entries(a), (std::vector<int>{2, 1}));
  EXPECT_EQ(a.longestPeptide(0), hit_list::kLongestPeptide);  // 1496 residues: reported and capped
  empty.mergeFrom(a);
  EXPECT_EQ(entries(empty), (std::vector<int>{2, 1}));
}

TEST(HitList, FlatHitsMoveAListToAnother) {
  const protein_hit_layout layout{12, false, 0};
  hit_list node, master;
  node.init(1, true, 3, 2);
  master.init(1, true, 3, 2);
  for (int e : {4, 7, 9}) {
    protein_hit& hit = fill(node, e, {10.0 + e});
    hit.touch(1).matched = 2;
    hit.touch(1).mods.init(5, false);
    node.insert();
  }
  std::vector<unsigned char> buffer(node.flatHitSize(layout));
  for (int i = 0; i < node.count(); ++i) {
    const std::size_t written = node.flattenHit(i, layout, buffer);
    ASSERT_GT(written, 0u);
    EXPECT_EQ(master.insertFlatHit(layout, std::span(buffer.data(), written)), written);
  }
  EXPECT_EQ(entries(master), entries(node));
  EXPECT_EQ(master.hit(0).query(1).matched, 2);
  EXPECT_EQ(master.hit(0).touchedCount(), 1);  // the untouched slot read back stays untouched
  EXPECT_EQ(node.flattenHit(3, layout, buffer), 0u);  // not a kept hit
  EXPECT_EQ(master.insertFlatHit(layout, std::span(buffer.data(), 10)), 0u);  // truncated
  EXPECT_EQ(master.count(), 3);
}

TEST(MixtureList, FiftyBestByScore) {
  mixture_list list;
  list.init();
  for (int i = 0; i < 60; ++i) {
    mixture m;
    m.score = i % 30;
    m.firstCount = i;
    const bool kept = list.insert(m);
    if (i < 50) {
      EXPECT_TRUE(kept) << i;
    }
  }
  EXPECT_EQ(list.count(), 50);
  EXPECT_EQ(list.at(0).score, 29);
  EXPECT_EQ(list.at(0).firstCount, 29);  // equal scores: the earlier first
  EXPECT_EQ(list.at(1).firstCount, 59);
  mixture low;
  low.score = -1;
  EXPECT_FALSE(list.insert(low));
}

}  // namespace
}  // namespace vendrax
