// Statistics file, index records and version-3 BLAST database files.
#include "common/seqdb/seq_db_files.h"

#include <algorithm>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

#include "common/messages/error_numbers.h"
#include "common/messages/error_reporter.h"
#include "platform/files.h"

namespace vendrax {

// ---------------------------------------------------------------- statistics

namespace {

// Labels of the statistics file; each is 30 characters with its tab.
constexpr const char* kCompressedTime = "Time files compressed       :\t";
// Of each pair of time lines only this numeric one is read back; the text line is for people.
constexpr const char* kCompressedSeconds = "Time files compressed (int) :\t";
constexpr const char* kFastaTime = "Time / date of fasta file   :\t";
constexpr const char* kFastaSeconds = "Time of fasta files (int)   :\t";
constexpr const char* kResidues = "Number of residues          :\t";
constexpr const char* kSequences = "Number of sequences         :\t";
constexpr const char* kInvalid = "Number with invalid residues:\t";
constexpr const char* kTooLong = "Number of sequences too long:\t";
constexpr const char* kLongest = "Length of longest sequence  :\t";
constexpr const char* kAccession = "Maximum Accession Length    :\t";
constexpr const char* kVersion = "Version of Tolvex           :\t";
// readStatsFile takes a file without this line for a short one, so it has to stay after the counts
// that are read back.
constexpr const char* kFileVersion = "Version of this file        :\t";
constexpr const char* kInvalidTaxonomy = "Seqs with invalid taxon tree:\t";
// The choice's name and '=' follow the tab directly, and the reader builds its label the same way.
constexpr const char* kTaxonomyCount = "Num sequences for taxonomy  :\t";

// ctime_r ends its text with a newline, so callers add none; the fallback is a bare newline to
// keep the line ended.
std::string localTimeText(std::time_t seconds) {
  char text[64];
  if (ctime_r(&seconds, text) == nullptr) return "\n";
  return text;
}

// The format brings the newline and must suit the type of value, as snprintf cannot check it here.
// Text beyond 63 characters would be cut, newline included.
void appendLine(std::string& out, const char* label, const char* format, auto value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  out += label;
  out += text;
}

// The number after label at the beginning of a line of the file, or 0.
std::int64_t valueAfter(const std::string& content, const char* label, bool* found = nullptr) {
  // The newline in the key ties the label to the beginning of a line, so the same words inside a
  // value do not match. The first line has no newline before it and is compared separately.
  const std::string key = std::string("\n") + label;
  std::size_t at = content.compare(0, std::strlen(label), label) == 0 ? 0 : content.find(key);
  if (found) *found = at != std::string::npos;
  if (at == std::string::npos) return 0;
  if (at != 0) ++at;
  // A value without digits also reads as 0; only found tells a missing label from a zero.
  return std::strtoll(content.c_str() + at + std::strlen(label), nullptr, 10);
}

}  // namespace

// The whole text is built in memory and handed over in one write. Labelled lines come first, then
// the residue, length and taxonomy tables, each under its own heading line.
bool writeStatsFile(const std::string& path, const database_statistics& statistics) {
  std::string out;
  out += kCompressedTime + localTimeText(statistics.compressedTime);
  appendLine(out, kCompressedSeconds, "%" PRId64 "\n", static_cast<std::int64_t>(statistics.compressedTime));
  out += kFastaTime + localTimeText(statistics.fastaTime);
  appendLine(out, kFastaSeconds, "%" PRId64 "\n", static_cast<std::int64_t>(statistics.fastaTime));
  // Passing through a double keeps the figure exact up to 2^53.
  appendLine(out, kResidues, "%.0f\n", static_cast<double>(statistics.residueCount));
  appendLine(out, kSequences, "%" PRId64 "\n", statistics.sequenceCount);
  appendLine(out, kInvalid, "%" PRId64 "\n", statistics.invalidCount);
  appendLine(out, kTooLong, "%" PRId64 "\n", statistics.tooLongCount);
  appendLine(out, kLongest, "%" PRId64 "\n", statistics.longestLength);
  appendLine(out, kAccession, "%" PRId64 "\n", statistics.longestAccession);
  appendLine(out, kVersion, "%s\n", kTolvexVersionText);
  appendLine(out, kFileVersion, "%d\n", kStatsFileVersion);
  appendLine(out, kInvalidTaxonomy, "%" PRId64 "\n", statistics.invalidTaxonomyCount);
  for (const auto& [name, count] : statistics.taxonomyChoiceCounts) {
    if (count == 0) continue;
    out += kTaxonomyCount + name + "=" + std::to_string(count) + "\n";
  }
  // residue_frequencies::loadFromStats looks for this heading, so its wording and tab must not
  // change alone.
  out += "\nResidue\tFrequency\n";
  // Letters with a zero count are written too, so the table has 26 rows whatever the database
  // holds.
  for (int letter = 0; letter < 26; ++letter) {
    char line[48];
    std::snprintf(line, sizeof line, "%c\t%.0f\n", 'A' + letter,
                  static_cast<double>(statistics.letterCounts[letter]));
    out += line;
  }
  out += "\n\nLength\tCount\n";
  // The map is ordered by key, so the rows come out by rising length.
  for (const auto& [length, count] : statistics.lengthCounts) {
    out += std::to_string(length) + "\t" + std::to_string(count) + "\n";
  }
  out += "\n\nTax IDs\tCount\n";
  for (const auto& [id, count] : statistics.taxonomyIdCounts) {
    out += std::to_string(id) + "\t" + std::to_string(count) + "\n";
  }
  return platform::write_file_atomically(path, out, 0640);
}

// The version is compared last: a file of another version still fills values and may report
// sequences too long, and only the result tells the caller. Without a version line, values stays
// at zero.
bool readStatsFile(const std::string& path, int jobNumber, stats_file_values& values,
                   const char* taxonomyName) {
  values = stats_file_values();
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::stringstream buffer;
  buffer << in.rdbuf();
  const std::string content = buffer.str();

  bool versionFound = false;
  const std::int64_t version = valueAfter(content, kFileVersion, &versionFound);
  if (!versionFound) return false;
  values.compressedTime = valueAfter(content, kCompressedSeconds);
  values.fastaTime = valueAfter(content, kFastaSeconds);
  values.sequenceCount = valueAfter(content, kSequences);
  values.longestLength = valueAfter(content, kLongest);
  values.tooLongCount = valueAfter(content, kTooLong);
  // The room is kept in a 32-bit field of the control file: a longest
  // accession beyond it (a damaged file) is held to it.
  values.accessionRoom = std::clamp<std::int64_t>(valueAfter(content, kAccession), 0,
                                                  std::numeric_limits<std::int32_t>::max() - 1) + 1;
  const std::size_t versionAt = content.find(kVersion);
  if (versionAt != std::string::npos) {
    const std::size_t start = versionAt + std::strlen(kVersion);
    const std::size_t end = content.find_first_of("\r\n", start);
    // When no line end follows, end is npos and end - start is still huge, so the limit of 19
    // decides and substr stops at the end of the content.
    values.versionText = content.substr(start, std::min<std::size_t>(19, end - start));
  }
  values.taxonomyCount = values.sequenceCount;
  if (taxonomyName != nullptr) {
    // The '=' closes the name, so a choice "Mammals" does not pick up the line of "Mammals2".
    const std::string label = std::string(kTaxonomyCount) + taxonomyName + "=";
    bool found = false;
    const std::int64_t count = valueAfter(content, label.c_str(), &found);
    if (found) values.taxonomyCount = count;
  }
  if (values.tooLongCount != 0) {
    error_reporter::report(ERR_SEQUENCE_TOO_LONG_WARN, jobNumber,
                           static_cast<int>(values.tooLongCount));
  }
  return version == kStatsFileVersion;
}

// ---------------------------------------------------------------- BLAST files

bool parseBlastIndexHeader(const unsigned char* data, std::size_t size, blast_index_header& header) {
  header = blast_index_header();
  std::size_t position = 0;
  // Words are unsigned 32-bit values widened to 64 bits. Position moves only after a successful
  // check, so it never passes size and size - position cannot wrap.
  auto word = [&](std::int64_t& out) {
    if (position + 4 > size) return false;
    out = readBigEndian32(data + position);
    position += 4;
    return true;
  };
  auto text = [&](std::string& out) {
    std::int64_t length = 0;
    // The length is compared with the bytes left rather than added to position first, so a damaged
    // length cannot lead the copy beyond the data.
    if (!word(length) || length < 0 || static_cast<std::size_t>(length) > size - position) return false;
    out.assign(reinterpret_cast<const char*>(data + position), static_cast<std::size_t>(length));
    position += static_cast<std::size_t>(length);
    return true;
  };
  std::int64_t version = 0, type = 0;
  if (!word(version)) return false;
  header.version = static_cast<std::int32_t>(version);
  // The version is stored before this test so that callers can name it in their message; nothing
  // after it is read from another layout.
  if (version != kBlastIndexVersion) return false;
  if (!word(type) || !text(header.title) || !text(header.date)) return false;
  header.sequenceType = static_cast<std::int32_t>(type);
  // formatdb pads the date text with NULs so that the numbers are aligned.
  header.date.erase(std::find(header.date.begin(), header.date.end(), '\0'), header.date.end());
  if (!word(header.count) || !word(header.totalResidues) || !word(header.longest)) return false;
  header.tablesPosition = static_cast<std::int64_t>(position);
  // Proteins have two offset tables (headers, sequences), nucleic acids a third for ambiguities.
  // Each has count + 1 words, because an entry ends where the next begins: 10 proteins need 2 * 11
  // * 4 = 88 bytes. Accepting only a file that holds them all lets later lookups go unchecked.
  const std::size_t tables = (header.sequenceType == 1 ? 2 : 3) * (static_cast<std::size_t>(header.count) + 1) * 4;
  return tables <= size - position;
}

bool readBlastIndexHeader(const std::string& path, int jobNumber, blast_index_header& header) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    header = blast_index_header();
    return false;
  }
  // The whole file is read, not just its fixed fields, because the parser also checks that the
  // offset tables fit.
  const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const bool ok = parseBlastIndexHeader(reinterpret_cast<const unsigned char*>(content.data()),
                                        content.size(), header);
  // Version 0 is what the header holds when the file ended before its version, so that case gives
  // false without a message.
  if (!ok && header.version != 0 && header.version != kBlastIndexVersion) {
    error_reporter::report(ERR_BLAST_VERSION_NOT_SUPPORTED, jobNumber, path.c_str(),
                           static_cast<int>(header.version));
  }
  return ok;
}

void decodeBlastProtein(const unsigned char* codes, std::size_t count, char* out) {
  for (std::size_t i = 0; i < count; ++i) out[i] = ncbiStdaaLetter(codes[i]);
}

std::int64_t decodeBlastNucleic(const unsigned char* packed, std::size_t bytes,
                                const unsigned char* ambiguity, std::size_t ambiguityBytes, char* out) {
  if (bytes == 0) return 0;
  // The last byte keeps its number of bases, 0 to 3, in its low two bits. With 3 bytes, the last
  // 0x82, the length is 4 * 2 + 2 = 10.
  const std::int64_t length = blastNucleicLength(bytes, packed[bytes - 1]);
  std::int64_t at = 0;
  for (std::size_t i = 0; i + 1 < bytes; ++i) {
    const unsigned char byte = packed[i];
    // The first base sits in the top bits: 0x1B is 00 01 10 11 and gives A, C, G, T.
    out[at++] = kNcbi2na[(byte >> 6) & 3];
    out[at++] = kNcbi2na[(byte >> 4) & 3];
    out[at++] = kNcbi2na[(byte >> 2) & 3];
    out[at++] = kNcbi2na[byte & 3];
  }
  const unsigned char last = packed[bytes - 1];
  // Bases fill the last byte from the top as well: 0x82 gives G (bits 7-6), then A (bits 5-4).
  for (int k = 0; k < (last & 3); ++k) out[at++] = kNcbi2na[(last >> (6 - 2 * k)) & 3];

  // The block is too short to hold its count, so there are no runs to write.
  if (ambiguityBytes < 4) return length;
  const std::uint32_t count = readBigEndian32(ambiguity);
  const bool twoWordRuns = (count & kBlastTwoWordRuns) != 0;
  // The flag bit is masked off the count, which is then held to the whole words present: a 12-byte
  // block that claims 5 words is read as 2.
  const std::size_t words = std::min<std::size_t>(count & ~kBlastTwoWordRuns, (ambiguityBytes - 4) / 4);
  const unsigned char* word = ambiguity + 4;
  for (std::size_t w = 0; w < words; ++w, word += 4) {
    const std::uint32_t value = readBigEndian32(word);
    const char letter = kNcbi4na[value >> 28];
    std::int64_t run = 0, start = 0;
    if (twoWordRuns) {
      // A run of up to 4096 bases, its 32-bit position in the next word.
      if (++w == words) break;
      // Both w and word move on here as well as in the loop header, so a run takes two words; a
      // first word without its position is dropped.
      word += 4;
      run = ((value >> 16) & 0xFFF) + 1;
      start = readBigEndian32(word);
    } else {
      // From the top: 4 bits of letter, 4 of run length less one, 24 of position. 0xF2000005
      // writes N over bases 5, 6 and 7.
      run = ((value >> 24) & 0xF) + 1;
      start = value & 0xFFFFFF;
    }
    // Positions count from 0 in the unpacked letters. They are 64-bit here, so start + run cannot
    // overflow, and the test against length keeps a damaged run inside out.
    for (std::int64_t k = start; k < start + run && k < length; ++k) out[k] = letter;
  }
  return length;
}

}  // namespace vendrax
