// Path handling. The configuration's paths arrive with either separator
// ('/' or '\'), as the configuration files were written on both kinds of
// system; on disk we always use '/'. Drive letters and UNC names are kept as
// plain text. A path that a user gives (a request's field, a program's
// argument) names a file of this system, where '\' is an ordinary
// character of a name (as names copied from a Windows share have it): it is
// opened as spelt, never as another file.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Where a path comes from, which decides how its '\' is read.
enum class path_origin {
  configured,  // the configuration's own paths and those built of them: '\' separates folders
  given,       // a path a user gives: '\' belongs to the name
};

// The path as it is opened on disk: a configured path with every '\'
// turned into '/', a given path as spelt. The one place that decides.
std::string native_path(std::string_view path, path_origin origin);

// native_path of a configured path.
std::string to_native_path(std::string_view path);

// Why the path could not be opened (errno error): the system's text; for a
// given path holding '\' that names nothing (ENOENT, ENOTDIR), also that
// '\' is part of a file's name on this computer, so that a user who meant
// folders learns to write '/'.
std::string path_error_text(std::string_view path, path_origin origin, int error);

// Empty when a given path reads the same as a configured one (it holds no
// '\'), so that it may be opened through what reads configured paths;
// else why it cannot be: such a path would open another file.
std::string given_path_refusal(std::string_view path);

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
