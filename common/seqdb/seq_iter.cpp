// The sequence iterator over compressed and BLAST-format databases.
#include "common/seqdb/seq_iter.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "common/bridge/engine_config.h"
#include "common/jobs/control_file.h"
#include "common/messages/error_numbers.h"
#include "common/messages/error_reporter.h"
#include "common/seqdb/db_compress.h"
#include "common/seqdb/db_mapping.h"
#include "common/seqdb/genetic_code.h"
#include "common/sys/memory.h"
#include "platform/files.h"
#include "platform/os_error.h"

namespace vendrax {

namespace {
// Least size of a partial view of a database file, and of a read.
constexpr std::uint64_t kMappedWindow = 64ull << 20;
constexpr std::uint64_t kReadWindow = 1ull << 20;
// A block claimed from a shared counter holds at most kMaxBlock entries, and
// at most the kBlockShare-th part of one thread's even share of the entries
// left.
constexpr std::int64_t kMaxBlock = 4096;
constexpr std::int64_t kBlockShare = 4;
}  // namespace

// ---------------------------------------------------------------- files

const unsigned char* seq_iter::db_file::viewWindow(bool mapped, std::uint64_t offset, std::size_t length) {
  if (length == 0) return reinterpret_cast<const unsigned char*>("");
  // Files are walked through wide windows, so that a walk in order remaps or
  // reads rarely.
  const std::uint64_t windowStart = mapped ? map.getViewOffset() : readStart;
  const std::size_t windowSize = mapped ? map.getViewSize() : readSize;
  const bool inWindow = offset >= windowStart && offset + length <= windowStart + windowSize;
  const std::uint64_t end = !mapped && offset < readLimit ? readLimit : static_cast<std::uint64_t>(size);
  const std::size_t wanted =
      inWindow ? length
               : static_cast<std::size_t>(std::max<std::uint64_t>(
                     length, std::min<std::uint64_t>(mapped ? kMappedWindow : kReadWindow, end - offset)));
  failure = 0;
  if (mapped) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(map.mapView(offset, wanted));
    if (bytes == nullptr) {
      // The range lies within the file: the mapping itself failed.
      failure = map.getSystemError();
      throwIfOutOfMemory(failure);
    }
    return bytes;
  }
  if (!inWindow && read(offset, wanted) < length) return nullptr;
  return window.data() + (offset - readStart);
}

std::size_t seq_iter::db_file::read(std::uint64_t offset, std::size_t length) {
  window.resize(length);
  std::size_t done = 0;
  while (done < length) {
    const ssize_t got = ::pread(fd, window.data() + done, length - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      failure = errno;
      throwIfOutOfMemory(failure);
    }
    // At the end of the file: it is shorter than when it was opened.
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  readStart = offset;
  readSize = done;
  return done;
}

bool databaseHoldsTaxonomy(const database_slot* half, const taxonomy_rule_config* rule) {
  if (rule != nullptr && rule->taxIdPresent) return true;
  if (half == nullptr || half->taxonomyColumn <= 0) return false;
  std::string name;
  getDatabaseFileName(kTaxonomyFile, name, half);
  std::error_code error;
  const auto size = std::filesystem::file_size(name, error);
  return !error && size > 0;
}

void seq_iter::refuseUnreadableFile(const std::string& name, const std::string& reason) const {
  error_reporter::report(ERR_OPEN_FILE, job_, name.c_str(), "reading", reason.c_str());
}

void seq_iter::refuseUnmappedPiece(const mmapfile maps[4]) const {
  std::string name;
  for (int kind = 0; kind < 4; ++kind) {
    if (!*getDatabaseFileName(kind, name, half_) || maps[kind].isOpen()) continue;
    throwIfOutOfMemory(maps[kind].getSystemError());
    refuseUnreadableFile(name, platform::os_error_text(maps[kind].getSystemError()));
    return;
  }
  // No piece failed: the half itself was not mapped for this sub-cluster.
  refuseUnreadableFile(getDatabaseFileName(kSequenceFile, name, half_), "the database is not mapped for this search");
}

bool seq_iter::openFiles(const open_args& args) {
  std::string name;
  if (mode_ == 0) {
    if (args.shareFilesWith != nullptr && args.shareFilesWith != this && args.shareFilesWith->mode_ == 0) {
      for (int kind = 0; kind < 4; ++kind) files_[kind].map = args.shareFilesWith->files_[kind].map;
    } else {
      mmapfile maps[4];
      if (!openDatabaseFiles(half_, maps, 0, args.subCluster)) {
        refuseUnmappedPiece(maps);
        return false;
      }
      // The sequence piece is mapped whole as well, so that the iterators
      // sharing it map each page once between them rather than once each in
      // windows of their own. Where it cannot be mapped whole, windows serve.
      mmapfile wholePiece;
      int code = 0;
      if (maps[kSequenceFile].isOpen() && wholePiece.open(maps[kSequenceFile].getName(), true, &code, 0, 0, false)) {
        maps[kSequenceFile] = wholePiece;
      }
      for (int kind = 0; kind < 4; ++kind) files_[kind].map = maps[kind];
    }
    for (auto& file : files_) {
      file.present = file.map.isOpen();
      file.size = file.present ? file.map.getFileSize() : 0;
      if (file.present && file.map.isWholeFileView()) {
        file.whole = reinterpret_cast<const unsigned char*>(file.map.mapView(0, static_cast<std::size_t>(file.size)));
      }
    }
    return true;
  }
  for (int kind = 0; kind < 4; ++kind) {
    if (!*getDatabaseFileName(kind, name, half_)) continue;
    db_file& file = files_[kind];
    file.fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (file.fd < 0) {
      const int error = errno;
      throwIfOutOfMemory(error);
      refuseUnreadableFile(name, platform::os_error_text(error));
      return false;
    }
    const off_t end = ::lseek(file.fd, 0, SEEK_END);
    file.size = end < 0 ? 0 : end;
    file.present = true;
  }
  return true;
}

int seq_iter::openTextFile(const char* path, bool needed) {
  int fd = -1;
  const platform::file_access access = platform::open_to_read(path, fd);
  if (fd >= 0 || !needed) return fd;
  if (access.state == platform::file_state::unreadable) {
    refuseUnreadableFile(path, access.why);
    refused_ = true;
  }
  return -1;
}

// ---------------------------------------------------------------- open, close

bool seq_iter::open(const open_args& args, std::int64_t* taxonomyCount) {
  close();
  if (taxonomyCount) *taxonomyCount = 0;
  if (args.half == nullptr) return false;
  taxonomyIds_.reserve(3000);
  half_ = args.half;
  job_ = args.jobNumber;
  options_ = args.options;
  type_ = half_->sequenceType == kNucleicAcid ? kNucleicAcid : kAminoAcid;
  blast_ = half_->blastFormat != 0;
  longestEntry_ = args.longestEntry >= 0 ? args.longestEntry : std::max<std::int64_t>(half_->longestSequence, 0);
  // A database configured with 0 threads is walked by one.
  threads_ = std::max(args.threads > 0 ? args.threads : half_->threads, 1);
  stride_ = (options_ & (kIterSingleThread | kIterStrideOne)) ? 1 : threads_;
  taxonomyFilter_ = args.taxonomyFilter;
  taxonomyTable_ = args.taxonomyTable;
  taxonomySize_ = args.taxonomySize;
  const bool ruleId = args.taxonomyRule != nullptr && args.taxonomyRule->taxIdPresent;
  taxonomyIds_.assign(1, ruleId ? args.taxonomyRule->taxId : std::max(args.taxonomyChoice, 1));
  useCounter_ = args.useCounter;
  counter_ = args.counter;
  accessionRule_ = blast_ && args.accessionRule != nullptr && (options_ & kIterReadAccessions)
                       ? ownAccessionRule(*args.accessionRule)
                       : nullptr;
  blastAccessionOf_ = -1;
  externalIndex_ = (!blast_ && args.startOffset != 0) ? args.externalIndex : nullptr;
  lastIndex_ = args.lastEntry >= -1 ? args.lastEntry : half_->lastEntry;
  entryCount_ = half_->entryCount;

  // The statistics file gives the decoys' residue frequencies and the
  // accession room: one that is there and cannot be opened is refused as a
  // piece is, not read as a database without statistics.
  if (!args.clusterNode || (args.decoys && args.frequencies == nullptr)) {
    std::string statsPath;
    const int statsFd = openTextFile(getStatsFileName(half_, statsPath), true);
    if (statsFd >= 0) ::close(statsFd);
  }
  decoys_ = args.decoys;
  if (decoys_) {
    if (args.frequencies != nullptr) frequencies_.assignFrom(*args.frequencies);
    else frequencies_.loadFromStats(half_);
  }
  mode_ = half_->filesMapped[args.subCluster < 0 || args.subCluster >= kSubClusters ? 0 : args.subCluster] == 0 ? 1 : 0;

  accessionRoom_ = kAccessionRoom;
  if (!args.clusterNode) {
    std::string statsPath;
    stats_file_values values;
    if (readStatsFile(getStatsFileName(half_, statsPath), job_, values, args.taxonomyName)) {
      accessionRoom_ = values.accessionRoom;
      if (taxonomyCount) *taxonomyCount = values.taxonomyCount;
    }
  }

  const int mask = args.frameMask == 0 ? 0x3F : args.frameMask;
  for (int f = 1; f <= 6; ++f) frameEnabled_[f] = (mask >> (f - 1)) & 1;
  firstFrame_ = lastFrame_ = 0;
  if (type_ == kNucleicAcid) {
    for (int f = 1; f <= 6; ++f)
      if (frameEnabled_[f]) {
        if (firstFrame_ == 0) firstFrame_ = f;
        lastFrame_ = f;
      }
    if (firstFrame_ == 0) firstFrame_ = lastFrame_ = 1;  // a mask without any of the six bits
    frame_ = firstFrame_;
    kind_ = blast_ ? kSequenceBlast2Bit : kSequencePacked4Bit;
  } else {
    frame_ = 0;
    kind_ = kSeqAminoAcids;
  }

  const std::int64_t slots = std::max<std::int64_t>(1, std::min<std::int64_t>(2 * threads_, entryCount_ / threads_));
  lookAhead_.counter = counter_;
  lookAhead_.slots.assign(static_cast<std::size_t>(slots), -1);

  bool positioned = openFiles(args);
  if (positioned && blast_) {
    positioned = readBlastTables(args.shareFilesWith) && readBlastEntryFrom(args.startOffset);
  } else if (positioned) {
    positioned = advance();
  }
  if (!positioned) {
    atEnd_ = true;
    residuesSeen_ = 0;
    entriesSeen_ = 0;
  } else {
    atEnd_ = false;
    computeFrameLength();
    residuesSeen_ = frameLength_;
    entriesSeen_ = 1;
    ++entriesWalked_;  // after the entries left out before it
  }
  passes_ = testTaxonomy();
  if (passes_ && !atEnd_) ++entriesPassing_;
  // Titles come from the FASTA file, full entries from the reference file:
  // only a file that is not there goes without them.
  if (!blast_ && half_->fullPath[0] != '\0') fastaFd_ = openTextFile(half_->fullPath, options_ & kIterReadTitle);
  if ((options_ & kIterReadFullText) && half_->fullTextInReference && half_->referencePath[0] != '\0') {
    referenceFd_ = openTextFile(half_->referencePath, true);
  }
  if (refused_) atEnd_ = true;
  return !atEnd_;
}

void seq_iter::close() {
  for (auto& file : files_) {
    file.map.close();
    if (file.fd >= 0) ::close(file.fd);
    file = db_file();
  }
  if (fastaFd_ >= 0) ::close(fastaFd_);
  if (referenceFd_ >= 0) ::close(referenceFd_);
  fastaFd_ = referenceFd_ = -1;
  refused_ = false;
  std::string().swap(fullText_);
  half_ = nullptr;
  job_ = -1;
  options_ = 0;
  type_ = kAminoAcid;
  mode_ = 1;
  blast_ = false;
  stride_ = 1;
  entryCount_ = 0;
  lastIndex_ = -1;
  atEnd_ = true;
  std::vector<char>().swap(letters_);
  blastIndex_ = nullptr;
  blastTablesRead_.reset();
  longestEntry_ = 0;
  index_ = -1;
  nextRecordIndex_ = -1;
  record_ = nextRecord_ = index_record();
  nextRecordValid_ = false;
  accessionRun_ = nullptr;
  accessionRunSize_ = 0;
  blastHeader_ = blast_index_header();
  accessionRule_ = nullptr;
  ownRule_.clear();
  std::string().swap(blastAccession_);
  blastAccessionOf_ = -1;
  std::string().swap(blastHeaderLine_);
  real_ = current_ = nullptr;
  kind_ = kSeqAminoAcids;
  totalLength_ = sequenceBytes_ = frameLength_ = 0;
  frame_ = firstFrame_ = lastFrame_ = 0;
  std::fill(std::begin(frameEnabled_), std::end(frameEnabled_), false);
  residuesSeen_ = 0;
  entriesSeen_ = entriesPassing_ = entriesWalked_ = entriesLeftOut_ = 0;
  passes_ = true;
  std::vector<std::int32_t>().swap(taxonomyIds_);
  taxonomyFilter_ = nullptr;
  taxonomyTable_ = nullptr;
  taxonomySize_ = 0;
  accessionRoom_ = 0;
  std::string().swap(title_);
  decoys_ = decoyInUse_ = false;
  std::vector<char>().swap(decoy_);
  frequencies_.clear();
  useCounter_ = false;
  counter_ = nullptr;
  threads_ = 1;
  blockNext_ = 0;
  blockLast_ = -1;
  externalIndex_ = nullptr;
  lookAhead_ = look_ahead();
}

// ---------------------------------------------------------------- walking

// A single-thread walk claims without the use-counter flag; any other walk
// needs it. The external index, when given, stands in for the counter.
bool seq_iter::claimIndex(std::int64_t& index) {
  const bool singleThread = (options_ & kIterSingleThread) != 0;
  if (!singleThread && !useCounter_) return false;
  if (externalIndex_ != nullptr) {
    index = *externalIndex_;
  } else if (counter_ == nullptr) {
    return false;
  } else if (singleThread) {
    index = ++*counter_;
  } else {
    if (blockNext_ > blockLast_) claimBlock();
    index = blockNext_++;
  }
  return true;
}

// One atomic addition claims a block of entries, so that threads meet on the
// counter's cache line once a block rather than once an entry. Blocks shrink
// with the entries left: the last claims are single entries, and the threads
// end together.
void seq_iter::claimBlock() {
  std::atomic_ref<std::int32_t> shared(*counter_);
  const std::int64_t left = lastIndex_ - shared.load(std::memory_order_relaxed);
  const std::int64_t size = std::clamp<std::int64_t>(left / (kBlockShare * threads_), 1, kMaxBlock);
  const std::int64_t before = shared.fetch_add(static_cast<std::int32_t>(size));
  blockNext_ = before + 1;
  blockLast_ = before + size;
  if (mode_ == 1) readBlock();
}

// Mode 1: reads the block's index records at once, and makes the reads of
// its residues and accession records stop at the block's end, so that each
// thread reads its own stretches of the files and no more.
void seq_iter::readBlock() {
  files_[kSequenceFile].readLimit = files_[kAccessionFile].readLimit = 0;
  const std::int64_t last = std::min<std::int64_t>(blockLast_, lastIndex_);
  db_file& index = files_[kIndexFile];
  const std::uint64_t from = kIndexRecordSize * static_cast<std::uint64_t>(blockNext_);
  if (blockNext_ < 0 || blockNext_ > last || !index.present || from >= static_cast<std::uint64_t>(index.size)) return;
  // The records of the block and of the entry after it, whose accession
  // offset ends the block's accession records.
  const std::uint64_t count = static_cast<std::uint64_t>(last - blockNext_ + 1);
  const std::size_t got =
      index.read(from, std::min(kIndexRecordSize * (count + 1), static_cast<std::uint64_t>(index.size) - from));
  if (got < kIndexRecordSize * count) return;
  const index_record tail = index_record::fromBytes(index.window.data() + kIndexRecordSize * (count - 1));
  files_[kSequenceFile].readLimit = tail.sequenceOffset + sequencePieceBytes(type_, tail.length);
  files_[kAccessionFile].readLimit =
      got > kIndexRecordSize * count
          ? index_record::fromBytes(index.window.data() + kIndexRecordSize * count).accessionOffset
          : static_cast<std::uint64_t>(files_[kAccessionFile].size);
}

bool seq_iter::advance() {
  if (blast_) {
    return readBlastEntryFrom(index_ + stride_);
  }
  // A database without entries is walked to its end at once; a last index of
  // -1 for a database that has entries means this part of it is empty.
  if (entryCount_ <= 0) return false;
  if (lastIndex_ == -1) {
    error_reporter::report(ERR_LAST_NODE_SEQ_NEGATIVE, job_, half_->name);
    return false;
  }
  std::int64_t index = 0;
  if (!claimIndex(index) || index < 0 || index > lastIndex_) return false;
  return readCompressedEntry(static_cast<std::int32_t>(index));
}

bool seq_iter::readCompressedEntry(std::int32_t index) {
  const std::uint64_t at = kIndexRecordSize * static_cast<std::uint64_t>(index);
  // The record saved with the entry read last serves when this entry follows
  // it, whether that entry was claimed or only re-read for its details.
  if (nextRecordValid_ && index == nextRecordIndex_) {
    record_ = nextRecord_;
  } else {
    const unsigned char* bytes = view(kIndexFile, at, kIndexRecordSize);
    if (bytes == nullptr) return false;
    record_ = index_record::fromBytes(bytes);
  }
  const unsigned char* following = view(kIndexFile, at + kIndexRecordSize, kIndexRecordSize);
  nextRecordValid_ = following != nullptr;
  if (nextRecordValid_) nextRecord_ = index_record::fromBytes(following);
  nextRecordIndex_ = index + 1;
  index_ = index;

  // The entry's accession run ends where the next entry's begins.
  accessionRun_ = nullptr;
  accessionRunSize_ = 0;
  if (mode_ == 0 || (options_ & kIterReadAccessions)) {
    const std::uint64_t end = nextRecordValid_ ? nextRecord_.accessionOffset
                                               : static_cast<std::uint64_t>(files_[kAccessionFile].size);
    if (end < record_.accessionOffset)
      return entryUnreadable(kIndexFile, index, "its accession offsets in the index file are out of order");
    accessionRunSize_ = static_cast<std::size_t>(end - record_.accessionOffset);
    accessionRun_ = view(kAccessionFile, record_.accessionOffset, accessionRunSize_);
    if (accessionRun_ == nullptr && accessionRunSize_ > 0)
      return entryUnreadable(kAccessionFile, index, "its accessions lie beyond the end of the file, or cannot be read");
  }
  if ((options_ & kIterReadTaxonomy) && files_[kTaxonomyFile].present) {
    taxonomyIds_.clear();
    const unsigned char* count = view(kTaxonomyFile, record_.taxonomyOffset, 4);
    std::uint32_t n = 0;
    if (count != nullptr) std::memcpy(&n, count, 4);
    const unsigned char* ids = count != nullptr ? view(kTaxonomyFile, record_.taxonomyOffset + 4ull, 4ull * n) : nullptr;
    if (ids == nullptr)
      return entryUnreadable(kTaxonomyFile, index, "its taxonomy ids lie beyond the end of the file, or cannot be read");
    taxonomyIds_.resize(n);
    std::memcpy(taxonomyIds_.data(), ids, 4ull * n);
  }
  totalLength_ = record_.length;
  if (options_ & kIterReadResidues) {
    sequenceBytes_ = static_cast<std::int64_t>(sequencePieceBytes(type_, static_cast<std::uint64_t>(totalLength_)));
    real_ = view(kSequenceFile, record_.sequenceOffset, static_cast<std::size_t>(sequenceBytes_));
    if (real_ == nullptr)
      return entryUnreadable(kSequenceFile, index, "its residues lie beyond the end of the file, or cannot be read");
    current_ = real_;
    decoyInUse_ = false;
  }
  return true;
}

bool seq_iter::readBlastTables(const seq_iter* shareWith) {
  db_file& index = files_[kIndexFile];
  if (!index.present) return false;
  const unsigned char* data = nullptr;
  std::size_t size = static_cast<std::size_t>(index.size);
  if (mode_ == 0) {
    data = reinterpret_cast<const unsigned char*>(index.map.mapView(0, size));
    if (data == nullptr) throwIfOutOfMemory(index.map.getSystemError());
  } else if (shareWith != nullptr && shareWith != this && shareWith->half_ == half_ && shareWith->mode_ == 1 &&
             shareWith->blastTablesRead_ != nullptr) {
    // The threads of a search read the index once between them.
    blastTablesRead_ = shareWith->blastTablesRead_;
  } else {
    auto read = std::make_shared<std::vector<unsigned char>>();
    if (index.read(0, size) == size) read->swap(index.window);
    std::vector<unsigned char>().swap(index.window);
    index.readSize = 0;
    if (read->size() == size) blastTablesRead_ = std::move(read);
  }
  if (blastTablesRead_ != nullptr) {
    data = blastTablesRead_->data();
    size = blastTablesRead_->size();
  }
  if (data == nullptr || !parseBlastIndexHeader(data, size, blastHeader_)) {
    if (blastHeader_.version != 0 && blastHeader_.version != kBlastIndexVersion) {
      std::string name;
      error_reporter::report(ERR_BLAST_VERSION_NOT_SUPPORTED, job_,
                             getDatabaseFileName(kIndexFile, name, half_), static_cast<int>(blastHeader_.version));
    }
    return false;
  }
  // The offset tables follow the index file's own sequence type; an index of
  // the other type has no ambiguity table, or one that is not where it is read.
  if ((blastHeader_.sequenceType == 1) != (type_ == kAminoAcid)) return false;
  blastIndex_ = data;
  // Walk the half's entries, never beyond the tables of the index file.
  entryCount_ = entryCount_ > 0 ? std::min(entryCount_, blastHeader_.count) : blastHeader_.count;
  return true;
}

std::uint32_t seq_iter::blastTable(int table, std::int64_t entry) const {
  return readBigEndian32(blastIndex_ + blastHeader_.tablesPosition + 4 * (table * (blastHeader_.count + 1) + entry));
}

bool seq_iter::entryUnreadable(int file, std::int32_t index, const char* what) const {
  std::string name;
  // A view or read that the system refused names the system's reason.
  const int failure = files_[file].failure;
  const std::string why = failure != 0 ? std::string(what) + ": " + platform::os_error_text(failure) : what;
  // Messages number the entries from 1.
  error_reporter::report(ERR_DATABASE_ENTRY_UNREADABLE, job_, static_cast<int>(index) + 1, half_->name,
                         getDatabaseFileName(file, name, half_), why.c_str());
  return false;
}

bool seq_iter::readBlastEntryFrom(std::int64_t index) {
  for (; index >= 0 && index <= lastBlastIndex(); index += stride_) {
    bool tooLong = false;
    if (readBlastEntry(static_cast<std::int32_t>(index), &tooLong)) return true;
    if (!tooLong) return false;
    ++entriesLeftOut_;
    ++entriesWalked_;
  }
  return false;
}

bool seq_iter::readBlastEntry(std::int32_t index, bool* tooLong) {
  static constexpr const char* kOutOfOrder = "its offsets in the index file are out of order";
  static constexpr const char* kPastEnd = "its residues lie beyond the end of the file, or cannot be read";
  const std::uint64_t start = blastTable(kSequences, index);
  const std::uint64_t next = blastTable(kSequences, index + 1);
  if (next < start + (type_ == kNucleicAcid ? 0 : 1)) return entryUnreadable(kIndexFile, index, kOutOfOrder);
  // A damaged offset is reported, never taken for an entry too long.
  if (next > static_cast<std::uint64_t>(files_[kSequenceFile].size)) return entryUnreadable(kSequenceFile, index, kPastEnd);
  // An entry longer than the walk serves is passed over before any of its
  // residues are read: the preparation left it out of the statistics.
  const auto passOver = [tooLong] {
    if (tooLong != nullptr) *tooLong = true;
    return false;
  };
  std::int64_t length = 0;
  const unsigned char* residues = nullptr;
  std::uint64_t packedBytes = 0, ambiguityBytes = 0;
  if (type_ == kAminoAcid) {
    // One code a residue, a zero byte after the entry; a final stop code
    // is no residue of it.
    const auto codes = static_cast<std::int64_t>(next - start - 1);
    if (codes - 1 > longestEntry_) return passOver();
    const unsigned char* last = nullptr;
    if (options_ & kIterReadResidues) {
      residues = view(kSequenceFile, start, static_cast<std::size_t>(codes));
      if (residues == nullptr) return entryUnreadable(kSequenceFile, index, kPastEnd);
      if (codes > 0) last = residues + codes - 1;
    } else if (codes > 0) {
      last = view(kSequenceFile, start + codes - 1, 1);
      if (last == nullptr) return entryUnreadable(kSequenceFile, index, kPastEnd);
    }
    length = residuesBeforeFinalStop(codes, last != nullptr ? ncbiStdaaLetter(*last) : '\0');
    if (length > longestEntry_) return passOver();
  } else {
    const std::uint64_t ambiguity = blastTable(kAmbiguities, index);
    if (ambiguity < start || next < ambiguity) return entryUnreadable(kIndexFile, index, kOutOfOrder);
    packedBytes = ambiguity - start;
    ambiguityBytes = next - ambiguity;
    // Four bases a byte, up to three in the last.
    if (packedBytes > 0 && static_cast<std::int64_t>(4 * (packedBytes - 1)) > longestEntry_) return passOver();
    if (options_ & kIterReadResidues) {
      residues = view(kSequenceFile, start, static_cast<std::size_t>(packedBytes + ambiguityBytes));
      if (residues == nullptr) return entryUnreadable(kSequenceFile, index, kPastEnd);
      if (packedBytes > 0) length = blastNucleicLength(static_cast<std::size_t>(packedBytes), residues[packedBytes - 1]);
    } else if (packedBytes > 0) {
      // Only the last packed byte is needed for the length.
      const unsigned char* last = view(kSequenceFile, start + packedBytes - 1, 1);
      if (last == nullptr) return entryUnreadable(kSequenceFile, index, kPastEnd);
      length = blastNucleicLength(static_cast<std::size_t>(packedBytes), *last);
    }
    if (length > longestEntry_) return passOver();
  }
  index_ = index;
  record_ = index_record();
  totalLength_ = length;
  if (type_ == kAminoAcid) {
    if (residues != nullptr) {
      letters_.resize(static_cast<std::size_t>(length) + 1);
      decodeBlastProtein(residues, static_cast<std::size_t>(length), letters_.data());
      letters_[static_cast<std::size_t>(length)] = '\0';
      real_ = current_ = reinterpret_cast<const unsigned char*>(letters_.data());
    }
    kind_ = kSeqAminoAcids;
  } else if (residues != nullptr) {
    sequenceBytes_ = static_cast<std::int64_t>(packedBytes);
    if (ambiguityBytes >= 4 && readBigEndian32(residues + packedBytes) != 0) {
      letters_.resize(static_cast<std::size_t>(length) + 1);
      decodeBlastNucleic(residues, static_cast<std::size_t>(packedBytes), residues + packedBytes,
                         static_cast<std::size_t>(ambiguityBytes), letters_.data());
      letters_[static_cast<std::size_t>(length)] = '\0';
      real_ = reinterpret_cast<const unsigned char*>(letters_.data());
      kind_ = kSeqNucleicLetters;
    } else {
      real_ = residues;
      kind_ = kSequenceBlast2Bit;
    }
    current_ = real_;
    decoyInUse_ = false;
  }
  record_.length = static_cast<std::uint32_t>(totalLength_);
  // The accession is taken from the header only when it is asked for.
  blastAccessionOf_ = -1;
  return true;
}

void seq_iter::computeFrameLength() {
  if (!(options_ & kIterFrameLengths)) {
    frameLength_ = 0;
    return;
  }
  if (type_ == kAminoAcid) {
    frameLength_ = totalLength_;
    return;
  }
  const int offset = (frame_ - 1) % 3;
  frameLength_ = totalLength_ > offset ? (totalLength_ - offset) / 3 : 0;
}

bool seq_iter::testTaxonomy() {
  if (taxonomyFilter_ == nullptr || (taxonomyIds_.size() == 1 && taxonomyIds_[0] == 1)) return true;
  return std::any_of(taxonomyIds_.begin(), taxonomyIds_.end(), [&](std::int32_t id) {
    return taxonomyPasses(id, taxonomyFilter_, taxonomyTable_, taxonomySize_);
  });
}

int seq_iter::nextEnabledFrame(int after) const {
  for (int f = after + 1; f <= 6; ++f)
    if (frameEnabled_[f]) return f;
  return 0;
}

void seq_iter::endWalk() {
  if (!blast_) return;
  while (next()) {
  }
}

bool seq_iter::next() {
  if (atEnd_) return false;
  const int following = type_ == kNucleicAcid && frame_ != lastFrame_ ? nextEnabledFrame(frame_) : 0;
  if (following != 0) {
    frame_ = following;
  } else if (!advance()) {
    atEnd_ = true;
  } else {
    ++entriesWalked_;
    if (frame_ == lastFrame_ && (options_ & kIterReadResidues)) frame_ = firstFrame_;
  }
  computeFrameLength();
  if (!atEnd_ && (options_ & kIterReadResidues)) {
    if (record_.continuation == 0) ++entriesSeen_;
    residuesSeen_ += frameLength_;
    passes_ = testTaxonomy();
    if (passes_) ++entriesPassing_;
  }
  return !atEnd_;
}

}  // namespace vendrax
