// Shared by the tests that read a main configuration file: a temporary
// folder, reading a text as a file of it, saving under another name.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "quorlib/config/vx_datfile.h"
#include "tests/support/temp_folder.h"
#include "tests/support/build_paths.h"

namespace vendrax::test {

namespace fs = std::filesystem;

inline std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void writeAll(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string replaced(std::string text, const std::string& what, const std::string& with) {
  std::size_t at = text.find(what);
  if (at != std::string::npos) text.replace(at, what.size(), with);
  return text;
}

// Message numbers of a list, in order.
inline std::vector<int> numbers(const vx_error_list& errors) {
  std::vector<int> out;
  for (int i = 1; i <= errors.countErrors(); ++i) out.push_back(errors.getErrorNumber(i));
  return out;
}

class DatFile : public ::testing::Test {
 protected:
  void TearDown() override {
    if (!oldCwd_.empty()) fs::current_path(oldCwd_);
  }

  // Writes text as a file of the test folder and reads it.
  std::unique_ptr<vx_datfile> read(const std::string& text, const std::string& name = "tolvex.dat") {
    writeAll(dir_ / name, text);
    return std::make_unique<vx_datfile>((dir_ / name).string(), 0, nullptr);
  }

  // Saves under another name and returns what was written.
  std::string saved(vx_datfile& dat, const std::string& name = "saved.dat") {
    dat.setFileName((dir_ / name).string());
    EXPECT_TRUE(dat.save()) << dat.lastErrorText();
    return readAll(dir_ / name);
  }

  // Runs the test from <dir>/work, so that "../config" is <dir>/config.
  void enterWorkFolder() {
    fs::create_directories(dir_ / "work");
    fs::create_directories(dir_ / "config");
    oldCwd_ = fs::current_path();
    fs::current_path(dir_ / "work");
  }

  static std::string fixture() {
    return readAll(fs::path(test_support::testDir()) / "data" / "tolvex.dat");
  }

  test_support::temp_folder folder_{"datfile_test"};
  fs::path dir_ = folder_.path();
  fs::path oldCwd_;
};

}  // namespace vendrax::test
