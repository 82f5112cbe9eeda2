// The save property of the configuration files: a text that reads and saves
// gives a file that reads again and saves to the very same bytes, so that
// one save is a fixed point and nothing is lost or added on later saves.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_support.h"

namespace vendrax::fuzz {

[[noreturn]] inline void fail(const char* what) {
  std::fprintf(stderr, "property failed: %s\n", what);
  std::abort();
}

// File: a configuration file class with setFileName, readFile and save.
template <class File>
void checkSaveIsFixedPoint(const std::string& text) {
  const std::string first = writeFile("first", text);
  const std::string second = scratchPath("second");
  const std::string third = scratchPath("third");
  std::remove(second.c_str());
  std::remove(third.c_str());
  File original;
  original.setFileName(first);
  if (!original.readFile()) return;
  original.setFileName(second);
  if (!original.save()) return;
  File saved;
  saved.setFileName(second);
  if (!saved.readFile()) fail("a saved file does not read");
  saved.setFileName(third);
  if (!saved.save()) fail("a saved file read back does not save");
  if (readFile(second) != readFile(third)) fail("a second save differs from the first");
}

}  // namespace vendrax::fuzz
