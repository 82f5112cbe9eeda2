#include "platform/paths.h"

namespace platform {

std::string to_native_path(std::string_view path) {
  std::string out(path);
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

static std::string_view::size_type last_separator(std::string_view path) {
  return path.find_last_of("/\\");
}

std::string file_name_of(std::string_view path) {
  auto pos = last_separator(path);
  return std::string(pos == std::string_view::npos ? path : path.substr(pos + 1));
}

std::string stem_of(std::string_view path) {
  std::string name = file_name_of(path);
  auto dot = name.find_last_of('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

std::string without_extension(std::string_view path) {
  auto dot = path.find_last_of('.');
  auto separator = last_separator(path);
  if (dot == std::string_view::npos || (separator != std::string_view::npos && dot < separator))
    return std::string(path);
  return std::string(path.substr(0, dot));
}

std::string folder_of(std::string_view path) {
  auto pos = last_separator(path);
  if (pos == std::string_view::npos) return ".";
  if (pos == 0) return "/";
  return std::string(path.substr(0, pos));
}

bool is_safe_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  if (name.find("..") != std::string_view::npos) return false;
  for (unsigned char c : name)
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) return false;
  return true;
}

}  // namespace platform
