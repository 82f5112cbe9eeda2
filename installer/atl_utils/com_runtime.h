// Keeps COM initialised for the calling thread while it lives.
#pragma once

namespace atlutils {

class ComRuntime {
 public:
  // Throws PAL::WindowsError with the HRESULT when COM cannot be initialised
  // with these flags (it is already, with another threading model);
  // initialised already with the same model is success.
  explicit ComRuntime(int flags);
  ~ComRuntime();
  ComRuntime(const ComRuntime&) = delete;
  ComRuntime& operator=(const ComRuntime&) = delete;
};

}  // namespace atlutils
