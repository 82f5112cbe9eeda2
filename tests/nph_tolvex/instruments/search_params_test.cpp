// The search's instruments from a fragmentation rules file, the two
// tolerance checks and the per-block fragment offsets.
#include "nph_tolvex/model/search_params.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/messages/error_numbers.h"
#include "nph_tolvex/model/engine_options.h"
#include "nph_tolvex/model/tolerances.h"
#include "quorlib/chemistry/vx_fragmentation_rules_file.h"
#include "tests/nph_tolvex/model_test_support.h"
#include "tests/nph_tolvex/stage_groups_support.h"
#include "tests/support/temp_folder.h"

namespace vendrax {
namespace {

// Drives search_params through the steps that prepare a search: instrument names become rule sets,
// rule sets become ion tables, and the tables receive mass offsets. The fixture writes a small
// rules file to a folder of its own, and each test gets a fresh params_ to fill and then inspect.
// setupInstruments has to run first where a test needs ion tables or a count of ion series.
// Problems are observed through the reports the base fixture collects, by number, job and text.
class SearchParamsTest : public model_test::ReportingTest {
 protected:
  // A rules file of two instruments, read from a folder of the test.
  vx_fragmentation_rules_file readRules() {
    // Each block is a title, one rule number per line and a closing asterisk. Only the second
    // block sets a mass limit, so the first shows what plain numbers give.
    std::string path = folder_.write("fragmentation_rules",
                                     "# two instruments\n"
                                     "title:ESI-TRAP\n1\n2\n8\n13\n*\n"
                                     "title:MALDI-TOF-TOF\n1\n4\n5\n8\n13\n22\nminInternalMass 100.0\n*\n");
    vx_fragmentation_rules_file rules(path);
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and does not
    // compile in a function that returns one.
    EXPECT_TRUE(rules.isOk()) << rules.lastErrorText();
    return rules;
  }

  test_support::temp_folder folder_;
  search_params params_;
};

TEST_F(SearchParamsTest, InstrumentsOfTheSearchAndItsQueries) {
  vx_fragmentation_rules_file rules = readRules();
  // Queries named these while they were read; the search names another
  // spelling of the first.
  params_.instrumentNames = {"esi-trap", "MALDI-TOF-TOF", "esi-trap"};
  // The search's own name is passed separately from the names its queries brought, and job 0 is
  // what a report would carry.
  ASSERT_TRUE(params_.setupInstruments("ESI-TRAP", rules, 0));
  // The search's instrument moves to the front and the others keep the order of their first
  // appearance. Only exact repeats are dropped: "esi-trap" came twice and stays once, while
  // "ESI-TRAP" remains a separate entry.
  EXPECT_EQ(params_.instrumentNames, (std::vector<std::string>{"ESI-TRAP", "esi-trap", "MALDI-TOF-TOF"}));
  ASSERT_EQ(params_.countInstruments(), 3);
  // Names, rule sets and ion tables run in parallel, so one index serves all three.
  ASSERT_EQ(params_.ionTables.size(), 3u);
  EXPECT_EQ(params_.fragRules[0].name, "ESI-TRAP");
  EXPECT_EQ(params_.fragRules[1].name, "ESI-TRAP");  // found ignoring case
  EXPECT_TRUE(params_.fragRules[0].uses(2));
  EXPECT_EQ(params_.fragRules[0].countIonSeries(), 4);
  const frag_rules& maldi = params_.fragRules[2];
  EXPECT_TRUE(maldi.uses(22));
  EXPECT_FALSE(maldi.uses(2));
  // Rule masses are held in fixed point with 65536 units to a dalton, so 100.0 in the file becomes
  // 6553600.
  EXPECT_EQ(maldi.minInternalMass, 100 * 65536);
  // The file gives no maximum, so 700 Da is the value that stands when the line is absent.
  EXPECT_EQ(maldi.maxInternalMass, 700 * 65536);
  EXPECT_TRUE(reports_.empty());

  // An empty group is enough here, since the counts follow from the rules alone. The second block
  // lists six numbers but gives three primary series, so primaryCount is not the number of rules.
  params_.buildIonTables(mod_group());
  EXPECT_EQ(params_.ionTables[0].primaryCount, 4);
  EXPECT_EQ(params_.ionTables[2].primaryCount, 3);
  EXPECT_TRUE(params_.ionTables[2].dUsed);
}

TEST_F(SearchParamsTest, AnInstrumentTheFileLacksIsReported) {
  vx_fragmentation_rules_file rules = readRules();
  params_.instrumentNames = {"ESI-QUAD"};
  // A null instrument name is looked up as "Default", which this file does not have either. That
  // gives two reports from a single query name.
  EXPECT_FALSE(params_.setupInstruments(nullptr, rules, 38));
  EXPECT_EQ(numbers(), (std::vector<int>{ERR_INSTRUMENT_NOT_FOUND, ERR_INSTRUMENT_NOT_FOUND}));
  EXPECT_EQ(reports_[1].job, 38);
  EXPECT_EQ(reports_[0].text, "Instrument 'Default' cannot be found in fragmentation_rules file");
  EXPECT_EQ(reports_[1].text, "Instrument 'ESI-QUAD' cannot be found in fragmentation_rules file");
  // Names that were not found keep their places, so the indexes of the list still hold after a
  // failure.
  EXPECT_EQ(params_.instrumentNames, (std::vector<std::string>{"Default", "ESI-QUAD"}));
  EXPECT_EQ(params_.countInstruments(), 2);
}

TEST_F(SearchParamsTest, PeptideToleranceLimits) {
  // Rows come in pairs around a limit, which is itself allowed: 10 Da passes and 10.0001 Da does
  // not. The limit depends on both the search type and the unit.
  struct row {
    int searchType;
    double tolerance;
    int unit;
    const char* report;  // null: within the limit
  } rows[] = {
      {search_params::kMsms, 10, kToleranceDa, nullptr},
      {search_params::kMsms, 10.0001, kToleranceDa, "The maximum peptide tolerance for this type of search is 10 Da"},
      {search_params::kPmf, 1, kTolerancePercent, nullptr},
      {search_params::kPmf, 1.5, kTolerancePercent, "The maximum peptide tolerance for this type of search is 1 %"},
      {search_params::kSequenceQuery, 2, kTolerancePercent, nullptr},
      {search_params::kSequenceQuery, 26, kTolerancePercent,
       "The maximum peptide tolerance for this type of search is 25 %"},
      {search_params::kMsms, 10000, kToleranceMmu, nullptr},
      {search_params::kMsms, 10001, kTolerancePpm,
       "The maximum peptide tolerance for this type of search is 10000 ppm"},
      {search_params::kSequenceQuery, 250001, kToleranceMmu,
       "The maximum peptide tolerance for this type of search is 250000 mmu"},
      // kDa is converted to Da first.
      {search_params::kMsms, 0.01, kToleranceKiloDa, nullptr},
      {search_params::kMsms, 0.02, kToleranceKiloDa, "The maximum peptide tolerance for this type of search is 10 Da"},
      {search_params::kSequenceQuery, 0.3, kToleranceKiloDa,
       "The maximum peptide tolerance for this type of search is 250 Da"},
      {search_params::kMsms, 1e9, 7, nullptr},  // an unknown unit has no window
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.tolerance);
    // numbers() returns what has been collected so far, so a report from an earlier row would
    // otherwise count against this one.
    reports_.clear();
    params_.searchType = r.searchType;
    params_.peptideTolerance = r.tolerance;
    params_.peptideToleranceUnit = r.unit;
    // For kilodaltons the comparison and the message are both in daltons: 0.02 kDa is 20 Da, over
    // the limit of 10 Da, while 0.01 kDa lands on it.
    params_.checkPeptideTolerance(searchTextTables(), 5);
    if (r.report == nullptr) {
      EXPECT_TRUE(reports_.empty());
    } else {
      // Fatal, so that the text below is not read from an empty list.
      ASSERT_EQ(numbers(), std::vector<int>{ERR_PEPTOL_TOO_BIG});
      EXPECT_EQ(reports_[0].text, r.report);
    }
  }
}

TEST_F(SearchParamsTest, FragmentToleranceAgainstTheIonSeries) {
  vx_fragmentation_rules_file rules = readRules();
  ASSERT_TRUE(params_.setupInstruments("ESI-TRAP", rules, 0));  // b, y and doubly charged: 4 series
  params_.fragmentTolerance = 7;
  params_.fragmentToleranceUnit = kToleranceDa;
  params_.checkIonTolerance(0);
  // The width spans both sides of the tolerance, 2 x 7 = 14 Da, and is computed even while the
  // check is switched off.
  EXPECT_DOUBLE_EQ(params_.fragmentWidthAt1000, 14);
  EXPECT_TRUE(reports_.empty());  // not asked to check

  params_.checkFragmentTolerance = true;
  params_.fragmentTolerance = 0.5;
  params_.checkIonTolerance(0);
  // 2 x 0.5 = 1 Da, and four series of that width cover only 4 / 111 = 0.036 of the residue
  // spacing used below.
  EXPECT_DOUBLE_EQ(params_.fragmentWidthAt1000, 1);
  EXPECT_TRUE(reports_.empty());

  params_.fragmentTolerance = 14;  // 28 Da: 4 x 28 / 111 = 1.009
  params_.checkIonTolerance(91);
  ASSERT_EQ(numbers(), std::vector<int>{ERR_IONS_TOL_FAR_TOO_BIG});
  EXPECT_EQ(reports_[0].job, 91);
  // The message quotes the full width of 28 Da, not the tolerance of 14 that was entered.
  EXPECT_EQ(reports_[0].text, "MS/MS tolerance of  28.00 Da is too large for 4 ion series");
}

TEST_F(SearchParamsTest, ModificationsWithSeveralNeutralLosses) {
  REQUIRE_UNIMOD();
  model_test::stage_groups stage;
  ASSERT_TRUE(stage.build(params_, "Carbamidomethyl (C)", "Deamidated (NQ)"));
  // Set beforehand, so the false expected below proves that buildIonTables clears the flag and
  // does not merely leave it alone.
  params_.fragmentNeutralLosses = true;
  params_.buildIonTables(stage.groups());
  EXPECT_FALSE(params_.fragmentNeutralLosses);
  // Phospho on S and T loses H3PO4 or nothing.
  ASSERT_TRUE(stage.build(params_, "Carbamidomethyl (C)", "Deamidated (NQ),Phospho (ST)"));
  // The same params_ is rebuilt with the new groups, which takes the flag from false back to true.
  params_.buildIonTables(stage.groups());
  EXPECT_TRUE(params_.fragmentNeutralLosses);
  EXPECT_TRUE(reports_.empty());
}

TEST_F(SearchParamsTest, OffsetsAndDeltaLimitsOnlyForBlocksWithTags) {
  REQUIRE_UNIMOD();
  vx_fragmentation_rules_file rules = readRules();
  ASSERT_TRUE(params_.setupInstruments("MALDI-TOF-TOF", rules, 0));
  params_.instrumentNames.push_back("ESI-TRAP");
  // Setup runs again because the appended name has no table yet. The search's instrument keeps
  // index 0 and ESI-TRAP gets index 1.
  ASSERT_TRUE(params_.setupInstruments("MALDI-TOF-TOF", rules, 0));
  model_test::stage_groups stage;
  ASSERT_TRUE(stage.build(params_, "", ""));
  // The 5 and the 9 below are markers: a block without tags must leave them untouched and its
  // offset lists empty.
  params_.minVarModDelta = params_.maxVarModDelta = 5;
  params_.maxSinglyOffsets = 9;
  engine_options options;
  options.MinVarModDelta = -100;
  params_.setupMassLimits(stage.groups(), options);
  EXPECT_EQ(params_.maxSinglyOffsets, 9);
  EXPECT_EQ(params_.minVarModDelta, 5);
  EXPECT_EQ(params_.ionTables[0].ntermSingly.count, 0);

  params_.blockHasErrorTolerantTags = true;
  params_.setupMassLimits(stage.groups(), options);
  EXPECT_EQ(params_.ionTables[0].ntermSingly.count, 2);  // a and b
  EXPECT_EQ(params_.ionTables[1].ntermSingly.count, 1);  // b
  // The expected offsets are built from the component's own fixed-point masses, so the comparisons
  // can be exact.
  const fixed_point_masses& f = stage.groups().component(0).fixed[0];
  EXPECT_EQ(params_.ionTables[0].ntermSingly.offsets[1], 0);                   // b
  EXPECT_EQ(params_.ionTables[0].ntermSingly.offsets[0], -f.carbonMonoxide);   // a
  // A doubly charged series carries half the mass, hence three hydrogens divided by two.
  EXPECT_EQ(params_.ionTables[0].ctermDoubly.offsets[0], 3 * f.hydrogen / 2);  // y++
  // The result replaces the marker 9 although it is smaller, so the old value takes no part in the
  // maximum.
  EXPECT_EQ(params_.maxSinglyOffsets, 3);
  EXPECT_EQ(params_.maxDoublyOffsets, 3);
  // The option is given in daltons and stored in fixed point: -100 becomes -6553600.
  EXPECT_EQ(params_.minVarModDelta, toFixedPoint(-100));
  EXPECT_EQ(params_.maxVarModDelta, toFixedPoint(1770));
}

TEST(SearchTextTables, NamesInCodeOrder) {
  const search_text_tables& t = searchTextTables();
  EXPECT_STREQ(t.searchTypes[search_params::kMsms], "MIS");
  EXPECT_STREQ(t.searchTypes[search_params::kPmf], "PMF");
  // Literal positions are used here, so reordering the names breaks the test even if the constants
  // move along with them.
  EXPECT_STREQ(t.toleranceUnits[0], "%");
  EXPECT_STREQ(t.toleranceUnits[4], "kDa");
}

}  // namespace
}  // namespace vendrax
