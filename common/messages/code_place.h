// The place in the source of a call: std::source_location where the compiler
// supports it. Older clang (before 15) lacks the builtin that the standard
// library's std::source_location rests on; there the same line and file come
// from the compiler's __builtin_LINE and __builtin_FILE, which, as default
// arguments, also name the caller's place.
#pragma once

#include <cstdint>
#include <source_location>

namespace vendrax {

#if defined(__cpp_lib_source_location)
using code_place = std::source_location;
#else
class code_place {
 public:
  static constexpr code_place current(std::uint_least32_t line = __builtin_LINE(),
                                      const char* file = __builtin_FILE()) noexcept {
    code_place place;
    place.line_ = line;
    place.file_ = file;
    return place;
  }
  constexpr std::uint_least32_t line() const noexcept { return line_; }
  constexpr const char* file_name() const noexcept { return file_; }

 private:
  std::uint_least32_t line_ = 0;
  const char* file_ = "";
};
#endif

}  // namespace vendrax
