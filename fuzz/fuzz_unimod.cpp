// The unimod file: the input read as a unimod file validated against the
// shipped schema, then turned into the binding objects.
#include <string>

#include "fuzz/fuzz_support.h"
#include "quorlib/xml/vx_unimod_file.h"
#include "quorlib/xml/vx_xml_document.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Keeps the library initialised between inputs, as a long-running program does.
  static vendrax::vx_error_list keptErrors;
  static vendrax::vx_xml_document kept(keptErrors);
  const std::string path = vendrax::fuzz::writeFile("unimod.xml", vendrax::fuzz::text(data, size));
  vendrax::vx_unimod_file file(path, std::string(TOLVEX_SOURCE_DIR) + "/config/unimod_2.xsd",
                               nullptr);
  return 0;
}
