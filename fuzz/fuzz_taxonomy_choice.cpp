// The taxonomy choice file: read, saved, read and saved again.
#include "fuzz/round_trip.h"
#include "quorlib/config/vx_taxonomy_choice_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vendrax::fuzz::checkSaveIsFixedPoint<vendrax::vx_taxonomy_choice_file>(
      vendrax::fuzz::text(data, size));
  return 0;
}
