// Formats of the prepared sequence database files as the readers use them:
// the index records, accession records and taxonomy records of the
// compressed pieces (little-endian), the statistics file beside the FASTA
// file, and the version-3 BLAST index, header and sequence files written by
// formatdb (big-endian).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/jobs/prepared_files.h"

namespace vendrax {

// One entry of the index piece (48 bytes, entry i at 48 * i). The in-memory
// layout is the file's layout on this little-endian platform.
struct index_record {
  std::uint64_t titleOffset = 0;      //  0: title line in the FASTA file
  std::uint64_t referenceOffset = 0;  //  8: entry in the reference (full text) file
  std::uint64_t sequenceOffset = 0;   // 16: residues in the sequence piece
  std::uint64_t accessionOffset = 0;  // 24: accession records in the accession piece
  std::uint32_t taxonomyOffset = 0;   // 32: taxonomy record in the taxonomy piece
  std::uint32_t length = 0;           // 36: residues
  std::uint32_t continuation = 0;     // 40: 0 for the first entry of a sequence
  std::uint16_t reserved44 = 0;       // 44: written as given, not read
  std::uint16_t reserved46 = 0;       // 46: always 0

  index_record() = default;
  index_record(std::uint64_t title, std::uint64_t reference, std::uint64_t sequence,
               std::uint64_t accession, std::uint32_t taxonomy, std::uint32_t residues,
               std::uint32_t continued, std::uint16_t field44)
      : titleOffset(title), referenceOffset(reference), sequenceOffset(sequence),
        accessionOffset(accession), taxonomyOffset(taxonomy), length(residues),
        continuation(continued), reserved44(field44) {}

  // Reads the record at data (48 bytes, any alignment).
  static index_record fromBytes(const void* data);
};
inline constexpr std::size_t kIndexRecordSize = 48;
static_assert(sizeof(index_record) == kIndexRecordSize);

// Inline: the iterator reads one record per entry.
inline index_record index_record::fromBytes(const void* data) {
  index_record record;
  std::memcpy(&record, data, kIndexRecordSize);
  return record;
}

// Accession records: text, NUL, flag byte, 32-bit entry number.
inline constexpr unsigned char kAccessionFirst = 1;
inline constexpr unsigned char kAccessionSecondary = 2;
inline constexpr unsigned char kAccessionWithdrawn = 3;

// Calls visit(text, flag, entry) for each accession record in [data, data +
// size) until it returns false; a record cut short by the end stops the walk.
template <typename Visit>
void forEachAccessionRecord(const unsigned char* data, std::size_t size, Visit visit);

// Sequence kind of a prepared database.
inline constexpr int kAminoAcid = 0;
inline constexpr int kNucleicAcid = 1;

// Bytes an entry of length residues takes in the sequence piece: the
// residues (nucleic acids packed two to a byte) and the terminating zero.
inline std::uint64_t sequencePieceBytes(int type, std::uint64_t length) {
  return type == kNucleicAcid ? (length + 1) / 2 + 1 : length + 1;
}

// ---------------------------------------------------------------- statistics

// What the compression counts and writes into the statistics file.
struct database_statistics {
  std::time_t compressedTime = 0;
  std::time_t fastaTime = 0;
  std::uint64_t residueCount = 0;
  std::int64_t sequenceCount = 0;
  std::int64_t invalidCount = 0;
  std::int64_t tooLongCount = 0;
  std::int64_t longestLength = 0;
  // The longest entry left out as too long (not written), and the first,
  // as "line N of the FASTA file, accession A" or "entry N, accession A" of
  // BLAST-format files (not written: the compression's caller says so).
  std::int64_t longestLeftOut = 0;
  std::string firstLeftOut;
  std::int64_t longestAccession = 0;
  std::int64_t invalidTaxonomyCount = 0;
  // Entries whose title gave the accession rule no accession (not written:
  // the compression's caller says so), and the first such title.
  std::int64_t noAccessionCount = 0;
  std::string firstWithoutAccession;
  // Entries whose first accession an earlier entry has (not written: the
  // compression's caller says so), and the first such accession.
  std::int64_t duplicateAccessionCount = 0;
  std::string firstDuplicateAccession;
  // Lines of the FASTA file not read as written (residues before the first
  // title, a title without residues, a NUL byte), and the first of them as
  // "line N: what is wrong" (not written: the compression's caller says so).
  std::int64_t lineNoteCount = 0;
  std::string firstLineNote;
  // The FASTA file compressed, as it was read; whether it was replaced or
  // written while it was read (the run then fails, and may be made again).
  std::optional<file_identity> fastaRead;
  bool fastaChangedWhileRead = false;
  // Per taxonomy choice name: the entries passing it (zero counts not written).
  std::vector<std::pair<std::string, std::int64_t>> taxonomyChoiceCounts;
  std::array<std::uint64_t, 26> letterCounts{};  // A to Z
  std::map<std::int64_t, std::int64_t> lengthCounts;  // length -> sequences
  std::map<std::int64_t, std::int64_t> taxonomyIdCounts;

  void addLength(std::int64_t length) { ++lengthCounts[length]; }
  // Back to empty: counts, times and the three tables.
  void clear() { *this = database_statistics(); }
};

// Values taken from a statistics file by readStatsFile.
struct stats_file_values {
  std::int64_t compressedTime = 0;
  std::int64_t fastaTime = 0;
  std::int64_t sequenceCount = 0;
  std::int64_t longestLength = 0;
  std::int64_t tooLongCount = 0;
  std::int64_t accessionRoom = 0;   // longest accession + 1
  std::string versionText;          // at most 19 characters
  std::int64_t taxonomyCount = 0;   // the chosen taxonomy's count, else the sequence count
};

inline constexpr int kStatsFileVersion = 4;
inline constexpr const char* kTolvexVersionText = "2.2.04";

// Writes the statistics file (mode "w", replaced atomically). False when it
// could not be written.
bool writeStatsFile(const std::string& path, const database_statistics& statistics);

// Reads the statistics file into values; true when its version is 4. A
// missing or short file gives false and zero values. taxonomyName (may be
// null) selects the "Num sequences for taxonomy" count. A non-zero too-long
// count is reported as message 252 under jobNumber.
bool readStatsFile(const std::string& path, int jobNumber, stats_file_values& values,
                   const char* taxonomyName = nullptr);

// ---------------------------------------------------------------- sequences

// A final '*' marks where a protein's translation stops: it ends the
// sequence and is none of its residues. Every form of a database serves an
// entry without it (the compression of a FASTA file drops it; the walk of a
// BLAST-format database, whose sequence file keeps it as a code, passes
// over it), so that an entry's length, whether it is longer than the
// longest sequence served, and the database's statistics are the same in
// every form.
inline constexpr char kFinalStop = '*';

// The residues of a sequence of count letters whose last letter is last.
inline std::int64_t residuesBeforeFinalStop(std::int64_t count, char last) {
  return count > 0 && last == kFinalStop ? count - 1 : count;
}

// ---------------------------------------------------------------- BLAST files

// The residue letters of the NCBIstdaa code, indexed by byte value; codes
// past the end are read as 'X'.
inline constexpr char kNcbiStdaa[] = "-ABCDEFGHIKLMNPQRSTVWXYZU*OJ";
inline constexpr int kNcbiStdaaCount = sizeof(kNcbiStdaa) - 1;
inline char ncbiStdaaLetter(unsigned char code) { return code < kNcbiStdaaCount ? kNcbiStdaa[code] : 'X'; }
// NCBI4na letters of the ambiguity runs of nucleic-acid entries.
inline constexpr char kNcbi4na[] = "-ACMGRSVTWYHKDBN";
inline constexpr char kNcbi2na[] = "ACGT";

inline constexpr int kBlastIndexVersion = 3;

// The fixed fields of a BLAST index file and where its offset tables start.
struct blast_index_header {
  std::int32_t version = 0;
  std::int32_t sequenceType = 0;  // 1 amino acid, 0 nucleic acid
  std::string title;
  std::string date;
  std::int64_t count = 0;
  std::int64_t totalResidues = 0;
  std::int64_t longest = 0;
  std::int64_t tablesPosition = 0;  // first header offset
};

// Parses the fixed fields of an index file held in memory. False when they
// end early or the version is not 3 (header.version holds the version read).
bool parseBlastIndexHeader(const unsigned char* data, std::size_t size, blast_index_header& header);

// Reads the index file's fixed fields. A version other than 3 (version 4
// databases hold ASN.1 headers) is refused with message 339; a file that
// cannot be read or ends early gives false.
bool readBlastIndexHeader(const std::string& path, int jobNumber, blast_index_header& header);

// Length of a packed nucleic-acid entry of bytes bytes whose last byte is
// last: 4 * (bytes - 1) + (last & 3); 0 for no bytes.
inline std::int64_t blastNucleicLength(std::size_t bytes, unsigned char last) {
  return bytes == 0 ? 0 : 4 * static_cast<std::int64_t>(bytes - 1) + (last & 3);
}

// The top bit of an ambiguity block's count: its runs take two words each
// (letter and length, then a 32-bit position) rather than one (letter,
// length and a 24-bit position). The other bits count the words either way.
inline constexpr std::uint32_t kBlastTwoWordRuns = 0x80000000u;

// Converts an amino-acid entry (one code a byte) to letters; out holds count
// letters, no terminator.
void decodeBlastProtein(const unsigned char* codes, std::size_t count, char* out);

// Unpacks a nucleic-acid entry of bytes packed bytes to its letters and
// writes its ambiguity runs over them. ambiguity is the block between the
// entry's ambiguity offset and the next entry's sequence offset (32-bit
// count, then the words, in either form); runs outside the entry are cut,
// and words beyond the block are not read. out holds
// blastNucleicLength letters; returns that length.
std::int64_t decodeBlastNucleic(const unsigned char* packed, std::size_t bytes,
                                const unsigned char* ambiguity, std::size_t ambiguityBytes, char* out);

// Big-endian 32-bit word at data.
inline std::uint32_t readBigEndian32(const unsigned char* data) {
  return (std::uint32_t{data[0]} << 24) | (std::uint32_t{data[1]} << 16) | (std::uint32_t{data[2]} << 8) |
         std::uint32_t{data[3]};
}

// ---------------------------------------------------------------- inline walk

template <typename Visit>
void forEachAccessionRecord(const unsigned char* data, std::size_t size, Visit visit) {
  std::size_t position = 0;
  while (position < size) {
    const unsigned char* text = data + position;
    std::size_t length = 0;
    while (position + length < size && text[length] != 0) ++length;
    if (position + length + 1 + 1 + 4 > size) return;
    const unsigned char flag = text[length + 1];
    const unsigned char* number = text + length + 2;
    const std::uint32_t entry = std::uint32_t{number[0]} | (std::uint32_t{number[1]} << 8) |
                                (std::uint32_t{number[2]} << 16) | (std::uint32_t{number[3]} << 24);
    if (!visit(reinterpret_cast<const char*>(text), length, flag, entry)) return;
    position += length + 6;
  }
}

}  // namespace vendrax
