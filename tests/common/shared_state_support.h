// Helpers of the tests of shared state (mappings, control file, node list,
// tasks): a fresh folder per test and a recorder of reported messages.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

#include "common/messages/error_reporter.h"
#include "platform/files.h"
#include "platform/mapping.h"
#include "tests/support/temp_folder.h"

namespace vendrax {

// A new folder for the running test, also used as the mapping registry of
// this process and of the programs it starts.
inline std::string makeTestFolder(const std::string& prefix) {
  const std::string dir = test_support::makeFreshFolder(
      prefix + "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
  platform::set_mapping_registry(dir + "/registry");
  ::setenv("TOLVEX_MAPPING_REGISTRY", (dir + "/registry").c_str(), 1);
  return dir;
}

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
