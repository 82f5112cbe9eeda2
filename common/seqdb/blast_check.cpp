// The check of a BLAST-format database's offset tables against its files.
#include "common/seqdb/blast_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

#include "common/jobs/control_file.h"
#include "common/seqdb/seq_db_files.h"

namespace vendrax {

namespace {

// The index file read whole (its offset tables are walked entry by entry);
// false when it cannot be read.
bool readWhole(const std::string& path, std::vector<unsigned char>& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// A data file the tables point into, open for the few bytes the check reads
// of it: the sequence and header files are as large as the database, and
// are never read whole.
class data_file {
 public:
  explicit data_file(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    struct stat st = {};
    if (fd_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) size_ = static_cast<std::uint64_t>(st.st_size);
    else size_.reset();
  }
  data_file(const data_file&) = delete;
  data_file& operator=(const data_file&) = delete;
  ~data_file() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool readable() const { return size_.has_value(); }
  std::uint64_t size() const { return size_.value_or(0); }
  // The big-endian word at offset; nullopt when it cannot be read.
  std::optional<std::uint32_t> word(std::uint64_t offset) const {
    unsigned char bytes[4];
    std::size_t got = 0;
    while (got < sizeof bytes) {
      const ssize_t n = ::pread(fd_, bytes + got, sizeof bytes - got, static_cast<off_t>(offset + got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::nullopt;
      got += static_cast<std::size_t>(n);
    }
    return readBigEndian32(bytes);
  }

 private:
  int fd_;
  std::optional<std::uint64_t> size_;
};

std::string number(std::uint64_t value) { return std::to_string(value); }

class blast_tables {
 public:
  blast_tables(const std::vector<unsigned char>& index, const blast_index_header& header)
      : index_(index), header_(header) {}
  std::uint64_t offset(int table, std::uint64_t entry) const {
    const std::uint64_t at = static_cast<std::uint64_t>(header_.tablesPosition) +
                             4 * (static_cast<std::uint64_t>(table) * (count() + 1) + entry);
    return readBigEndian32(index_.data() + at);
  }
  std::uint64_t count() const { return static_cast<std::uint64_t>(header_.count); }

 private:
  const std::vector<unsigned char>& index_;
  const blast_index_header& header_;
};

constexpr int kHeaderTable = 0, kSequenceTable = 1, kAmbiguityTable = 2;

// One offset table: the file its offsets point into, its size, and the
// least bytes between an entry's offset and the next
// (an amino-acid entry's separator).
struct table_use {
  int table;
  std::uint64_t gap;
  const std::string& file;
  std::uint64_t size;
};

// The first entry of the table that is out of order or ends beyond its
// file, and the table's end at the file's end.
std::string tableProblem(const blast_tables& tables, const table_use& use, const std::string& indexFile) {
  for (std::uint64_t entry = 0; entry < tables.count(); ++entry) {
    const std::uint64_t start = tables.offset(use.table, entry), end = tables.offset(use.table, entry + 1);
    if (end < start + use.gap)
      return "entry " + number(entry) + ": its offsets in " + indexFile + " into " + use.file +
             " are out of order (" + number(start) + " then " + number(end) + ")";
    if (end > use.size)
      return "entry " + number(entry) + ": it ends at byte " + number(end) + " of " + use.file +
             ", beyond the file's end (" + number(use.size) + " bytes)";
  }
  const std::uint64_t last = tables.offset(use.table, tables.count());
  if (last != use.size)
    return "the offsets of the " + number(tables.count()) + " entries of " + indexFile + " into " + use.file +
           " end at byte " + number(last) + ", but the file holds " + number(use.size) + " bytes";
  return std::string();
}

// Each nucleic-acid entry's ambiguity block: between its packed bases and
// the next entry, holding the count and the words it counts.
std::string ambiguityProblem(const blast_tables& tables, const data_file& sequences, const std::string& file) {
  for (std::uint64_t entry = 0; entry < tables.count(); ++entry) {
    const std::uint64_t start = tables.offset(kSequenceTable, entry);
    const std::uint64_t ambiguity = tables.offset(kAmbiguityTable, entry);
    const std::uint64_t next = tables.offset(kSequenceTable, entry + 1);
    const std::string at = "entry " + number(entry) + ": ";
    if (ambiguity < start || ambiguity > next)
      return at + "its ambiguity offset " + number(ambiguity) + " in the index file lies outside its bytes " +
             number(start) + " to " + number(next) + " of " + file;
    const std::uint64_t bytes = next - ambiguity;
    if (bytes == 0) continue;
    // The count's top bit marks the form whose runs take two words each;
    // the rest counts the words either way.
    const std::optional<std::uint32_t> count = bytes < 4 ? std::nullopt : sequences.word(ambiguity);
    if (bytes >= 4 && !count)
      return at + "its ambiguity block at byte " + number(ambiguity) + " of " + file + " cannot be read";
    const std::uint64_t words = count.value_or(0) & ~kBlastTwoWordRuns;
    if (bytes < 4 || 4 + 4 * words > bytes)
      return at + "its ambiguity block at byte " + number(ambiguity) + " of " + file + " counts more words than its " +
             number(bytes) + " bytes hold";
    if ((*count & kBlastTwoWordRuns) != 0 && words % 2 != 0)
      return at + "its ambiguity block at byte " + number(ambiguity) + " of " + file + " counts " + number(words) +
             " words, but its runs take two words each";
  }
  return std::string();
}

}  // namespace

std::string blastDatabaseProblem(const database_slot& half) {
  std::string indexFile, sequenceFile, headerFile;
  getDatabaseFileName(kIndexFile, indexFile, &half);
  getDatabaseFileName(kSequenceFile, sequenceFile, &half);
  getDatabaseFileName(kAccessionFile, headerFile, &half);
  std::vector<unsigned char> index;
  if (!readWhole(indexFile, index)) return "cannot read " + indexFile;
  const data_file sequences(sequenceFile), headers(headerFile);
  if (!sequences.readable()) return "cannot read " + sequenceFile;
  if (!headers.readable()) return "cannot read " + headerFile;
  blast_index_header header;
  if (!parseBlastIndexHeader(index.data(), index.size(), header))
    return "the index file " + indexFile + " ends before its offset tables";
  const bool nucleicAcid = header.sequenceType != 1;
  // The iterator reads the tables of the database's own type only.
  if (nucleicAcid != (half.sequenceType == kNucleicAcid))
    return "the index file " + indexFile + " holds " + (nucleicAcid ? "nucleic" : "amino") +
           " acids, but the database is configured for " + (nucleicAcid ? "amino" : "nucleic") + " acids";
  const std::uint64_t tableCount = nucleicAcid ? 3 : 2;
  const std::uint64_t tablesEnd =
      static_cast<std::uint64_t>(header.tablesPosition) + 4 * tableCount * (static_cast<std::uint64_t>(header.count) + 1);
  if (tablesEnd != index.size())
    return "the index file " + indexFile + " holds " + number(index.size() - tablesEnd) +
           " bytes after the offset tables of the " + number(static_cast<std::uint64_t>(header.count)) +
           " entries it counts";
  const blast_tables tables(index, header);
  std::string problem = tableProblem(tables, {kHeaderTable, 0, headerFile, headers.size()}, indexFile);
  if (problem.empty())
    problem = tableProblem(tables, {kSequenceTable, nucleicAcid ? 0u : 1u, sequenceFile, sequences.size()},
                           indexFile);
  if (problem.empty() && nucleicAcid) problem = ambiguityProblem(tables, sequences, sequenceFile);
  return problem;
}

}  // namespace vendrax
