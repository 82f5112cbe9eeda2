/*
 * Gathers a BLAST-format database's statistics by walking its entries with two iterators. The
 * first visits each entry for its length, accessions and, where needed, title; the second is moved
 * to the same entry for its residues, and only when the length is within the limit. Counts and
 * lengths go straight into the caller's statistics, so a run that fails midway leaves partial
 * figures there. The other functions give the date of the database's files and count the entries a
 * walk passes over.
 */
#include "common/seqdb/blast_statistics.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

#include "common/jobs/control_file.h"
#include "common/messages/error_numbers.h"
#include "common/messages/error_reporter.h"
#include "common/seqdb/genetic_code.h"
#include "common/seqdb/seq_iter.h"
#include "common/sys/file_utils.h"
#include "platform/files.h"

namespace vendrax {

namespace {

// How many entries left out as too long are named one by one, as the
// compression names them.
constexpr std::int64_t kNamedTooLong = 4;

// The entry's residues as letters.
void residueLetters(const seq_iter& iterator, std::vector<char>& out) {
  const std::int64_t length = iterator.getTotalLength();
  // The buffer has one spare zero byte beyond the residues, dropped again by the resize below. An
  // entry without sequence data stays all NULs, which the caller counts as X.
  out.assign(static_cast<std::size_t>(length) + 1, '\0');
  if (iterator.getSequence() != nullptr && length > 0) {
    unpackSequence(iterator.getSequence(), out.data(), iterator.getSequenceKind(), static_cast<int>(length));
  }
  out.resize(static_cast<std::size_t>(length));
}

int messageNumber(std::int64_t value) {
  // Message arguments are ints, so a larger value is capped instead of wrapping: 3000000000 is
  // shown as 2147483647.
  return static_cast<int>(std::min<std::int64_t>(value, std::numeric_limits<int>::max()));
}

}  // namespace

bool collectBlastStatistics(database_slot* half, const parse_rule_config& accessionRule,
                            std::int64_t maxSequenceLength, database_statistics& statistics) {
  statistics.clear();
  // No half is a failure, while a half without entries succeeds with cleared statistics.
  if (half == nullptr || half->entryCount <= 0) return half != nullptr;
  // One walk reads every entry's length and header; the residues are read
  // only of the entries kept, never of one too long.
  seq_iter::open_args args;
  args.half = half;
  args.lastEntry = half->entryCount - 1;
  args.options = kIterReadAccessions | kIterReadTitle | kIterStrideOne;
  args.frameMask = 0x01;  // one step an entry
  args.accessionRule = &accessionRule;
  args.clusterNode = true;  // no statistics file to read yet
  // No length limit on this walk: too-long entries must be visited to be counted and named, and to
  // bring walked up to entryCount.
  args.longestEntry = std::numeric_limits<std::int64_t>::max();
  seq_iter iterator;
  if (!iterator.open(args)) return false;
  args.options = kIterReadResidues | kIterStrideOne;
  args.accessionRule = nullptr;
  args.longestEntry = maxSequenceLength;
  seq_iter residues;
  residues.open(args);
  std::vector<char> letters;
  std::vector<std::string> accessions;
  std::int64_t walked = 0;
  do {
    ++walked;
    if (!iterator.getAccessions(accessions)) return false;
    if (iterator.getTotalLength() > maxSequenceLength) {
      // Left out as the compression leaves out such an entry of a FASTA file.
      statistics.longestLeftOut = std::max(statistics.longestLeftOut, iterator.getTotalLength());
      if (statistics.tooLongCount == 0)
        statistics.firstLeftOut = "entry " + std::to_string(walked) + ", accession " +
                                  (accessions.empty() ? std::string() : accessions.front());
      // The count rises for every such entry, but only old values 0 to 3 are reported, so the
      // fifth is counted silently.
      if (statistics.tooLongCount++ < kNamedTooLong) {
        error_reporter::report(ERR_SEQUENCE_TOO_LONG, -1, messageNumber(maxSequenceLength),
                               accessions.empty() ? "" : accessions.front().c_str());
      }
      // In a do-while loop this jumps to the condition, so the walk still moves on to the next
      // entry.
      continue;
    }
    if (!residues.readEntryDetails(iterator.getEntryIndex(), 1)) return false;
    residueLetters(residues, letters);
    for (char c : letters) {
      const unsigned char u = static_cast<unsigned char>(std::toupper(static_cast<unsigned char>(c)));
      // Case is folded and anything but a letter counts as X: 'a' goes to index 0, '*' to index
      // 23.
      ++statistics.letterCounts[u >= 'A' && u <= 'Z' ? u - 'A' : 'X' - 'A'];
    }
    const auto length = static_cast<std::int64_t>(letters.size());
    ++statistics.sequenceCount;
    statistics.residueCount += static_cast<std::uint64_t>(length);
    statistics.longestLength = std::max(statistics.longestLength, length);
    statistics.addLength(length);
    // Only the first accession is measured. The title is fetched just for the first entry that has
    // none.
    if (!accessions.empty()) {
      statistics.longestAccession =
          std::max<std::int64_t>(statistics.longestAccession, static_cast<std::int64_t>(accessions.front().size()));
    } else if (statistics.noAccessionCount++ == 0 && iterator.readEntryDetails(-1, iterator.getFrame())) {
      statistics.firstWithoutAccession = iterator.getTitle();
    }
  } while (iterator.next());
  if (statistics.tooLongCount > 0) {
    error_reporter::report(ERR_SEQUENCE_TOO_LONG_SUMMARY, -1, messageNumber(statistics.tooLongCount),
                           messageNumber(maxSequenceLength), messageNumber(statistics.longestLeftOut));
  }
  statistics.compressedTime = std::time(nullptr);
  statistics.fastaTime = databaseFileTime(half);
  // The loop also ends when next() stops early, so only a full count proves that the whole
  // database was read.
  return walked == half->entryCount;
}

std::time_t databaseFileTime(const database_slot* half) {
  // Only a definite absence of the FASTA file turns to the index file; any other answer keeps the
  // FASTA path.
  if (half->blastFormat != 0 && platform::presence_of(half->fullPath) == platform::path_presence::absent) {
    std::string index;
    return getFileModificationTime(getDatabaseFileName(kIndexFile, index, half));
  }
  return getFileModificationTime(half->fullPath);
}

std::int64_t blastEntriesLeftOut(const database_slot* half, std::int32_t first, std::int32_t last) {
  if (half == nullptr || first > last) return 0;
  seq_iter::open_args args;
  args.half = const_cast<database_slot*>(half);  // read only
  args.startOffset = first;
  args.lastEntry = last;
  args.options = kIterStrideOne;
  args.frameMask = 0x01;  // one step an entry
  args.clusterNode = true;
  seq_iter iterator;
  iterator.open(args);
  while (iterator.next()) {
  }
  // The range includes both ends: 10 to 14 must give 5 entries walked, and any other number yields
  // -1.
  return iterator.getEntriesWalked() == last - first + 1 ? iterator.getEntriesLeftOut() : -1;
}

}  // namespace vendrax
