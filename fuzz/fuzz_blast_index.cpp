// The fixed fields of a BLAST index file, parsed from memory and read from
// a file.
#include <string>

#include "common/seqdb/seq_db_files.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vendrax::blast_index_header header;
  vendrax::parseBlastIndexHeader(data, size, header);
  const std::string path = vendrax::fuzz::writeFile("db.pin", vendrax::fuzz::text(data, size));
  vendrax::readBlastIndexHeader(path, 1, header);
  return 0;
}
