// A new, empty folder of its own for a test: never one left behind by an
// earlier run whose process had the same id.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace test_support {

inline std::string makeFreshFolder(const std::string& prefix) {
  std::string templ = std::string(::testing::TempDir()) + prefix + "_XXXXXX";
  if (!::mkdtemp(templ.data())) ADD_FAILURE() << "cannot create a folder from " << templ;
  return templ;
}

}  // namespace test_support
