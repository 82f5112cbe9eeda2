// The fixture of the search form's tests: the shipped enzymes and
// fragmentation rules, a main configuration file with one database and a
// taxonomy choice file, and a request validated against them.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "nph_tolvex/front/search_form.h"
#include "nph_tolvex/front/search_request.h"
#include "nph_tolvex/model/form_items.h"
#include "nph_tolvex/model/engine_options.h"
#include "nph_tolvex/model/search_params.h"
#include "nph_tolvex/model/tolerances.h"
#include "quorlib/chemistry/vx_enzymes_file.h"
#include "quorlib/chemistry/vx_fragmentation_rules_file.h"
#include "quorlib/config/vx_datfile.h"
#include "tests/nph_tolvex/model_test_support.h"
#include "tests/support/build_paths.h"
#include "tests/support/temp_folder.h"

namespace vendrax::search_form_testing {

using item_list = std::vector<std::pair<std::string, std::string>>;

// Builds real configuration objects from a temporary folder and the source tree, then runs
// validateSearchForm on one request_ that a test can reuse for many rows. SetUp fills inputs_ with
// borrowed pointers to the objects the fixture owns. A table test calls reset() and clears
// reports_ before each row, then calls validate(), or validateItems() when it needs full control
// of the items. The outcome is read through fields_, settings_, request_.params and que_.
class SearchFormTest : public model_test::ReportingTest {
 protected:
  void SetUp() override {
    ReportingTest::SetUp();
    const std::string dat = folder_.write("tolvex.dat",
                                          "Databases\n"
                                          "SwissProt\t../sequence/SwissProt/current/SwissProt_*.fasta\tAA\t1234\t1\t1\t1\t1\t0\t0\t2\t3\t0\t0\n"
                                          "end\n");
    datfile_ = std::make_unique<vx_datfile>(dat, 0, nullptr);
    // A failed assertion leaves SetUp at once and the test body is skipped, but TearDown still
    // runs; reset() touches only request_, so it copes with the objects not yet made.
    ASSERT_TRUE(datfile_->isOk()) << datfile_->lastErrorText();
    enzymes_ = std::make_unique<vx_enzymes_file>(test_support::sourceDir() + "/config/enzymes", nullptr);
    ASSERT_TRUE(enzymes_->isOk()) << enzymes_->lastErrorText();
    taxonomy_ = folder_.write("taxonomy",
                              "Title:All entries\nInclude: 1\n*\n"
                              "Title:. . Homo sapiens (human)\nInclude: 9606\n*\n");
    rules_ = std::make_unique<vx_fragmentation_rules_file>(test_support::sourceDir() + "/config/fragmentation_rules");
    inputs_.enzymes = enzymes_.get();
    inputs_.fragmentationRules = rules_.get();
    inputs_.databases = datfile_->getDatabases();
    // The pointer holds only while taxonomy_ is neither changed nor destroyed.
    inputs_.taxonomyFile = taxonomy_.c_str();
    reset();
  }
  void TearDown() override {
    reset();
    ReportingTest::TearDown();
  }
  // Restores the defaults that rows compare against, such as the 0.1 expected when TOL is empty.
  // It leaves reports_, inputs_, fields_ and settings_ alone.
  void reset() {
    search_params& p = request_.params;
    p.enzyme.reset();
    p.accessions.clear();
    p.singlePassErrorTolerant = p.twoPassErrorTolerant = false;
    p.searchType = search_params::kSequenceQuery;
    p.massType = search_params::kMonoisotopic;
    p.isotopeErrors = 0;
    p.peptideTolerance = p.fragmentTolerance = 0.1;
    p.peptideToleranceUnit = p.fragmentToleranceUnit = kTolerancePercent;
    request_.options.PrecursorCutOutLower = request_.options.PrecursorCutOutUpper = -1;
    request_.queryLinesSeen = query_line_state();
    request_.typedArguments.clear();
  }

  // Validates the items as the request's.
  bool validateItems(form_items items, std::string* que = nullptr) {
    request_.items = std::move(items);
    return validateSearchForm(request_, inputs_, que);
  }

  // Validates the items with the base request (database, enzyme, form
  // version, fragment unit) after them; the validation's result.
  bool validate(const item_list& extra, int mode = 1) {
    form_items items;
    // A form posts each field once: the base items of the fields the row
    // does not give.
    for (const auto& [name, value] : extra) items.add(name, value, false);
    // ITOLU is among the base items because the default fragment unit, percent, is refused for a
    // search that matches fragments.
    for (const auto& [name, value] : item_list{{"DB", "SwissProt"}, {"CLE", "Trypsin"}, {"FORMVER", "1.01"}, {"ITOLU", "Da"}}) {
      const int field = lookupFormField(name);
      // Fields are compared by table index, so the case of a name does not matter: a row giving
      // "cle" suppresses the base CLE. An unknown name gives -1 and suppresses nothing.
      const auto sameField = [field](const auto& item) { return lookupFormField(item.first) == field; };
      if (std::none_of(extra.begin(), extra.end(), sameField)) items.add(name, value, false);
    }
    // The mode stays in inputs_, so a later direct validateItems() call runs with it too.
    inputs_.mode = mode;
    return validateItems(std::move(items), &que_);
  }

  test_support::temp_folder folder_;
  std::unique_ptr<vx_datfile> datfile_;
  std::unique_ptr<vx_enzymes_file> enzymes_;
  std::unique_ptr<vx_fragmentation_rules_file> rules_;
  std::string taxonomy_;
  search_form_inputs inputs_;
  search_request request_;
  // References into request_, so they show what the latest validation wrote without being copied.
  form_fields& fields_ = request_.fields;
  search_form_settings& settings_ = request_.settings;
  std::string que_;
};

}  // namespace vendrax::search_form_testing
