// The sequence iterator's entry details (title, full text, decoy) and its
// accessions.
#include "common/seqdb/seq_iter.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "common/bridge/engine_config.h"
#include "common/jobs/control_file.h"
#include "common/messages/error_numbers.h"
#include "common/messages/error_reporter.h"
#include "common/seqdb/accession_rules.h"
#include "common/seqdb/db_compress.h"
#include "common/seqdb/line_reader.h"
#include "common/seqdb/seq_db_files.h"

namespace vendrax {

// A header that cannot be read is reported, never taken as an empty title
// or accession.
bool seq_iter::readBlastHeader(std::int32_t index, std::string& out) {
  out.clear();
  const std::uint64_t start = blastTable(kHeaders, index);
  const std::uint64_t end = blastTable(kHeaders, index + 1);
  if (end < start) {
    return entryUnreadable(kIndexFile, index, "its header offsets in the index file are out of order");
  }
  const unsigned char* header = view(kBlastHeaderFile, start, static_cast<std::size_t>(end - start));
  if (header == nullptr) {
    return entryUnreadable(kBlastHeaderFile, index, "its header lies beyond the end of the file, or cannot be read");
  }
  out = ">";
  out.append(reinterpret_cast<const char*>(header), static_cast<std::size_t>(end - start));
  return true;
}

// A BLAST-format database keeps no accession records: the database's
// accession rule takes the entry's accession from its header, as the
// compression takes it from a FASTA title.
bool seq_iter::takeBlastAccession() {
  if (blastAccessionOf_ == index_) return true;
  blastAccession_.clear();
  if (accessionRule_ != nullptr) {
    if (!readBlastHeader(index_, blastHeaderLine_)) return false;
    // Of a header that holds several definitions, the first names the entry.
    blastHeaderLine_.resize(std::min(blastHeaderLine_.size(), blastHeaderLine_.find(kDefinitionSeparator)));
    char picked[kAccessionRoom];
    const int room = static_cast<int>(std::clamp<std::int64_t>(accessionRoom_, 2, kAccessionRoom));
    if (getAccessionFromTitle(blastHeaderLine_.c_str(), picked, room, *accessionRule_, false)) blastAccession_ = picked;
  }
  blastAccessionOf_ = index_;
  return true;
}

const parse_rule_config* seq_iter::ownAccessionRule(const parse_rule_config& rule) {
  if (!rule.compiled) return &rule;
  std::memcpy(ownRule_.text, rule.text, sizeof ownRule_.text);
  return compileParseRule(ownRule_) ? &ownRule_ : &rule;
}

bool seq_iter::readTitle() {
  title_.clear();
  if (blast_) return readBlastHeader(index_, title_);
  if (fastaFd_ < 0) return true;
  char piece[512];
  std::uint64_t at = record_.titleOffset;
  while (true) {
    const ssize_t got = ::pread(fastaFd_, piece, sizeof piece, static_cast<off_t>(at));
    if (got <= 0) break;
    // The title ends where the compression's line ended it: at LF or CR.
    const char* end = findLineEnd(piece, static_cast<std::size_t>(got));
    title_.append(piece, end ? static_cast<std::size_t>(end - piece) : static_cast<std::size_t>(got));
    if (end) break;
    at += static_cast<std::uint64_t>(got);
  }
  // The compression placed a title line there: anything else is a FASTA
  // file changed (or cut) since, whose titles would name other entries.
  if (!title_.empty() && title_[0] == '>') return true;
  title_.clear();
  // Messages number the entries from 1.
  error_reporter::report(ERR_DATABASE_ENTRY_UNREADABLE, job_, static_cast<int>(index_) + 1, half_->name,
                         half_->fullPath,
                         ("no title line starts at byte " + std::to_string(record_.titleOffset) +
                          ": the file was changed after tolvex-dbprep prepared it, or cannot be read")
                             .c_str());
  return false;
}

// The entry's lines of the reference file from its reference position, up to
// the next entry: a '>' line when the rule's text begins with '>', else a
// "//" line or a line from which the rule takes an accession.
void seq_iter::readFullText(const parse_rule_config& rule) {
  fullText_.clear();
  if (referenceFd_ < 0) return;
  const bool fastaLike = rule.text[0] == '>';
  std::string pending;
  char block[4096];
  std::uint64_t at = record_.referenceOffset;
  bool first = true;
  while (true) {
    // Lines end as the compression ended them: at LF, CR LF or CR alone.
    const std::size_t newline = pending.find_first_of("\r\n");
    if (newline == std::string::npos || (pending[newline] == '\r' && newline + 1 == pending.size())) {
      const ssize_t got = ::pread(referenceFd_, block, sizeof block, static_cast<off_t>(at));
      if (got > 0) {
        pending.append(block, static_cast<std::size_t>(got));
        at += static_cast<std::uint64_t>(got);
        continue;
      }
      if (pending.empty()) return;
      pending += '\n';
      continue;
    }
    std::string line = pending.substr(0, newline);
    pending.erase(0, pending.compare(newline, 2, "\r\n") == 0 ? newline + 2 : newline + 1);
    if (!first) {
      char accession[kAccessionRoom];
      const bool next = fastaLike ? line.compare(0, 1, ">") == 0
                                  : line.compare(0, 2, "//") == 0 ||
                                        getAccessionFromTitle(line.c_str(), accession, kAccessionRoom, rule, false);
      if (next) return;
    }
    first = false;
    fullText_ += line;
    fullText_ += '\n';
  }
}

bool seq_iter::readEntryDetails(std::int32_t entryIndex, int frame, const parse_rule_config* parseRule) {
  if (half_ == nullptr) return false;
  const std::int32_t index = entryIndex == -1 ? index_ : entryIndex;
  if (index < 0) return false;
  const bool ok = blast_ ? index < entryCount_ && readBlastEntry(index) : readCompressedEntry(index);
  if (!ok) return false;
  if (type_ == kNucleicAcid && frame >= 1 && frame <= 6) frame_ = frame;
  computeFrameLength();
  if ((options_ & kIterReadTitle) && !readTitle()) return false;
  if ((options_ & kIterReadFullText) && parseRule != nullptr) readFullText(*parseRule);
  return true;
}

void seq_iter::useRealSequence() {
  current_ = real_;
  decoyInUse_ = false;
}

void seq_iter::useDecoySequence() {
  if (!decoys_ || decoyInUse_ || real_ == nullptr) return;
  std::size_t bytes = static_cast<std::size_t>(totalLength_);
  if (kind_ == kSequencePacked4Bit) bytes = static_cast<std::size_t>(totalLength_ / 2);
  else if (kind_ == kSequenceBlast2Bit) bytes = static_cast<std::size_t>(sequenceBytes_);
  if (decoy_.size() < static_cast<std::size_t>(totalLength_) + 1) decoy_.resize(static_cast<std::size_t>(totalLength_) + 1);
  frequencies_.generate(sequenceChecksum(real_, bytes), 0, totalLength_, decoy_.data());
  decoy_[static_cast<std::size_t>(totalLength_)] = '\0';
  current_ = reinterpret_cast<const unsigned char*>(decoy_.data());
  decoyInUse_ = true;
}

bool seq_iter::getAccessions(std::vector<std::string>& out, bool skipWithdrawn) {
  out.clear();
  if (blast_) {
    if (index_ >= 0 && !takeBlastAccession()) return false;
    if (!blastAccession_.empty()) out.push_back(blastAccession_);
    return true;
  }
  if (accessionRun_ == nullptr) return true;
  forEachAccessionRecord(accessionRun_, accessionRunSize_,
                         [&](const char* text, std::size_t length, unsigned char flag, std::uint32_t) {
                           if (length == 0) return false;
                           if (!skipWithdrawn || flag != kAccessionWithdrawn) out.emplace_back(text, length);
                           return true;
                         });
  return true;
}

void seq_iter::forEachAccession(const std::function<bool(const char*, std::uint32_t)>& callback) {
  if (blast_ || half_ == nullptr) return;
  auto visit = [&](const char* text, std::size_t, unsigned char flag, std::uint32_t entry) {
    return flag == kAccessionWithdrawn || callback(text, entry);
  };
  if (mode_ == 0) {
    const db_file& file = files_[kAccessionFile];
    const unsigned char* all = view(kAccessionFile, 0, static_cast<std::size_t>(file.size));
    if (all != nullptr) forEachAccessionRecord(all, static_cast<std::size_t>(file.size), visit);
    return;
  }
  // The walk steps through every frame of a nucleic-acid entry; its records
  // are visited at the first step on the entry only.
  bool more = true;
  std::int32_t visited = -1;
  while (more && !atEnd_) {
    if (accessionRun_ != nullptr && index_ != visited) {
      visited = index_;
      forEachAccessionRecord(accessionRun_, accessionRunSize_, [&](const char* text, std::size_t length,
                                                                   unsigned char flag, std::uint32_t entry) {
        more = visit(text, length, flag, entry);
        return more;
      });
    }
    if (more) next();
  }
}

bool seq_iter::findAccession(const char* text) {
  if (blast_ || half_ == nullptr || text == nullptr) return false;
  const int frame = frame_;
  std::int64_t found = -1;
  auto match = [&](const char* candidate, std::uint32_t entry) {
    if (std::strcmp(candidate, text) != 0) return true;
    found = entry;
    return false;
  };
  if (mode_ == 0) {
    forEachAccession(match);
    if (found < 0) return false;
    const bool ok = readCompressedEntry(static_cast<std::int32_t>(found));
    frame_ = frame;
    computeFrameLength();
    return ok;
  }
  forEachAccession(match);
  frame_ = frame;
  computeFrameLength();
  return found >= 0;
}

}  // namespace vendrax
