// How the search program reads a value typed as an argument of a request on
// its command line (nph-tolvex1 1 -commandline NAME VALUE ...): every
// backslash is dropped and every '_' stands for a blank, so that a value
// with blanks can be typed without quotes. A value that holds '_' or '\'
// therefore reaches a search only in a request on standard input.
#pragma once

#include <string>
#include <string_view>

namespace vendrax {

// The value the search reads for an argument typed as typed.
std::string commandLineValue(std::string_view typed);

// Whether a name (of a database, an enzyme) typed on the command line is
// read as itself.
inline bool readsAsTypedOnCommandLine(std::string_view name) {
  return name.find_first_of("_\\") == std::string_view::npos;
}

}  // namespace vendrax
