// Temporary folders for tests: every test that needs files gets a new, empty
// folder of its own below the temporary folder ($TMPDIR, else /tmp), never
// one left behind by an earlier run whose process had the same id, and the
// folder goes with everything in it when the test is done with it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

namespace test_support {

// A fresh folder named after the prefix, removed with everything in it when
// the object ends.
class temp_folder {
 public:
  explicit temp_folder(const std::string& prefix = "tolvex_test") : path_(makeFreshFolder(prefix)) {}
  ~temp_folder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  temp_folder(const temp_folder&) = delete;
  temp_folder& operator=(const temp_folder&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  // Writes the content as the named file of the folder; its path.
  std::string write(const std::string& name, const std::string& content) const {
    std::ofstream(file(name), std::ios::binary) << content;
    return file(name);
  }
  std::string read(const std::string& name) const {
    std::ifstream in(file(name), std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
  }

 private:
  static std::string makeFreshFolder(const std::string& prefix) {
    std::error_code error;
    std::string templ = (std::filesystem::temp_directory_path(error) / (prefix + "_XXXXXX")).string();
    if (error || !::mkdtemp(templ.data())) ADD_FAILURE() << "cannot create a folder from " << templ;
    return templ;
  }

  std::string path_;
};

}  // namespace test_support
