#include "quorlib/config/quorlib_internal.h"

#include "platform/numbers.h"

namespace vendrax::quorlib_internal {

locale_setter::locale_setter() : saved_(setEnglishLocale()) {}
locale_setter::~locale_setter() { restoreLocale(saved_); }

locale_t setEnglishLocale() { return uselocale(platform::c_locale()); }

void restoreLocale(locale_t saved) {
  if (saved) uselocale(saved);
}

file_ptr::~file_ptr() {
  if (fp_) std::fclose(fp_);
}

}  // namespace vendrax::quorlib_internal
