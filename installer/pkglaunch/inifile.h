// A small INI file of sections and NAME=value lines, read into a dictionary
// whose keys ignore case, with values handed out as text, integers or
// flags. Lines are converted with the code-conversion facet of the stream's
// locale (installer/pkglaunch/codecvt_utf8.h for a UTF-8 file).
#pragma once

#include <istream>
#include <locale>
#include <map>
#include <string>

#include "installer/pal/exception.h"

namespace PAL {

// Malformed INI text, with the number of the offending line (0 when the
// error does not come from a line).
class IniFileError : public Exception {
 public:
  enum Code { kNoError = 0, kReadFailed = 1, kBadFormat = 2, kBadSection = 3, kBadParameter = 4 };
  IniFileError(int code, int lineNumber, int line) : Exception(line, "inifile"), code_(code), lineNumber_(lineNumber) {}
  int GetCode() const { return code_; }
  int GetLineNumber() const { return lineNumber_; }
  std::u16string GetMessage() const override;

 private:
  int code_;
  int lineNumber_;
};

class IniFile {
 public:
  IniFile() = default;

  // Replaces the dictionary by the stream's content and takes the stream's
  // locale. Throws IniFileError, or StrCodeCvtError for a line that is not
  // valid in the stream's encoding; the lines before the error stay read.
  // A byte-order mark at the start of the text is passed over.
  void Read(std::istream& in);

  std::u16string GetValue(const std::u16string& section, const std::u16string& name,
                          const std::u16string& defaultValue) const;
  // A stored, non-empty value read as a decimal number (StrCvtError when it
  // is not wholly one); otherwise the default.
  int GetInt(const std::u16string& section, const std::u16string& name, int defaultValue) const;
  // A stored, non-empty value read as the digit 0 or 1; otherwise false.
  bool GetBool(const std::u16string& section, const std::u16string& name) const;

  // The section, a tab and the name, lower-cased; IniFileError 3 (4) for a
  // section (name) holding a character that cannot be in one.
  std::u16string MakeKey(const std::u16string& section, const std::u16string& name, int lineNumber) const;

 private:
  std::locale locale_;
  std::map<std::u16string, std::u16string> values_;
};

}  // namespace PAL
