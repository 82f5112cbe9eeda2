/*
 * Pairs each successful ComInitialize with one ComUninitialize; a failed one throws from the
 * constructor, so the destructor does not run.
 */
#include "installer/atl_utils/com_runtime.h"

#include "installer/model/com.h"
#include "installer/pal/exception.h"
#include "installer/pal/windows_error.h"

namespace atlutils {

ComRuntime::ComRuntime(int flags) {
  const PAL::HRESULT result = installer_model::ComInitialize(flags);
  if (result < 0) throw PAL::WindowsError(result, __LINE__, "runtime");
}

ComRuntime::~ComRuntime() { installer_model::ComUninitialize(); }

}  // namespace atlutils
