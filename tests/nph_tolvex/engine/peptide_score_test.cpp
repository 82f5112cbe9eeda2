// The ion score on real spectra: the demo spectra that a peer search
// program identified confidently (data/demo_identifications.tsv) score
// their peptide far above a shuffled decoy of the same composition.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "engine_test_support.h"
#include "nph_tolvex/engine/scoring/ion_match_statistics.h"
#include "nph_tolvex/engine/scoring/ion_matcher.h"
#include "nph_tolvex/engine/digest/mod_site_enumerator.h"
#include "nph_tolvex/engine/scoring/peptide_ion_scoring.h"
#include "nph_tolvex/engine/scoring/peptide_score.h"
#include "nph_tolvex/model/tolerances.h"
#include "nph_tolvex/model/frag_rules.h"

namespace vendrax {
namespace {

// The peptide's residues in a fixed pseudo-random order, the C-terminal
// residue kept in place (a decoy of the same composition and mass).
std::string shuffled(const std::string& peptide) {
  std::string s = peptide;
  std::uint32_t state = 12345;
  for (std::size_t i = s.size() - 2; i > 0; --i) {
    state = state * 1103515245u + 12345u;
    std::swap(s[i], s[(state >> 8) % (i + 1)]);
  }
  return s;
}


TEST(PeptideScore, ConfidentIdentificationsBeatShuffledDecoys) {
  const auto spectra = test::readDemoSpectra();
  if (spectra.empty()) GTEST_SKIP() << "shared test data not found: TOLVEX_SHARED_DATA/yeast/demo.mgf";
  const auto ids = test::readIdentifications();
  ASSERT_GE(ids.size(), 10u);
  std::map<int, const test::spectrum*> byScan;
  for (const auto& s : spectra) byScan[s.scan] = &s;

  const peak_settings settings{0.5, 3, false, 0.25};
  std::vector<std::unique_ptr<query>> queries;
  std::vector<query_peak_levels> levels;
  std::vector<ion_statistics_query> sizes;
  for (const auto& id : ids) {
    ASSERT_TRUE(byScan.count(id.scan)) << id.scan;
    queries.push_back(test::queryOf(*byScan[id.scan], id.charge));
    levels.push_back(prepareMsmsPeaks(*queries.back(), settings));
    sizes.push_back({queries.back()->value, queries.back()->ionCount, 0, levels.back().windowCount()});
  }
  ion_match_statistics statistics;
  statistics.build(0.5, sizes, 0, 0);
  const frag_rules rules = test::trapRules();
  ion_series_table table;
  table.buildOrder(rules, false);
  const auto residues = test::residueMasses();
  ion_matcher matcher;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    matcher.prepareForQuery(*queries[i], levels[i], rules, table, test::elementConstants(),
                            statistics.matcherCapacity());
    ion_score_details target, decoy;
    const double targetScore = scoreUnmodifiedPeptide(matcher, statistics, levels[i], residues, ids[i].peptide,
                                                      test::ntermGroup(), test::ctermGroup(), {}, target);
    const std::string other = shuffled(ids[i].peptide);
    const double decoyScore = scoreUnmodifiedPeptide(matcher, statistics, levels[i], residues, other,
                                                     test::ntermGroup(), test::ctermGroup(), {}, decoy);
    // 20 score units: the decoy is a hundred times less likely.
    EXPECT_GT(targetScore, decoyScore + 20) << "scan " << ids[i].scan << ' ' << ids[i].peptide << " against " << other;
    EXPECT_GT(target.matchedIons, 0) << ids[i].scan;
    EXPECT_NE(target.significantMask, 0u) << ids[i].scan;
  }
}

}  // namespace
}  // namespace vendrax

namespace vendrax {
namespace {

// Scan 11 of the demo spectra, identified as NFLETVELQVGLK.
struct scan11_fixture {
  bool load() {
    const auto spectra = test::readDemoSpectra();
    for (const auto& s : spectra)
      if (s.scan == 11) q = test::queryOf(s, 2);
    if (!q) return false;
    levels = prepareMsmsPeaks(*q, {0.5, 3, false, 0.25});
    const ion_statistics_query size{q->value, q->ionCount, 0, levels.windowCount()};
    statistics.build(0.5, std::span(&size, 1), 0, 0);
    table.buildOrder(rules, false);
    matcher.prepareForQuery(*q, levels, rules, table, test::elementConstants(), statistics.matcherCapacity());
    return true;
  }
  double plainScore(std::string_view peptide) {
    ion_score_details details;
    return scoreUnmodifiedPeptide(matcher, statistics, levels, test::residueMasses(), peptide, test::ntermGroup(),
                                  test::ctermGroup(), {}, details);
  }
  peptide_ion_request request(std::string_view peptide) const {
    peptide_ion_request r;
    r.peptide = peptide;
    r.ntermGroup = test::ntermGroup();
    r.ctermGroup = test::ctermGroup();
    return r;
  }
  std::unique_ptr<query> q;
  query_peak_levels levels;
  ion_match_statistics statistics;
  frag_rules rules = test::trapRules();
  ion_series_table table;
  ion_matcher matcher;
  peptide_ion_scratch scratch;
};

TEST(PeptideIonScoring, RecordsReachTheReportLevel) {
  scan11_fixture f;
  if (!f.load()) GTEST_SKIP() << "shared test data not found: TOLVEX_SHARED_DATA/yeast/demo.mgf";
  const std::string peptide = "NFLETVELQVGLK";
  const double plain = f.plainScore(peptide);
  ASSERT_GT(plain, 20);
  best_score_list top;
  mod_position_strings mods;
  mods.init(static_cast<int>(peptide.size()), false);
  int recorded = 0;
  ion_score_details details;
  auto request = f.request(peptide);
  request.reportLevel = plain;  // equal hundredths: recorded
  const double score = scorePeptideIons(f.matcher, f.statistics, f.levels, test::residueMasses(), request, mods, top,
                                        [&](const ion_score_details&, const mod_position_strings&, double) { ++recorded; },
                                        details, f.scratch);
  EXPECT_DOUBLE_EQ(score, plain);
  EXPECT_EQ(recorded, 1);
  EXPECT_EQ(top.scores[0], plain);
  request.reportLevel = plain + 0.01;
  scorePeptideIons(f.matcher, f.statistics, f.levels, test::residueMasses(), request, mods, top,
                   [&](const ion_score_details&, const mod_position_strings&, double) { ++recorded; }, details,
                   f.scratch);
  EXPECT_EQ(recorded, 1);
  EXPECT_EQ(top.count(), 1);  // the same score again: the list is unchanged
}

TEST(PeptideIonScoring, EveryPlacementIsTried) {
  scan11_fixture f;
  if (!f.load()) GTEST_SKIP() << "shared test data not found: TOLVEX_SHARED_DATA/yeast/demo.mgf";
  const std::string peptide = "NFLETVELQVGLK";
  const double plain = f.plainScore(peptide);
  // A phosphate on T5 (the only site) makes a worse match than none; a
  // delta of 0 on any of the three L gives the plain score each time. Two
  // copies on the seven L, E and V make 21 combinations, more than the
  // exhaustive rule takes: the cheaper rule comes back to placements it has
  // made, and each is scored (and recorded) once all the same.
  struct Case {
    const char* letters;
    double delta;
    int copies;
    int placements;  // 0: at least two, each once
  };
  for (const Case c : {Case{"T", 79.96633, 1, 1}, Case{"L", 0.0, 1, 3}, Case{"LEV", 0.0, 2, 0}}) {
    std::vector<int> sites(peptide.size() + 1, 0);
    for (std::size_t i = 0; i < peptide.size(); ++i)
      sites[i + 1] = sites[i] + (std::string_view(c.letters).find(peptide[i]) != std::string_view::npos);
    std::vector<unsigned char> codes(peptide.size(), 0xFF);
    std::vector<std::int64_t> deltas(peptide.size(), 0);
    const int* rows[] = {sites.data()};
    const mod_site_enumerator::mod_record records[] = {{toFixedPoint(c.delta), false, 0}};
    const int copies[] = {c.copies};
    mod_site_enumerator enumerator;
    enumerator.init(16, 256, 0, 0xFF);
    ASSERT_GT(enumerator.setupForPeptide(rows, 0, static_cast<int>(peptide.size()) - 1, codes.data(), deltas.data(),
                                         records, copies), 0);
    placement_list placements;
    placements.fill(enumerator, codes.data(), deltas.data(), static_cast<int>(peptide.size()));
    auto request = f.request(peptide);
    request.placements = &placements;
    mod_position_strings mods;
    mods.init(static_cast<int>(peptide.size()), false);
    best_score_list top;
    int recorded = 0;
    std::set<std::vector<unsigned char>> distinct;
    ion_score_details details;
    const double score = scorePeptideIons(
        f.matcher, f.statistics, f.levels, test::residueMasses(), request, mods, top,
        [&](const ion_score_details&, const mod_position_strings& placed, double) {
          ++recorded;
          distinct.insert(placed.positions);
          EXPECT_EQ(std::count(placed.positions.begin(), placed.positions.end(), 1), c.copies);
        },
        details, f.scratch);
    EXPECT_EQ(recorded, static_cast<int>(distinct.size())) << c.letters;
    if (c.placements > 0) {
      EXPECT_EQ(recorded, c.placements) << c.letters;
    } else {
      EXPECT_GE(recorded, 2) << c.letters;
    }
    if (c.delta == 0) {
      EXPECT_DOUBLE_EQ(score, plain);
    } else {
      EXPECT_LT(score, plain - 10);
    }
  }
}

}  // namespace
}  // namespace vendrax
