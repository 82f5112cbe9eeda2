// Saving a configuration file that a reader filled: the one way the library
// replaces such a file.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

#include "quorlib/config/vx_error_list.h"

namespace vendrax {

// Writes the file atomically: write() puts the content into a temporary file
// beside it, with numbers in the "C" locale, and only a complete file
// replaces the old one. Refused with CFG_FILE_WRITE_FAILED when the reader
// could not keep the whole file (readWhole false), since saving would lose
// the rest of it; CFG_FILE_OPEN_FAILED or CFG_FILE_WRITE_FAILED, with the
// system's reason, when the system fails. True when the file was replaced.
bool saveConfigFile(const std::string& fileName, bool readWhole, vx_error_list& errors,
                    const std::function<void(std::FILE*)>& write);

}  // namespace vendrax
