// The generic peak-list format (BEGIN IONS blocks, query lines, masses) of
// an MS/MS search, converted into query files; every line made is checked by
// the query line parser.
#include "fuzz/fuzz_support.h"
#include "fuzz/peak_list_fuzzing.h"
#include "nph_tolvex/front/file_upload.h"
#include "nph_tolvex/model/search_params.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vendrax;
  fuzz::convertPeakList(fuzz::text(data, size), {kFormatGeneric, search_params::kMsms, ""});
  return 0;
}
