// The ion score on real spectra: the demo spectra that a peer search
// program identified confidently (data/demo_identifications.tsv) score
// their peptide far above a shuffled decoy of the same composition.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "engine_test_support.h"
#include "nph_tolvex/engine/ion_match_statistics.h"
#include "nph_tolvex/engine/ion_matcher.h"
#include "nph_tolvex/engine/peptide_score.h"
#include "nph_tolvex/model/frag_rules.h"

namespace vendrax {
namespace {

struct identification {
  int scan = 0;
  int charge = 0;
  std::string peptide;
};

std::vector<identification> readIdentifications() {
  std::ifstream in(std::string(TOLVEX_TEST_DIR) + "/engine/data/demo_identifications.tsv");
  std::vector<identification> ids;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    identification id;
    if (fields >> id.scan >> id.charge >> id.peptide) ids.push_back(id);
  }
  return ids;
}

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

frag_rules trapRules() {
  frag_rules rules;
  for (int s : {1, 2, 8, 9, 10, 13, 14, 15}) rules.setUsed(s, true);
  return rules;
}

TEST(PeptideScore, ConfidentIdentificationsBeatShuffledDecoys) {
  const auto spectra = test::readDemoSpectra();
  if (spectra.empty()) GTEST_SKIP() << "shared test data not found: TOLVEX_SHARED_DATA/yeast/demo.mgf";
  const auto ids = readIdentifications();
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
  const frag_rules rules = trapRules();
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
