// File status queries of the configuration library.
#pragma once

#include <cstdint>
#include <string>

#include "quorlib/config/vx_error_list.h"

namespace vendrax {

// True when the path can be stat'ed; a bare drive such as "X:" is tested as
// "X:/". Reports nothing.
bool fileExists(const std::string& path);
// True only when no file and no link of that name is in its folder, and
// that folder is there: a reader that takes a missing file as a setting
// reads anything else, and its failure to read names why. Reports nothing.
bool fileAbsent(const std::string& path);
// True when the path can be stat'ed and is a directory. Reports nothing.
bool isDirectory(const std::string& path);
// The last-write time in seconds since 1 January 1970 (UTC), or 0 on failure,
// when CFG_FILE_STAT_FAILED is recorded in errors (when given).
std::uint32_t getFileTime(const std::string& path, vx_error_list* errors);

}  // namespace vendrax
