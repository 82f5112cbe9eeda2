/*
 * Decides how a backslash in a path is read, and splits paths as plain text without touching the
 * disk. native_path converts or keeps backslashes by origin, and the message functions explain
 * that difference to users. The splitting functions share last_separator, which accepts both
 * separators whatever the origin.
 */
#include "platform/paths.h"

#include <cerrno>

#include "platform/os_error.h"

namespace platform {

namespace {

constexpr const char* kBackslashNote =
    "on this computer \\ is part of a file's name and does not separate folders (write / between folders)";

}  // namespace

std::string native_path(std::string_view path, path_origin origin) {
  std::string out(path);
  if (origin == path_origin::configured)
    for (char& c : out)
      if (c == '\\') c = '/';
  return out;
}

std::string to_native_path(std::string_view path) { return native_path(path, path_origin::configured); }

std::string path_error_text(std::string_view path, path_origin origin, int error) {
  std::string text = os_error_text(error);
  if (origin == path_origin::given && (error == ENOENT || error == ENOTDIR) &&
      path.find('\\') != std::string_view::npos)
    text += std::string(" (") + kBackslashNote + ")";
  return text;
}

std::string given_path_refusal(std::string_view path) {
  if (path.find('\\') == std::string_view::npos) return std::string();
  return "the path " + std::string(path) +
         " holds \\, which this program reads as / between folders and so would open another file: rename the "
         "file or give it through a link of another name";
}

static std::string_view::size_type last_separator(std::string_view path) {
  return path.find_last_of("/\\");
}

std::string file_name_of(std::string_view path) {
  auto pos = last_separator(path);
  // A path ending in a separator gives an empty name.
  return std::string(pos == std::string_view::npos ? path : path.substr(pos + 1));
}

std::string stem_of(std::string_view path) {
  std::string name = file_name_of(path);
  auto dot = name.find_last_of('.');
  // A dot at index 0 starts the name, not an extension: ".rc" stays whole, while "a.tar.gz" gives
  // "a.tar".
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

std::string without_extension(std::string_view path) {
  auto dot = path.find_last_of('.');
  auto separator = last_separator(path);
  // A dot before the last separator belongs to a folder: "run.1/data" stays unchanged.
  if (dot == std::string_view::npos || (separator != std::string_view::npos && dot < separator))
    return std::string(path);
  return std::string(path.substr(0, dot));
}

std::string folder_of(std::string_view path) {
  auto pos = last_separator(path);
  if (pos == std::string_view::npos) return ".";
  // Cutting at 0 would leave an empty path, so "/data" gives the root.
  if (pos == 0) return "/";
  return std::string(path.substr(0, pos));
}

bool is_safe_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // Refuses two dots anywhere, so "a..b" fails too.
  if (name.find("..") != std::string_view::npos) return false;
  // Unsigned, so that UTF-8 bytes from 0x80 up do not compare as negative and count as control
  // characters.
  for (unsigned char c : name)
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) return false;
  return true;
}

}  // namespace platform
