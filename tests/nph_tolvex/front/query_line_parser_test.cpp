// The query line reader: lines with each qualifier read into their records,
// the queries of each charge state, malformed lines refused with their
// messages, the checking pass over scratch records, and sequence tags
// checked against PEPTIDE.
#include "nph_tolvex/front/query_line_parser.h"
#include "nph_tolvex/front/search_request.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "common/messages/error_numbers.h"
#include "nph_tolvex/model/cleavage_rules.h"
#include "nph_tolvex/model/engine_options.h"
#include "nph_tolvex/model/query.h"
#include "nph_tolvex/model/query_list.h"
#include "nph_tolvex/model/search_params.h"
#include "nph_tolvex/model/tolerances.h"
#include "tests/nph_tolvex/model_test_support.h"
#include "tests/nph_tolvex/stage_groups_support.h"

namespace vendrax {
namespace {

constexpr double kProton = 1.007276467;

class QueryLineTest : public model_test::ReportingTest {
 protected:
  void SetUp() override {
    ReportingTest::SetUp();
    reset();
    request_.params.fragmentTolerance = 0.5;
    request_.params.fragmentToleranceUnit = kToleranceDa;
    request_.params.enzyme = std::make_unique<cleavage_rules>();
  }
  void TearDown() override {
    reset();
    ReportingTest::TearDown();
  }
  void reset() {
    queries_.clear();
    request_.queryLines = query_line_settings();
    request_.queryLinesSeen = query_line_state();
    search_params& p = request_.params;
    p.enzyme.reset();
    p.instrumentNames.clear();
    p.fragRules.clear();
    p.ionDataPresent = false;
    p.smallIonsDropped = 0;
    p.fragmentTolerance = p.peptideTolerance = 0.1;
    p.fragmentToleranceUnit = p.peptideToleranceUnit = kTolerancePercent;
    p.searchType = search_params::kSequenceQuery;
  }

  // Parses a line into the list; the mask.
  std::int32_t parse(const std::string& line, int lineNumber = 1) {
    double observed = 0;
    return parseQueryLine(request_, queries_, line.c_str(), &observed, lineNumber);
  }

  search_request request_;
  query_list queries_;
};

TEST_F(QueryLineTest, AMassAloneMakesOneQueryPerChargeOfTheDefaultMask) {
  request_.queryLines.defaultChargeMask = 0x200 | 0x400;  // 1+ and 2+
  double observed = 0;
  EXPECT_EQ(parseQueryLine(request_, queries_, "500.0 1234", &observed, 1), 0x600);
  EXPECT_EQ(observed, 500.0);
  query_list& list = queries_;
  ASSERT_EQ(list.countQueryInfos(), 1);
  ASSERT_EQ(list.countQueries(), 2);
  EXPECT_NEAR(list.queryAt(1)->value, 500.0 - kProton, 1e-5);
  EXPECT_NEAR(list.queryAt(2)->value, 1000.0 - 2 * kProton, 1e-5);
  EXPECT_EQ(list.queryAt(1)->chargeMask, 0x200);
  EXPECT_EQ(list.queryAt(2)->chargeMask, 0x400);
  const query_info& info = *list.queryInfoAt(1);
  EXPECT_EQ(info.firstQuery, list.queryAt(1));
  EXPECT_EQ(info.chargeMask, 0x600);
  EXPECT_EQ(info.observedMz, 500.0);
  EXPECT_EQ(info.intensity, 1234);
  // The second number is the precursor intensity of each query.
  EXPECT_EQ(list.queryAt(2)->intensity, 1234);
  EXPECT_EQ(list.queryAt(2)->number, 1);
  EXPECT_TRUE(request_.queryLinesSeen.severalChargeStates);

  // Without a charge state the line makes no query; nor does a value that
  // is no peptide's mass.
  request_.queryLines.defaultChargeMask = kNoChargeState;
  EXPECT_EQ(parse("500.0"), kNoChargeState);
  request_.queryLines.defaultChargeMask = kChargeFromFile;
  EXPECT_EQ(parse("5e58"), kNoChargeState);
  EXPECT_EQ(parse("50"), kNoChargeState);
  EXPECT_EQ(parse("1500.5"), kChargeFromFile);
  EXPECT_EQ(list.countQueryInfos(), 2);
  EXPECT_EQ(list.queryAt(3)->value, 1500.5);
  // However large the intensity, its qualifier is written whole.
  EXPECT_EQ(parse("1500.5 1e300"), kChargeFromFile);
  EXPECT_EQ(list.queryAt(4)->intensity, 1e300);
  EXPECT_TRUE(reports_.empty());
}

TEST_F(QueryLineTest, FromNamesTheChargesAndEveryChargeCarriesTheLaterQualifiers) {
  request_.queryLines.defaultChargeMask = 0x200;
  EXPECT_EQ(parse("1000.0 SEQ(PEP) FROM(600.5,2+ and 3+) IONS(200.1:5,300.2,400.3:7) TITLE(spectrum%201)"), 0xC00);
  query_list& list = queries_;
  ASSERT_EQ(list.countQueries(), 2);
  const query& two = *list.queryAt(1);
  const query& three = *list.queryAt(2);
  EXPECT_NEAR(two.value, 2 * 600.5 - 2 * kProton, 1e-5);
  EXPECT_NEAR(three.value, 3 * 600.5 - 3 * kProton, 1e-5);
  for (const query* q : {&two, &three}) {
    EXPECT_EQ(q->countIons(), 3);
    EXPECT_EQ(q->ions[2].intensity, 7);
    // SEQ stands before FROM, and is searched all the same.
    EXPECT_EQ(q->seqTexts, std::vector<std::string>{"PEP"});
  }
  EXPECT_EQ(list.queryInfoAt(1)->title, "spectrum%201");
  EXPECT_TRUE(request_.queryLinesSeen.ionsOrTagsPresent);
  EXPECT_FALSE(request_.queryLinesSeen.autoChargeApplicable);
}

// Each qualifier on a line, keyword in any case, and what it leaves in the
// records.
TEST_F(QueryLineTest, EveryQualifierIsRead) {
  struct row {
    std::string qualifier;
    std::function<bool(const query&, const query_info&)> holds;
  } rows[] = {
      {"SEQ(N-PEP)", [](const query& q, const query_info&) { return q.seqTexts == std::vector<std::string>{"N-PEP"}; }},
      {"seq(*-AC)", [](const query& q, const query_info&) { return (q.flags & kQueryEitherDirection) != 0; }},
      {"COMP(2[C]1[M])", [](const query& q, const query_info&) { return q.composition.size() == 2; }},
      {"IONS(200.1:5,300.2)", [](const query& q, const query_info&) { return q.countIons() == 2; }},
      {"Ions(Y-200.1)", [](const query& q, const query_info&) { return q.ions.at(0).series == kQueryYSeries; }},
      {"TITLE(Scan%2012)", [](const query&, const query_info& i) { return i.title == "Scan%2012"; }},
      {"PEPTOL(2.5,Daltons)",
       [](const query& q, const query_info&) { return q.ownTolerance && q.tolerance == 2.5 && q.toleranceUnit == kToleranceDa; }},
      {"peptol(10, ppm)", [](const query& q, const query_info&) { return q.toleranceUnit == kTolerancePpm; }},
      {"INTENSITY(1234.5)",
       [](const query& q, const query_info& i) { return q.intensity == 1234.5 && i.intensity == 1234.5; }},
      {"TAG(0,PEP,324.155)",
       [](const query& q, const query_info&) { return q.countTags() == 1 && (q.flags & kQueryTag); }},
      {"etag(0,pep,324.155)",
       [](const query& q, const query_info&) { return q.tags.at(0)->text == "0,PEP,324.155" && (q.flags & kQueryErrorTolerantTag); }},
      {"SCANS(12-14)", [](const query&, const query_info& i) { return i.scans == "12-14"; }},
      {"RTINSECONDS(60.5)", [](const query&, const query_info& i) { return i.retentionTime == "60.5"; }},
      {"IT_MODS(Phospho%20%28ST%29,Oxidation%20%28M%29)", [](const query& q, const query_info&) {
         return q.itModNames == std::vector<std::string>{"Phospho (ST)", "Oxidation (M)"};
       }},
      {"INSTRUMENT(ESI-TRAP)", [this](const query& q, const query_info&) {
         return q.instrumentName == "ESI-TRAP" && request_.params.instrumentNames.at(static_cast<std::size_t>(q.instrumentIndex)) == "ESI-TRAP";
       }},
  };
  for (const row& r : rows) {
    queries_.clear();
    const std::string line = "1000 FROM(500.5,2+) " + r.qualifier;
    EXPECT_EQ(parse(line), 0x400) << line;
    ASSERT_EQ(queries_.countQueries(), 1) << line;
    EXPECT_TRUE(r.holds(*queries_.queryAt(1), *queries_.queryInfoAt(1))) << line;
    EXPECT_TRUE(reports_.empty()) << line << ": " << (reports_.empty() ? "" : reports_[0].text);
    reports_.clear();
  }
}

TEST_F(QueryLineTest, MalformedLinesAreRefusedWithTheirMessage) {
  struct row {
    const char* line;
    int message;
  } rows[] = {
      {"1000 FROM(500.5,2+", ERR_INVALID_QUERY_LINE},
      {"1000FROM(500.5,2+)", ERR_INVALID_QUERY_LINE},
      {"1000 FROM(500.5,2+) extra", ERR_INVALID_QUERY_LINE},
      {"1000 SEQ(A)IONS(200)", ERR_INVALID_QUERY_LINE},
      {"1000 COLOUR(red)", ERR_UNKNOWN_COMMAND},
      {"1000 PEPTOL(2 Da)", ERR_MISSING_COMMA_IN_PEPTOL},
      {"1000 PEPTOL(0,Da)", ERR_TOL_TOO_SMALL_IN_PEPTOL},
      {"1000 PEPTOL(-1,Da)", ERR_TOL_TOO_SMALL_IN_PEPTOL},
      {"1000 PEPTOL(1,Pa)", ERR_INVALID_UNITS_IN_PEPTOL},
      {"1000 PEPTOL(nan,Da)", ERR_INVALID_QUERY_LINE},
      {"1000 PEPTOL(abc,Da)", ERR_INVALID_QUERY_LINE},
      // A query's own tolerance is held to the limit of the search (10 Da
      // for MS/MS); one too large for a double is no number.
      {"1000 PEPTOL(10.01,Da)", ERR_PEPTOL_TOO_BIG},
      {"1000 PEPTOL(0.011,kDa)", ERR_PEPTOL_TOO_BIG},
      {"1000 PEPTOL(1e308,Da)", ERR_PEPTOL_TOO_BIG},
      {"1000 PEPTOL(1e999,Da)", ERR_INVALID_QUERY_LINE},
      {"1000 PEPTOL(10001,ppm)", ERR_PEPTOL_TOO_BIG},
  };
  request_.params.searchType = search_params::kMsms;
  request_.queryLines.defaultChargeMask = 0x200;
  for (const row& r : rows) {
    reports_.clear();
    parse(r.line, 12);
    ASSERT_FALSE(reports_.empty()) << r.line;
    EXPECT_EQ(reports_[0].number, r.message) << r.line;
  }
  // The line number and the line are quoted.
  reports_.clear();
  parse("1000 FROM(500.5,2+) extra", 12);
  EXPECT_NE(reports_.at(0).text.find("line 12 of your data. Line is 1000 FROM(500.5,2+) extra"), std::string::npos);
}

// Every word of a line is a part of its query or refuses the line naming
// it: a word between two qualifiers, a qualifier that holds one value given
// twice, and QUERY(n), which only the query area reads. Qualifiers that
// gather may be given again.
TEST_F(QueryLineTest, EveryWordIsSearchedOrTheLineRefusedNamingIt) {
  struct row {
    const char* line;
    int message;
  } rows[] = {
      {"1000 FROM(745.27,2+) 3+ TITLE(x)", ERR_INVALID_QUERY_LINE},
      {"1000 SEQ(PEP) , COMP(2[C])", ERR_INVALID_QUERY_LINE},
      {"1000 FROM(745.27,2+) FROM(600.3,3+)", ERR_QUALIFIER_GIVEN_TWICE},
      {"1000 FROM(745.27,2+) TITLE(a) title(b)", ERR_QUALIFIER_GIVEN_TWICE},
      {"1000 PEPTOL(1,Da) FROM(745.27,2+) PEPTOL(2,Da)", ERR_QUALIFIER_GIVEN_TWICE},
      {"1000 INSTRUMENT(ESI-TRAP) INSTRUMENT(MALDI-TOF-TOF)", ERR_QUALIFIER_GIVEN_TWICE},
      {"1000 INTENSITY(5) INTENSITY(6)", ERR_QUALIFIER_GIVEN_TWICE},
      {"1000 20 INTENSITY(5)", ERR_QUALIFIER_GIVEN_TWICE},
      {"1000 SCANS(1) SCANS(2)", ERR_QUALIFIER_GIVEN_TWICE},
      {"1000 RTINSECONDS(1) RTINSECONDS(2)", ERR_QUALIFIER_GIVEN_TWICE},
      {"1000 FROM(745.27,2+) QUERY(3)", ERR_QUERY_OUTSIDE_QUERY_AREA},
      {"1000 COLOUR(red)", ERR_UNKNOWN_COMMAND},
  };
  request_.params.searchType = search_params::kMsms;
  request_.queryLines.defaultChargeMask = 0x200;
  for (const row& r : rows) {
    reports_.clear();
    EXPECT_EQ(parse(r.line, 7), kNoChargeState) << r.line;
    ASSERT_EQ(numbers(), std::vector<int>{r.message}) << r.line;
    EXPECT_NE(reports_[0].text.find("ine 7 of your "), std::string::npos) << reports_[0].text;
  }
  EXPECT_EQ(queries_.countQueryInfos(), 0);
  // The checking pass says so as well, and a line without its mass is named.
  query scratch(1);
  query_info scratchInfo(1);
  double observed = 0;
  for (const char* line : {"1000 FROM(745.27,2+) QUERY(3)", "FROM(745.27,2+) TITLE(x)"}) {
    reports_.clear();
    EXPECT_EQ(parseQueryLine(request_, queries_, line, &observed, 9, &scratchInfo, &scratch), kNoChargeState);
    ASSERT_EQ(reports_.size(), 1u) << line;
    EXPECT_NE(reports_[0].text.find("ine 9"), std::string::npos) << reports_[0].text;
  }
  // Patterns, compositions, tags, ions and modification names gather.
  reports_.clear();
  EXPECT_EQ(parse("1000 FROM(745.27,2+) SEQ(PEP) IONS(200.1:5) COMP(1[C]) seq(TID) IONS(300.2:6) COMP(1[M]) "
                  "IT_MODS(Phospho%20%28ST%29) IT_MODS(Oxidation%20%28M%29)"),
            0x400);
  EXPECT_TRUE(reports_.empty()) << (reports_.empty() ? "" : reports_[0].text);
  ASSERT_EQ(queries_.countQueries(), 1);
  const query& q = *queries_.queryAt(1);
  EXPECT_EQ(q.seqTexts, (std::vector<std::string>{"PEP", "TID"}));
  EXPECT_EQ(q.countIons(), 2);
  EXPECT_EQ(q.countCompQualifiers(), 2);
  EXPECT_EQ(q.itModNames, (std::vector<std::string>{"Phospho (ST)", "Oxidation (M)"}));
}

// An intensity that reads as NaN or an infinity is refused as such a mass
// is: the line makes no query, so none reaches the results.
TEST_F(QueryLineTest, ANonFiniteIntensityMakesNoQuery) {
  request_.queryLines.defaultChargeMask = 0x200;
  for (const char* line : {"1000 INTENSITY(nan)", "1000 FROM(500.5,2+) intensity(-inf)", "1000 INTENSITY(1e999)",
                           "1000 nan", "1000 inf TITLE(x)"}) {
    reports_.clear();
    EXPECT_EQ(parse(line, 4), kNoChargeState) << line;
    EXPECT_EQ(numbers(), std::vector<int>{ERR_INVALID_QUERY_LINE}) << line;
  }
  EXPECT_EQ(queries_.countQueryInfos(), 0);
  EXPECT_EQ(queries_.countQueries(), 0);
}

TEST_F(QueryLineTest, ALineWithoutAMassMakesNoQuery) {
  request_.queryLines.defaultChargeMask = 0x200;
  EXPECT_EQ(parse(" TITLE(x)"), kNoChargeState);
  EXPECT_EQ(parse("inf"), kNoChargeState);
  EXPECT_TRUE(reports_.empty());
  // The checking pass says why.
  query scratch(1);
  query_info scratchInfo(1);
  double observed = 0;
  EXPECT_EQ(parseQueryLine(request_, queries_, "abc 100", &observed, 3, &scratchInfo, &scratch), kNoChargeState);
  EXPECT_EQ(numbers(), std::vector<int>{ERR_NO_MASS_VAL});
  EXPECT_EQ(queries_.countQueryInfos(), 0);
}

TEST_F(QueryLineTest, TheTwentyFirstSeqIsDropped) {
  request_.queryLines.defaultChargeMask = 0x200;
  std::string line = "1000";
  for (int i = 0; i < 21; ++i) line += " SEQ(PEP)";
  parse(line);
  EXPECT_EQ(numbers(), std::vector<int>{ERR_TOO_MANY_SEQ});
  ASSERT_EQ(queries_.countQueries(), 1);
  EXPECT_EQ(queries_.queryAt(1)->countSeqQualifiers(), 20);
}

TEST_F(QueryLineTest, TheCheckingPassRefillsScratchRecordsAndAddsNothing) {
  request_.queryLines.defaultChargeMask = 0x200 | 0x400;
  query scratch(1);
  query_info scratchInfo(1);
  double observed = 0;
  EXPECT_EQ(parseQueryLine(request_, queries_, "800 FROM(400.2,2+) TITLE(a)", &observed, 1, &scratchInfo, &scratch), 0x400);
  EXPECT_EQ(parseQueryLine(request_, queries_, "700 TITLE(b) IONS(100.5,200.5)", &observed, 2, &scratchInfo, &scratch), 0x600);
  EXPECT_EQ(observed, 700);
  EXPECT_EQ(scratchInfo.title, "b");
  EXPECT_EQ(scratch.chargeMask, 0x400);  // the last charge's query
  EXPECT_EQ(scratch.countIons(), 2);
  EXPECT_TRUE(scratch.ions.empty());  // a scratch record keeps no ions
  EXPECT_EQ(queries_.countQueries(), 0);
  EXPECT_EQ(queries_.countQueryInfos(), 0);
  EXPECT_EQ(request_.queryLinesSeen.plainQueries, 1);
}

// FROM() holds its m/z and its charges, each word read whole: a word that is
// neither is refused naming the line; a charge no search can use is left
// out as a spectrum's is (546 in the checking pass), and the line searched
// at its other charges or the form's, at the m/z it gives.
TEST_F(QueryLineTest, FromIsReadWholeAndAnUnusableChargeIsLeftOutNamingTheLine) {
  struct row {
    const char* line;
    std::int32_t formMask;
    std::int32_t mask;
    std::vector<int> messages;
    double observed = 636;
  } rows[] = {
      {"1270.665 FROM(636,34,2+) IONS(200.1,300.2) TITLE(s7)", 0x200, 0x400, {ERR_SPECTRUM_CHARGE_NOT_USED}},
      {"1270.665 FROM(636,34)", 0x200 | 0x400, 0x600, {ERR_SPECTRUM_CHARGE_NOT_USED}},
      {"1270.665 FROM(636, 12+ and 2.5+)", 0x200, 0x200, {ERR_SPECTRUM_CHARGE_NOT_USED}},
      {"1270.665 FROM(636,34)", kChargeFromFile, kNoChargeState, {ERR_SPECTRUM_CHARGE_UNUSABLE}},
      {"1270.665 FROM(636.34,2+x)", 0x200, kNoChargeState, {ERR_INVALID_QUERY_LINE}},
      {"1270.665 FROM(636.34,two)", 0x200, kNoChargeState, {ERR_INVALID_QUERY_LINE}},
      {"1270.665 FROM(636x,2+)", 0x200, kNoChargeState, {ERR_INVALID_QUERY_LINE}},
      {"1270.665 FROM(636.34\t2+ and 3+)", 0x200, 0xC00, {}, 636.34},
      {"1270.665 FROM(636.34, ,)", 0x200, 0x200, {}, 636.34},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.line);
    reports_.clear();
    queries_.clear();
    request_.queryLines.defaultChargeMask = r.formMask;
    query scratch(1);
    query_info scratchInfo(1);
    double observed = 0;
    EXPECT_EQ(parseQueryLine(request_, queries_, r.line, &observed, 7, &scratchInfo, &scratch), r.mask);
    EXPECT_EQ(numbers(), r.messages);
    if (r.mask == kNoChargeState) continue;
    EXPECT_DOUBLE_EQ(observed, r.observed);
    if (!r.messages.empty()) {
      EXPECT_NE(reports_[0].text.find("at line 7 of your data file gives the precursor charge "), std::string::npos);
    }
    // The search's own pass reads the line alike, without a second message.
    reports_.clear();
    EXPECT_EQ(parse(r.line), r.mask);
    EXPECT_TRUE(reports_.empty());
  }
  reports_.clear();
  request_.queryLines.defaultChargeMask = 0x200;
  query scratch(1);
  query_info scratchInfo(1);
  double observed = 0;
  parseQueryLine(request_, queries_, "1270.665 FROM(636,34,2+) TITLE(s7)", &observed, 7, &scratchInfo, &scratch);
  EXPECT_EQ(reports_.at(0).text.find("The MS/MS spectrum \"s7\" at line 7 of your data file gives the precursor charge 34,"),
            0u);
}

// A line longer than any buffer is read whole: one query with every ion.
TEST_F(QueryLineTest, AVeryLongLineIsOneQuery) {
  request_.queryLines.defaultChargeMask = 0x400;
  std::string line = "1500 IONS(";
  for (int i = 0; i < 9000; ++i) line += std::to_string(150 + i * 0.1) + ":1,";
  line.back() = ')';
  line += " TITLE(" + std::string(100000, 'x') + ")";
  parse(line);
  ASSERT_EQ(queries_.countQueries(), 1);
  EXPECT_EQ(queries_.queryAt(1)->countIons(), 9000);
  EXPECT_EQ(queries_.queryInfoAt(1)->title.size(), 100000u);
}

// PEPTIDE's b3 ion (python: residues P, E, P plus the proton) as a tag from
// the N-terminus is explained; a mass 6 Da off is not.
TEST_F(QueryLineTest, SequenceTagsAreCheckedAgainstTheStage) {
  REQUIRE_UNIMOD();
  search_params& params = request_.params;
  params.fragmentTolerance = 0.005;
  params.fragmentToleranceUnit = kToleranceDa;
  params.peptideTolerance = 5;
  params.peptideToleranceUnit = kTolerancePpm;
  model_test::stage_groups stage;
  ASSERT_TRUE(stage.build(params, "", ""));
  frag_rules rules;
  for (int series : {1, 2, 5, 8, 11, 12, 13, 16}) rules.setUsed(series, true);
  params.fragRules.push_back(rules);
  request_.queryLines.groups = &stage.groups();
  request_.queryLines.defaultChargeMask = 0x200;

  const std::string precursor = "800.367240642 ";
  parse(precursor + "TAG(0,PEP,324.155397312)");
  EXPECT_TRUE(reports_.empty());
  EXPECT_TRUE(queries_.queryAt(1)->tags.at(0)->valid);

  parse(precursor + "TAG(0,PEP,330.155397312) TAG(0,PEP,324.155397312)", 2);
  ASSERT_EQ(numbers(), std::vector<int>{ERR_INVALID_SEQUENCE_TAG});
  EXPECT_NE(reports_[0].text.find("Invalid sequence tag 0,PEP,330.155397312 is specified for query 800.367"),
            std::string::npos);
  EXPECT_EQ(queries_.countQueries(), 2);
}

// Under a quantitation method every mass component is a combination of its
// own: the b3 ion of KEP with light lysine fits the light component only,
// with heavy lysine (13C(6)15N(2), +8.014199) the heavy one only; both are
// valid tags. A mass halfway between fits neither.
TEST_F(QueryLineTest, SequenceTagsAreCheckedAgainstEveryComponent) {
  REQUIRE_UNIMOD();
  search_params& params = request_.params;
  params.fragmentTolerance = 0.005;
  params.fragmentToleranceUnit = kToleranceDa;
  params.peptideTolerance = 5;
  params.peptideToleranceUnit = kTolerancePpm;
  model_test::stage_groups stage;
  ASSERT_TRUE(stage.build(params, "", "", "SILAC K+8 R+10"));
  ASSERT_EQ(stage.groups().countComponents(), 2);
  frag_rules rules;
  for (int series : {1, 2, 5, 8, 11, 12, 13, 16}) rules.setUsed(series, true);
  params.fragRules.push_back(rules);
  request_.queryLines.groups = &stage.groups();
  request_.queryLines.defaultChargeMask = 0x200;

  const std::string precursor = "900.5 ";
  parse(precursor + "TAG(0,KEP,355.197596) TAG(0,KEP,363.211795)");
  EXPECT_TRUE(reports_.empty()) << (reports_.empty() ? "" : reports_[0].text);
  for (const auto& tag : queries_.queryAt(1)->tags) EXPECT_TRUE(tag->valid) << tag->text;

  parse(precursor + "TAG(0,KEP,359.204696)", 2);
  EXPECT_EQ(numbers(), std::vector<int>{ERR_INVALID_SEQUENCE_TAG});
}

}  // namespace
}  // namespace vendrax
