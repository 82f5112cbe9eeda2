/*
 * Turns message codes into texts from a language file, with the system's texts behind it. Lookup
 * takes the mutex, lets Load fill the map if that has not yet succeeded, then tries the map, the
 * system and last a fixed text holding the code. Load takes no lock itself and relies on Lookup
 * holding it.
 */
#include "installer/pal/msg_catalog.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "installer/pal/exception.h"
#include "installer/pal/string.h"
#include "installer/pal/system_errors.h"
#include "installer/pal/utf.h"

namespace PAL {

namespace {

struct LanguageRow {
  const char* name;  // language and territory as the environment writes them
  unsigned id;
};

constexpr LanguageRow kLanguages[] = {
    {"en_US", 0x0409}, {"en_GB", 0x0809}, {"de_DE", 0x0407}, {"fr_FR", 0x040c}, {"es_ES", 0x0c0a},
    {"it_IT", 0x0410}, {"nl_NL", 0x0413}, {"pt_BR", 0x0416}, {"sv_SE", 0x041d}, {"ja_JP", 0x0411},
    {"ko_KR", 0x0412}, {"zh_CN", 0x0804}, {"zh_TW", 0x0404}, {"ru_RU", 0x0419},
};

std::u16string Hex4(unsigned id) {
  char text[8];
  std::snprintf(text, sizeof text, "%04x", id & 0xFFFF);
  return ToWide(text);
}

// Reads "CODE<TAB>TEXT" lines; false when the file cannot be opened or
// holds no line of that form.
bool ReadMessageFile(const std::u16string& name, std::map<std::uint32_t, std::u16string>& texts) {
  std::ifstream in(ToNarrow(name));
  if (!in) return false;
  // Lines are gathered apart and swapped in at the end, so a file without a usable line leaves the
  // caller's map as it was.
  std::map<std::uint32_t, std::u16string> read;
  std::string line;
  while (std::getline(in, line)) {
    const auto tab = line.find('\t');
    if (tab == std::string::npos) continue;
    char* end = nullptr;
    const std::string code = line.substr(0, tab);
    // Base 0 lets the prefix decide: 0x10 is 16, and a leading zero means octal, so 010 is 8. A
    // code with anything after the number, such as 12abc, is skipped.
    const unsigned long value = std::strtoul(code.c_str(), &end, 0);
    if (code.empty() || *end != '\0') continue;
    try {
      read[static_cast<std::uint32_t>(value)] = ToWide(line.substr(tab + 1));
    } catch (const StrCodeCvtError&) {
      continue;  // a line that is not UTF-8 is no text of this catalogue
    }
  }
  if (read.empty()) return false;
  texts.swap(read);
  return true;
}

}  // namespace

unsigned UserLanguageId() {
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value == nullptr || *value == '\0') continue;
    // Five characters cut de_DE.UTF-8 down to de_DE. The first non-empty variable decides alone:
    // with LC_ALL=C the result is 0 even when LANG names a language in the table.
    const std::string name = std::string(value).substr(0, 5);
    for (const LanguageRow& row : kLanguages)
      if (name == row.name) return row.id;
    return 0;
  }
  return 0;
}

bool MsgCatalog::Load() {
  if (loaded_) return true;
  // A catalogue without a base name, such as SystemCatalog, stops here and answers from the
  // system's texts.
  if (baseName_.empty()) return false;
  // The virtual GetFolderPrefix is called at lookup time and not in the constructor, so a derived
  // class's override takes effect.
  const std::u16string stem = GetFolderPrefix() + baseName_;
  const unsigned language = UserLanguageId();
  loaded_ = (language != 0 && ReadMessageFile(stem + Hex4(language) + u".msg", texts_)) ||
            ReadMessageFile(stem + u"0809.msg", texts_);
  return loaded_;
}

std::u16string MsgCatalog::Lookup(std::uint32_t code) {
  MutexLock lock(mutex_);
  if (Load()) {
    const auto found = texts_.find(code);
    if (found != texts_.end()) return TrimRight(found->second);
  }
  if (auto text = SystemMessageText(code)) return TrimRight(*text);
  char hex[16];
  std::snprintf(hex, sizeof hex, "%x", code);
  return u"Message 0x" + ToWide(hex) + u" not found in the catalog.";
}

MsgCatalog& SystemCatalog() {
  static MsgCatalog catalog{std::u16string()};
  return catalog;
}

}  // namespace PAL
