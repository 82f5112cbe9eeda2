// Temporary folders and an independent zlib (python3's) for the file source,
// HTTP and compression tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/temp_folder.h"

namespace io_test {

using TempFolder = test_support::temp_folder;

inline bool havePython() { return std::system("python3 -c 'import zlib' >/dev/null 2>&1") == 0; }

// Runs a python3 program (a fixed text of the test) with the folder as its
// working directory; true when it succeeded.
inline bool runPython(const TempFolder& folder, const std::string& program) {
  folder.write("prog.py", program);
  std::string cmd = "cd '" + folder.path() + "' && python3 prog.py";
  return std::system(cmd.c_str()) == 0;
}

}  // namespace io_test
