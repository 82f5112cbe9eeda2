// The instrument peak-list formats of an MS/MS search (DTA, ASC, PKL,
// PerSeptive PKS and PKM tables, Sciex API III lists), converted into query
// files; every line made is checked by the query line parser. The first
// byte chooses the format (its value modulo 6) and whether the form gives
// a precursor (bit 3).
#include "fuzz/fuzz_support.h"
#include "fuzz/peak_list_fuzzing.h"
#include "nph_tolvex/front/file_upload.h"
#include "nph_tolvex/model/search_params.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vendrax;
  static constexpr int kFormats[] = {kFormatSequest, kFormatFinnigan, kFormatMicromass, kFormatPks, kFormatPkm, kFormatSciex};
  if (size == 0) return 0;
  const int format = kFormats[data[0] % 6];
  const char* precursor = (data[0] & 8) ? "1000.5" : "";
  fuzz::convertPeakList(fuzz::text(data + 1, size - 1), {format, search_params::kMsms, precursor});
  return 0;
}
