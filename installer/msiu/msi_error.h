// The installer helpers' exception: an HRESULT-form code and a ready
// message. Not a PAL::Exception.
#pragma once

#include <string>

#include "installer/pal/format.h"
#include "installer/pal/system_errors.h"

namespace msiu {

class MSIError {
 public:
  MSIError(PAL::HRESULT code, const char16_t* message) : code_(code), message_(message ? message : u"") {}
  MSIError(PAL::HRESULT code, std::u16string message) : code_(code), message_(std::move(message)) {}
  PAL::HRESULT GetCode() const { return code_; }
  const std::u16string& GetMessage() const { return message_; }

 private:
  PAL::HRESULT code_;
  std::u16string message_;
};

// Throws MSIError with the code and the message formatted from the
// printf-style format (installer/pal/format.h).
template <typename... Args>
[[noreturn]] void ThrowError(PAL::HRESULT code, std::u16string_view format, const Args&... args) {
  throw MSIError(code, PAL::Format(format, args...));
}

}  // namespace msiu
