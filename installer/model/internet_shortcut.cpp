/*
 * Collects a URL and an optional description in memory and writes them out as one shortcut file.
 * The setters refuse bad input before storing it, so a refused call leaves the earlier value in
 * place, and Save needs a URL set beforehand.
 */
#include "installer/model/internet_shortcut.h"

#include <cerrno>

#include "installer/model/com.h"
#include "installer/pal/utf.h"
#include "platform/files.h"

namespace installer_model {

namespace {

// The count 3 takes in the literal's terminating NUL, so the search covers CR, LF and NUL; without
// it a NUL would pass.
bool IsOneLine(const std::u16string& value) { return value.find_first_of(u"\r\n", 0, 3) == std::u16string::npos; }

}  // namespace

PAL::HRESULT InternetShortcut::SetURL(const std::u16string& url) {
  if (url.empty() || !IsOneLine(url)) return PAL::kE_INVALIDARG;
  url_ = url;
  return PAL::kS_OK;
}

PAL::HRESULT InternetShortcut::SetDescription(const std::u16string& description) {
  if (!IsOneLine(description)) return PAL::kE_INVALIDARG;
  description_ = description;
  return PAL::kS_OK;
}

PAL::HRESULT InternetShortcut::Save(const std::u16string& file) const {
  if (url_.empty() || file.empty()) return PAL::kE_INVALIDARG;
  std::string content = "[InternetShortcut]\r\nURL=" + PAL::ToNarrow(url_) + "\r\n";
  // An empty description is valid and simply leaves its line out.
  if (!description_.empty()) content += "Description=" + PAL::ToNarrow(description_) + "\r\n";
  if (!platform::write_file_atomically(PAL::ToNarrow(file), content, 0644))
    return PAL::HResultFromWin32(PAL::Win32ErrorFromErrno(errno));
  return PAL::kS_OK;
}

PAL::HRESULT CreateInternetShortcut(std::unique_ptr<InternetShortcut>& shortcut) {
  if (!ComIsInitialized()) return PAL::kCO_E_NOTINITIALIZED;
  shortcut = std::make_unique<InternetShortcut>();
  return PAL::kS_OK;
}

}  // namespace installer_model
