// One record of a unique-task file (326 bytes; a shorter input is padded
// with blanks): parsed, and the result formatted again.
#include <string>

#include "common/jobs/vx_uniquetask.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using vendrax::vx_uniquetask;
  std::string record = vendrax::fuzz::text(data, size);
  record.resize(vx_uniquetask::kRecordSize, ' ');
  bool cut = false;
  vx_uniquetask::formatRecord(vx_uniquetask::parseRecord(record.c_str()), cut);
  return 0;
}
