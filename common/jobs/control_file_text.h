// The text fields of the control file: fixed rooms of a layout that other
// processes share, each NUL-terminated unless the text fills it.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>

namespace vendrax {

// Copies text into a field of width bytes, cut to width - 1 characters
// (a path is checked against its field before: see controlPathRefusal).
template <std::size_t N>
void setText(char (&field)[N], const char* text) {
  std::size_t n = text ? strnlen(text, N - 1) : 0;
  if (n) std::memcpy(field, text, n);
  std::memset(field + n, 0, N - n);
}

// A text field read up to its NUL or its width.
template <std::size_t N>
std::string textOf(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

}  // namespace vendrax
