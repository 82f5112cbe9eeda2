// The repository's own data tables as tests read them: generated sources are
// checked against the tab-separated files they are generated from.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include "tests/support/build_paths.h"

namespace test_support {

// The whole file below the source folder, byte for byte ("" when missing).
inline std::string readSource(const char* relative) {
  std::ifstream in(test_support::sourceDir() + "/" + relative, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The fields of one line of a tab-separated table; empty fields are kept.
inline std::vector<std::string> splitTabs(const std::string& line) {
  std::vector<std::string> fields;
  std::string::size_type start = 0;
  for (;;) {
    auto tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

}  // namespace test_support
