// The scores of the demonstration search pinned by independent values: the
// demo spectra read through the request front end and searched with the
// demonstration's settings (scripts/demo_search.fields: small-yeast, trypsin
// with one missed cleavage, carbamidomethyl C fixed, oxidised M variable,
// 3 Da peptide and 0.5 Da fragment tolerance, the ion-trap instrument,
// default charge 2+ where a spectrum gives none). A scorer written apart
// from this code, from the description of the peak levels, windows, ion
// ladders, matching, significance, series scores, peptide score and ion
// match statistics, gives the top scores below; they span strong
// identifications down to chance matches of every charge.
//
// Each query also has its number of candidates compared ("qmatch"), which
// sets its identity threshold. A query counts every mass it compares: each
// peptide once per count of oxidised M (never per placement of them), in
// its own charge only. A spectrum given at two charges makes two queries,
// and after the search the one that stands for the spectrum (the one with
// the best top score; the first when neither matched) reports the
// candidates of both: its qmatch adds the other query's count to its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nph_tolvex/engine/context/search_merge.h"
#include "search_harness.h"
#include "tests/common/seq_test_support.h"
#include "tests/common/shared_state_support.h"
#include "tests/nph_tolvex/modification_test_support.h"

namespace vendrax {
namespace {

// The peptide of a match with "(ox)" after each residue that carries the
// variable modification (the search's only one).
std::string modifiedPeptide(const peptide_match& match) {
  std::string out;
  for (std::size_t k = 0; k < match.sequence.size(); ++k) {
    out += match.sequence[k];
    if (k + 1 < match.mods.positions.size() && match.mods.positions[k + 1] != 0) out += "(ox)";
  }
  return out;
}

struct pinned_query {
  int number;  // as the results file numbers the queries: by relative mass
  int charge;
  const char* peptide;
  double score;
  int qmatch;
  // The other query of its spectrum, whose count its qmatch adds (0: none),
  // and that query's own count.
  int partner;
  int partnerCompared;
};

TEST(DemoScoresTest, TopScoresAndComparedCountsOfTheDemonstrationSearch) {
  const std::string fasta = seq_test::sharedDataFile("yeast/small-yeast.fasta");
  const std::string peakList = seq_test::sharedDataFile("yeast/demo.mgf");
  if (fasta.empty() || peakList.empty()) {
    GTEST_SKIP() << "shared test data not found: TOLVEX_SHARED_DATA/yeast/{small-yeast.fasta,demo.mgf}";
  }
  REQUIRE_UNIMOD();
  report_recorder reports;
  const test_folder folder{"demo_scores"};
  test::prepared_database database(folder.path(), fasta, "AA");
  ASSERT_TRUE(database.ready());
  test::search_settings settings;
  settings.missedCleavages = 1;
  settings.variableMods = "Oxidation (M)";
  settings.peakList = peakList;
  std::vector<test::query_result> results;
  ASSERT_TRUE(test::runOneSearch(settings, {}, results));
  EXPECT_TRUE(reports.numbers.empty()) << reports.texts.front();
  ASSERT_EQ(results.size(), 166u);  // 150 spectra, 16 of them at 2+ and 3+

  const pinned_query pinned[] = {
      {127, 2, "NFLETVELQVGLK", 103.853371, 17, 0, 0},
      {91, 2, "LDVDELGDVAQK", 95.176490, 23, 0, 0},
      {157, 3, "ELESAAYDHAEPVQPEDAPQDIANDELK", 68.370957, 8, 0, 0},
      {145, 2, "LVSWYDNEYGYSTR", 60.713097, 12, 0, 0},
      {151, 2, "SGVGICATCVLRPDLLFK", 57.024472, 12, 0, 0},
      {61, 2, "NGFQTGSASK", 39.036830, 23, 0, 0},
      {11, 1, "KSLLEK", 7.332870, 31, 0, 0},
      {34, 2, "HASLILAK", 4.821758, 15, 0, 0},
      // 2+ of a spectrum also given at 3+ (query 76, without a match): 31
      // candidates of its own and the 3+ query's 9.
      {22, 2, "M(ox)RILGAK", 0.847314, 40, 76, 9},
      // 3+ of a spectrum whose 2+ (query 101) has no match: 10 candidates of
      // its own and the 2+ query's 13.
      {155, 3, "TM(ox)KPDQHLVINISGRGDK", 0.514448, 23, 101, 13},
      {26, 2, "ETSNFIK", 1.334365, 20, 0, 0},
  };
  const std::vector<std::int64_t>& compared = test::lastMergedBlock().target.candidatesScored;
  for (const pinned_query& p : pinned) {
    SCOPED_TRACE(p.number);
    const auto place = static_cast<std::size_t>(p.number - 1);
    ASSERT_LT(place, results.size());
    const test::query_result& r = results[place];
    EXPECT_EQ(r.charge, p.charge);
    EXPECT_EQ(modifiedPeptide(r.match), p.peptide);
    EXPECT_NEAR(r.score, p.score, 1e-6);
    ASSERT_LT(place, compared.size());
    EXPECT_EQ(compared[place], p.qmatch);
    if (p.partner == 0) continue;
    const auto otherPlace = static_cast<std::size_t>(p.partner - 1);
    ASSERT_LT(otherPlace, results.size());
    EXPECT_EQ(results[otherPlace].scan, r.scan);
    EXPECT_TRUE(results[otherPlace].peptide.empty());
    EXPECT_EQ(compared[otherPlace], p.partnerCompared);
  }
}

}  // namespace
}  // namespace vendrax
