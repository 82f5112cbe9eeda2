// Shared set-up of the reporter and memory tests: a temporary folder tree in
// which the logs of the default configuration ("../logs/...") land, and a
// sink that records every dispatched report.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "common/error_reporter.h"

namespace vendrax::testing_support {

struct recorded_report {
  int number;
  int job;
  std::string text;
};

class ReporterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    char pattern[] = "/tmp/tolvex_reporter_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    std::filesystem::create_directories(root_ / "work");
    std::filesystem::create_directories(root_ / "logs");
    std::filesystem::current_path(root_ / "work");
    error_reporter::setCommandLineMode(false);
    error_reporter::setFatalErrorCallback(nullptr);
    error_reporter::setTestSink([this](int number, int job, const std::string& text) {
      std::lock_guard lock(mutex_);
      reports_.push_back({number, job, text});
    });
  }

  void TearDown() override {
    error_reporter::setTestSink(nullptr);
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(root_);
  }

  std::vector<recorded_report> reports() {
    std::lock_guard lock(mutex_);
    return reports_;
  }

  std::string readLog(const char* name) const {
    std::ifstream in(root_ / "logs" / name, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
  }

  std::filesystem::path logPath(const char* name) const { return root_ / "logs" / name; }

  std::filesystem::path root_;

 private:
  std::filesystem::path previous_;
  std::mutex mutex_;
  std::vector<recorded_report> reports_;
};

}  // namespace vendrax::testing_support
