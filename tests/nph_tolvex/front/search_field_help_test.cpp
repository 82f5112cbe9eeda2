// The help on the search form's fields: every field of the form's table has
// its entry, the reference page docs/search_fields.md says the same, and the
// defaults it names are what the validation gives a form that leaves the
// field out.
#include "nph_tolvex/front/search_field_help.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "nph_tolvex/model/form_items.h"
#include "nph_tolvex/front/search_form.h"
#include "nph_tolvex/front/search_request.h"
#include "nph_tolvex/run/search_run.h"
#include "nph_tolvex/model/search_params.h"
#include "nph_tolvex/model/tolerances.h"
#include "quorlib/chemistry/vx_enzymes_file.h"
#include "quorlib/config/vx_datfile.h"
#include "tests/nph_tolvex/model_test_support.h"
#include "tests/support/string_false_positives.h"
#include "tests/support/temp_folder.h"
#include "tests/support/build_paths.h"

namespace vendrax {
namespace {

// Finds the entry by its inclusive range first to last, so a field in the middle of a grouped
// entry gives that group's entry. The result refers into kSearchFieldHelp itself. A field outside
// every range throws, which fails the calling test instead of handing back a wrong entry.
const search_field_help& helpOf(int field) {
  for (const search_field_help& help : kSearchFieldHelp) {
    if (help.first <= field && field <= help.last) return help;
  }
  throw std::out_of_range("no help entry");
}

TEST(search_field_help, EveryFieldHasOneEntryInTableOrder) {
  // The first field number not yet covered. Requiring each entry to start exactly here rules out
  // gaps, overlaps and disorder at once: after an entry for 4 to 6, next is 7, and an entry
  // starting at 6 or 8 fails.
  int next = 0;
  for (const search_field_help& help : kSearchFieldHelp) {
    EXPECT_EQ(help.first, next) << fieldHelpName(help);
    // A reversed range could pass the chain above: with first 5 and last 4, next stays 5 and the
    // entry covers no field.
    EXPECT_LE(help.first, help.last);
    next = help.last + 1;
  }
  // The loop alone would accept a table that stops early, so the last entry must end at the form's
  // last field.
  EXPECT_EQ(next, kFormFieldCount);
  const std::string text = searchFieldsHelp("nph-tolvex1");
  for (const char* name : form_field_table) EXPECT_NE(text.find(name), std::string::npos) << name;
  // USER00 + 3 lies inside a range, so this shows that the lookup works from a later member and
  // that the name still begins at the range's first field. The 16 characters are two names of six,
  // each with a comma and a blank.
  EXPECT_EQ(fieldHelpName(helpOf(kFieldUSER00 + 3)).substr(0, 16), "USER00, USER01, ");
}

TEST(search_field_help, ValuesListTheProgramsOwnTables) {
  EXPECT_EQ(fieldHelpValues(helpOf(kFieldTOLU)), "one of \"%\", \"mmu\", \"ppm\", \"Da\", \"kDa\"");
  EXPECT_EQ(fieldHelpValues(helpOf(kFieldITOLU)), "one of \"mmu\", \"Da\", \"kDa\"");
  EXPECT_EQ(fieldHelpValues(helpOf(kFieldSEARCH)), "one of \"PMF\", \"SQ\", \"MIS\"");
  // The formats are compared with the program's own table, so a format added there is looked for
  // without a change here.
  const std::string formats = fieldHelpValues(helpOf(kFieldFORMAT));
  for (const char* format : kPeakListFormats) EXPECT_NE(formats.find(format), std::string::npos) << format;
}

// The page holds one table row per entry, as the help gives it.
TEST(search_field_help, ReferencePageHasEveryEntry) {
  std::ifstream file(test_support::sourceDir() + "/docs/search_fields.md");
  ASSERT_TRUE(file) << "docs/search_fields.md";
  std::stringstream page;
  page << file.rdbuf();
  for (const search_field_help& help : kSearchFieldHelp) {
    std::string names;
    // The page spells out each field of a range, in backquotes and parted by commas.
    for (int field = help.first; field <= help.last; ++field) {
      names += (names.empty() ? "`" : ", `") + std::string(form_field_table[static_cast<std::size_t>(field)]) + "`";
    }
    // The row must match to the letter, blanks and line end included, so a changed meaning, value
    // list or default in the help needs the same change in the page.
    const std::string row =
        "| " + names + " | " + help.meaning + " | " + fieldHelpValues(help) + " | " + help.defaultValue + " |\n";
    EXPECT_NE(page.str().find(row), std::string::npos) << "missing or different row:\n" << row;
  }
}

class search_field_defaults_test : public model_test::ReportingTest {
 protected:
  void SetUp() override {
    ReportingTest::SetUp();
    const std::string dat = folder_.write("tolvex.dat",
                                          "Databases\n"
                                          "yeast\t../sequence/yeast/yeast.fasta\tAA\t1234\t1\t1\t1\t1\t0\t0\t2\t3\t0\t0\n"
                                          "end\n");
    datfile_ = std::make_unique<vx_datfile>(dat, 0, nullptr);
    ASSERT_TRUE(datfile_->isOk()) << datfile_->lastErrorText();
    enzymes_ = std::make_unique<vx_enzymes_file>(test_support::sourceDir() + "/config/enzymes", nullptr);
    ASSERT_TRUE(enzymes_->isOk()) << enzymes_->lastErrorText();
  }

  // Declared before datfile_, so it is destroyed after the reader of the file written in it.
  test_support::temp_folder folder_;
  std::unique_ptr<vx_datfile> datfile_;
  std::unique_ptr<vx_enzymes_file> enzymes_;
  search_request request_;
};

std::string number(double value) {
  std::ostringstream text;
  // Default stream format drops trailing zeros, so 2.0 gives "2" as the help writes it, where
  // std::to_string would give "2.000000".
  text << value;
  return text.str();
}

// What the validation makes of a form with the database and the enzyme
// alone, or what the search parameters hold when the validation leaves them.
TEST_F(search_field_defaults_test, DefaultsAreWhatTheValidationGives) {
  form_items& items = request_.items;
  items.add("DB", "yeast", false);
  items.add("CLE", "Trypsin", false);
  search_form_inputs inputs;
  inputs.mode = 5;
  inputs.enzymes = enzymes_.get();
  inputs.databases = datfile_->getDatabases();
  ASSERT_TRUE(validateSearchForm(request_, inputs, nullptr));
  const search_form_settings& settings = request_.settings;
  const search_params& params = request_.params;
  // Rows that read this object compare the help with the initial values of search_params, not with
  // the validated request.
  const search_params untouched;
  const auto onOff = [](bool on) { return std::string(on ? "on" : "off"); };
  char charge[kChargeTextRoom];
  chargeMaskToText(settings.defaultChargeMask, charge);
  std::string frames;
  for (int frame = 1; frame <= 6; ++frame) {
    TOLVEX_GCC12_STRING_FALSE_POSITIVE_BEGIN
    if (settings.frames & (1 << (frame - 1))) frames += (frames.empty() ? "" : ",") + std::to_string(frame);
    TOLVEX_GCC12_STRING_FALSE_POSITIVE_END
  }
  const struct {
    int field;
    std::string given;
  } cases[] = {
      {kFieldTOL, number(params.peptideTolerance)},
      {kFieldITOL, number(params.fragmentTolerance)},
      {kFieldTOLU, kToleranceUnitNames[untouched.peptideToleranceUnit]},
      {kFieldSEGT, number(settings.proteinMassTolerance)},
      {kFieldSEGTU, kToleranceUnitNames[settings.proteinMassToleranceUnit]},
      {kFieldPFA, std::to_string(settings.missedCleavages)},
      {kFieldMASS, untouched.massType == search_params::kMonoisotopic ? "Monoisotopic" : "Average"},
      {kFieldSEARCH, searchTextTables().searchTypes[static_cast<std::size_t>(untouched.searchType)]},
      {kFieldCHARGE, charge},
      {kFieldFORMAT, kPeakListFormats[static_cast<std::size_t>(settings.peakListFormat)]},
      {kFieldFRAMES, frames},
      {kFieldSUBCLUSTER, std::to_string(run_state{}.subCluster)},
      {kFieldPEP_ISOTOPE_ERROR, std::to_string(untouched.isotopeErrors)},
      {kFieldDECOY, onOff(settings.decoy)},
      {kFieldCENTROID, onOff(settings.centroid)},
      {kFieldICAT, onOff(settings.icatFromOptions)},
      {kFieldERRORTOLERANT, onOff(settings.errorTolerantMode != search_form_settings::kNotErrorTolerant)},
      {kFieldTAXONOMY, settings.taxonomy ? "a taxonomy" : "every species"},
      {kFieldACCESSION, params.accessions.empty() ? "every entry" : "some entries"},
  };
  for (const auto& c : cases) {
    // EXPECT lets the loop go on, so one run names every field whose help differs.
    EXPECT_EQ(helpOf(c.field).defaultValue, c.given) << form_field_table[static_cast<std::size_t>(c.field)];
  }
}

}  // namespace
}  // namespace vendrax
