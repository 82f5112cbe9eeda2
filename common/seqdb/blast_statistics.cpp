#include "common/seqdb/blast_statistics.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <string>
#include <vector>

#include "common/jobs/control_file.h"
#include "common/seqdb/genetic_code.h"
#include "common/seqdb/seq_iter.h"
#include "common/sys/file_utils.h"
#include "platform/files.h"

namespace vendrax {

namespace {

// The entry's residues as letters.
void residueLetters(const seq_iter& iterator, std::vector<char>& out) {
  const int length = static_cast<int>(iterator.getTotalLength());
  out.assign(static_cast<std::size_t>(length) + 1, '\0');
  if (iterator.getSequence() != nullptr && length > 0) {
    unpackSequence(iterator.getSequence(), out.data(), iterator.getSequenceKind(), length);
  }
  out.resize(static_cast<std::size_t>(length));
}

}  // namespace

bool collectBlastStatistics(database_slot* half, const parse_rule_config& accessionRule,
                            database_statistics& statistics) {
  statistics.clear();
  if (half == nullptr || half->entryCount <= 0) return half != nullptr;
  seq_iter::open_args args;
  args.half = half;
  args.lastEntry = half->entryCount - 1;
  args.options = kIterReadResidues | kIterReadAccessions | kIterReadTitle | kIterStrideOne;
  args.frameMask = 0x01;  // one step an entry
  args.accessionRule = &accessionRule;
  args.clusterNode = true;  // no statistics file to read yet
  seq_iter iterator;
  if (!iterator.open(args)) return false;
  std::vector<char> letters;
  std::vector<std::string> accessions;
  std::int64_t walked = 0;
  do {
    ++walked;
    residueLetters(iterator, letters);
    for (char c : letters) {
      const unsigned char u = static_cast<unsigned char>(std::toupper(static_cast<unsigned char>(c)));
      ++statistics.letterCounts[u >= 'A' && u <= 'Z' ? u - 'A' : 'X' - 'A'];
    }
    const auto length = static_cast<std::int64_t>(letters.size());
    ++statistics.sequenceCount;
    statistics.residueCount += static_cast<std::uint64_t>(length);
    statistics.longestLength = std::max(statistics.longestLength, length);
    statistics.addLength(length);
    if (!iterator.getAccessions(accessions)) return false;
    if (!accessions.empty()) {
      statistics.longestAccession =
          std::max<std::int64_t>(statistics.longestAccession, static_cast<std::int64_t>(accessions.front().size()));
    } else if (statistics.noAccessionCount++ == 0 && iterator.readEntryDetails(-1, iterator.getFrame())) {
      statistics.firstWithoutAccession = iterator.getTitle();
    }
  } while (iterator.next());
  statistics.compressedTime = std::time(nullptr);
  statistics.fastaTime = databaseFileTime(half);
  return walked == half->entryCount;
}

std::time_t databaseFileTime(const database_slot* half) {
  if (half->blastFormat != 0 && platform::presence_of(half->fullPath) == platform::path_presence::absent) {
    std::string index;
    return getFileModificationTime(getDatabaseFileName(kIndexFile, index, half));
  }
  return getFileModificationTime(half->fullPath);
}

}  // namespace vendrax
