// The modification alias file: read, then each of its lines' words looked
// up as old and as new names.
#include <sstream>
#include <string>

#include "common/bridge/mod_aliases.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text = vendrax::fuzz::text(data, size);
  const std::string path = vendrax::fuzz::writeFile("mod_aliases", text);
  vendrax::mod_aliases aliases;
  if (!aliases.load(path.c_str())) return 0;
  std::istringstream words(text);
  for (std::string word; words >> word;) {
    std::string name = word;
    aliases.translate(name);
    aliases.lookup(name);
  }
  return 0;
}
