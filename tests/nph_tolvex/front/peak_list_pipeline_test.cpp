// Reading the spectra ahead of storing them: every message, name and stored
// line comes in the order of reading and storing each spectrum in turn,
// whatever the two threads' timing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "common/messages/error_numbers.h"
#include "common/messages/error_reporter.h"
#include "common/sys/text_scanner.h"
#include "nph_tolvex/front/peak_list_pipeline.h"
#include "tests/nph_tolvex/front/upload_test_support.h"

namespace vendrax::front_test {
namespace {

using ::testing::ElementsAreArray;

// What the fake reader does at each call, by the call's number from 1.
struct reading_plan {
  int spectra = 0;       // calls that make a spectrum
  int endingAt = 0;      // the call that reports a message ending the search (0: none)
};

reading_plan plan;
std::atomic<int> calls{0};

// One spectrum a call: a warning naming it, an instrument name, a line; the
// planned call ends the reading with message 112.
bool fakeReader(peak_list_input& input, std::vector<std::string>& lines) {
  lines.clear();
  const int call = ++calls;
  input.queryLine = call;
  if (call == plan.endingAt) {
    error_reporter::report(ERR_SPECTRUM_WITHOUT_IONS, input.job(), "before the end", call);
    error_reporter::report(ERR_MISSING_END_IONS, input.job(), call);
    return false;
  }
  if (call > plan.spectra) return false;
  error_reporter::report(ERR_SPECTRUM_WITHOUT_IONS, input.job(), "read", call);
  input.collectInstrument("instrument " + std::to_string(call));
  lines.push_back("line " + std::to_string(call));
  return true;
}

class PeakListPipelineTest : public UploadTest {
 protected:
  void SetUp() override {
    UploadTest::SetUp();
    calls = 0;
    error_reporter::setTestSink(
        [this](int number, int, const std::string& text) {
          const std::lock_guard lock(mutex_);
          seen_.push_back(std::to_string(number) + " " + text);
        },
        false);
  }

  std::vector<std::string> seen() {
    const std::lock_guard lock(mutex_);
    return seen_;
  }

  bool ended() {
    for (const std::string& report : seen())
      if (report.starts_with(std::to_string(ERR_MISSING_END_IONS) + " ")) return true;
    return false;
  }

  // Reads with the fake reader; the store records each line with the
  // instruments known then and stops at stopAt (0: never). The first store
  // waits a while for the message that ends the search: read ahead, it must
  // not come before.
  void read(int stopAt) {
    text_scanner scanner(nullptr, 64, false, false);
    int leftOut = 0;
    peak_list_input input{scanner, upload_, 1, 0, query_line_form{3, 0, false, 1, &leftOut}};
    readAndStoreSpectra(
        input, fakeReader,
        [&](const std::vector<std::string>& lines, int lineNumber) {
          if (lineNumber == 1 && plan.endingAt != 0) {
            for (int i = 0; i < 50 && !ended(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
          }
          error_reporter::report(ERR_FRAGMENT_IONS_TOO_SMALL, 1, "stored", lineNumber, lines.front().c_str());
          stored_.push_back(lines.front() + " with " + std::to_string(request_.params.instrumentNames.size()));
          return lineNumber != stopAt;
        },
        request_.params);
  }

  std::mutex mutex_;
  std::vector<std::string> seen_;
  std::vector<std::string> stored_;
};

std::string readMessage(int call) {
  return "555 The MS/MS spectrum \"read\" at line " + std::to_string(call) +
         " of your data file holds no fragment ion: it is left out of the search";
}

std::string storedMessage(int line) {
  return "561 Fragment ions of stored Da or less cannot be matched by this search and are left out; the first is "
         "on line " + std::to_string(line) + " of your data file: line " + std::to_string(line);
}

TEST_F(PeakListPipelineTest, EverySpectrumIsReadThenStoredInTurn) {
  plan = {200, 0};
  read(0);
  std::vector<std::string> expected;
  std::vector<std::string> stored;
  for (int i = 1; i <= 200; ++i) {
    expected.push_back(readMessage(i));
    expected.push_back(storedMessage(i));
    stored.push_back("line " + std::to_string(i) + " with " + std::to_string(i));
  }
  EXPECT_THAT(seen(), ElementsAreArray(expected));
  EXPECT_THAT(stored_, ElementsAreArray(stored));
}

// A message that ends the search comes after every spectrum before it was
// stored, and after its own spectrum's earlier messages.
TEST_F(PeakListPipelineTest, AMessageEndingTheSearchWaitsForTheSpectraBeforeIt) {
  plan = {200, 3};
  read(0);
  EXPECT_THAT(seen(), ElementsAreArray({readMessage(1), storedMessage(1), readMessage(2), storedMessage(2),
                                        std::string("555 The MS/MS spectrum \"before the end\" at line 3 of your data "
                                                    "file holds no fragment ion: it is left out of the search"),
                                        std::string("112 Missing END IONS statement at line 3 of your tolvex "
                                                    "generic file")}));
}

// Once the storing stops, the spectra read after it are dropped with their
// messages and names, as if never read.
TEST_F(PeakListPipelineTest, SpectraReadAfterTheStoringStoppedLeaveNoTrace) {
  plan = {200, 0};
  read(2);
  EXPECT_THAT(seen(), ElementsAreArray({readMessage(1), storedMessage(1), readMessage(2), storedMessage(2)}));
  EXPECT_THAT(request_.params.instrumentNames, ElementsAreArray({"instrument 1", "instrument 2"}));
}

// Each spectrum is left out as read; the store throws at the third. The
// form's counter is the form's again after the throw, with what the
// reading left out added.
bool leavingReader(peak_list_input& input, std::vector<std::string>& lines) {
  lines.assign(1, "line");
  input.queryLine = ++calls;
  ++*input.form.leftOut;
  return calls < 200;
}

TEST_F(PeakListPipelineTest, TheFormsLeftOutCountIsItsOwnAgainAfterAThrow) {
  text_scanner scanner(nullptr, 64, false, false);
  int leftOut = 0;
  peak_list_input input{scanner, upload_, 1, 0, query_line_form{3, 0, false, 1, &leftOut}};
  const auto store = [](const std::vector<std::string>&, int lineNumber) -> bool {
    if (lineNumber == 3) throw std::bad_alloc();
    return true;
  };
  EXPECT_THROW(readAndStoreSpectra(input, leavingReader, store, request_.params), std::bad_alloc);
  EXPECT_EQ(input.form.leftOut, &leftOut);
  EXPECT_GE(leftOut, 3);
  EXPECT_EQ(leftOut, calls.load());
}

}  // namespace
}  // namespace vendrax::front_test
