/*
 * Closes the owned file on destruction; a null one is skipped.
 */
#include "quorlib/config/quorlib_internal.h"

namespace vendrax::quorlib_internal {

file_ptr::~file_ptr() {
  if (fp_) std::fclose(fp_);
}

}  // namespace vendrax::quorlib_internal
