// Cron lines: the input is the body of a Cron section of the main
// configuration file, which is read, saved, read and saved again.
#include "fuzz/round_trip.h"
#include "quorlib/config/vx_datfile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vendrax::fuzz::checkSaveIsFixedPoint<vendrax::vx_datfile>(
      "Cron\n" + vendrax::fuzz::text(data, size) + "\nend\n");
  return 0;
}
