// Bruker XML peak lists, read by the SAX reader and converted into query
// files. The first byte chooses the search: its value modulo 3 the search
// type (PMF: one query per peak; sequence query or MS/MS: one query of all
// peaks), bit 2 whether the form gives a precursor.
#include "fuzz/fuzz_support.h"
#include "fuzz/peak_list_fuzzing.h"
#include "nph_tolvex/front/file_upload.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vendrax;
  if (size == 0) return 0;
  const int searchType = data[0] % 3;
  const char* precursor = (data[0] & 4) ? "1000.5" : "";
  fuzz::convertPeakList(fuzz::text(data + 1, size - 1), {kFormatBrukerXml, searchType, precursor});
  return 0;
}
