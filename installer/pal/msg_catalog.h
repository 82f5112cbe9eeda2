// A message catalogue: message codes to texts, from a language message file
// when the catalogue has a base name, else from the system's texts
// (installer/pal/system_errors.h).
//
// The message file of base name B is looked for as the folder prefix, B, the
// user's language id as four lower-case hexadecimal digits (from LC_ALL,
// LC_MESSAGES or LANG), and ".msg"; when that cannot be read, with the
// language "0809". Its lines are "CODE<TAB>TEXT", the code in decimal or
// with 0x in hexadecimal. A file that cannot be read is no error: the next
// lookup tries again and this one answers from the system's texts.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "installer/pal/mutex.h"

namespace PAL {

class MsgCatalog {
 public:
  explicit MsgCatalog(std::u16string baseName) : baseName_(std::move(baseName)) {}
  virtual ~MsgCatalog() = default;
  MsgCatalog(const MsgCatalog&) = delete;
  MsgCatalog& operator=(const MsgCatalog&) = delete;

  // The folder the message file lies in, ending in '/'; empty for the
  // working folder.
  virtual std::u16string GetFolderPrefix() const { return {}; }

  // The text of the code, trailing white space removed; "Message 0x" + the
  // code in hexadecimal + " not found in the catalog." when neither the
  // message file nor the system has one. Safe from several threads.
  std::u16string Lookup(std::uint32_t code);

 private:
  bool Load();

  Mutex mutex_;
  bool loaded_ = false;
  std::u16string baseName_;
  std::map<std::uint32_t, std::u16string> texts_;
};

// The process-wide catalogue without a base name behind
// PAL::WindowsError::GetMessage.
MsgCatalog& SystemCatalog();

// The user's language id (for example 0x0409), or 0 when the environment
// names none this table knows.
unsigned UserLanguageId();

}  // namespace PAL
