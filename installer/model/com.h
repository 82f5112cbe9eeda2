// The COM runtime model: the apartment of each thread, and the two error
// types that COM wrappers raise (a COM error with its HRESULT and an
// optional description, and the template library's exception).
#pragma once

#include <string>

#include "installer/pal/system_errors.h"

namespace installer_model {

inline constexpr int kCoInitApartmentThreaded = 2;
inline constexpr int kCoInitMultiThreaded = 0;

class ComError {
 public:
  explicit ComError(PAL::HRESULT code, std::u16string description = {})
      : code_(code), description_(std::move(description)) {}
  PAL::HRESULT Error() const { return code_; }
  // The description its error information gives; empty when none.
  const std::u16string& Description() const { return description_; }
  // The system's text of the code (the message catalogue's answer).
  std::u16string ErrorMessage() const;
  // The description when there is one, else ErrorMessage().
  std::u16string Text() const { return description_.empty() ? ErrorMessage() : description_; }

 private:
  PAL::HRESULT code_;
  std::u16string description_;
};

class AtlException {
 public:
  explicit AtlException(PAL::HRESULT code) : code_(code) {}
  PAL::HRESULT Code() const { return code_; }

 private:
  PAL::HRESULT code_;
};

// Initialises COM for the calling thread: S_OK the first time, S_FALSE when
// it is initialised already with the same model, RPC_E_CHANGED_MODE with
// another one. Each success needs one ComUninitialize.
PAL::HRESULT ComInitialize(int flags);
void ComUninitialize();
bool ComIsInitialized();

}  // namespace installer_model
