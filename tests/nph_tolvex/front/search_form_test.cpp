// The search form: every field valid and invalid, with the message it
// gives, against the shipped enzymes file, a main configuration file with
// one database and a taxonomy choice file; the field table; the request
// given as name/value arguments.
#include "nph_tolvex/front/search_form.h"
#include "nph_tolvex/front/search_request.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/messages/error_numbers.h"
#include "nph_tolvex/model/form_items.h"
#include "nph_tolvex/model/process_data.h"
#include "nph_tolvex/front/query_line_parser.h"
#include "nph_tolvex/model/engine_options.h"
#include "nph_tolvex/model/query.h"
#include "nph_tolvex/model/query_list.h"
#include "nph_tolvex/model/search_params.h"
#include "nph_tolvex/model/tolerances.h"
#include "quorlib/chemistry/vx_enzymes_file.h"
#include "quorlib/chemistry/vx_fragmentation_rules_file.h"
#include "quorlib/config/vx_datfile.h"
#include "tests/nph_tolvex/front/search_form_fixture.h"

namespace vendrax {
namespace {

using search_form_testing::item_list;
using search_form_testing::SearchFormTest;

TEST(FormFieldTable, NamesAreFoundWholeIgnoringCase) {
  EXPECT_EQ(lookupFormField("MP"), kFieldMP);
  EXPECT_EQ(lookupFormField("pep_isotope_error"), kFieldPEP_ISOTOPE_ERROR);
  EXPECT_EQ(lookupFormField("User07"), kFieldUSER00 + 7);
  EXPECT_EQ(lookupFormField("USER12"), kFieldUSER12);
  EXPECT_EQ(lookupFormField("IT_MODS"), kFieldIT_MODS);
  EXPECT_EQ(lookupFormField("TOLUX"), -1);
  EXPECT_EQ(lookupFormField("TO"), -1);
  EXPECT_EQ(lookupFormField(""), -1);
  EXPECT_STREQ(form_field_table[kFieldUSER12 + 1], "PRECURSOR");
}

using check = std::function<bool(const form_fields&, const search_form_settings&)>;

TEST_F(SearchFormTest, EveryFieldValidAndInvalid) {
  const search_params& p = request_.params;
  const engine_options& o = request_.options;
  struct row {
    item_list items;
    std::vector<int> messages;
    check holds = nullptr;
    int mode = 1;
  } rows[] = {
      {{{"TOL", "2"}}, {}, [&](auto&, auto&) { return p.peptideTolerance == 2; }},
      // A number is recorded as read; one that cannot be read is refused,
      // an empty one keeps the default.
      {{{"TOL", " 2.50 "}}, {}, [&](auto& f, auto&) { return p.peptideTolerance == 2.5 && f.value(kFieldTOL) == "2.5"; }},
      {{{"TOL", "abc"}}, {ERR_FIELD_NOT_A_NUMBER}},
      {{{"TOL", "2.50 Da"}}, {ERR_FIELD_NOT_A_NUMBER}},
      {{{"TOL", "2,5"}}, {ERR_FIELD_DECIMAL_COMMA}},
      {{{"TOL", ""}}, {}, [&](auto& f, auto&) { return p.peptideTolerance == 0.1 && f.value(kFieldTOL) == "0.1"; }},
      // Blank is the whole text: a number after a line end or a NUL is no
      // blank field searched at the default.
      {{{"TOL", " \n5"}}, {ERR_FIELD_NOT_A_NUMBER}},
      {{{"TOL", std::string(" \0 5", 4)}}, {ERR_FIELD_NOT_A_NUMBER}},
      {{{"REPORT", "\r\n20"}}, {ERR_FIELD_NOT_A_WHOLE_NUMBER}},
      {{{"ITOL", "wide"}}, {ERR_FIELD_NOT_A_NUMBER}},
      {{{"ITOL", "0,5"}}, {ERR_FIELD_DECIMAL_COMMA}},
      {{{"TOL", "0"}}, {ERR_NEGATIVE_TOL}},
      {{{"TOL", "-1"}}, {ERR_NEGATIVE_TOL}},
      {{{"TOLU", "Daltons"}}, {}, [&](auto& f, auto&) { return p.peptideToleranceUnit == kToleranceDa && f.value(kFieldTOLU) == "Da"; }},
      {{{"TOLU", "kDa"}}, {}, [&](auto&, auto&) { return p.peptideToleranceUnit == kToleranceKiloDa; }},
      {{{"TOLU", "ppm"}}, {}, [&](auto&, auto&) { return p.peptideToleranceUnit == kTolerancePpm; }},
      {{{"TOLU", "da"}}, {ERR_INVALID_UNITS}},
      {{{"TOLU", "Pa"}}, {ERR_INVALID_UNITS}},
      {{{"ITOL", "0.5"}}, {}, [&](auto&, auto&) { return p.fragmentTolerance == 0.5; }},
      {{{"ITOL", "0"}}, {ERR_NEGATIVE_TOL}},
      {{{"ITOLU", "mmu"}}, {}, [&](auto&, auto&) { return p.fragmentToleranceUnit == kToleranceMmu; }},
      {{{"ITOLU", "Da"}}, {}, [&](auto&, auto&) { return p.fragmentToleranceUnit == kToleranceDa; }},
      {{{"ITOLU", "ppm"}}, {ERR_INVALID_UNITS}},
      {{{"ITOLU", "%"}}, {ERR_INVALID_UNITS}},
      {{{"SEG", "50"}, {"SEGT", "10"}, {"SEGTU", "%"}},
       {},
       [](auto&, auto& s) {
         return s.proteinMass == 50000 && s.proteinMassTolerance == 10 && s.proteinSegmentLimit == 495;
       }},
      {{{"SEG", "1001"}}, {ERR_INVALID_SEG_MASS}, [](auto&, auto& s) { return s.proteinMass == 0; }},
      {{{"SEG", "heavy"}}, {ERR_FIELD_NOT_A_NUMBER}},
      {{{"SEG", " "}}, {}, [](auto& f, auto& s) { return s.proteinMass == 0 && !f.isSet(kFieldSEG); }},
      {{{"SEG", "0.5"}}, {ERR_INVALID_SEG_MASS}},
      {{{"SEGT", "wide"}}, {ERR_FIELD_NOT_A_NUMBER}},
      {{{"SEGT", ""}}, {}, [](auto& f, auto& s) { return s.proteinMassTolerance == 0 && f.value(kFieldSEGT) == "0"; }},
      {{{"SEGTU", "kDa"}}, {}, [](auto&, auto& s) { return s.proteinMassToleranceUnit == kToleranceKiloDa; }},
      {{{"SEGTU", "kg"}}, {ERR_INVALID_UNITS}},
      {{}, {}, [](auto&, auto& s) { return s.database && s.databaseIndex == 0; }},
      // Tolerances and the instrument left out are recorded as used.
      {{}, {}, [](auto& f, auto&) {
         return f.value(kFieldTOL) == "0.1" && f.value(kFieldTOLU) == "%" && f.value(kFieldITOL) == "0.1" &&
                f.value(kFieldINSTRUMENT) == "Default" && !f.isSet(kFieldSEGTU);
       }},
      {{{"INSTRUMENT", "ESI-TRAP"}}, {}, [](auto& f, auto&) { return f.value(kFieldINSTRUMENT) == "ESI-TRAP"; }},
      {{{"ICAT", "ON"}}, {}, [](auto& f, auto& s) { return s.icatFromOptions && !f.isSet(kFieldICAT); }},
      {{{"ICAT", "off"}}, {}, [](auto&, auto& s) { return !s.icatFromOptions; }},
      {{{"MASS", "average"}},
       {},
       [&](auto& f, auto&) {
         return p.massType == 1 && f.value(kFieldMASS) == "Average";
       }},
      {{{"MASS", "MONOISOTOPIC mass"}}, {}, [&](auto& f, auto&) { return f.value(kFieldMASS) == "Monoisotopic"; }},
      {{{"MASS", "Heavy"}}, {ERR_INVALID_FORM_VALUE}},
      {{{"CLE", "semiTrypsin"}}, {}, [](auto&, auto& s) { return s.enzymeKind == search_form_settings::kSemiSpecific; }},
      {{{"CLE", "none"}}, {}, [&](auto&, auto& s) { return s.enzymeKind == search_form_settings::kNoEnzyme && !p.enzyme; }},
      {{}, {}, [&](auto&, auto& s) { return s.enzymeKind == search_form_settings::kSpecific && s.enzymeRuleCount == 1; }},
      {{{"PFA", "0.5"}}, {}, [](auto& f, auto& s) { return s.missedCleavages == 1 && f.value(kFieldPFA) == "1"; }},
      {{{"PFA", "0.01"}}, {}, [](auto&, auto& s) { return s.missedCleavages == 0; }},
      {{{"PFA", "2.7"}}, {}, [](auto&, auto& s) { return s.missedCleavages == 2; }},
      {{{"PFA", "x"}}, {ERR_FIELD_NOT_A_NUMBER}},
      {{{"PFA", "12"}}, {ERR_TOO_MANY_MISSED_CLEAVE}, [](auto& f, auto& s) {
         return s.missedCleavages == 9 && f.value(kFieldPFA) == "9";
       }},
      {{{"TWO", "2+ only"}}, {ERR_TWO_VALUE_NOW_OLD_FASHIONED}, [](auto&, auto& s) { return s.defaultChargeMask == 0x400; }},
      {{{"TWO", "3+ and 2+"}}, {ERR_TWO_VALUE_NOW_OLD_FASHIONED}, [](auto&, auto& s) { return s.defaultChargeMask == 0xC00; }},
      {{{"TWO", "4+"}}, {ERR_TWO_VALUE_NOW_OLD_FASHIONED, ERR_INTERNAL_TWO}},
      {{{"SEARCH", "MIS"}}, {}, [&](auto&, auto&) { return p.searchType == 2; }},
      {{{"SEARCH", "pmf"}}, {}, [&](auto&, auto&) { return p.searchType == 0; }},
      {{{"SEARCH", "Sq"}}, {}, [&](auto&, auto&) { return p.searchType == 1; }},
      {{{"SEARCH", "ABC"}}, {ERR_INVALID_SEARCH_PARAM}},
      {{{"CHARGE", "2+ and 3+"}}, {}, [&](auto&, auto& s) {
         return s.defaultChargeMask == 0xC00 && request_.queryLines.defaultChargeMask == 0xC00;
       }},
      {{{"TWO", "1+ only"}, {"CHARGE", "Mr"}},
       {ERR_TWO_VALUE_NOW_OLD_FASHIONED},
       [](auto&, auto& s) { return s.defaultChargeMask == 0x100; }},
      // A CHARGE that names no charge is ignored: the search names none, so
      // that a spectrum without its own is refused by its line.
      {{{"CHARGE", "9+"}}, {ERR_INVALID_FORM_VALUE, ERR_INVALID_FORM_VALUE},
       [](auto&, auto& s) { return s.defaultChargeMask == 0x100 && !s.chargeGiven; }},
      {{{"TWO", "1+ only"}, {"CHARGE", "2+x"}}, {ERR_TWO_VALUE_NOW_OLD_FASHIONED, ERR_INVALID_FORM_VALUE, ERR_INVALID_FORM_VALUE},
       [](auto&, auto& s) { return s.defaultChargeMask == 0x200 && s.chargeGiven; }},
      {{{"FORMAT", "micromass (.pkl)"}}, {}, [](auto&, auto& s) { return s.peakListFormat == 3; }},
      {{{"FORMAT", "Sequest (.DTA)"}, {"FILE", "C:\\spectra\\a.dta"}}, {}, [](auto&, auto& s) { return s.peakListFormat == 1; }},
      {{{"FORMAT", "Tolvex generic"}, {"FILE", "spectra.PKL"}}, {ERR_PROBABLY_WRONG_FILE_FORMAT}},
      {{{"FORMAT", "Bogus"}}, {ERR_INVALID_FORMAT_PARAM}},
      {{{"FORMAT", "mzData (.XML)"}}, {}, [](auto&, auto& s) { return s.peakListFormat == 0; }, 4},
      {{{"SUBCLUSTER", "12"}}, {}, [](auto&, auto& s) { return s.subCluster.value_or(0) == 12; }},
      {{{"SUBCLUSTER", "-1"}}, {}, [](auto&, auto& s) { return s.subCluster.value_or(0) == -1; }},
      {{{"SUBCLUSTER", "50"}}, {}, [](auto&, auto& s) { return s.subCluster.value_or(0) == 0; }},
      {{{"SUBCLUSTER", "x"}}, {ERR_FIELD_NOT_A_WHOLE_NUMBER}},
      {{{"SUBCLUSTER", ""}}, {}, [](auto& f, auto& s) {
         return s.subCluster.value_or(0) == 0 && f.value(kFieldSUBCLUSTER) == "0";
       }},
      {{{"FRAMES", "4 5\t6"}}, {}, [](auto& f, auto& s) { return s.frames == 0x38 && f.value(kFieldFRAMES) == "4,5,6"; }},
      // Words that are no frame are named with the frames searched.
      {{{"FRAMES", "1,2,9"}}, {ERR_FRAMES_WORD_LEFT_OUT}, [](auto& f, auto& s) {
         return s.frames == 0x3 && f.value(kFieldFRAMES) == "1,2";
       }},
      {{{"FRAMES", "1,2,3,4,5,6,7"}}, {ERR_FRAMES_WORD_LEFT_OUT}, [](auto&, auto& s) { return s.frames == 0x3F; }},
      {{{"FRAMES", "7"}}, {ERR_INVALID_FRAMES}, [](auto&, auto& s) { return s.frames == 0x3F; }},
      {{{"FRAMES", ""}}, {ERR_INVALID_FRAMES}, [](auto&, auto& s) { return s.frames == 0x3F; }},
      {{{"CUTOUT", "-1"}}, {}, [&](auto&, auto&) { return o.PrecursorCutOutLower == -1 && o.PrecursorCutOutUpper == -1; }},
      {{{"CUTOUT", " 100, 200"}}, {}, [&](auto&, auto&) {
         return o.PrecursorCutOutLower == 100 && o.PrecursorCutOutUpper == 200;
       }},
      {{{"CUTOUT", "100 100"}}, {}, [&](auto&, auto&) { return o.PrecursorCutOutUpper == 100; }},
      {{{"CUTOUT", "200"}}, {ERR_INVALID_PRECURSORCUTOUT_PARAM}},
      {{{"CUTOUT", "200,100"}}, {ERR_INVALID_PRECURSORCUTOUT_PARAM}, [&](auto&, auto&) {
         return o.PrecursorCutOutLower == -1 && o.PrecursorCutOutUpper == -1;
       }},
      {{{"CUTOUT", "abc"}}, {ERR_INVALID_PRECURSORCUTOUT_PARAM}},
      {{{"CUTOUT", "-1abc"}}, {ERR_INVALID_PRECURSORCUTOUT_PARAM}},
      {{{"CUTOUT", "100,200,300"}}, {ERR_INVALID_PRECURSORCUTOUT_PARAM}, [&](auto&, auto&) {
         return o.PrecursorCutOutLower == -1 && o.PrecursorCutOutUpper == -1;
       }},
      {{{"TAXONOMY", ". . Homo sapiens (human)"}}, {}, [](auto&, auto& s) {
         return s.taxonomy && s.taxonomy->include[0] == 9606;
       }},
      {{{"TAXONOMY", "&nbsp;&nbsp;homo SAPIENS (human)"}}, {}, [](auto&, auto& s) { return s.taxonomy.has_value(); }},
      {{{"TAXONOMY", "All entries"}}, {}, [](auto&, auto& s) { return !s.taxonomy; }},
      {{{"TAXONOMY", "Martians"}}, {ERR_INVALID_TAXONOMY}},
      {{{"FORMVER", "0.9"}}, {ERR_FORM_OUT_OF_DATE_1, ERR_FORM_OUT_OF_DATE_2, ERR_FORM_OUT_OF_DATE_3}},
      {{{"FORMVER", "0.9"}}, {}, nullptr, 5},
      {{{"USERNAME", "me"}}, {}, [](auto& f, auto&) { return f.value(kFieldUSERNAME) == "Monitor Test DB 1"; }, 3},
      {{{"DECOY", "on"}}, {}, [](auto&, auto& s) { return s.decoy; }},
      {{{"DECOY", "1"}}, {}, [](auto&, auto& s) { return s.decoy; }},
      {{{"DECOY", "yes"}}, {ERR_SWITCH_NEITHER_ON_NOR_OFF}, [](auto&, auto& s) { return !s.decoy; }},
      {{{"CENTROID", "On"}}, {}, [](auto&, auto& s) { return s.centroid; }},
      {{{"CENTROID", "1"}}, {}, [](auto&, auto& s) { return s.centroid; }},
      {{{"CENTROID", "0"}}, {}, [](auto&, auto& s) { return !s.centroid; }},
      {{{"PEP_ISOTOPE_ERROR", "2"}}, {}, [&](auto&, auto&) { return p.isotopeErrors == 2; }},
      {{{"REPORT", "20"}}, {}, [&](auto&, auto&) { return p.reportSize == 20; }},
      {{{"REPORT", "1000"}}, {}, [&](auto&, auto&) { return p.reportSize == 1000; }},
      {{{"REPORT", "1001"}}, {ERR_REPORT_ABOVE_LIMIT}, [&](auto&, auto&) { return p.reportSize == 1000; }},
      {{{"REPORT", "auto"}}, {}, [&](auto&, auto&) { return p.reportSize == search_params::kAutoReportSize; }},
      {{{"REPORT", "99999999999"}}, {ERR_REPORT_ABOVE_LIMIT}, [&](auto&, auto&) {
         return p.reportSize == search_params::kMaxReportSize;
       }},
      {{{"REPORT", "0"}}, {ERR_INVALID_FORM_VALUE}, [&](auto&, auto&) {
         return p.reportSize == search_params::kAutoReportSize;
       }},
      {{{"REPORT", "all"}}, {ERR_FIELD_NOT_A_WHOLE_NUMBER}},
      // A whole number written with a point and a zero fraction is that number;
      // any other fraction, text after it or another way of writing it is not.
      {{{"REPORT", "20.0"}}, {}, [&](auto&, auto&) { return p.reportSize == 20; }},
      {{{"PEP_ISOTOPE_ERROR", "1.0"}}, {}, [&](auto&, auto&) { return p.isotopeErrors == 1; }},
      {{{"SUBCLUSTER", "2.00"}}, {}, [](auto&, auto& s) { return s.subCluster.value_or(0) == 2; }},
      {{{"SUBCLUSTER", "-1.0"}}, {}, [](auto&, auto& s) { return s.subCluster.value_or(0) == -1; }},
      {{{"REPORT", "2.5"}}, {ERR_FIELD_NOT_A_WHOLE_NUMBER}},
      {{{"REPORT", "2abc"}}, {ERR_FIELD_NOT_A_WHOLE_NUMBER}},
      {{{"REPORT", "0x10"}}, {ERR_FIELD_NOT_A_WHOLE_NUMBER}},
      {{{"SUBCLUSTER", "2,0"}}, {ERR_FIELD_DECIMAL_COMMA}},
      {{{"REPORT", "20 hits"}}, {ERR_FIELD_NOT_A_WHOLE_NUMBER}},
      {{{"PEP_ISOTOPE_ERROR", "x"}}, {ERR_FIELD_NOT_A_WHOLE_NUMBER}},
      {{{"PEP_ISOTOPE_ERROR", "1.7"}}, {ERR_FIELD_NOT_A_WHOLE_NUMBER}},
      {{{"PEP_ISOTOPE_ERROR", ""}}, {}, [&](auto& f, auto&) {
         return p.isotopeErrors == 0 && f.value(kFieldPEP_ISOTOPE_ERROR) == "0";
       }},
      {{{"PEP_ISOTOPE_ERROR", "0"}}, {}, [&](auto&, auto&) { return p.isotopeErrors == 0; }},
      // More 13C peaks than any spectrum shows are refused.
      {{{"PEP_ISOTOPE_ERROR", "3"}}, {ERR_INVALID_FORM_VALUE}, [&](auto& f, auto&) {
         return p.isotopeErrors == 0 && f.value(kFieldPEP_ISOTOPE_ERROR) == "0";
       }},
      {{{"PEP_ISOTOPE_ERROR", "-1"}}, {ERR_INVALID_FORM_VALUE}, [&](auto&, auto&) { return p.isotopeErrors == 0; }},
      {{{"PEP_ISOTOPE_ERROR", "2000000000"}}, {ERR_INVALID_FORM_VALUE}, [&](auto&, auto&) { return p.isotopeErrors == 0; }},
      {{{"PEP_ISOTOPE_ERROR", "99999999999999999999"}}, {ERR_FIELD_NOT_A_WHOLE_NUMBER}, [&](auto&, auto&) {
         return p.isotopeErrors == 0;
       }},
      {{{"ERRORTOLERANT", "1"}}, {}, [&](auto&, auto& s) {
         return s.stageCount == 2 && p.twoPassErrorTolerant && !request_.queryLinesSeen.autoChargeApplicable;
       }},
      {{{"ERRORTOLERANT", "On"}, {"ACCESSION", "P12345 Q9,R1"}}, {}, [&](auto& f, auto& s) {
         return s.stageCount == 1 && p.singlePassErrorTolerant && f.value(kFieldACCESSION) == "\"P12345\",\"Q9\",\"R1\"";
       }},
      {{{"ERRORTOLERANT", "1"}, {"DECOY", "on"}}, {ERR_DECOY_NOT_ALLOWED_WITH_NEW_ET}},
      {{{"ERRORTOLERANT", "1"}, {"CLE", "semiTrypsin"}}, {ERR_NON_REGULAR_ENZYME_WITH_NEW_ET}},
      {{{"ERRORTOLERANT", "0"}}, {}, [&](auto&, auto& s) { return s.stageCount == 1 && !p.errorTolerant(); }},
      // A text area's accessions, one a line.
      {{{"ERRORTOLERANT", "on"}, {"ACCESSION", "P12345\r\nQ9\nR1\r\n"}}, {}, [&](auto& f, auto&) {
         return p.accessions == std::vector<std::string>{"P12345", "Q9", "R1"} &&
                f.value(kFieldACCESSION) == "\"P12345\",\"Q9\",\"R1\"";
       }},
      {{{"QUE", "1000"}, {"QUE", "1200 TITLE(x)"}, {"COLOUR", "red"}},
       {},
       [this](auto& f, auto&) { return que_ == "1000\n1200 TITLE(x)" && !f.isSet(kFieldQUE); }},
      {{{"TOL", "3"}, {"TOL", "4"}}, {ERR_FIELD_GIVEN_TWICE}, [&](auto&, auto&) { return p.peptideTolerance == 3; }},
      // Every field wrong at once: the messages come in the order the fields
      // are checked, whatever the order of the items.
      {{{"ERRORTOLERANT", "1"}, {"REPORT", "0"}, {"PEP_ISOTOPE_ERROR", "3"}, {"DECOY", "on"}, {"FORMVER", "0.9"},
        {"TAXONOMY", "Martians"}, {"CUTOUT", "abc"}, {"FRAMES", ""}, {"FORMAT", "Bogus"}, {"CHARGE", "9+"},
        {"SEARCH", "ABC"}, {"TWO", "4+"}, {"PFA", "12"}, {"CLE", "semiTrypsin"}, {"MASS", "Heavy"}, {"DB", ""},
        {"ITOL", "0"}, {"TOL", "30"}, {"ITOLU", "ppm"}, {"TOLU", "Pa"}, {"SEGTU", "kg"}, {"SEG", "0.5"}},
       {ERR_INVALID_SEG_MASS, ERR_INVALID_UNITS, ERR_INVALID_UNITS, ERR_INVALID_UNITS, ERR_NEGATIVE_TOL,
        ERR_NO_DB_PARAMS, ERR_INVALID_FORM_VALUE, ERR_TOO_MANY_MISSED_CLEAVE, ERR_TWO_VALUE_NOW_OLD_FASHIONED,
        ERR_INTERNAL_TWO, ERR_INVALID_SEARCH_PARAM, ERR_INVALID_FORM_VALUE, ERR_INVALID_FORM_VALUE,
        ERR_INVALID_FORMAT_PARAM, ERR_INVALID_FRAMES, ERR_INVALID_PRECURSORCUTOUT_PARAM, ERR_INVALID_TAXONOMY,
        ERR_FORM_OUT_OF_DATE_1, ERR_FORM_OUT_OF_DATE_2, ERR_FORM_OUT_OF_DATE_3, ERR_INVALID_FORM_VALUE,
        ERR_INVALID_FORM_VALUE, ERR_PEPTOL_TOO_BIG, ERR_DECOY_NOT_ALLOWED_WITH_NEW_ET,
        ERR_NON_REGULAR_ENZYME_WITH_NEW_ET}},
  };
  for (const row& r : rows) {
    reset();
    reports_.clear();
    const std::string what = r.items.empty() ? "base" : r.items[0].first + "=" + r.items[0].second;
    EXPECT_TRUE(validate(r.items, r.mode)) << what;
    EXPECT_EQ(numbers(), r.messages) << what;
    if (r.holds) {
      EXPECT_TRUE(r.holds(fields_, settings_)) << what;
    }
  }
}

// CUTOUT left blank, as a form's empty text box sends it, is left out as
// every number field left blank is: the options' cut-out stays. Text that
// is no cut-out is refused.
TEST_F(SearchFormTest, ACutOutLeftBlankKeepsTheOptions) {
  for (const char* text : {"", " ", "\t \r\n", "abc", " , 5"}) {
    reset();
    reports_.clear();
    request_.options.PrecursorCutOutLower = 2;
    request_.options.PrecursorCutOutUpper = 5;
    EXPECT_TRUE(validate({{"CUTOUT", text}})) << text;
    const bool blank = std::string_view(text).find_first_not_of(" \t\r\n") == std::string_view::npos;
    if (blank) {
      EXPECT_EQ(numbers(), std::vector<int>{}) << '"' << text << '"';
      EXPECT_EQ(request_.options.PrecursorCutOutLower, 2) << '"' << text << '"';
      EXPECT_EQ(request_.options.PrecursorCutOutUpper, 5) << '"' << text << '"';
      EXPECT_FALSE(fields_.isSet(kFieldCUTOUT)) << '"' << text << '"';
    } else {
      EXPECT_EQ(numbers(), std::vector<int>{ERR_INVALID_PRECURSORCUTOUT_PARAM}) << text;
      EXPECT_EQ(request_.options.PrecursorCutOutLower, -1) << text;
    }
  }
}

// Every switch of the form: left out, blank, "0" and "off" are off without
// a word; its texts for on switch it on; any other text is read as off and
// named, with the field, in a warning.
TEST_F(SearchFormTest, ASwitchNeitherOnNorOffIsOffWithAWarning) {
  struct row {
    const char* field;
    const char* text;
    bool on;
    bool warned;
  } rows[] = {
      {"DECOY", "on", true, false},        {"DECOY", "ON", true, false},      {"DECOY", "1", true, false},
      {"DECOY", "", false, false},         {"DECOY", "  ", false, false},     {"DECOY", "0", false, false},
      {"DECOY", "Off", false, false},      {"DECOY", "yes", false, true},     {"DECOY", "true", false, true},
      {"DECOY", " 1", false, true},        {"DECOY", "2", false, true},       {"DECOY", " on", false, true},
      {"CENTROID", "1", true, false},      {"CENTROID", "off", false, false}, {"CENTROID", "yes", false, true},
      {"ICAT", "on", true, false},         {"ICAT", "off", false, false},     {"ICAT", "1", false, true},
      {"ICAT", "true", false, true},       {"ERRORTOLERANT", "1", true, false},
      {"ERRORTOLERANT", " 1", true, false}, {"ERRORTOLERANT", "On", true, false},
      {"ERRORTOLERANT", "off", false, false}, {"ERRORTOLERANT", "yes", false, true},
      {"ERRORTOLERANT", "true", false, true}, {"ERRORTOLERANT", "2", false, true},
      {"ERRORTOLERANT", " on", false, true},
  };
  for (const row& r : rows) {
    reset();
    reports_.clear();
    const std::string what = std::string(r.field) + "=\"" + r.text + "\"";
    EXPECT_TRUE(validate({{r.field, r.text}})) << what;
    const std::string field = r.field;
    const bool on = field == "DECOY"      ? settings_.decoy
                    : field == "CENTROID" ? settings_.centroid
                    : field == "ICAT"     ? settings_.icatFromOptions
                                          : settings_.errorTolerantMode != search_form_settings::kNotErrorTolerant;
    EXPECT_EQ(on, r.on) << what;
    if (!r.warned) {
      EXPECT_EQ(numbers(), std::vector<int>{}) << what;
      continue;
    }
    ASSERT_EQ(numbers(), std::vector<int>{ERR_SWITCH_NEITHER_ON_NOR_OFF}) << what;
    const std::string onTexts = field == "ICAT" ? "\"on\"" : "\"on\" or \"1\"";
    EXPECT_EQ(reports_[0].text, "The " + field + " field holds \"" + r.text +
                                    "\", which neither switches it on nor off: the search runs with " + field +
                                    " off (" + onTexts + " switches it on; \"off\", \"0\" or nothing leaves it off)")
        << what;
  }
}

// A search form posts each chosen modification as its own item. Every name
// is searched: a name is left out only when the field already lists that
// whole name (names of the shipped unimod file that hold another, in either
// order), and a name the field has no room for is refused, naming it.
TEST_F(SearchFormTest, EveryChosenModificationIsListed) {
  const std::string longName = "Long " + std::string(1019, 'x');  // 1024 characters
  std::string fullList;
  item_list many;
  for (int i = 1000;; ++i) {
    const std::string name = "Mod" + std::to_string(i) + " (K)";
    if (fullList.size() + 1 + name.size() > 1023) break;
    fullList += (fullList.empty() ? "" : ",") + name;
    many.push_back({"IT_MODS", name});
  }
  many.push_back({"IT_MODS", "GG (K)"});
  struct row {
    item_list items;
    std::string mods, itMods;
    std::string refusal = "";  // the text of message 545, when refused
  } rows[] = {
      {{{"IT_MODS", "Label:13C(6)15N(2)+GG (K)"}, {"IT_MODS", "GG (K)"}}, "", "Label:13C(6)15N(2)+GG (K),GG (K)"},
      {{{"IT_MODS", "GG (K)"}, {"IT_MODS", "Label:13C(6)15N(2)+GG (K)"}}, "", "GG (K),Label:13C(6)15N(2)+GG (K)"},
      {{{"MODS", "Methyl+Deamidated (N)"}, {"mods", "Deamidated (N)"}}, "Methyl+Deamidated (N),Deamidated (N)", ""},
      {{{"IT_MODS", "CarbamidomethylDTT (C)"}, {"IT_MODS", "DTT (C)"}}, "", "CarbamidomethylDTT (C),DTT (C)"},
      // A name listed already, alone or in a list of names, is listed once.
      {{{"MODS", "Oxidation (M)"}, {"MODS", "Acetyl (K)"}, {"MODS", "Oxidation (M)"}}, "Oxidation (M),Acetyl (K)", ""},
      {{{"IT_MODS", "Oxidation (M),Acetyl (K)"}, {"IT_MODS", "Acetyl (K),Phospho (ST)"}, {"IT_MODS", "Phospho (S)"}},
       "",
       "Oxidation (M),Acetyl (K),Phospho (ST),Phospho (S)"},
      // Blanks around a name are not part of it, as in a peak list's
      // IT_MODS= line; names are separated by commas, tabs or line ends.
      {{{"IT_MODS", "Oxidation (M), Deamidated (NQ)"}, {"IT_MODS", " Deamidated (NQ)\tPhospho (ST) ,"}},
       "",
       "Oxidation (M),Deamidated (NQ),Phospho (ST)"},
      {{{"IT_MODS", longName}},
       "",
       "",
       "The IT_MODS field cannot hold the modification '" + longName +
           "' as well: the names it lists, joined by commas, take at most 1023 characters"},
      {many, "", fullList,
       "The IT_MODS field cannot hold the modification 'GG (K)' as well: the names it lists, joined by commas, take "
       "at most 1023 characters"},
  };
  for (const row& r : rows) {
    reset();
    reports_.clear();
    const std::string what = r.items.back().second.substr(0, 40);
    EXPECT_TRUE(validate(r.items)) << what;
    EXPECT_EQ(fields_.value(kFieldMODS), r.mods) << what;
    EXPECT_EQ(fields_.value(kFieldIT_MODS), r.itMods) << what;
    if (r.refusal.empty()) {
      EXPECT_TRUE(numbers().empty()) << what;
    } else {
      ASSERT_EQ(numbers(), std::vector<int>{ERR_MOD_LIST_FULL}) << what;
      EXPECT_NE(reports_[0].text.find(r.refusal), std::string::npos) << reports_[0].text;
    }
  }
}

// A name typed on the command line with '_' (a blank there) or ''
// (dropped) that names nothing is refused saying so (message 535); a name
// typed as it reads keeps the field's own refusal, and a name whose reading
// names something is searched.
TEST_F(SearchFormTest, ANameTheCommandLineReadOtherwise) {
  struct row {
    const char* field;
    const char* typed;
    int message;  // 0: none
    const char* named = "";
  } rows[] = {
      {"DB", "Swiss_Prot", ERR_NAME_READ_OTHERWISE_ON_COMMAND_LINE, "database that can be searched"},
      {"DB", "Swiss Prot", ERR_NO_DATABASE},
      {"CLE", "Lys_C", ERR_NAME_READ_OTHERWISE_ON_COMMAND_LINE, "enzyme of the enzymes file"},
      {"CLE", "semi\\Trypsin", 0},
      {"TAXONOMY", "Homo_sapiens", ERR_NAME_READ_OTHERWISE_ON_COMMAND_LINE, "taxonomy of the taxonomy file"},
      {"TAXONOMY", "Homo sapiens", ERR_INVALID_TAXONOMY},
      {"TAXONOMY", "._._Homo_sapiens_(human)", 0},
      {"INSTRUMENT", "ESI_TRAP", ERR_NAME_READ_OTHERWISE_ON_COMMAND_LINE, "instrument of the fragmentation rules file"},
      {"INSTRUMENT", "ESI TRAP", 0},  // refused once the instruments are set up (message 413)
      {"INSTRUMENT", "MALDI-TOF-TOF", 0},
  };
  for (const row& r : rows) {
    reset();
    reports_.clear();
    const std::string what = std::string(r.field) + " " + r.typed;
    const char* args[] = {r.field, r.typed, "DB", "SwissProt", "CLE", "Trypsin", "FORMVER", "1.01", "ITOLU", "Da"};
    form_items items;
    ASSERT_TRUE(readCommandLineRequest(static_cast<int>(std::size(args)), args, items, 0));
    for (std::size_t i = 0; i < std::size(args); i += 2) request_.typedArguments.emplace_back(args[i], args[i + 1]);
    inputs_.commandLine = true;
    validateItems(items);
    inputs_.commandLine = false;
    std::vector<int> messages = numbers();
    std::erase(messages, ERR_FIELD_GIVEN_TWICE);  // the second DB or CLE
    EXPECT_EQ(messages, r.message ? std::vector<int>{r.message} : std::vector<int>{}) << what;
    if (r.message != ERR_NAME_READ_OTHERWISE_ON_COMMAND_LINE) continue;
    std::string read = r.typed;
    std::replace(read.begin(), read.end(), '_', ' ');
    const std::string text = what + " was read as \"" + read + "\", which names no " + r.named +
                             ": on the command line every _ of a value stands for a blank";
    for (const model_test::report_record& report : reports_) {
      if (report.number == r.message) {
        EXPECT_EQ(report.text.find(text), 0u) << report.text;
      }
    }
  }
}

// A fragment tolerance left without its unit is searched in no unit that
// ITOLU refuses: a search that matches fragments is refused, naming ITOLU;
// a fingerprint, which matches none, keeps the field empty. A peptide
// tolerance left without its unit is in "%".
TEST_F(SearchFormTest, AFragmentToleranceWithoutItsUnit) {
  struct row {
    const char* search;  // null: left out, a sequence query
    bool refused;
  } rows[] = {{nullptr, true}, {"SQ", true}, {"MIS", true}, {"PMF", false}};
  for (const row& r : rows) {
    reset();
    reports_.clear();
    form_items items;
    for (const auto& [name, value] : item_list{{"DB", "SwissProt"}, {"CLE", "Trypsin"}, {"FORMVER", "1.01"},
                                               {"ITOL", "0.5"}}) {
      items.add(name, value, false);
    }
    if (r.search) items.add("SEARCH", r.search, false);
    const std::string what = r.search ? r.search : "no SEARCH";
    EXPECT_TRUE(validateItems(items)) << what;
    if (r.refused) {
      ASSERT_EQ(numbers(), std::vector<int>{ERR_INVALID_UNITS}) << what;
      EXPECT_NE(reports_[0].text.find("Invalid units () specified for the \"ITOLU\" parameter"), std::string::npos)
          << reports_[0].text;
    } else {
      EXPECT_TRUE(numbers().empty()) << what;
      EXPECT_FALSE(fields_.isSet(kFieldITOLU));
      EXPECT_EQ(fields_.value(kFieldTOLU), "%");
      EXPECT_EQ(request_.params.peptideToleranceUnit, kTolerancePercent);
    }
  }
}

TEST_F(SearchFormTest, TheDatabaseAndTheEnzymeMustBeKnown) {
  struct row {
    item_list items;
    std::vector<int> messages;
    bool completed;
  } rows[] = {
      {{{"DB", ""}}, {ERR_NO_DB_PARAMS}, true},
      {{{"DB", "swissprot"}}, {ERR_NO_DATABASE}, true},
      {{{"CLE", " "}}, {ERR_ENZYME}, false},
      {{{"CLE", "Pepsin X"}}, {ERR_ENZYME}, false},
      {{{"CLE", "None "}}, {ERR_ENZYME}, false},
  };
  for (const row& r : rows) {
    reset();
    reports_.clear();
    form_items items;
    items.add("FORMVER", "1.01", false);
    items.add("DB", "SwissProt", false);
    items.add("CLE", "Trypsin", false);
    items.add("ITOLU", "Da", false);
    // The later form item does not replace the first; an embedded one does.
    for (const auto& [name, value] : r.items) items.add(name, value, true);
    EXPECT_EQ(validateItems(items), r.completed) << r.items[0].second;
    EXPECT_EQ(numbers(), r.messages) << r.items[0].second;
  }
}

// A request given as name/value arguments fills the same items; the query
// text runs to the argument CLE.
TEST_F(SearchFormTest, ACommandLineRequest) {
  const char* args[] = {"DB",     "SwissProt", "QUE",  "1000.5", "FROM(500.3,2+)", "TITLE(first_spectrum)",
                        "CLE",    "Trypsin",   "FILE", "C:\\data\\my_spectra.mgf", "FORMVER", "1.01",
                        "SEARCH", "MIS",       "ITOLU",  "Da", "TRAILING"};
  form_items items;
  ASSERT_TRUE(readCommandLineRequest(static_cast<int>(std::size(args)), args, items, 0));
  ASSERT_EQ(items.count(), 7u);
  EXPECT_EQ(items[1].name, "QUE");
  EXPECT_EQ(items[1].value, "1000.5 FROM(500.3,2+) TITLE(first spectrum) ");
  EXPECT_EQ(items[3].value, "C:datamy spectra.mgf");
  EXPECT_FALSE(items[3].embedded);
  ASSERT_TRUE(validateItems(items, &que_));
  EXPECT_TRUE(numbers().empty());
  EXPECT_EQ(que_, "1000.5 FROM(500.3,2+) TITLE(first spectrum) ");
  EXPECT_EQ(fields_.value(kFieldFILE), "C:datamy spectra.mgf");
  EXPECT_EQ(request_.params.searchType, search_params::kMsms);

  // Each QUE begins a query line of its own: two lines, each searched at
  // its own m/z and title.
  const char* twoLines[] = {"DB",      "SwissProt", "QUE",    "1000.5", "FROM(500.3,2+)", "TITLE(a)",
                            "QUE",     "1200.7",    "FROM(600.4,2+)", "TITLE(b)", "CLE", "Trypsin",
                            "FORMVER", "1.01",      "SEARCH", "MIS",    "ITOLU",  "Da"};
  form_items lines;
  ASSERT_TRUE(readCommandLineRequest(static_cast<int>(std::size(twoLines)), twoLines, lines, 0));
  ASSERT_EQ(lines.count(), 7u);
  ASSERT_TRUE(validateItems(lines, &que_));
  EXPECT_TRUE(numbers().empty());
  EXPECT_EQ(que_, "1000.5 FROM(500.3,2+) TITLE(a) \n1200.7 FROM(600.4,2+) TITLE(b) ");

  // The query text is bounded.
  std::vector<std::string> words(6000, "123456789");
  std::vector<const char*> many = {"QUE"};
  for (const std::string& w : words) many.push_back(w.c_str());
  form_items refused;
  EXPECT_FALSE(readCommandLineRequest(static_cast<int>(many.size()), many.data(), refused, 0));
  EXPECT_EQ(numbers(), std::vector<int>{ERR_LINE_TOO_LONG});
  EXPECT_EQ(refused.count(), 0u);
}

// A request typed as arguments names every item it does not use and why: a
// field given before (the value searched, the value ignored), or a name
// that is no field (with the field it most likely meant); a posted form
// names a field posted twice, and its extra items stay silent. Fields that
// gather their items, the "_" names of
// the results file and values embedded in the peak list are no repeats.
TEST_F(SearchFormTest, ACommandLineRequestNamesWhatItDoesNotUse) {
  const std::string twice = "field is given more than once: ";
  struct row {
    item_list items;
    bool commandLine;
    std::vector<std::pair<int, std::string>> said;
    bool embedded = false;
  } rows[] = {
      {{{"TOLL", "5"}}, true, {{ERR_NOT_A_FIELD_MEANT, "TOLL=5 is ignored: TOLL is no field of the search. Did you mean TOL?"}}},
      {{{"TOLL", "5"}}, false, {}},
      {{{"IT_MOD", "Phospho (ST)"}}, true,
       {{ERR_NOT_A_FIELD_MEANT, "IT_MOD=Phospho (ST) is ignored: IT_MOD is no field of the search. Did you mean IT_MODS?"}}},
      {{{"ITOLERANCE", "0.8"}}, true,
       {{ERR_NOT_A_FIELD_MEANT, "ITOLERANCE=0.8 is ignored: ITOLERANCE is no field of the search. Did you mean ITOL?"}}},
      {{{"itolunit", "Da"}}, true,
       {{ERR_NOT_A_FIELD_MEANT, "itolunit=Da is ignored: itolunit is no field of the search. Did you mean ITOLU?"}}},
      {{{"CLEAVE", "Trypsin"}}, true,
       {{ERR_NOT_A_FIELD_MEANT, "CLEAVE=Trypsin is ignored: CLEAVE is no field of the search. Did you mean CLE?"}}},
      {{{"TOLUNIT", "Da"}}, true,
       {{ERR_NOT_A_FIELD_MEANT, "TOLUNIT=Da is ignored: TOLUNIT is no field of the search. Did you mean TOLU?"}}},
      {{{"FROMAT", "generic"}}, true,
       {{ERR_NOT_A_FIELD_MEANT, "FROMAT=generic is ignored: FROMAT is no field of the search. Did you mean FORMAT?"}}},
      {{{"COLOUR", "red"}}, true, {{ERR_NOT_A_FIELD, "COLOUR=red is ignored: COLOUR is no field of the search"}}},
      // The first value holds; the request's own CLE comes second.
      {{{"CLE", "semiTrypsin"}}, true, {{ERR_FIELD_GIVEN_TWICE, "The CLE " + twice + "\"semiTrypsin\" is searched and \"Trypsin\" is ignored"}}},
      // A posted form names a field posted twice, and keeps its other
      // controls' names to itself.
      {{{"CLE", "semiTrypsin"}}, false,
       {{ERR_FIELD_GIVEN_TWICE, "The CLE " + twice + "\"semiTrypsin\" is searched and \"Trypsin\" is ignored"}}},
      {{{"MODS", "Oxidation (M)"}, {"MODS", "Acetyl (K)"}, {"Submit", "Search"}}, false, {}},
      {{{"tol", "3"}, {"TOL", "4"}, {"Tol", "5"}}, true,
       {{ERR_FIELD_GIVEN_TWICE, "The TOL " + twice + "\"3\" is searched and \"4\" is ignored"},
        {ERR_FIELD_GIVEN_TWICE, "The TOL " + twice + "\"3\" is searched and \"5\" is ignored"}}},
      {{{"MODS", "Oxidation (M)"}, {"MODS", "Acetyl (K)"}, {"ACCESSION", "P1"}, {"ACCESSION", "P2"}, {"_SAMPLE", "x"}},
       true,
       {}},
      {{{"TOL", "3"}, {"TOL", "4"}}, true, {}, true},
      {{{"COLOURS", std::string(500, 'r')}}, true,
       {{ERR_NOT_A_FIELD, "COLOURS=" + std::string(200, 'r') + " is ignored: COLOURS is no field of the search"}}},
  };
  for (const row& r : rows) {
    reset();
    reports_.clear();
    form_items items;
    for (const auto& [name, value] : r.items) items.add(name, value, r.embedded);
    for (const auto& [name, value] : item_list{{"DB", "SwissProt"}, {"CLE", "Trypsin"}, {"FORMVER", "1.01"}, {"ITOLU", "Da"}}) {
      items.add(name, value, false);
    }
    inputs_.commandLine = r.commandLine;
    const std::string what = r.items[0].first + (r.commandLine ? " typed" : " posted");
    EXPECT_TRUE(validateItems(items)) << what;
    std::vector<std::pair<int, std::string>> said;
    for (const model_test::report_record& report : reports_) said.emplace_back(report.number, report.text);
    EXPECT_EQ(said, r.said) << what;
  }
}

// The table of changes of a posted form's values: blanks, a tab or a line
// end around a value (a text area posts CR LF). Each value is searched as
// meant, or named by a message with its field. (A field given twice and a
// name that is no field: ACommandLineRequestNamesWhatItDoesNotUse.)
TEST_F(SearchFormTest, AValueWithBlanksOrLineEndsAroundItIsSearchedOrNamed) {
  const search_params& p = request_.params;
  struct row {
    const char* field;
    std::string value;
    std::vector<int> messages;
    check holds = nullptr;
  } rows[] = {
      {"SEARCH", "MIS\r\n", {}, [&](auto&, auto&) { return p.searchType == search_params::kMsms; }},
      {"CHARGE", "3+\r\n", {}, [](auto&, auto& s) { return s.defaultChargeMask == 0x800; }},
      {"ITOLU", "Da\t", {}, [&](auto&, auto&) { return p.fragmentToleranceUnit == kToleranceDa; }},
      {"REPORT", " 20\t", {}, [&](auto&, auto&) { return p.reportSize == 20; }},
      {"MODS", " Oxidation (M)\r\n", {}, [](auto& f, auto&) { return f.value(kFieldMODS) == "Oxidation (M)"; }},
      {"FORMAT", "Tolvex generic\r", {}, [](auto&, auto& s) { return s.peakListFormat == 0; }},
      // Names are read whole: a blank or tab around one names no choice.
      {"CLE", " Trypsin\t", {ERR_ENZYME}},
      {"DB", "SwissProt ", {ERR_NO_DATABASE}},
      {"TOLU", " Da", {ERR_INVALID_UNITS}},
      {"TAXONOMY", "All entries\r\n", {ERR_INVALID_TAXONOMY}},
      {"MASS", " Average\r\n", {ERR_INVALID_FORM_VALUE}},
      // A list split by a line end: the word after it is named.
      {"FRAMES", "1,\r\n2", {ERR_FRAMES_WORD_LEFT_OUT}, [](auto&, auto& s) { return s.frames == 0x1; }},
      {"CUTOUT", "100,\r\n200", {ERR_INVALID_PRECURSORCUTOUT_PARAM}},
      {"DECOY", "on\r\n", {ERR_SWITCH_NEITHER_ON_NOR_OFF}, [](auto&, auto& s) { return !s.decoy; }},
  };
  for (const row& r : rows) {
    reset();
    reports_.clear();
    const std::string what = std::string(r.field) + "=\"" + r.value + "\"";
    validate({{r.field, r.value}});
    EXPECT_EQ(numbers(), r.messages) << what;
    if (r.holds) {
      EXPECT_TRUE(r.holds(fields_, settings_)) << what;
    }
  }
}

// The ACCESSION field's words: each one read, bare or in double quotes; a
// word that reads as no accession named (61) and left out; a list that
// reads as empty, though the field is not blank, refused (565), never
// widened to every entry of the database.
TEST_F(SearchFormTest, EveryWordOfTheAccessionFieldIsReadOrNamed) {
  struct row {
    std::vector<std::string> values;
    std::vector<std::string> accessions;
    std::vector<int> messages;
  } rows[] = {
      {{"\"YLR185W\" YLR043C"}, {"YLR185W", "YLR043C"}, {}},
      {{"YLR185W, \"sp|P1|A B\"\r\nYLR043C"}, {"YLR185W", "sp|P1|A B", "YLR043C"}, {}},
      {{"\"YLR185W\" \"\" \"YLR043C\""}, {"YLR185W", "YLR043C"}, {ERR_INVALID_FORM_VALUE}},
      {{"YLR043C \"YLR185W"}, {"YLR043C"}, {ERR_INVALID_FORM_VALUE}},
      {{"\"YLR185W"}, {}, {ERR_INVALID_FORM_VALUE, ERR_ACCESSION_LIST_UNREAD}},
      {{"\"\""}, {}, {ERR_INVALID_FORM_VALUE, ERR_ACCESSION_LIST_UNREAD}},
      {{","}, {}, {ERR_ACCESSION_LIST_UNREAD}},
      {{"", " \r\n"}, {}, {}},
      {{",", "P2"}, {"P2"}, {}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.values[0]);
    reset();
    reports_.clear();
    form_items items;
    for (const std::string& value : r.values) items.add("ACCESSION", value, false);
    for (const auto& [name, value] : item_list{{"DB", "SwissProt"}, {"CLE", "Trypsin"}, {"FORMVER", "1.01"}, {"ITOLU", "Da"}})
      items.add(name, value, false);
    validateItems(items);
    EXPECT_EQ(request_.params.accessions, r.accessions);
    EXPECT_EQ(numbers(), r.messages);
  }
}

}  // namespace
}  // namespace vendrax
