/*
 * Shows a message on the console and, for a question, turns one typed line into an answer.
 */
#include "installer/pkglaunch/message_box.h"

#include <iostream>

#include "installer/pal/string.h"
#include "installer/pal/utf.h"

namespace pkglaunch {

int ShowMessageBox(const std::u16string& text, const std::u16string& caption, unsigned style) {
  std::cerr << PAL::ToNarrow(caption) << ": " << PAL::ToNarrow(text) << std::endl;
  // The low four bits hold the buttons and the icon sits above them: 0x24 & 0xF is 4, a question,
  // while 0x10 & 0xF is 0 and returns without reading input.
  if ((style & 0xF) != kMbYesNo) return kIdOk;
  std::string answer;
  if (!std::getline(std::cin, answer)) return kIdNo;
  const std::u16string word = PAL::ToLower(PAL::Trim(PAL::ToWide(answer)), std::locale::classic());
  return word == u"y" || word == u"yes" ? kIdYes : kIdNo;
}

}  // namespace pkglaunch
