// The folders tests read from: the project's sources, the build tree and the
// test's own folder.
//
// They are compiled in a file of their own, once per program, so that no
// test file sees them as string literals: GCC 12, optimising, reports false
// out-of-bounds copies inside libstdc++ when it joins a literal of certain
// lengths to another string, and the length of these depends on where the
// project was checked out. A test file only knows them as strings of unknown
// length.
#pragma once

#include <string>

namespace test_support {

const std::string& sourceDir();
const std::string& binaryDir();
const std::string& testDir();

}  // namespace test_support
