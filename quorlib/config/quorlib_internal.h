// Two small owners used by every configuration reader and writer.
#pragma once

#include <cstdio>
#include <locale.h>

namespace vendrax::quorlib_internal {

// While alive, the calling thread reads and writes numbers with a decimal
// point (the "C" locale), whatever the process locale; the thread's previous
// locale comes back at the end. The process-wide locale is never touched, so
// other threads are unaffected.
class locale_setter {
 public:
  locale_setter();
  virtual ~locale_setter();
  locale_setter(const locale_setter&) = delete;
  locale_setter& operator=(const locale_setter&) = delete;

 private:
  locale_t saved_;
};

// The same switch in two steps: returns the saved thread locale for the
// matching restoreLocale.
locale_t setEnglishLocale();
void restoreLocale(locale_t saved);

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
