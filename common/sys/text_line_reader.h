// Reading text lines of any length from a C file.
#pragma once

#include <cstdio>
#include <string>

namespace vendrax {

// Reads the next line into line, without its LF and a CR before it. False
// when the file has nothing more to read.
bool readTextLine(std::FILE* file, std::string& line);

}  // namespace vendrax
