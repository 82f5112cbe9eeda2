// The PAL exception for a system error, apart from the rest of the family
// because its text comes from the message catalogue, which itself reports
// failures with the family's lower classes.
#pragma once

#include <string>

#include "installer/pal/exception.h"

namespace PAL {

// A system error: a Win32 error code or an HRESULT. Its text comes from the
// process-wide message catalogue (installer/pal/msg_catalog.h).
class WindowsError : public Exception {
 public:
  WindowsError(int code, int line, const char* file) : Exception(line, file), code_(code) {}
  int GetCode() const { return code_; }
  std::u16string GetMessage() const override;

 private:
  int code_;
};

}  // namespace PAL
