// An NCBI gencode dump file: read, then every code present used to
// translate a sequence in each frame.
#include <string>

#include "common/seqdb/genetic_code.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using vendrax::genetic_code_table;
  static genetic_code_table table;
  const std::string path = vendrax::fuzz::writeFile("gencode.dmp", vendrax::fuzz::text(data, size));
  table.reset();
  table.readGencodeFile(path.c_str());
  static const unsigned char sequence[] = "ATGGCTTAGCCGNNATGTGA";
  for (int id = 0; id < genetic_code_table::kMaxCodes; ++id) {
    const char* codons = table.getCodons(id);
    if (codons == nullptr) continue;
    for (int frame = 1; frame <= 6; ++frame) {
      char out[16];
      bool tooLong = false;
      vendrax::translateFrame(sequence, frame, 0, sizeof sequence - 1, codons, out, sizeof out,
                              tooLong);
    }
  }
  return 0;
}
