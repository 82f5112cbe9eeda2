// Mass component preparation: ion-series constants, the block's residue
// tables and residue-sum window, and the half-dalton query index.
#include <gtest/gtest.h>

#include "common/messages/error_numbers.h"
#include "nph_tolvex/model/block_query_windows.h"
#include "nph_tolvex/model/engine_options.h"
#include "nph_tolvex/model/mass_component.h"
#include "nph_tolvex/model/search_params.h"
#include "quorlib/chemistry/vx_modification_list.h"
#include "tests/nph_tolvex/modification_test_support.h"

namespace vendrax {
namespace {

using model_test::residueDefinition;

// Checks the integer masses a component derives for a block of queries: ion-series constants, the
// range of peptide masses, the table from mass bins to queries, and the per-residue and
// residue-sum limits. The fixture loads masses from the unimod document; a test then adds
// modifications, calls finish() and only afterwards asks for limits or tables. Results depend on
// the block and on params_, so several tests change one of these and call again to see the values
// recomputed. Da() gives the expected fixed-point numbers, 65536 to a dalton, and its added half
// rounds correctly for non-negative values only.
constexpr std::int64_t Da(double value) { return static_cast<std::int64_t>(value * 65536 + 0.5); }

class MassComponentPreparationTest : public model_test::ReportingTest {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no test works on a component
  // without masses.
  void SetUp() override {
    ReportingTest::SetUp();
    REQUIRE_UNIMOD();
    bool applied = false;
    // The empty name and the null component ask for no isotope substitution, so the masses are
    // those of the document.
    ASSERT_TRUE(component_.setMasses(*model_test::publicUnimod(), copy_, applied, "", nullptr, context_));
    // High enough that the few variable modifications added below stay under the user's limit.
    params_.maxVarMods = 9;
  }

  // The flags mark each definition as taken from the list itself, so titles such as "Light (K)"
  // need no entry in the document. Call it before finish(), which builds the records the tables
  // are made from.
  void addVariable(const std::vector<vx_modification>& definitions) {
    vx_modification_list list;
    for (const vx_modification& d : definitions) list.addModification(&d);
    component_.addVariableModifications(*model_test::publicUnimod(), list,
                                        std::vector<bool>(definitions.size(), true), false, params_, context_);
  }

  // The fixed modifications go into the masses first, because variable ones are expressed relative
  // to them. Limits and tables are requested only after all three steps.
  void finish() {
    component_.applyFixedToMasses(params_);
    component_.finishErrorTolerant(params_, context_, options_);
    component_.finishVariable(params_, context_);
  }

  mass_component component_;
  vx_unimod_file copy_;
  search_params params_;
  request_context context_ = model_test::testContext();
  engine_options options_;
};

TEST_F(MassComponentPreparationTest, IonSeriesConstants) {
  component_.computeMassConstants(0);
  const fixed_point_masses& f = component_.fixed[0];
  const auto& k = component_.massConstants;
  // 1.007825 x 65536 = 66048.8, rounded to 66049.
  EXPECT_EQ(k[kConstH], 66049);  // 1.007825 Da
  EXPECT_EQ(k[kConstH], f.hydrogen);
  EXPECT_EQ(k[kConstCO], f.carbonMonoxide);
  EXPECT_EQ(k[kConstHLessCO], k[kConstH] - k[kConstCO]);
  EXPECT_EQ(k[kConst3HLessH2O], 3 * f.hydrogen - f.water);
  EXPECT_EQ(k[kConstHLessCONH3], f.hydrogen - (f.carbonMonoxide + f.ammonia));
  // One CH2 more than C3H5NO; the next line adds two.
  EXPECT_EQ(k[kConstC4H7NO], k[kConstC3H5NO] + f.carbon + 2 * f.hydrogen);
  EXPECT_EQ(k[kConstC5H9NO], k[kConstC3H5NO] + 2 * f.carbon + 4 * f.hydrogen);
  EXPECT_EQ(k[kConstC3H5NO2], k[kConstC3H5NO] + f.oxygen);
  // The atoms balance: C + NH3 + CO less two hydrogens leaves C2HNO.
  EXPECT_EQ(k[kConstC2HNO], f.carbon + f.ammonia + f.carbonMonoxide - 2 * f.hydrogen);
  // The compositions' masses, within the rounding of a few fixed-point sums.
  const struct {
    mass_constant constant;
    double mass;
  } compositions[] = {{kConstC3H5NO, 71.037114}, {kConstC4H7NO, 85.052764}, {kConstC5H9NO, 99.068414},
                      {kConstC3H5NO2, 87.032028}, {kConstC2HNO, 55.005814}, {kConstC3H2O, 54.010565},
                      {kConstC4H4O, 68.026215},   {kConstC5H6O, 82.041865}, {kConstC3H2O2, 70.005479}};
  // 1e-4 Da is about 6.5 fixed-point units. That leaves room for the half unit each rounded term
  // can add, but not for a wrong atom.
  for (const auto& c : compositions) EXPECT_NEAR(k[c.constant] / 65536.0, c.mass, 1e-4) << c.constant;

  // Index 1 selects the average masses, and the call overwrites the constants of the previous mass
  // type.
  component_.computeMassConstants(1);
  EXPECT_EQ(component_.massConstants[kConstH], component_.fixed[1].hydrogen);
}

TEST_F(MassComponentPreparationTest, PeptideMassRangeOfTheBlock) {
  finish();
  block_query_windows block;
  // With 5 to 18 residues the range is 5 x 56 + 18.01 = 298.01 Da to 18 x 186 + 18.01 = 3366.01
  // Da. The terminal groups H and OH are added once at each end of the range.
  block.shortestPeptide = 5;
  block.longestPeptide = 18;
  const std::int64_t groups = component_.fixed[0].hydrogen + component_.fixed[0].hydroxyl;
  EXPECT_EQ(component_.setMassLimits(params_, block), 0);
  EXPECT_EQ(component_.lowestPeptideMass, groups + Da(5 * 56));
  EXPECT_EQ(component_.highestPeptideMass, groups + Da(18 * 186));
  // A shift by 15 divides by 32768 units, half a dalton: 298.01 Da falls in bin 596 and 3366.01 Da
  // in bin 6732.
  EXPECT_EQ(component_.lowerBin, component_.lowestPeptideMass >> 15);
  EXPECT_EQ(component_.upperBin, component_.highestPeptideMass >> 15);
  // For these bins 6732 - 596 + 10 = 6146 entries, which leaves spare ones beyond the upper bin.
  EXPECT_EQ(component_.firstQuery.size(), static_cast<std::size_t>(component_.upperBin - component_.lowerBin + 10));

  // 1000 x 186 Da would be 186000 Da. The cap replaces the whole sum, terminal groups included,
  // and at 65536 units per dalton it needs more than 32 bits.
  block.longestPeptide = 1000;  // capped at 110000 Da
  component_.setMassLimits(params_, block);
  EXPECT_EQ(component_.highestPeptideMass, Da(110000));
}

TEST_F(MassComponentPreparationTest, QueriesAreIndexedByHalfDaltonBins) {
  finish();
  block_query_windows block;
  block.shortestPeptide = 5;
  block.longestPeptide = 18;
  component_.setMassLimits(params_, block);
  // Shifting the bin back gives its lower edge, so the small amounts added below stay inside the
  // intended bins.
  const std::int64_t base = static_cast<std::int64_t>(component_.lowerBin) << 15;
  // Query 1 covers bins 2000 to 2002 from the lower bin; query 2 bin 2002.
  block.windows = {{base + (2000LL << 15) + 100, base + (2002LL << 15) + 100},
                   {base + (2002LL << 15) + 5, base + (2002LL << 15) + 6}};
  EXPECT_EQ(component_.setMassLimits(params_, block), 0);
  // Each query is entered one bin below its window too, so query 1 starts at 1999 and query 2 at
  // 2001. Where both apply, firstQuery holds 1 and lastQuery 2; query numbers start at 1 and -1
  // marks a bin without any.
  for (int bin = 1997; bin <= 2005; ++bin) {
    const bool first = bin >= 1999 && bin <= 2002;
    const bool second = bin >= 2001 && bin <= 2002;
    EXPECT_EQ(component_.firstQuery[bin], first ? 1 : second ? 2 : -1) << bin;
    EXPECT_EQ(component_.lastQuery[bin], second ? 2 : first ? 1 : -1) << bin;
  }
  // The overall limits come from the first window's lower edge and the last window's upper edge.
  EXPECT_EQ(component_.lowestQueryMass, block.windows[0].lower);
  EXPECT_EQ(component_.highestQueryMass, block.windows[1].upper);

  // Two 13C peaks allowed: the window reaches two bins further down.
  params_.isotopeErrors = 2;
  // 2 x 65756 units is 4.01 bins, returned as 4 whole bins. The first filled bin moves from 1999
  // to 1999 - 4 = 1995, and 1994 stays empty.
  EXPECT_EQ(component_.setMassLimits(params_, block), 4);  // 2 x 1.0033548 Da in half daltons
  EXPECT_EQ(component_.firstQuery[1995], 1);
  EXPECT_EQ(component_.firstQuery[1994], -1);
  // The mass limit moves by the exact fixed-point difference, not by whole bins.
  EXPECT_EQ(component_.lowestQueryMass, block.windows[0].lower - 2 * component_.fixed[0].c13Difference);
}

TEST_F(MassComponentPreparationTest, QueryWindowsOutsideThePeptideRangeStayInTheTable) {
  finish();
  block_query_windows block;
  block.shortestPeptide = 5;
  // Six residues end the range at 6 x 186 + 18.01 = 1134.01 Da, so query 2 starts just inside it
  // and runs far past the top.
  block.longestPeptide = 6;
  // One query far below the range, one reaching far beyond its top.
  block.windows = {{0, 10}, {Da(1130), Da(109000)}};
  component_.setMassLimits(params_, block);
  // A window wholly below the range must not be pulled into the first bin.
  EXPECT_EQ(component_.firstQuery[0], -1);
  // The long window is cut at the end of the table and fills it to the last entry, so no write
  // goes past it.
  EXPECT_EQ(component_.lastQuery.back(), 2);
}

TEST_F(MassComponentPreparationTest, AnEmptyRangeIsReported) {
  finish();
  block_query_windows block;
  // 10 x 56 Da exceeds 1 x 186 Da, so the lower limit lies above the upper one.
  block.shortestPeptide = 10;
  block.longestPeptide = 1;
  // Zero is also the ordinary result without isotope errors; the report and the empty table are
  // what reveal the failure.
  EXPECT_EQ(component_.setMassLimits(params_, block), 0);
  ASSERT_EQ(numbers(), std::vector<int>{ERR_RANGE_IN_MAKE_ARRAY});
  EXPECT_NE(reports_[0].text.find("MIN=10,MAX=1"), std::string::npos) << reports_[0].text;
  EXPECT_TRUE(component_.firstQuery.empty());
}

TEST_F(MassComponentPreparationTest, ResidueTablesWidenForTheModifications) {
  // One modification makes lysine heavier and the other lighter, so both limits have to move.
  addVariable({residueDefinition("Heavy (K)", "K", 8.014199), residueDefinition("Light (K)", "K", -14)});
  finish();
  block_query_windows block;
  component_.prepareFixedPointMasses(params_, block);
  const auto& table = component_.fixedResidue[0];
  ASSERT_EQ(component_.countResidueVariable(), 2);
  // A record's residue masses are indexed from 'A', while the limit tables are indexed by the
  // character itself.
  const double heavy = component_.residueVariableRecords[0]->residueMass[0]['K' - 'A'];
  const double light = component_.residueVariableRecords[1]->residueMass[0]['K' - 'A'];
  EXPECT_EQ(component_.residueMinimum['K'], toFixedPoint(light));
  EXPECT_EQ(component_.residueMaximum['K'], toFixedPoint(heavy));
  // Residues without a modification keep their plain mass as the limit.
  EXPECT_EQ(component_.residueMinimum['R'], table['R']);
  // An ambiguity code spans the residues it can stand for: X from glycine to tryptophan, B from
  // Asn to Asp, Z from Gln to Glu.
  EXPECT_EQ(component_.residueMinimum['X'], table['G']);
  EXPECT_EQ(component_.residueMaximum['X'], table['W']);
  EXPECT_EQ(component_.residueMinimum['B'], table['N']);
  EXPECT_EQ(component_.residueMaximum['B'], table['D']);
  EXPECT_EQ(component_.residueMinimum['Z'], table['Q']);
  EXPECT_EQ(component_.residueMaximum['Z'], table['E']);
  EXPECT_EQ(component_.ambiguityWidening, (std::array<std::int64_t, 4>{}));

  params_.ambiguousResidues = true;
  component_.prepareFixedPointMasses(params_, block);
  // The entries are X upward, X downward, then B upward and B downward, the last two taken three
  // times. They stay zero until ambiguousResidues is set.
  EXPECT_EQ(component_.ambiguityWidening,
            (std::array<std::int64_t, 4>{table['W'] - table['X'], table['X'] - table['G'],
                                         3 * (table['D'] - table['B']), 3 * (table['B'] - table['N'])}));
}

TEST_F(MassComponentPreparationTest, ResidueSumWindowFollowsTheQueriesAndTerminalGroups) {
  addVariable({model_test::terminalDefinition("Acetyl (N-term)", vx_modification::kNterm, 42.010565)});
  finish();
  const std::int64_t groups = component_.fixed[0].hydrogen + component_.fixed[0].hydroxyl;
  // Record 0 is the unmodified pair of termini, so the acetyl record is at 1. It changes only the
  // N-terminus and keeps the plain hydroxyl at the other end.
  const std::int64_t acetyl = component_.terminalRecords[1]->nterm.fixedMass + component_.fixed[0].hydroxyl;
  block_query_windows block;
  component_.prepareFixedPointMasses(params_, block);
  EXPECT_EQ(component_.smallestTerminalSum, groups);
  EXPECT_EQ(component_.largestTerminalSum, acetyl);
  EXPECT_EQ(component_.residueSumLow, Da(110000));  // no queries: the empty window
  EXPECT_EQ(component_.residueSumHigh, 0);

  block.windows = {{Da(1000), Da(1001)}, {Da(2000), Da(2001)}};
  params_.isotopeErrors = 1;
  component_.prepareFixedPointMasses(params_, block);
  // The lower limit subtracts the largest termini and one isotope step: 1000 - 60.02 - 1.00 =
  // 938.98 Da. Using the smaller sum would lose acetylated peptides.
  EXPECT_EQ(component_.residueSumLow, Da(1000) - acetyl - component_.fixed[0].c13Difference);
  // The upper limit subtracts the smallest termini, 2001 - 18.01 = 1982.99 Da. Isotope errors do
  // not raise it, because a 13C peak only makes a peptide look heavier than it is.
  EXPECT_EQ(component_.residueSumHigh, Da(2001) - groups);

  // The flag overrides the windows, which are still present in the block.
  block.fullRange = true;
  component_.prepareFixedPointMasses(params_, block);
  EXPECT_EQ(component_.residueSumLow, 0);
  EXPECT_EQ(component_.residueSumHigh, Da(110000));
}

TEST_F(MassComponentPreparationTest, ErrorTolerantRecordsWidenOnlyInTheirStage) {
  // Must be set before the records are added, because the call reads it from params_.
  params_.singlePassErrorTolerant = true;
  component_.addErrorTolerantModifications(*model_test::publicUnimod(), params_, context_);
  finish();
  block_query_windows block;
  component_.prepareFixedPointMasses(params_, block);
  EXPECT_LT(component_.smallestSubstitutionDelta, 0);  // e.g. Trp->Gly
  EXPECT_GT(component_.largestSubstitutionDelta, 0);   // e.g. Gly->Trp
  // Error-tolerant records on lysine include lighter and heavier forms, so its limits open on both
  // sides.
  EXPECT_LT(component_.residueMinimum['K'], component_.fixedResidue[0]['K']);
  EXPECT_GT(component_.residueMaximum['K'], component_.fixedResidue[0]['K']);

  // The same calls with the flag off must leave the limits closed. The steps are written out
  // because finish() works on component_ only.
  mass_component plain;
  bool applied = false;
  ASSERT_TRUE(plain.setMasses(*model_test::publicUnimod(), copy_, applied, "", nullptr, context_));
  params_.singlePassErrorTolerant = false;
  plain.addErrorTolerantModifications(*model_test::publicUnimod(), params_, context_);
  plain.applyFixedToMasses(params_);
  plain.finishErrorTolerant(params_, context_, options_);
  plain.finishVariable(params_, context_);
  plain.prepareFixedPointMasses(params_, block);
  EXPECT_EQ(plain.residueMinimum['K'], plain.fixedResidue[0]['K']);
  EXPECT_EQ(plain.smallestSubstitutionDelta, 0);
}

}  // namespace
}  // namespace vendrax
