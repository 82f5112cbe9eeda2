// The plausibility check of sequence tags: tags read from a real spectrum of
// the yeast demo data, and tags whose masses python worked out from PEPTIDE
// and its modified forms, for each way a tag's masses can be read.
#include "nph_tolvex/engine/scoring/query_matcher.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "nph_tolvex/model/frag_rules.h"
#include "nph_tolvex/model/ion_series_table.h"
#include "nph_tolvex/model/query.h"
#include "nph_tolvex/model/search_params.h"
#include "nph_tolvex/model/tolerances.h"
#include "tests/nph_tolvex/stage_groups_support.h"

namespace vendrax {
namespace {

// m/z values of PEPTIDE and its fragments, worked out once with python3 (so
// that nothing of the code under test goes into them) from the residue
// masses every proteomics table lists,
//   P 97.052763875, E 129.042593095, T 101.047678505, I 113.084064015,
//   D 115.026943031, M 131.040484645, Q 128.058577540, K 128.094963011,
// the proton p = 1.007276467 and the groups H2O = 18.010564684,
// NH3 = 17.026549101, CO = 27.994914620, Ox = 15.994914620, with mass(s) the
// sum of the residue masses of s, each value printed with '%.9f':
//   Mr = mass(PEPTIDE) + H2O       MH = Mr + p          MH2 = (Mr + 2p) / 2
//   b3 = mass(PEP) + p             a3 = b3 - CO         b3++ = (mass(PEP) + 2p) / 2
//   b7++ = (mass(PEPTIDE) + 2p) / 2                     y3 = mass(IDE) + H2O + p
//   y4 = mass(TIDE) + H2O + p      b5ox = mass(PEPMI) + Ox + p
//   pyroMr = mass(QEPTK) - NH3 + H2O                    pyro3 = mass(QEP) - NH3 + p
const std::map<std::string, double>& peptideMasses() {
  static const std::map<std::string, double> masses = {
      {"Mr", 799.359964175},  {"MH", 800.367240642},   {"MH2", 400.687258554},    {"b3", 324.155397312},
      {"a3", 296.160482692},  {"b3++", 162.581336889}, {"b7++", 391.681976212},   {"y3", 376.171441292},
      {"y4", 477.219119797},  {"b5ox", 584.274860592}, {"pyroMr", 584.280591609}, {"pyro3", 338.134661876},
  };
  return masses;
}

std::string number(double value) {
  std::ostringstream out;
  out.precision(12);
  out << value;
  return out.str();
}

class QueryMatcherTest : public model_test::ReportingTest {
 protected:
  void SetUp() override {
    ReportingTest::SetUp();
    REQUIRE_UNIMOD();
    params_.fragmentTolerance = 0.005;
    params_.fragmentToleranceUnit = kToleranceDa;
    params_.peptideTolerance = 5;
    params_.peptideToleranceUnit = kTolerancePpm;
    for (int series : {1, 2, 5, 8, 11, 12, 13, 16}) rules_.setUsed(series, true);
  }

  double mass(const char* name) const { return peptideMasses().at(name); }

  // A tag read through the query's qualifier, then checked.
  const tag_qualifier& check(const std::string& text, double precursor, int charge) {
    queries_.push_back(std::make_unique<query>());
    query& q = *queries_.back();
    EXPECT_TRUE(q.addTagQualifier(text.c_str(), 1, false, params_)) << text;
    tag_qualifier& tag = *q.tags.at(0);
    query_matcher matcher;
    matcher.prepare(precursor, charge, tag, rules_, stage_.groups().component(0), params_);
    return tag;
  }

  model_test::stage_groups stage_;
  search_params params_;
  frag_rules rules_;
  std::vector<std::unique_ptr<query>> queries_;
};

TEST(TagQualifier, OrientedAndReversed) {
  EXPECT_EQ(reversePatternText("A[IL](K|RR)"), "(RR|K)[LI]A");
  query q;
  ASSERT_TRUE(q.addTagQualifier("TAG(1200.5,LVE,800.2)", 1, false, search_params()));
  const tag_qualifier& tag = *q.tags[0];
  EXPECT_EQ(tag.lowMass, 800.2);
  EXPECT_EQ(tag.highMass, 1200.5);
  EXPECT_EQ(tag.pattern.text(), "EVL");
  EXPECT_EQ(tag.reversePattern.text(), "LVE");
  EXPECT_FALSE(tag.valid);
}

TEST_F(QueryMatcherTest, AFragmentMadeOfExactlyTheTag) {
  ASSERT_TRUE(stage_.build(params_, "", ""));
  const double mr = mass("Mr");
  const tag_qualifier& b = check("TAG(0,PEP," + number(mass("b3")) + ")", mr, 1);
  EXPECT_TRUE(b.valid);
  EXPECT_TRUE(b.tables[tag_qualifier::kTableA].fits[kIonB]);
  EXPECT_TRUE(b.tables[tag_qualifier::kTableA].singlyFits);
  EXPECT_FALSE(b.tables[tag_qualifier::kTableA].fits[kIonA]);
  EXPECT_FALSE(b.tables[tag_qualifier::kTableD].singlyFits);
  EXPECT_FALSE(b.wholePeptideFits);

  const tag_qualifier& a = check("TAG(0,PEP," + number(mass("a3")) + ")", mr, 1);
  EXPECT_TRUE(a.tables[tag_qualifier::kTableA].fits[kIonA]);
  EXPECT_FALSE(a.tables[tag_qualifier::kTableA].fits[kIonB]);

  const tag_qualifier& y = check("TAG(0,IDE," + number(mass("y3")) + ")", mr, 1);
  EXPECT_TRUE(y.tables[tag_qualifier::kTableD].fits[kIonY]);
  EXPECT_FALSE(y.tables[tag_qualifier::kTableA].singlyFits);

  // The a series is not one of the instrument's: no reading as an a ion.
  rules_.setUsed(5, false);
  EXPECT_FALSE(check("TAG(0,PEP," + number(mass("a3")) + ")", mr, 1).valid);

  // A doubly charged b ion counts when the instrument and the charge allow.
  const tag_qualifier& doubly = check("TAG(0,PEP," + number(mass("b3++")) + ")", mr, 2);
  EXPECT_TRUE(doubly.tables[tag_qualifier::kTableA].fits[kIonBDouble]);
  EXPECT_TRUE(doubly.tables[tag_qualifier::kTableA].doublyFits);
  EXPECT_FALSE(check("TAG(0,PEP," + number(mass("b3++")) + ")", mr, 1).valid);
}

TEST_F(QueryMatcherTest, TheWholePeptide) {
  ASSERT_TRUE(stage_.build(params_, "", ""));
  const tag_qualifier& whole = check("TAG(0,PEPTIDE," + number(mass("MH")) + ")", mass("Mr"), 1);
  EXPECT_TRUE(whole.wholePeptideFits);
  EXPECT_TRUE(whole.valid);
  EXPECT_FALSE(check("TAG(0,PEPTIDD," + number(mass("MH")) + ")", mass("Mr"), 1).valid);
}

// The precursor as the high mass: the low mass is a b ion with the tag
// running to the C-terminus, or a y ion with it running to the N-terminus.
// The fragment tolerance is 0.005 Da and the peptide tolerance 5 ppm, so a
// reading one hydrogen off would not fit.
TEST_F(QueryMatcherTest, ARunFromAFragmentToThePrecursor) {
  ASSERT_TRUE(stage_.build(params_, "", ""));
  const double mr = mass("Mr");
  const tag_qualifier& fromB = check("TAG(" + number(mass("b3")) + ",TIDE," + number(mass("MH")) + ")", mr, 1);
  EXPECT_TRUE(fromB.tables[tag_qualifier::kTableB].fits[kIonB]);
  EXPECT_TRUE(fromB.tables[tag_qualifier::kTableB].singlyFits);
  EXPECT_FALSE(fromB.tables[tag_qualifier::kTableC].singlyFits);
  EXPECT_FALSE(fromB.differenceFits);

  const tag_qualifier& fromY = check("TAG(" + number(mass("y4")) + ",PEP," + number(mass("MH")) + ")", mr, 1);
  EXPECT_TRUE(fromY.tables[tag_qualifier::kTableC].fits[kIonY]);
  EXPECT_FALSE(fromY.tables[tag_qualifier::kTableB].singlyFits);

  // At charge 2 with the precursor's m/z at that charge, both masses read
  // as doubly charged.
  const tag_qualifier& doubly = check("TAG(" + number(mass("b3++")) + ",TIDE," + number(mass("MH2")) + ")", mr, 2);
  EXPECT_TRUE(doubly.tables[tag_qualifier::kTableB].fits[kIonBDouble]);
  EXPECT_TRUE(doubly.tables[tag_qualifier::kTableB].doublyFits);

  EXPECT_FALSE(check("TAG(" + number(mass("b3")) + ",TIDD," + number(mass("MH")) + ")", mr, 1).valid);
}

TEST_F(QueryMatcherTest, TheResiduesBetweenTwoFragments) {
  ASSERT_TRUE(stage_.build(params_, "", ""));
  const double mr = mass("Mr");
  const std::string doubled = "TAG(" + number(mass("b3++")) + ",TIDE," + number(mass("b7++")) + ")";
  // The difference of two doubly charged ions is half the residues: only a
  // charge beyond 1 reads it doubled.
  const tag_qualifier& single = check(doubled, mr, 1);
  EXPECT_FALSE(single.valid);
  const tag_qualifier& positive = check(doubled, mr, 2);
  EXPECT_TRUE(positive.doubledDifferenceFits);
  EXPECT_FALSE(positive.differenceFits);
  EXPECT_TRUE(check(doubled, mr, -2).doubledDifferenceFits);

  // Flags gather over the charges tried.
  queries_.push_back(std::make_unique<query>());
  query& q = *queries_.back();
  ASSERT_TRUE(q.addTagQualifier(doubled.c_str(), 1, false, params_));
  tag_qualifier& tag = *q.tags[0];
  for (int charge : {2, 3, 1}) {
    query_matcher matcher;
    matcher.prepare(mr, charge, tag, rules_, stage_.groups().component(0), params_);
    EXPECT_TRUE(tag.doubledDifferenceFits) << charge;
  }
}

TEST_F(QueryMatcherTest, VariableModificationsExplainTheMasses) {
  const std::string text = "TAG(" + number(mass("b3")) + ",MI," + number(mass("b5ox")) + ")";
  ASSERT_TRUE(stage_.build(params_, "", ""));
  EXPECT_FALSE(check(text, 800, 1).valid);
  ASSERT_TRUE(stage_.build(params_, "", "Oxidation (M)"));
  const tag_qualifier& oxidised = check(text, 800, 1);
  EXPECT_TRUE(oxidised.differenceFits);
  EXPECT_TRUE(reports_.empty());
}

TEST_F(QueryMatcherTest, AResidueSpecificTerminalModificationNeedsItsResidue) {
  ASSERT_TRUE(stage_.build(params_, "", "Gln->pyro-Glu (N-term Q)"));
  const std::string high = number(mass("pyro3"));
  const tag_qualifier& q = check("TAG(0,QEP," + high + ")", mass("pyroMr"), 1);
  EXPECT_TRUE(q.tables[tag_qualifier::kTableA].fits[kIonB]);
  EXPECT_FALSE(check("TAG(0,EQP," + high + ")", mass("pyroMr"), 1).valid);
}

TEST_F(QueryMatcherTest, NeutralLossesLetThePrecursorSideFitWithoutAMassTest) {
  ASSERT_TRUE(stage_.build(params_, "", "Phospho (ST)"));
  const tag_qualifier& tag = check("TAG(500,GGG," + number(mass("MH")) + ")", mass("Mr"), 1);
  EXPECT_TRUE(tag.valid);
  const tag_qualifier::ion_fit_table& b = tag.tables[tag_qualifier::kTableB];
  const tag_qualifier::ion_fit_table& c = tag.tables[tag_qualifier::kTableC];
  EXPECT_TRUE(b.singlyFits && c.singlyFits);
  for (int code : {kIonA, kIonANh3, kIonB, kIonBNh3, kIonC, kIonAH2o, kIonBH2o}) EXPECT_TRUE(b.fits[code]) << code;
  for (int code : {kIonY, kIonYNh3, kIonX, kIonZ, kIonYH2o, kIonZ1, kIonZ2}) EXPECT_TRUE(c.fits[code]) << code;
  EXPECT_FALSE(b.doublyFits);
  EXPECT_FALSE(tag.differenceFits);

  ASSERT_TRUE(stage_.build(params_, "", ""));
  EXPECT_FALSE(check("TAG(500,GGG," + number(mass("MH")) + ")", mass("Mr"), 1).valid);
}

// A spectrum of the yeast demo data that the peptide NFLETVELQVGLK explains
// (precursor 745.75 at 2+): tags read between its peaks of y4 and y7 and of
// b3 and b6 are plausible; residues that do not fill the gap are not.
TEST_F(QueryMatcherTest, TagsOfARealSpectrum) {
  const char* data = std::getenv("TOLVEX_SHARED_DATA");
  const std::string mgf = data ? std::string(data) + "/yeast/demo.mgf" : "";
  if (mgf.empty() || !std::filesystem::exists(mgf)) GTEST_SKIP() << "shared test data not found: " << mgf;
  std::ifstream in(mgf);
  std::string line;
  bool inSpectrum = false;
  double pepmass = 0;
  std::map<std::string, double> peaks;
  while (std::getline(in, line)) {
    if (line == "TITLE=demo.53.53") inSpectrum = true;
    if (!inSpectrum) continue;
    if (line == "END IONS") break;
    if (line.rfind("PEPMASS=", 0) == 0) pepmass = std::stod(line.substr(8));
    if (!line.empty() && line[0] >= '0' && line[0] <= '9') peaks[line.substr(0, line.find(' '))] = 1;
  }
  ASSERT_EQ(pepmass, 745.75);
  for (const char* peak : {"416.4", "786.5", "375.2", "704.3"}) ASSERT_TRUE(peaks.count(peak)) << peak;

  params_.fragmentTolerance = 0.5;
  params_.peptideTolerance = 3;
  params_.peptideToleranceUnit = kToleranceDa;
  ASSERT_TRUE(stage_.build(params_, "Carbamidomethyl (C)", ""));
  const double mr = mzToRelativeMass(pepmass, 2, false);
  EXPECT_TRUE(check("TAG(416.4,QLE,786.5)", mr, 2).differenceFits);  // y4 to y7: E, L and Q
  EXPECT_TRUE(check("TAG(704.3,VTE,375.2)", mr, 2).differenceFits);  // b3 to b6: E, T and V
  EXPECT_TRUE(check("TAG(416.4,Q[IL]E,786.5)", mr, 2).valid);
  EXPECT_FALSE(check("TAG(416.4,WWW,786.5)", mr, 2).valid);
  EXPECT_FALSE(check("TAG(416.4,QL,786.5)", mr, 2).valid);

  search_params withEnzyme;
  withEnzyme.enzyme = std::make_unique<cleavage_rules>();
  query etag;
  ASSERT_TRUE(etag.addTagQualifier("ETAG(416.4,QLE,786.5)", 1, true, withEnzyme));
  query_matcher matcher;
  EXPECT_TRUE(matcher.prepare(mr, 2, *etag.tags[0], rules_, stage_.groups().component(0), params_));
  EXPECT_TRUE(reports_.empty());
}

}  // namespace
}  // namespace vendrax
