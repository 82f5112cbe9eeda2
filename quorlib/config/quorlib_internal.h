// A small owner used by the configuration readers and writers. Numbers in
// configuration files are read and written under platform::c_locale_scope.
#pragma once

#include <cstdio>

namespace vendrax::quorlib_internal {

// Owns one open C library file and closes it at the end.
class file_ptr {
 public:
  explicit file_ptr(std::FILE* fp) : fp_(fp) {}
  virtual ~file_ptr();
  file_ptr(const file_ptr&) = delete;
  file_ptr& operator=(const file_ptr&) = delete;
  std::FILE* get() const { return fp_; }

 private:
  std::FILE* fp_;
};

}  // namespace vendrax::quorlib_internal
