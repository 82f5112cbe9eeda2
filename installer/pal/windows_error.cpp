/*
 * Looks the text up on each call; a negative HRESULT goes in as its unsigned bits.
 */
#include "installer/pal/windows_error.h"

#include "installer/pal/msg_catalog.h"

namespace PAL {

std::u16string WindowsError::GetMessage() const {
  return SystemCatalog().Lookup(static_cast<unsigned>(code_));
}

}  // namespace PAL
