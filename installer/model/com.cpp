/*
 * Counts COM initialisations per thread; the first one sets the model, which can change only once
 * the count is back at zero.
 */
#include "installer/model/com.h"

#include "installer/pal/msg_catalog.h"

namespace installer_model {

namespace {

struct Apartment {
  int count = 0;
  int flags = 0;
};

thread_local Apartment apartment;

}  // namespace

std::u16string ComError::ErrorMessage() const {
  return PAL::SystemCatalog().Lookup(static_cast<std::uint32_t>(code_));
}

PAL::HRESULT ComInitialize(int flags) {
  if (apartment.count > 0 && apartment.flags != flags) return PAL::kRPC_E_CHANGED_MODE;
  apartment.flags = flags;
  // The count before the increment picks the result: 0 gives S_OK, more gives S_FALSE.
  return apartment.count++ == 0 ? PAL::kS_OK : PAL::kS_FALSE;
}

void ComUninitialize() {
  if (apartment.count > 0) --apartment.count;
}

bool ComIsInitialized() { return apartment.count > 0; }

}  // namespace installer_model
