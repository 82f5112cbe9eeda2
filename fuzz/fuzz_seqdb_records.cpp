// Records of the prepared database pieces: the input walked as accession
// records, read as index records, decoded as a packed nucleic-acid entry
// (the first byte splits it from its ambiguity block) and read as the
// statistics file beside a database.
#include <algorithm>
#include <string>
#include <vector>

#include "common/seqdb/seq_db_files.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vendrax::forEachAccessionRecord(data, size, [](const char* text, std::size_t length, unsigned char,
                                                  std::uint32_t) { return std::string(text, length).size() == length; });
  for (std::size_t at = 0; at + vendrax::kIndexRecordSize <= size; at += vendrax::kIndexRecordSize) {
    vendrax::index_record::fromBytes(data + at);
  }
  if (size > 0) {
    const std::size_t packed = std::min<std::size_t>(data[0], size - 1);
    const unsigned char* sequence = data + 1;
    std::vector<char> letters(
        static_cast<std::size_t>(vendrax::blastNucleicLength(packed, packed ? sequence[packed - 1] : 0)) + 1);
    vendrax::decodeBlastNucleic(sequence, packed, sequence + packed, size - 1 - packed, letters.data());
    std::vector<char> protein(size);
    vendrax::decodeBlastProtein(data, size, protein.data());
  }
  vendrax::stats_file_values values;
  const std::string path = vendrax::fuzz::writeFile("db.fasta.stats", vendrax::fuzz::text(data, size));
  vendrax::readStatsFile(path, 1, values, "Mammalia");
  return 0;
}
