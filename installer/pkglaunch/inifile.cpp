/*
 * Reads an INI stream into a map and answers typed lookups from it. Read decodes and trims each
 * line, remembers the current section and stores each value under a key made of section and name.
 * Lookups build their key with the same MakeKey and the same stored locale, which is what makes
 * them match without regard to case. GetInt and GetBool go through GetValue and then parse the
 * text.
 */
#include "installer/pkglaunch/inifile.h"

#include "installer/pkglaunch/codecvt_utf8.h"
#include "installer/pal/string.h"
#include "installer/pal/utf.h"

namespace PAL {

namespace {

constexpr char16_t kByteOrderMark = 0xFEFF;
constexpr std::u16string_view kNameBreakers = u"\t\r\n\"';#[]";

[[noreturn]] void Fail(int code, int lineNumber) { throw IniFileError(code, lineNumber, __LINE__); }

// Expects a line that starts with an opening bracket. The first closing bracket must be the last
// character, so [a]b] and [a[b] fail, while [] passes as the empty section.
bool IsSectionLine(const std::u16string& line) {
  const auto close = line.find(u']');
  return line.size() > 1 && line.find(u'[', 1) == std::u16string::npos && close == line.size() - 1;
}

}  // namespace

std::u16string IniFileError::GetMessage() const {
  // Indexed by the error code, so the order must follow the codes, with kBadParameter as the last
  // index.
  static constexpr const char16_t* kReasons[] = {u"No error", u"Failed to read from stream",
                                                 u"Not a valid INI file format", u"Bad section name",
                                                 u"Bad parameter name"};
  std::u16string text = code_ >= 0 && code_ <= kBadParameter
                            ? std::u16string(kReasons[code_])
                            : u"Unknown error " + ToWide(std::to_string(code_));
  if (lineNumber_ != 0) text += u" (line " + ToWide(std::to_string(lineNumber_)) + u")";
  return text;
}

void IniFile::Read(std::istream& in) {
  values_.clear();
  locale_ = in.getloc();
  std::u16string section;
  std::string raw;
  for (int lineNumber = 1;; ++lineNumber) {
    // A last line without a line feed still counts as read; only the next attempt fails with end
    // of file and ends the loop.
    if (!std::getline(in, raw)) {
      if (in.eof()) return;
      Fail(IniFileError::kReadFailed, lineNumber);
    }
    std::u16string line;
    ToWide(raw, locale_, line);
    // Must come before the comment and section tests, which look at the first character; Trim does
    // not remove the mark.
    if (lineNumber == 1 && !line.empty() && line.front() == kByteOrderMark) line.erase(0, 1);
    line = Trim(line);
    if (line.empty() || line.front() == u';' || line.front() == u'#') continue;
    if (line.front() == u'[') {
      if (!IsSectionLine(line)) Fail(IniFileError::kBadFormat, lineNumber);
      // The name's characters are checked only in MakeKey, so a bad one is reported at the first
      // parameter line that follows.
      section = Trim(line.substr(1, line.size() - 2));
      continue;
    }
    // Splits at the first equals sign: "a=b=c" gives the name a and the value b=c.
    const auto equals = line.find(u'=');
    if (equals == std::u16string::npos) Fail(IniFileError::kBadFormat, lineNumber);
    const std::u16string key = MakeKey(section, Trim(line.substr(0, equals)), lineNumber);
    // A repeated name replaces the earlier value.
    values_[key] = Trim(line.substr(equals + 1));
  }
}

std::u16string IniFile::MakeKey(const std::u16string& section, const std::u16string& name, int lineNumber) const {
  if (section.find_first_of(kNameBreakers) != std::u16string::npos) Fail(IniFileError::kBadSection, lineNumber);
  if (name.empty() || name.find_first_of(kNameBreakers) != std::u16string::npos ||
      name.find(u'=') != std::u16string::npos)
    Fail(IniFileError::kBadParameter, lineNumber);
  // A tab is barred from both parts, so the joined key is unambiguous: Setup and Path give
  // "setup", a tab and "path".
  return ToLower(section + u'\t' + name, locale_);
}

std::u16string IniFile::GetValue(const std::u16string& section, const std::u16string& name,
                                 const std::u16string& defaultValue) const {
  // Line number 0 keeps the line out of the error message. The names are not trimmed here, so
  // outer blanks prevent a match.
  const auto found = values_.find(MakeKey(section, name, 0));
  return found == values_.end() ? defaultValue : found->second;
}

int IniFile::GetInt(const std::u16string& section, const std::u16string& name, int defaultValue) const {
  const std::u16string value = GetValue(section, name, {});
  // A missing value and an empty one both give the default; other text that is not a number
  // throws.
  return value.empty() ? defaultValue : FromString<int>(value, 10, locale_);
}

bool IniFile::GetBool(const std::u16string& section, const std::u16string& name) const {
  const std::u16string value = GetValue(section, name, {});
  // With alpha 0 only 0 and 1 are accepted, so "true" throws; a missing or empty value is false.
  return !value.empty() && FromString<bool>(value, 0, locale_);
}

}  // namespace PAL
