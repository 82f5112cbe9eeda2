/*
 * Returns a section to no lines, its own delimiter, absent.
 */
#include "quorlib/config/vx_sectionproperty.h"

namespace vendrax {

void vx_sectionproperty::setDefaults() {
  removeAllProperties();
  setDefaultDelimiter(resetDelimiter_);
  present_ = false;
}

}  // namespace vendrax
