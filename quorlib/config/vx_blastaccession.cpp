#include "quorlib/config/vx_tolvexoptions.h"

#include <algorithm>
#include <cstring>

namespace vendrax {

vx_blastaccession::vx_blastaccession() {
  setFirstText(" ");
  setSecondText("| ");
}

// Copies text into a zero-terminated field of size bytes, cut to fit.
static void copyIntoField(char* field, std::size_t size, const std::string& text) {
  std::size_t n = std::min(text.size(), size - 1);
  std::memcpy(field, text.data(), n);
  field[n] = '\0';
}

void vx_blastaccession::setFirstText(const std::string& text) {
  copyIntoField(firstText_, kFirstTextSize, text);
}

void vx_blastaccession::setSecondText(const std::string& text) {
  copyIntoField(secondText_, kSecondTextSize, text);
}

}  // namespace vendrax
