// The shell's Internet shortcut object: a URL and a description saved as a
// shortcut file:
//   [InternetShortcut]
//   URL=<url>
//   Description=<description>
// Values holding a line break or NUL are refused (E_INVALIDARG), so that no
// value can add lines of its own to the file. The file is written
// atomically (a temporary file renamed over it) with mode 0644.
#pragma once

#include <memory>
#include <string>

#include "installer/pal/system_errors.h"

namespace installer_model {

class InternetShortcut {
 public:
  PAL::HRESULT SetURL(const std::u16string& url);
  PAL::HRESULT SetDescription(const std::u16string& description);
  // Saves the shortcut as the file (its path with '/' separators); the HRESULT
  // form of the system error when it cannot be written.
  PAL::HRESULT Save(const std::u16string& file) const;

 private:
  std::u16string url_;
  std::u16string description_;
};

// Creates the object; CO_E_NOTINITIALIZED when the thread has not
// initialised COM.
PAL::HRESULT CreateInternetShortcut(std::unique_ptr<InternetShortcut>& shortcut);

}  // namespace installer_model
