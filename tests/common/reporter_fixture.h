// Shared set-up of the reporter and memory tests: a temporary folder for the
// logs, handed to the common library as the configured log paths, the
// program's sinks registered as an entry registers them, and a sink that
// records every dispatched report.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "common/bridge/common_config.h"
#include "common/cluster/report_sinks.h"
#include "common/messages/error_reporter.h"
#include "quorlib/config/vx_clusterparams.h"
#include "quorlib/config/vx_tolvexoptions.h"
#include "tests/support/temp_folder.h"

namespace vendrax::testing_support {

struct recorded_report {
  int number;
  int job;
  std::string text;
};

class ReporterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    useLogFolder(root_);
    error_reporter::resetForTest();
    registerReportSinks();
    error_reporter::setTestSink(
        [this](int number, int job, const std::string& text) {
          std::lock_guard lock(mutex_);
          reports_.push_back({number, job, text});
        },
        true);
  }

  void TearDown() override {
    error_reporter::resetForTest();
    setCommonConfig(vx_tolvexoptions(), vx_clusterparams());
  }

  // Points the three logs of the common configuration into the folder.
  static void useLogFolder(const std::filesystem::path& folder) {
    vx_tolvexoptions options;
    options.setErrorLogFile((folder / "errorlog.txt").string());
    options.setMonitorLogFile((folder / "monitor.log").string());
    vx_clusterparams cluster;
    cluster.setIPCLogfile((folder / "IPC.log").string());
    setCommonConfig(options, cluster);
  }

  std::vector<recorded_report> reports() {
    std::lock_guard lock(mutex_);
    return reports_;
  }

  std::string readLog(const char* name) const {
    std::ifstream in(root_ / name, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
  }

  test_support::temp_folder folder_{"tolvex_reporter"};
  std::filesystem::path root_ = folder_.path();

 private:
  std::mutex mutex_;
  std::vector<recorded_report> reports_;
};

}  // namespace vendrax::testing_support
