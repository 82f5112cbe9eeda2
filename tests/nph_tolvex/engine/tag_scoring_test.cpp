// The scoring of sequence tags: the tag match record's flat form, the
// pattern walk and range overlaps, the occurrence lists, and the tag
// scorer on PEPTIDE and TIDEPTIDE, whose b ion m/z values python worked out
// from the residue masses every proteomics table lists (P 97.052763875,
// E 129.042593095, T 101.047678505, I 113.084064015, D 115.026943031, the
// proton 1.007276467, H2O 18.010564684, an oxidation 15.994914620):
//   PEPTIDE  b1 98.060040  b3 324.155397  b5 538.287140  b7 782.356676
//            Mr 799.359964; with +15.994915 before them: b3 340.150312,
//            b5 554.282054, b7 798.351591
//   TIDEPTIDE  b6 657.308997  b8 885.420005  Mr 1031.465886
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "nph_tolvex/engine/context/block_preparation.h"
#include "nph_tolvex/engine/records/query_score_lists.h"
#include "nph_tolvex/engine/scoring/ion_match_statistics.h"
#include "nph_tolvex/engine/scoring/peptide_tag_scoring.h"
#include "nph_tolvex/engine/scoring/query_matcher.h"
#include "nph_tolvex/engine/scoring/tag_match_record.h"
#include "nph_tolvex/engine/scoring/tag_occurrence_list.h"
#include "nph_tolvex/engine/scoring/tag_positions.h"
#include "nph_tolvex/model/cleavage_rules.h"
#include "nph_tolvex/model/query.h"
#include "nph_tolvex/model/search_params.h"
#include "nph_tolvex/model/tolerances.h"
#include "quorlib/chemistry/vx_enzyme.h"
#include "quorlib/chemistry/vx_fragmentation_rules_file.h"
#include "tests/nph_tolvex/stage_groups_support.h"
#include "tests/support/build_paths.h"

namespace vendrax {
namespace {

TEST(TagMatchRecordTest, ClearsStartsAndShiftAndTravels604Bytes) {
  tag_match_record record;
  record.ends.fill(7);
  record.ionValues.fill(3);
  record.starts.fill(5);
  record.shiftFrom = record.shiftTo = 4;
  record.clear();
  EXPECT_TRUE(std::all_of(record.starts.begin(), record.starts.end(), [](int s) { return s == -1; }));
  EXPECT_EQ(record.ends[99], 7);  // ends and ion values stay
  EXPECT_EQ(record.ionValues[0], 3);
  EXPECT_EQ(record.shiftFrom, -1);
  EXPECT_EQ(record.shiftTo, 1001);

  record.starts[0] = 2;
  record.ends[0] = 5;
  record.ionValues[99] = 6;
  record.shiftTo = 9;
  std::vector<unsigned char> flat(tagMatchRecordSize + 1, 0xEE);
  ASSERT_TRUE(record.copyTo(flat));
  EXPECT_EQ(flat[0], 2);  // little-endian 16-bit values, starts first
  EXPECT_EQ(flat[1], 0);
  EXPECT_EQ(flat[200], 5);
  EXPECT_EQ(flat[604], 0xEE);  // nothing past the record
  tag_match_record back;
  ASSERT_TRUE(back.copyFrom(flat));
  EXPECT_EQ(back.starts, record.starts);
  EXPECT_EQ(back.ends, record.ends);
  EXPECT_EQ(back.ionValues, record.ionValues);
  EXPECT_EQ(back.shiftFrom, -1);
  EXPECT_EQ(back.shiftTo, 9);

  std::vector<unsigned char> shortBuffer(603);
  EXPECT_FALSE(record.copyTo(shortBuffer));
  EXPECT_FALSE(back.copyFrom(shortBuffer));
  EXPECT_EQ(back.shiftTo, 9);
}

TEST(TagPatternTest, ElementsEachResidueTakes) {
  struct pattern_case {
    const char* pattern;
    const char* text;
    bool matches;
    std::vector<int> elements;
  };
  const pattern_case cases[] = {
      {"A[IL](K|RR)", "AIK", true, {0, 1, 2}},
      {"A[IL](K|RR)", "ALRR", true, {0, 1, 2, 2}},
      {"A[IL](K|RR)", "AVK", false, {}},
      {"(R|RK)K", "RKK", true, {0, 0, 1}},  // the first alternative fails at the end: the second is tried
      {"PE", "PEP", false, {}},              // every residue must be used
      {"PEP", "PE", false, {}},
  };
  for (const pattern_case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " " + c.text);
    std::array<int, 8> elements{};
    const int count = static_cast<int>(std::string(c.text).size());
    EXPECT_EQ(matchTagPattern(c.pattern, c.text, count, elements), c.matches);
    if (c.matches) {
      EXPECT_EQ(std::vector<int>(elements.begin(), elements.begin() + count), c.elements);
    }
  }
}

TEST(TagPatternTest, RangesOverlapInEitherOrder) {
  EXPECT_TRUE(rangesOverlap(2, 5, 5, 8));
  EXPECT_TRUE(rangesOverlap(5, 2, 8, 4));
  EXPECT_TRUE(rangesOverlap(1, 9, 4, 4));
  EXPECT_FALSE(rangesOverlap(2, 4, 5, 8));
  EXPECT_FALSE(rangesOverlap(8, 5, 4, 2));
}

// The fixture of the scorer: the search's ion-trap instrument, no
// modifications, 0.5 Da fragment tolerance.
class TagScoringTest : public model_test::ReportingTest {
 protected:
  void SetUp() override {
    ReportingTest::SetUp();
    REQUIRE_UNIMOD();
    params_.fragmentTolerance = 0.5;
    params_.fragmentToleranceUnit = kToleranceDa;
    params_.peptideTolerance = 3;
    params_.peptideToleranceUnit = kToleranceDa;
    params_.massType = search_params::kMonoisotopic;
    vx_fragmentation_rules_file rules(test_support::sourceDir() + "/config/fragmentation_rules");
    ASSERT_TRUE(params_.setupInstruments("ESI-TRAP", rules, 0));
    ASSERT_TRUE(stage_.build(params_, "", ""));
    params_.buildIonTables(stage_.groups());
    params_.blockHasTags = true;
    params_.setupMassLimits(stage_.groups(), engine_options{});
    statistics_.build(1.0, {}, 0, 0);
    // ETAG qualifiers need a specific enzyme.
    vx_enzyme trypsin;
    trypsin.setTitle("Trypsin");
    trypsin.addCutter(vx_enzyme::kCterm, "KR", "P");
    params_.enzyme = std::make_unique<cleavage_rules>();
    params_.enzyme->fillFromEnzyme(trypsin);
  }

  // A query of relative mass value at 2+ with the tags (TAG or ETAG
  // qualifiers), checked, windowed, each tag residue standing for 1 in 20.
  query& makeQuery(double value, const std::vector<std::string>& tags, bool errorTolerant = false) {
    queries_.push_back(std::make_unique<query>());
    query& q = *queries_.back();
    q.value = value;
    q.fixedValue = toFixedPoint(value);
    q.chargeMask = 0x100 << 2;
    for (const std::string& text : tags) {
      EXPECT_TRUE(q.addTagQualifier(text.c_str(), 1, errorTolerant, params_)) << text;
      tag_qualifier& tag = *q.tags.back();
      query_matcher matcher;
      matcher.prepare(value, 2, tag, params_.fragRules[0], component(), params_);
      EXPECT_TRUE(tag.valid) << text;
      const int positions = tag.positionCount;
      tag.tagProbability = 1;
      for (int i = 0; i < positions; ++i) {
        tag.positionProbabilities[i] = 0.05;
        tag.tagProbability *= 0.05;
      }
    }
    setupTagWindows(q, params_);
    return q;
  }

  const mass_component& component() const { return stage_.groups().component(0); }

  struct outcome {
    double score = 0;
    tag_match_record record;
    std::vector<double> handed;  // scores handed to the hit list
  };

  outcome score(const query& q, const std::string& peptide, double reportLevel = 0, double bestSoFar = 0) {
    forward_.reserve(q.countTags());
    reverse_.reserve(q.countTags());
    const std::string reversed(peptide.rbegin(), peptide.rend());
    tag_query_setup setup;
    setup.q = &q;
    setup.rules = &params_.fragRules[0];
    setup.ions = &params_.ionTables[0];
    setup.constants = fragment_constants::fromComponent(component(), 0);
    setup.statistics = &statistics_;
    setup.residueMass = &component().fixedAfterLoss;
    setup.forward = &forward_;
    setup.reverse = &reverse_;
    peptide_tag_request r;
    r.peptide = peptide;
    r.forwardText = peptide.c_str();
    r.reversedText = reversed.c_str();
    const fixed_point_masses& f = component().fixed[0];
    r.ntermGroup = f.hydrogen;
    r.ctermGroup = f.hydroxyl;
    r.peptideMass = f.hydrogen + f.hydroxyl - 1;
    for (char c : peptide) r.peptideMass += component().fixedResidue[0][static_cast<unsigned char>(c)];
    r.reportLevel = reportLevel;
    r.bestSoFar = bestSoFar;
    r.boundReached = &boundReached_;
    mod_position_strings mods;
    mods.init(static_cast<int>(peptide.size()), false);
    outcome out;
    out.record.clear();
    best_score_list top;
    const auto record = [&](const ion_score_details&, const mod_position_strings&, double s) { out.handed.push_back(s); };
    out.score = scorer_.scorePeptideTags(setup, r, mods, out.record, top, record);
    return out;
  }

  model_test::stage_groups stage_;
  search_params params_;
  ion_match_statistics statistics_;
  peptide_tag_scorer scorer_;
  tag_occurrence_list forward_;
  tag_occurrence_list reverse_;
  std::vector<std::unique_ptr<query>> queries_;
  bool boundReached_ = false;  // the peptide's scorings for the query ended at the bound
};

TEST_F(TagScoringTest, TagBetweenTwoBIonsMatchesItsResidues) {
  const query& q = makeQuery(799.359964, {"TAG(324.155397,TI,538.287140)"});
  const outcome found = score(q, "PEPTIDE");
  EXPECT_GT(found.score, 0);
  EXPECT_EQ(found.record.starts[0], 3);  // T4 ... I5, residues from 0
  EXPECT_EQ(found.record.ends[0], 4);
  EXPECT_EQ(found.record.ionValues[0], kIonB);
  EXPECT_FALSE(found.record.hasShiftRange());
  ASSERT_EQ(found.handed.size(), 1u);
  EXPECT_EQ(found.handed[0], found.score);

  // A residue without mass: nothing scores.
  EXPECT_EQ(score(q, "PEPTIJE").score, 0);
  // No occurrence of the tag: 0, and nothing handed to the hit list.
  const outcome none = score(q, "PEPPIDE");
  EXPECT_EQ(none.score, 0);
  EXPECT_TRUE(none.handed.empty());
  EXPECT_FALSE(none.record.matched(0));
}

TEST_F(TagScoringTest, TagOccurringTwiceTriesBothOccurrences) {
  // ID stands at residues 2-3 and 7-8 of TIDEPTIDE; the masses fit the
  // second only.
  const query& q = makeQuery(1031.465886, {"TAG(657.308997,ID,885.420005)"});
  const outcome found = score(q, "TIDEPTIDE");
  ASSERT_GT(found.score, 0);
  EXPECT_EQ(found.record.starts[0], 6);
  EXPECT_EQ(found.record.ends[0], 7);
}

TEST_F(TagScoringTest, ErrorTolerantShiftMustFitBetweenShiftedAndUnshiftedMatches) {
  // The precursor is PEPTIDE's with an oxidation. EP (residues 1-2) is seen
  // unshifted, so the shift lies after it; DE (5-6) and TI (3-4) carry it,
  // so it lies before them.
  const double oxidised = 799.359964 + 15.994915;
  const query& apart = makeQuery(oxidised, {"ETAG(98.060040,EP,324.155397)", "ETAG(554.282054,DE,798.351591)"}, true);
  const outcome both = score(apart, "PEPTIDE");
  ASSERT_GT(both.score, 0);
  EXPECT_TRUE(both.record.matched(0));
  EXPECT_TRUE(both.record.matched(1));
  EXPECT_EQ(both.record.shiftFrom, 3);  // residues 4-5 (from 1), T and I
  EXPECT_EQ(both.record.shiftTo, 4);

  // TI touches EP: no room for the shift between them, so no combination
  // holds both.
  const query& touching =
      makeQuery(oxidised, {"ETAG(98.060040,EP,324.155397)", "ETAG(340.150312,TI,554.282054)"}, true);
  const outcome one = score(touching, "PEPTIDE");
  ASSERT_GT(one.score, 0);
  EXPECT_NE(one.record.matched(0), one.record.matched(1));
  EXPECT_LT(one.score, both.score);
}

TEST_F(TagScoringTest, ScoreEqualInHundredthsToTheTenthHitIsHanded) {
  const query& q = makeQuery(799.359964, {"TAG(324.155397,TI,538.287140)"});
  const double s = score(q, "PEPTIDE").score;
  ASSERT_GT(s, 0);
  const double sameHundredths = std::trunc(s * 100) / 100 + 0.009;
  EXPECT_EQ(score(q, "PEPTIDE", sameHundredths).handed.size(), 1u);
  EXPECT_TRUE(score(q, "PEPTIDE", s + 0.01).handed.empty());
}

TEST_F(TagScoringTest, TagsThatFitEverywhereEndAtTheBoundOfChoices) {
  // Ten tags that each stand for any residue, within 1000 Da: every
  // residue of PEPTIDE matches every tag several ways, far more
  // combinations than could be tried.
  params_.fragmentTolerance = 1000;
  const std::vector<std::string> wildcards(10, "ETAG(300.0,[ACDEFGHIKLMNPQRSTVWY],357.02)");
  const query& flood = makeQuery(799.359964, wildcards, true);
  score(flood, "PEPTIDE");
  EXPECT_TRUE(boundReached_);

  // A real tag stays far below the bound.
  params_.fragmentTolerance = 0.5;
  const query& q = makeQuery(799.359964, {"TAG(324.155397,TI,538.287140)"});
  boundReached_ = false;
  const outcome found = score(q, "PEPTIDE");
  EXPECT_GT(found.score, 0);
  EXPECT_FALSE(boundReached_);
  // Once a scoring of the peptide reached the bound, later ones score 0.
  boundReached_ = true;
  const outcome later = score(q, "PEPTIDE");
  EXPECT_EQ(later.score, 0);
  EXPECT_TRUE(later.handed.empty());
}

TEST(TagOccurrenceListTest, ListsEveryOccurrenceInOrderEvenPastItsRoom) {
  // One tag: room for two occurrences, while L occurs four times.
  search_params params;
  query q;
  ASSERT_TRUE(q.addTagQualifier("TAG(100,L,213.08)", 1, false, params));
  q.tags[0]->valid = true;
  tag_occurrence_list list;
  list.reserve(1);
  list.find("ALKLLAL", q);
  EXPECT_TRUE(list.overflow());
  std::vector<int> starts;
  int tag = 0, start = 0, end = 0;
  while (list.next("ALKLLAL", q, tag, start, end)) {
    EXPECT_EQ(end, start + 1);
    starts.push_back(start);
  }
  EXPECT_EQ(starts, (std::vector<int>{1, 3, 4, 6}));
  list.rewind();
  ASSERT_TRUE(list.next("ALKLLAL", q, tag, start, end));
  EXPECT_EQ(start, 1);

  // An invalid tag is never looked for.
  q.tags[0]->valid = false;
  list.reset();
  list.find("ALKLLAL", q);
  EXPECT_EQ(list.count(), 0);
}

TEST(TagOccurrenceListTest, SeveralTagsPastTheRoomComeInOrderOfStartThenTag) {
  // In ALKLLALK (from 0): L at 1, 3, 4, 6; K or L at 1, 2, 3, 4, 6, 7; AL
  // at 0 and 5. Twelve occurrences, room for six.
  search_params params;
  query q;
  for (const char* text : {"TAG(100,L,213.08)", "TAG(100,[KL],228.09)", "TAG(100,AL,284.13)"}) {
    ASSERT_TRUE(q.addTagQualifier(text, 1, false, params)) << text;
    q.tags.back()->valid = true;
  }
  const char* text = "ALKLLALK";
  const std::vector<std::pair<int, int>> expected = {{0, 2}, {1, 0}, {1, 1}, {2, 1}, {3, 0}, {3, 1},
                                                     {4, 0}, {4, 1}, {5, 2}, {6, 0}, {6, 1}, {7, 1}};
  tag_occurrence_list list;
  list.reserve(3);
  list.find(text, q);
  ASSERT_TRUE(list.overflow());
  EXPECT_EQ(list.count(), 6);
  const auto walk = [&](std::size_t most) {
    std::vector<std::pair<int, int>> found;
    int tag = 0, start = 0, end = 0;
    while (found.size() < most && list.next(text, q, tag, start, end)) {
      EXPECT_EQ(end - start, tag == 2 ? 2 : 1);
      found.emplace_back(start, tag);
    }
    return found;
  };
  EXPECT_EQ(walk(expected.size() + 1), expected);
  // Rewound, after a walk that stopped half way, the list starts over.
  list.rewind();
  EXPECT_EQ(walk(5), std::vector(expected.begin(), expected.begin() + 5));
  list.rewind();
  EXPECT_EQ(walk(expected.size() + 1), expected);
}

}  // namespace
}  // namespace vendrax
