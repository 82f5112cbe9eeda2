// Path handling. Paths arrive with either separator ('/' or '\'), as the
// configuration files and requests were written on both kinds of system; on
// disk we always use '/'. Drive letters and UNC names are kept as plain text.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Every '\' turned into '/'. Nothing else changes.
std::string to_native_path(std::string_view path);

// The last component of a path (after the last '/' or '\').
std::string file_name_of(std::string_view path);

// The last component without its extension (the text from the last '.').
std::string stem_of(std::string_view path);

// The whole path without the extension of its last component (the text from
// that component's last '.'); unchanged when the last component has no '.'.
std::string without_extension(std::string_view path);

// The folder part of a path, without the trailing separator; "." when none.
std::string folder_of(std::string_view path);

// True when a name given from outside may safely become one file name:
// not empty, no separator, no "..", no NUL or control character.
bool is_safe_file_name(std::string_view name);

}  // namespace platform
