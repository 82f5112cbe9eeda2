// Shared by the model tests: the reporter set up as for the common tests
// (logs in a folder of the test's own), but with a sink under which messages
// whose class ends the search return to the test as well.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/messages/error_reporter.h"
#include "tests/common/reporter_fixture.h"

namespace vendrax::model_test {

struct report_record {
  int number;
  std::string text;
  int job = 0;
};

class ReportingTest : public testing_support::ReporterTest {
 protected:
  void SetUp() override {
    ReporterTest::SetUp();
    error_reporter::setCommandLineMode(true);
    error_reporter::setTestSink(
        [this](int number, int job, const std::string& text) { reports_.push_back({number, text, job}); });
  }

  std::vector<int> numbers() const {
    std::vector<int> out;
    for (const report_record& r : reports_) out.push_back(r.number);
    return out;
  }

  std::vector<report_record> reports_;
};

}  // namespace vendrax::model_test
