// Reporter test set-up whose current folder is <temporary root>/work, so that
// the program's relative paths ("../config/...", "../taxonomy/...") land in
// the temporary root's "config" and "taxonomy" folders.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/common/reporter_fixture.h"

namespace vendrax::testing_support {

class WorkFolderTest : public ReporterTest {
 protected:
  void SetUp() override {
    ReporterTest::SetUp();
    previous_ = std::filesystem::current_path();
    for (const char* folder : {"work", "config", "taxonomy"}) std::filesystem::create_directories(root_ / folder);
    std::filesystem::current_path(root_ / "work");
  }

  void TearDown() override {
    std::filesystem::current_path(previous_);
    ReporterTest::TearDown();
  }

  // Writes a file below the temporary root ("config/iam.dat") and returns
  // its path.
  std::string writeFile(const std::string& relative, const std::string& content) {
    std::filesystem::path path = root_ / relative;
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }

  std::string readFile(const std::string& relative) const {
    std::ifstream in(root_ / relative, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
  }

 private:
  std::filesystem::path previous_;
};

}  // namespace vendrax::testing_support
