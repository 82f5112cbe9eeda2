// Helpers of the tests of shared state (mappings, control file, node list,
// tasks): a fresh folder per test and a recorder of reported messages.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include "common/messages/error_reporter.h"
#include "platform/files.h"
#include "platform/mapping.h"
#include "tests/support/temp_folder.h"

namespace vendrax {

// A new folder for the running test, removed with everything in it when the
// object ends; until then its "registry" is the mapping registry of this
// process and of the programs it starts.
class test_folder : public test_support::temp_folder {
 public:
  explicit test_folder(const std::string& prefix)
      : temp_folder(prefix + "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name()),
        previousRegistry_(platform::mapping_registry()) {
    if (const char* inherited = std::getenv(kRegistryVariable)) previousVariable_ = inherited;
    platform::set_mapping_registry(file("registry"));
    ::setenv(kRegistryVariable, file("registry").c_str(), 1);
  }
  // The registry goes back to what it was, so nothing made later in this
  // process or by its programs lands in the removed folder.
  ~test_folder() {
    platform::set_mapping_registry(previousRegistry_);
    if (previousVariable_)
      ::setenv(kRegistryVariable, previousVariable_->c_str(), 1);
    else
      ::unsetenv(kRegistryVariable);
  }

 private:
  static constexpr const char* kRegistryVariable = "TOLVEX_MAPPING_REGISTRY";
  std::string previousRegistry_;
  std::optional<std::string> previousVariable_;
};

// Records every report while alive (reports that end the search do not end
// the process while a recorder is set).
struct report_recorder {
  std::vector<int> numbers;
  std::vector<int> jobs;
  std::vector<std::string> texts;

  report_recorder() {
    error_reporter::setTestSink([this](int number, int job, const std::string& text) {
      numbers.push_back(number);
      jobs.push_back(job);
      texts.push_back(text);
    });
  }
  ~report_recorder() { error_reporter::setTestSink({}); }
  report_recorder(const report_recorder&) = delete;
  report_recorder& operator=(const report_recorder&) = delete;
};

}  // namespace vendrax
