// The TAXONOMY field against the taxonomy choice file it names.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "common/messages/error_numbers.h"
#include "tests/nph_tolvex/front/search_form_fixture.h"

namespace vendrax {
namespace {

class TaxonomyFieldTest : public search_form_testing::SearchFormTest {};

// Without a choice to take (no choice file, or one that holds none), a
// TAXONOMY value is refused saying what is missing, however it is typed:
// neither as a title the file lacks nor as a name the command line read
// otherwise.
TEST_F(TaxonomyFieldTest, WithoutChoicesTheRefusalSaysWhatIsMissing) {
  const std::string unfinished = folder_.write("unfinished", "# choices to come\nTitle:Homo sapiens\nInclude: 9606\n");
  const struct {
    std::string file;
    std::string why;
  } files[] = {
      {folder_.path() + "/none", "cannot be read (No such file or directory)"},
      {unfinished, "holds no choice"},
  };
  for (const auto& f : files) {
    for (const char* typed : {"Homo sapiens", "Homo_sapiens"}) {
      SCOPED_TRACE(f.file + " " + typed);
      reset();
      reports_.clear();
      const char* args[] = {"TAXONOMY", typed, "DB", "SwissProt", "CLE", "Trypsin", "FORMVER", "1.01", "ITOLU", "Da"};
      form_items items;
      ASSERT_TRUE(readCommandLineRequest(static_cast<int>(std::size(args)), args, items, 0));
      for (std::size_t i = 0; i < std::size(args); i += 2) request_.typedArguments.emplace_back(args[i], args[i + 1]);
      inputs_.commandLine = true;
      inputs_.taxonomyFile = f.file.c_str();
      validateItems(items);
      inputs_.commandLine = false;
      inputs_.taxonomyFile = taxonomy_.c_str();
      ASSERT_EQ(numbers(), std::vector<int>{ERR_NO_TAXONOMY_CHOICES});
      EXPECT_NE(reports_[0].text.find("TAXONOMY Homo sapiens cannot be searched: the taxonomy choice file " + f.file +
                                      " " + f.why),
                std::string::npos)
          << reports_[0].text;
    }
  }
}

}  // namespace
}  // namespace vendrax
