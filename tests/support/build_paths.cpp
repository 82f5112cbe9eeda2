/*
 * Each function builds its string from a compile-time macro on the first call and returns the same
 * object afterwards.
 */
#include "tests/support/build_paths.h"

namespace test_support {

const std::string& sourceDir() {
  static const std::string dir = TOLVEX_SOURCE_DIR;
  return dir;
}

const std::string& binaryDir() {
  static const std::string dir = TOLVEX_BINARY_DIR;
  return dir;
}

const std::string& testDir() {
  static const std::string dir = TOLVEX_TEST_DIR;
  return dir;
}

}  // namespace test_support
