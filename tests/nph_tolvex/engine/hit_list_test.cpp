// PMF protein hits: flat form, ranking at one and several levels, merging,
// and the mixture list.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <utility>
#include <vector>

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
      query.count = 5'000'000'000 + q;  // past 32 bits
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
    EXPECT_EQ(back.query(2).count, 5'000'000'002);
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

TEST(HitList, OneLevelOrderAndTies) {
  hit_list list;
  list.init(1, true, 1, 2);  // capacity 4
  ASSERT_EQ(list.capacity(), 4);
  for (auto [entry, score] : std::vector<std::pair<int, double>>{{5, 30}, {3, 50}, {9, 30}, {1, 30}}) {
    fill(list, entry, {score});
    list.insert();
  }
  EXPECT_EQ(entries(list), (std::vector<int>{3, 1, 5, 9}));  // equal scores: lower entry first
  // Equal to the last kept score from a higher entry: not kept, handed back.
  fill(list, 12, {30});
  protein_hit& back = list.insert();
  EXPECT_EQ(back.entry, 12);
  EXPECT_EQ(entries(list), (std::vector<int>{3, 1, 5, 9}));
  // From a lower entry it ranks ahead of the last, which gives way, as it
  // would have had the hits come the other way round.
  fill(list, 0, {30});
  list.insert();
  EXPECT_EQ(entries(list), (std::vector<int>{3, 0, 1, 5}));
  fill(list, 7, {40});
  list.insert();
  EXPECT_EQ(entries(list), (std::vector<int>{3, 7, 0, 1}));
  EXPECT_EQ(list.spare().entry, 0);  // the dropped hit was cleared for reuse
  // A score of 0 is never kept, whatever the room.
  hit_list roomy;
  roomy.init(1, true, 5, 2);
  fill(roomy, 1, {0});
  roomy.insert();
  EXPECT_EQ(roomy.count(), 0);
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
  // Level 0: 3, 2, 1; level 1: 1, 2, 3. Entry 2 ranks within the limit at
  // both, 3 and 1 at one each.
  const auto rankOf = [&](int entry, int level) {
    for (int i = 0; i < list.count(); ++i)
      if (list.hit(i).entry == entry) return list.hit(i).ranks[level];
    return -1;
  };
  ASSERT_EQ(list.count(), 3);
  EXPECT_EQ(rankOf(3, 0), 0);
  EXPECT_EQ(rankOf(2, 0), 1);
  EXPECT_EQ(rankOf(1, 0), 2);
  EXPECT_EQ(rankOf(1, 1), 0);
  EXPECT_EQ(rankOf(3, 1), 2);
  // A hit ranking beyond the limit at every level is not kept.
  fill(list, 4, {15, 25});
  list.insert();
  EXPECT_EQ(list.count(), 3);
  list.sortByLevel(0);
  EXPECT_EQ(entries(list), (std::vector<int>{3, 2, 1}));
  EXPECT_EQ(list.hitsPreserved(0), 2);  // at most the rank limit
  EXPECT_EQ(list.hitsPreserved(1), 0);  // the first hit's rank at level 1 is not 0
  // A hit that passes entry 2 at both levels puts it out of the limit at
  // both: it is given back, and the list holds the best two of each level.
  fill(list, 5, {25, 35});
  list.insert();
  EXPECT_EQ(rankOf(2, 0), -1);
  EXPECT_EQ(rankOf(5, 0), 1);
  EXPECT_EQ(rankOf(5, 1), 1);
  EXPECT_EQ(rankOf(3, 1), 2);
  EXPECT_EQ(list.count(), 3);
}

// What a list keeps of a set of hits, whatever the order in which they
// reach it: the hits (each an entry and frame, with its scores at each
// level) offered in entry order, in other orders, and dealt to several
// lists that are then merged, as search threads and cluster nodes deal
// the entries of a database, must leave the kept hits, their ranks and the
// records' data that one list offered every hit in entry order keeps: at
// each level, the best hits of the whole set by score, equal scores by the
// lower entry, then the lower frame.
struct offered_hit {
  int entry = 0;
  int frame = 0;
  std::vector<double> scores;
};

// Offers the hits in the order given; each record's slot 0 carries its
// entry and frame, to show that the kept records hold their own data.
void offer(hit_list& list, const std::vector<offered_hit>& hits, const std::vector<int>& order) {
  for (int i : order) {
    protein_hit& hit = list.spare();
    hit.entry = hits[static_cast<std::size_t>(i)].entry;
    hit.frame = hits[static_cast<std::size_t>(i)].frame;
    std::copy(hits[static_cast<std::size_t>(i)].scores.begin(), hits[static_cast<std::size_t>(i)].scores.end(),
              hit.scores.begin());
    hit.touch(0).start = 10 * hit.entry + hit.frame;
    list.insert();
  }
}

// What a list holds: per kept hit (entry, frame), its ranks at the levels,
// best rank, levels within the limit and slot data, sorted.
std::vector<std::vector<int>> held(const hit_list& list, int levels) {
  std::vector<std::vector<int>> out;
  for (int i = 0; i < list.count(); ++i) {
    const protein_hit& hit = list.hit(i);
    std::vector<int> row{hit.entry, hit.frame, hit.bestRank, hit.levelsWithin, hit.query(0).start};
    row.insert(row.end(), hit.ranks.begin(), hit.ranks.begin() + levels);
    out.push_back(row);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The orders and deals a set of n hits is offered in: by index, reversed,
// in strides of 7 (n not a multiple of 7), and dealt round-robin to three
// lists and in two halves to two, the lists merged in other orders.
void expectTheSameInAnyOrder(int levels, int rankLimit, const std::vector<offered_hit>& hits,
                             const std::vector<std::vector<int>>& expected) {
  const int n = static_cast<int>(hits.size());
  std::vector<int> byIndex(static_cast<std::size_t>(n));
  std::iota(byIndex.begin(), byIndex.end(), 0);
  std::vector<int> reversed(byIndex.rbegin(), byIndex.rend());
  std::vector<int> strides;
  for (int i = 0; i < n; ++i) strides.push_back(i * 7 % n);
  const auto fresh = [&](hit_list& list) { list.init(levels, true, rankLimit, 1); };
  for (const auto* order : {&byIndex, &reversed, &strides}) {
    hit_list list;
    fresh(list);
    offer(list, hits, *order);
    EXPECT_EQ(held(list, levels), expected) << "one list, order starting " << order->front() << ", " << (*order)[1];
  }
  // Round-robin to three lists (each in reverse), merged third, first, second.
  hit_list dealt[3];
  for (int t = 0; t < 3; ++t) {
    fresh(dealt[t]);
    std::vector<int> share;
    for (int i = n - 1; i >= 0; --i)
      if (i % 3 == t) share.push_back(i);
    offer(dealt[t], hits, share);
  }
  hit_list merged;
  fresh(merged);
  for (int t : {2, 0, 1}) merged.mergeFrom(dealt[t]);
  EXPECT_EQ(held(merged, levels), expected) << "three lists merged";
  // Two halves, the second merged first.
  hit_list halves[2];
  for (int t = 0; t < 2; ++t) {
    fresh(halves[t]);
    offer(halves[t], hits, std::vector<int>(byIndex.begin() + t * n / 2, byIndex.begin() + (t + 1) * n / 2));
  }
  hit_list joined;
  fresh(joined);
  joined.mergeFrom(halves[1]);
  joined.mergeFrom(halves[0]);
  EXPECT_EQ(held(joined, levels), expected) << "two halves merged";
}

// The hits of the brute force: each hit's rank at each level among all the
// hits (capped at the limit); kept when within the limit at some level.
std::vector<std::vector<int>> bestOfEveryLevel(int levels, int rankLimit, const std::vector<offered_hit>& hits) {
  std::vector<std::vector<int>> out;
  for (const offered_hit& h : hits) {
    std::vector<int> ranks;
    int best = rankLimit, within = 0;
    for (int l = 0; l < levels; ++l) {
      int rank = 0;
      for (const offered_hit& o : hits) {
        const double a = o.scores[static_cast<std::size_t>(l)], b = h.scores[static_cast<std::size_t>(l)];
        if (a > b || (a == b && std::make_pair(o.entry, o.frame) < std::make_pair(h.entry, h.frame))) ++rank;
      }
      ranks.push_back(std::min(rank, rankLimit));
      best = std::min(best, ranks.back());
      if (rank < rankLimit) ++within;
    }
    if (best == rankLimit) continue;
    std::vector<int> row{h.entry, h.frame, best, within, 10 * h.entry + h.frame};
    row.insert(row.end(), ranks.begin(), ranks.end());
    out.push_back(row);
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(HitList, SeveralLevelsKeepTheBestOfEveryLevelInAnyOrder) {
  // 40 hits (20 entries of two frames each) at six levels, scores 1 to 9
  // with many equal, the best three of each level kept: fifteen hits, more
  // than four times the rank limit, with equal scores at the limit.
  constexpr int kLevels = 6, kLimit = 3;
  std::vector<offered_hit> hits;
  for (int i = 0; i < 40; ++i) {
    offered_hit h{i / 2, i % 2 + 1, {}};
    for (int l = 0; l < kLevels; ++l) h.scores.push_back(1 + ((i * 37 + l * l * 11 + (i / 5) * l) % 17) / 2);
    hits.push_back(h);
  }
  const std::vector<std::vector<int>> expected = bestOfEveryLevel(kLevels, kLimit, hits);
  ASSERT_EQ(expected.size(), 15u);
  expectTheSameInAnyOrder(kLevels, kLimit, hits, expected);
  // Sorted by a level, the list leads with that level's best, each at its rank.
  hit_list list;
  list.init(kLevels, true, kLimit, 1);
  offer(list, hits, std::vector<int>{39, 3, 17, 0, 25, 8, 31, 12, 20, 5, 36, 14, 28, 1, 22, 9, 33, 11, 18, 6,
                                     38, 2, 27, 15, 24, 10, 30, 4, 35, 16, 21, 7, 34, 13, 26, 19, 37, 23, 29, 32});
  for (int l = 0; l < kLevels; ++l) {
    list.sortByLevel(l);
    EXPECT_EQ(list.hitsPreserved(l), kLimit) << l;
  }
}

TEST(HitList, OneLevelKeepsTheBestInAnyOrder) {
  // 30 hits (entries of two frames), scores 1 to 4: the list of rank limit
  // 3 keeps twelve, equal scores at its end.
  std::vector<offered_hit> hits;
  for (int i = 0; i < 30; ++i) hits.push_back({i / 2, i % 2 + 1, {1.0 + (i * 7 + i / 3) % 4}});
  std::vector<offered_hit> sorted = hits;
  std::sort(sorted.begin(), sorted.end(), [](const offered_hit& a, const offered_hit& b) {
    return a.scores[0] != b.scores[0] ? a.scores[0] > b.scores[0]
                                      : std::make_pair(a.entry, a.frame) < std::make_pair(b.entry, b.frame);
  });
  ASSERT_EQ(sorted[11].scores[0], sorted[12].scores[0]);  // the limit falls among equal scores
  std::vector<std::vector<int>> expected;
  for (int i = 0; i < 12; ++i)
    expected.push_back({sorted[i].entry, sorted[i].frame, 0, 0, 10 * sorted[i].entry + sorted[i].frame, 0});
  std::sort(expected.begin(), expected.end());
  expectTheSameInAnyOrder(1, 3, hits, expected);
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
