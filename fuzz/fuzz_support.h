// What every fuzz target shares: the entry point it defines, a private
// scratch folder that also receives the message reporter's logs, and input
// written to a file there for readers that take a path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace vendrax::fuzz {

// Creates the scratch folder (removed at exit), points the reporter's logs
// into it and makes reports return to their caller instead of ending the
// process. Runs once; every other function here calls it.
void prepare();

// The input as text.
inline std::string text(const std::uint8_t* data, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

// Writes the bytes to a new file of that name in the scratch folder (an
// old one is removed first) and returns its path.
std::string writeFile(const std::string& name, const std::string& bytes);

// Everything in the file, or empty when it cannot be read.
std::string readFile(const std::string& path);

// The path of a file of that name in the scratch folder.
std::string scratchPath(const std::string& name);

}  // namespace vendrax::fuzz
