// Database compression: FASTA entries in, compressed pieces and statistics out.
#include "common/seqdb/db_compress.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <vector>

#include "common/bridge/engine_config.h"
#include "common/jobs/control_file.h"
#include "common/jobs/shared_files.h"
#include "common/messages/error_numbers.h"
#include "common/messages/error_reporter.h"
#include "common/seqdb/accession_rules.h"
#include "common/seqdb/db_compress_taxonomy.h"
#include "common/seqdb/genetic_code.h"
#include "common/seqdb/line_reader.h"
#include "common/sys/file_utils.h"
#include "platform/files.h"
#include "platform/os_error.h"

namespace vendrax {

namespace {

// How many entries of a kind of problem are reported one by one.
constexpr int kReportTooLong = 4;
constexpr int kReportInvalid = 5;
// A line that a rule does not match is quoted with this many characters.
constexpr std::size_t kQuotedLineLength = 199;

std::string textOf(const char* field) { return field; }

// What a line of the FASTA file is that is not read as written.
enum class line_note { beforeFirstTitle, noResidues, nulByte, count };
constexpr const char* kLineNoteTexts[] = {
    ("it holds residues before the first title line (a line that begins with '>'), which belong to no entry "
     "and are not searched"),
    "it is a title line whose entry holds no residues, so that nothing of it can match",
    "it holds a NUL byte, which a text file does not hold: a title is read only up to it, and residues take it as X",
};

// The file an open descriptor reads, as stat gives it.
std::optional<file_identity> identityOfOpen(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return file_identity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                       static_cast<std::int64_t>(st.st_size), static_cast<std::int64_t>(st.st_mtim.tv_sec),
                       static_cast<std::int64_t>(st.st_mtim.tv_nsec)};
}

// The residues of the sequence read so far: its letters but a final stop.
std::int64_t residuesOf(const std::string& sequence) {
  return residuesBeforeFinalStop(static_cast<std::int64_t>(sequence.size()), sequence.empty() ? '\0' : sequence.back());
}

// One output piece written under a temporary name.
struct piece {
  std::string name;
  std::unique_ptr<platform::atomic_file> file;
  std::uint64_t position = 0;
  bool failed = false;
  std::vector<char> buffer;
};

class compression_run {
 public:
  compression_run(const database_slot* half, int job, const parse_rule_config& rule, const compress_options& options)
      : half_(half), job_(job), rule_(rule), options_(options), referenceRule_(options.referenceRule),
        maxLength_(options.maxSequenceLength), nucleic_(half->sequenceType == kNucleicAcid),
        fastaPath_(textOf(half->fullPath)) {}

  bool run(database_statistics* statisticsOut, std::string* failureOut);

 private:
  bool createPieces();
  void compressEntries(line_reader& reader);
  void noteLine(std::uint64_t line, line_note kind);
  void addSequenceLine(std::string_view line, std::uint64_t number);
  bool readTheFileAtItsPath(const line_reader& reader);
  bool openReference();
  bool nextReferenceLine(std::string& line, std::uint64_t& offset);
  void findReferenceEntry();
  void readReferenceLines(std::string first);
  bool setUpTaxonomy();
  void findTaxonomy();
  bool reachesRoot(std::int32_t id) const;
  std::vector<std::string> taxonomyTexts() const;
  void reportTaxonomySummary();
  std::vector<piece*> openPieces();
  void processEntry();
  void takeAccessions();
  void cleanSequence();
  void writeCompressedEntry();
  bool write(piece& target, const void* data, std::size_t size);
  void addError(const std::string& text) { errors_.push_back(text); }
  // Keeps the first cause of a failed run for the caller.
  void failWith(const std::string& text) {
    if (failure_.empty()) failure_ = text;
  }
  // Reports the message and keeps its text for the error file; the text.
  std::string reportAndKeep(int number, ...);

  const database_slot* half_;
  int job_;
  const parse_rule_config& rule_;
  const compress_options& options_;
  const parse_rule_config* referenceRule_;
  std::int64_t maxLength_;
  bool nucleic_;
  std::string fastaPath_;
  piece pieces_[4];  // index, sequences, accessions, taxonomy (with taxonomy rules)
  piece noMatch_;    // entries without a taxonomy id
  database_statistics stats_;
  std::vector<std::string> errors_;  // texts for the error file
  std::string failure_;
  bool writeFailed_ = false;

  // The entry being read.
  std::string title_;
  std::uint64_t titleOffset_ = 0;
  std::uint64_t titleLine_ = 0;
  std::string sequence_;
  bool tooLong_ = false;
  std::int64_t skippedLength_ = 0;
  std::int64_t longestSkipped_ = 0;
  std::vector<std::string> accessions_;
  std::vector<unsigned char> packed_;
  std::optional<accession_register> seen_;  // while the FASTA file is read
  std::int64_t duplicateSecondary_ = 0;
  std::string duplicateExample_;
  // The FASTA file as it was opened.
  std::optional<file_identity> opened_;
  int lineNotesReported_[static_cast<std::size_t>(line_note::count)] = {};

  // The reference (full text) file, read along with the FASTA file.
  std::unique_ptr<line_reader> reference_;
  std::optional<std::pair<std::string, std::uint64_t>> pendingReference_;
  std::uint64_t referenceOffset_ = 0;
  bool referenceExhausted_ = false;
  std::vector<std::string> referenceLines_;  // the entry's, for taxonomy from the reference file

  // Taxonomy, with the database's taxonomy rule.
  std::unique_ptr<entry_taxonomy> taxonomy_;
  taxonomy_tree tree_;
  const taxonomy_node* table_ = nullptr;
  std::unique_ptr<taxonomy_choice> choices_;
  std::vector<std::int64_t> choiceCounts_;
  std::vector<std::int32_t> entryIds_;
};

std::string compression_run::reportAndKeep(int number, ...) {
  va_list args;
  va_start(args, number);
  va_list copy;
  va_copy(copy, args);
  const std::string text = error_reporter::vformatToString(number, job_, copy);
  va_end(copy);
  error_reporter::vreport(number, job_, args);
  va_end(args);
  addError(text);
  return text;
}

std::vector<piece*> compression_run::openPieces() {
  std::vector<piece*> open;
  for (piece& p : pieces_)
    if (p.file) open.push_back(&p);
  if (noMatch_.file) open.push_back(&noMatch_);
  return open;
}

bool compression_run::createPieces() {
  std::string folder = textOf(half_->compressedFolder);
  if (!folder.empty() && !isDirectory(folder.c_str())) makeDirectoryPath(folder.c_str());
  bool ok = true;
  const int last = taxonomy_ ? kTaxonomyFile : kAccessionFile;
  if (taxonomy_) getNoTaxonomyMatchFileName(half_, noMatch_.name);
  for (int kind = kIndexFile; kind <= last + 1; ++kind) {
    piece& p = kind <= last ? pieces_[kind] : noMatch_;
    if (kind <= last) getDatabaseFileName(kind, p.name, half_);
    if (p.name.empty()) continue;
    if (kind <= last) error_reporter::report(ERR_CREATING_COMP_FILE, job_, p.name.c_str());
    p.file = std::make_unique<platform::atomic_file>(p.name, 0640);
    if (!p.file->is_open()) {
      const std::string text = "Could not create " + p.name + ": " + platform::os_error_text(errno);
      addError(text);
      failWith(text);
      ok = false;
      continue;
    }
    p.buffer.resize(1 << 20);
    std::setvbuf(p.file->get(), p.buffer.data(), _IOFBF, p.buffer.size());
  }
  return ok;
}

bool compression_run::write(piece& target, const void* data, std::size_t size) {
  if (target.failed) return false;
  if (size != 0 && std::fwrite(data, 1, size, target.file->get()) != size) {
    target.failed = writeFailed_ = true;
    failWith("cannot write " + target.name + ": " + platform::os_error_text(errno));
    reportAndKeep(ERR_WRITING_FILE, target.name.c_str());
    return false;
  }
  target.position += size;
  return true;
}

void compression_run::takeAccessions() {
  accessions_.clear();
  forEachDefinition(title_, [&](const std::string& line, bool first) {
    std::optional<std::string> taken = accessionOf(line, rule_);
    if (!taken) {
      addError(error_reporter::formatToString(ERR_NO_REGEX_MATCH, job_,
                                              line.substr(0, kQuotedLineLength).c_str(), rule_.text));
      if (first) {
        accessions_.emplace_back();  // the entry keeps an empty accession
        if (stats_.noAccessionCount++ == 0) stats_.firstWithoutAccession = line;
      }
      return;
    }
    std::string& text = *taken;
    if (static_cast<int>(text.size()) >= kAccessionRoom) {
      reportAndKeep(ERR_ACCESSION_TOO_LONG, text.c_str(), kAccessionRoom - 1);
      text.resize(kAccessionRoom - 1);
    } else if (static_cast<int>(text.size()) > kLongAccession) {
      reportAndKeep(ERR_ACCESSION_LONG, text.c_str(), kLongAccession);
    }
    const bool isNew = seen_->insert(text, titleOffset_, accessions_);
    if (first) {
      if (!isNew && stats_.duplicateAccessionCount++ < kReportInvalid) {
        reportAndKeep(ERR_DUPLICATE_ACCESSION, text.c_str(), fastaPath_.c_str());
      }
      if (!isNew && stats_.duplicateAccessionCount == 1) stats_.firstDuplicateAccession = text;
      accessions_.push_back(text);
    } else if (!isNew) {
      if (duplicateSecondary_++ == 0) duplicateExample_ = text;
    } else {
      accessions_.push_back(text);
    }
    stats_.longestAccession = std::max<std::int64_t>(stats_.longestAccession, text.size());
  });
}

void compression_run::cleanSequence() {
  sequence_.resize(static_cast<std::size_t>(residuesOf(sequence_)));
  bool invalid = false;
  for (char& c : sequence_) {
    const unsigned char u = static_cast<unsigned char>(std::toupper(static_cast<unsigned char>(c)));
    if (u >= 'A' && u <= 'Z') {
      c = static_cast<char>(u);
    } else {
      invalid = invalid || u != '*';
      c = 'X';
    }
    ++stats_.letterCounts[static_cast<unsigned char>(c) - 'A'];
  }
  if (invalid && stats_.invalidCount++ < kReportInvalid) {
    reportAndKeep(ERR_INVALID_SEQ_CHAR, accessions_.empty() ? "" : accessions_[0].c_str(), fastaPath_.c_str());
  }
}

void compression_run::writeCompressedEntry() {
  const std::uint32_t entryNumber = static_cast<std::uint32_t>(stats_.sequenceCount - 1);
  // The taxonomy offset has 32 bits: a larger piece is refused.
  const std::uint64_t taxonomyOffset = pieces_[kTaxonomyFile].position;
  if (taxonomy_ && taxonomyOffset > UINT32_MAX) {
    pieces_[kTaxonomyFile].failed = writeFailed_ = true;
    failWith(pieces_[kTaxonomyFile].name + " grows past the 4 GiB its 32-bit offsets address");
    reportAndKeep(ERR_WRITING_FILE, pieces_[kTaxonomyFile].name.c_str());
    return;
  }
  const index_record record(titleOffset_, referenceOffset_, pieces_[kSequenceFile].position,
                            pieces_[kAccessionFile].position, static_cast<std::uint32_t>(taxonomyOffset),
                            static_cast<std::uint32_t>(sequence_.size()), 0, 0);
  write(pieces_[kIndexFile], &record, sizeof record);

  if (nucleic_) {
    packed_.resize((sequence_.size() + 1) / 2 + 1);
    const int bytes = packSequence(sequence_.data(), packed_.data(), static_cast<int>(sequence_.size()));
    write(pieces_[kSequenceFile], packed_.data(), static_cast<std::size_t>(bytes) + 1);
  } else {
    write(pieces_[kSequenceFile], sequence_.c_str(), sequence_.size() + 1);
  }

  unsigned char flag = kAccessionFirst;
  for (const std::string& accession : accessions_) {
    unsigned char tail[5] = {flag, static_cast<unsigned char>(entryNumber), static_cast<unsigned char>(entryNumber >> 8),
                             static_cast<unsigned char>(entryNumber >> 16),
                             static_cast<unsigned char>(entryNumber >> 24)};
    write(pieces_[kAccessionFile], accession.c_str(), accession.size() + 1);
    write(pieces_[kAccessionFile], tail, sizeof tail);
    flag = kAccessionSecondary;
  }

  if (taxonomy_) {
    const std::uint32_t count = static_cast<std::uint32_t>(entryIds_.size());
    write(pieces_[kTaxonomyFile], &count, sizeof count);
    write(pieces_[kTaxonomyFile], entryIds_.data(), entryIds_.size() * sizeof(std::int32_t));
  }
}

void compression_run::processEntry() {
  takeAccessions();
  if (!tooLong_ && residuesOf(sequence_) == 0) noteLine(titleLine_, line_note::noResidues);
  // An entry left out still passes over its full text, so that the next
  // entry finds its own.
  if (reference_) findReferenceEntry();
  if (tooLong_) {
    longestSkipped_ = std::max(longestSkipped_, skippedLength_);
    if (stats_.tooLongCount == 0)
      stats_.firstLeftOut = "line " + std::to_string(titleLine_) + " of the FASTA file, accession " + accessions_[0];
    if (stats_.tooLongCount++ < kReportTooLong) {
      reportAndKeep(ERR_SEQUENCE_TOO_LONG, static_cast<int>(maxLength_), accessions_[0].c_str());
    }
    return;
  }
  cleanSequence();
  ++stats_.sequenceCount;
  if (taxonomy_) findTaxonomy();
  stats_.residueCount += sequence_.size();
  stats_.longestLength = std::max<std::int64_t>(stats_.longestLength, sequence_.size());
  stats_.addLength(static_cast<std::int64_t>(sequence_.size()));
  writeCompressedEntry();
}

bool compression_run::openReference() {
  if (!half_->fullTextInReference) return true;
  reference_ = std::make_unique<line_reader>(textOf(half_->referencePath));
  if (reference_->isOpen() && referenceRule_ != nullptr) return true;
  reference_.reset();
  const bool forTaxonomy = half_->taxonomyColumn > 0 && options_.taxonomyRule != nullptr && options_.taxonomyRule->fromRefFile;
  failWith(reportAndKeep(forTaxonomy ? ERR_NO_REF_FILE_FOR_TAXONOMY : ERR_NO_REF_FILE, half_->name));
  return false;
}

bool compression_run::nextReferenceLine(std::string& line, std::uint64_t& offset) {
  if (pendingReference_) {
    line = std::move(pendingReference_->first);
    offset = pendingReference_->second;
    pendingReference_.reset();
    return true;
  }
  auto next = reference_->nextLine(offset);
  if (next) line.assign(*next);
  return next.has_value();
}

// The reference position of the entry: the first line from which the
// reference rule takes an accession must carry the entry's accession. A line
// that carries another one is kept for the next entry.
void compression_run::findReferenceEntry() {
  referenceOffset_ = 0;
  referenceLines_.clear();
  const std::string& wanted = accessions_[0];
  std::string line;
  std::uint64_t offset = 0;
  while (!referenceExhausted_) {
    if (!nextReferenceLine(line, offset)) {
      referenceExhausted_ = true;
      reportAndKeep(ERR_REF_FILE_INVALID, half_->name);
      return;
    }
    char accession[kAccessionReadRoom];
    if (getAccessionFromTitle(line.c_str(), accession, kAccessionReadRoom, *referenceRule_, false) == nullptr) continue;
    if (wanted != accession) {
      reportAndKeep(ERR_REF_FILE_ACC_DIFFERS, accession, wanted.c_str());
      pendingReference_.emplace(std::move(line), offset);
      return;
    }
    referenceOffset_ = offset;
    if (taxonomy_ && options_.taxonomyRule->fromRefFile) readReferenceLines(std::move(line));
    return;
  }
}

// Keeps the entry's lines from its accession line up to the next entry (a
// '>' line when the reference rule begins with '>', else a "//" line or the
// next line that carries an accession, which is kept for the next entry).
void compression_run::readReferenceLines(std::string first) {
  const bool fastaLike = referenceRule_->text[0] == '>';
  referenceLines_.push_back(std::move(first));
  std::string line;
  std::uint64_t offset = 0;
  while (nextReferenceLine(line, offset)) {
    char accession[kAccessionReadRoom];
    const bool nextEntry =
        fastaLike ? line.compare(0, 1, ">") == 0
                  : getAccessionFromTitle(line.c_str(), accession, kAccessionReadRoom, *referenceRule_, false) != nullptr;
    if (nextEntry) {
      pendingReference_.emplace(std::move(line), offset);
      return;
    }
    if (!fastaLike && line.compare(0, 2, "//") == 0) return;
    referenceLines_.push_back(std::move(line));
  }
}

bool compression_run::setUpTaxonomy() {
  if (half_->taxonomyColumn <= 0) return true;
  const taxonomy_rule_config* rule = options_.taxonomyRule;
  if (rule == nullptr) {
    std::string name;
    reportAndKeep(ERR_WRITING_FILE, getDatabaseFileName(kTaxonomyFile, name, half_));
    addError("No taxonomy rule was given for " + fastaPath_);
    failWith("no taxonomy rule was given for " + fastaPath_);
    return false;
  }
  choices_ = std::make_unique<taxonomy_choice>();
  loadTaxonomyFile(*choices_, true, options_.taxonomyChoiceFile.c_str());
  choiceCounts_.assign(static_cast<std::size_t>(choices_->count), 0);
  std::vector<std::string> nodesFiles;
  for (int i = 0; i < rule->nodesFileCount && i < taxonomy_rule_config::kMaxFiles; ++i) {
    if (rule->nodesFiles[i]) nodesFiles.push_back(rule->nodesFiles[i]->getFileName());
  }
  std::string treeErrors;
  if (!nodesFiles.empty()) {
    table_ = tree_.load(job_, nodesFiles, rule->standardTranslation != 0, treeErrors, options_.taxonomyFolder);
  }
  if (!treeErrors.empty()) addError(treeErrors);
  taxonomy_ = std::make_unique<entry_taxonomy>(*rule);
  taxonomy_->load(options_.taxonomyFolder, job_, errors_);
  return true;
}

// Whether the id's parents lead to the root (id 1); true without a tree.
bool compression_run::reachesRoot(std::int32_t id) const {
  if (table_ == nullptr) return true;
  for (std::int32_t step = 0, at = id; step <= tree_.size() + 1; ++step) {
    if (at == 1) return true;
    if (at <= 0 || at > tree_.size()) return false;
    at = table_[at].parent;
  }
  return false;  // a cycle
}

// The texts the taxonomy is taken from: the title line, or the entry's lines
// of the reference file (those beginning with the quick-search text when the
// rule has one), joined by blanks into one text when the rule concatenates
// them.
std::vector<std::string> compression_run::taxonomyTexts() const {
  const taxonomy_rule_config& rule = *options_.taxonomyRule;
  if (!rule.fromRefFile) return {title_};
  std::vector<std::string> texts;
  const std::size_t quickLength = std::strlen(rule.quickRefSearch);
  for (const std::string& line : referenceLines_) {
    if (line.compare(0, quickLength, rule.quickRefSearch) != 0) continue;
    if (rule.concatRefFileLines && !texts.empty()) texts.back() += " " + line;
    else texts.push_back(line);
  }
  return texts;
}

void compression_run::findTaxonomy() {
  std::string searched;
  const std::vector<std::string> texts = taxonomyTexts();
  entryIds_.clear();
  if (texts.size() == 1) entryIds_ = taxonomy_->find(texts[0], accessions_, searched);
  for (std::size_t t = 0; texts.size() > 1 && t < texts.size(); ++t) {
    for (const std::int32_t id : taxonomy_->find(texts[t], accessions_, searched)) {
      if (std::find(entryIds_.begin(), entryIds_.end(), id) == entryIds_.end()) entryIds_.push_back(id);
    }
  }
  if (entryIds_.empty()) {
    char line[512];
    if (searched.empty()) std::snprintf(line, sizeof line, "Accession: %s\n", accessions_[0].c_str());
    else std::snprintf(line, sizeof line, "Accession: %-16s %s\n", accessions_[0].c_str(), searched.c_str());
    write(noMatch_, line, std::strlen(line));
  }
  bool invalid = false;
  for (const std::int32_t id : entryIds_) {
    ++stats_.taxonomyIdCounts[id];
    if (reachesRoot(id) || invalid) continue;
    invalid = true;
    if (stats_.invalidTaxonomyCount < kReportInvalid) {
      const std::string idText = std::to_string(id);
      reportAndKeep(ERR_INVALID_TAX_NODE_TREE, accessions_[0].c_str(), textOf(half_->fileName).c_str(), idText.c_str());
    }
  }
  if (invalid) ++stats_.invalidTaxonomyCount;
  for (std::size_t c = 0; c < choiceCounts_.size(); ++c) {
    const taxonomy_choice_entry* choice = &choices_->entries[c];
    if (std::any_of(entryIds_.begin(), entryIds_.end(),
                    [&](std::int32_t id) { return taxonomyPasses(id, choice, table_, tree_.size()); })) {
      ++choiceCounts_[c];
    }
  }
}

void compression_run::reportTaxonomySummary() {
  stats_.taxonomyChoiceCounts.clear();
  for (std::size_t c = 0; c < choiceCounts_.size(); ++c) {
    stats_.taxonomyChoiceCounts.emplace_back(choices_->entries[c].title, choiceCounts_[c]);
  }
  if (stats_.invalidTaxonomyCount == 0) return;
  // The percentage of all sequences; none counted gives 0.
  const double percent = stats_.sequenceCount > 0
                             ? 100.0 * static_cast<double>(stats_.invalidTaxonomyCount) / static_cast<double>(stats_.sequenceCount)
                             : 0.0;
  reportAndKeep(ERR_NUM_INVALID_TAX_NODES, static_cast<int>(stats_.invalidTaxonomyCount), percent,
                textOf(half_->fileName).c_str(), percent > 1 ? "SHOULD NOT" : "can");
}

// Reports a line that is not read as written: the first few of each kind
// one by one, all of them in the count the caller says.
void compression_run::noteLine(std::uint64_t line, line_note kind) {
  int& reported = lineNotesReported_[static_cast<std::size_t>(kind)];
  ++stats_.lineNoteCount;
  if (reported >= kReportInvalid) return;
  ++reported;
  const std::string number = std::to_string(line);
  const char* what = kLineNoteTexts[static_cast<std::size_t>(kind)];
  reportAndKeep(ERR_FASTA_LINE_NOT_AS_WRITTEN, number.c_str(), fastaPath_.c_str(), what);
  if (stats_.firstLineNote.empty()) stats_.firstLineNote = "line " + number + ": " + what;
}

void compression_run::addSequenceLine(std::string_view line, std::uint64_t number) {
  if (line.find('\0') != std::string_view::npos) noteLine(number, line_note::nulByte);
  // Blanks inside sequence lines are layout.
  if (line.find_first_of(" \t") == std::string_view::npos) {
    if (tooLong_) skippedLength_ += static_cast<std::int64_t>(line.size());
    else sequence_.append(line);
  } else {
    for (char c : line) {
      if (c == ' ' || c == '\t') continue;
      if (tooLong_) ++skippedLength_;
      else sequence_.push_back(c);
    }
  }
  if (tooLong_) return;
  if (residuesOf(sequence_) > maxLength_) {
    tooLong_ = true;
    skippedLength_ = static_cast<std::int64_t>(sequence_.size());
    sequence_.clear();
  }
}

void compression_run::compressEntries(line_reader& reader) {
  seen_.emplace(rule_, reader.descriptor());
  std::uint64_t offset = 0;
  bool inEntry = false;
  bool residuesBeforeTitle = false;
  while (auto line = reader.nextLine(offset)) {
    if (!line->empty() && line->front() == '>') {
      if (inEntry) processEntry();
      if (writeFailed_) return;
      inEntry = true;
      title_.assign(*line);
      titleOffset_ = offset;
      titleLine_ = reader.lineNumber();
      if (title_.find('\0') != std::string::npos) noteLine(titleLine_, line_note::nulByte);
      sequence_.clear();
      tooLong_ = false;
      skippedLength_ = 0;
      continue;
    }
    if (inEntry) {
      addSequenceLine(*line, reader.lineNumber());
    } else if (!residuesBeforeTitle && line->find_first_not_of(" \t") != std::string_view::npos) {
      // The lines before the first title: the first that is not blank is named.
      residuesBeforeTitle = true;
      noteLine(reader.lineNumber(), line_note::beforeFirstTitle);
    }
  }
  if (inEntry && !writeFailed_) processEntry();
}

// Whether the file read is the one at the FASTA path, as it was when it was
// opened: a file moved over the path or written while it was read would be
// recorded as the file prepared, yet the pieces hold other entries.
bool compression_run::readTheFileAtItsPath(const line_reader& reader) {
  const std::optional<file_identity> read = identityOfOpen(reader.descriptor());
  const std::optional<file_identity> there = identityOf(fastaPath_);
  if (opened_ && read == opened_ && there == opened_) return true;
  stats_.fastaChangedWhileRead = true;
  const std::string text = fastaPath_ + (there != read ? " was replaced" : " was written") +
                           " while it was read: the database would not be what the file holds";
  addError(text);
  failWith(text);
  return false;
}

bool compression_run::run(database_statistics* statisticsOut, std::string* failureOut) {
  std::string errorsPath;
  getErrorsFileName(half_, errorsPath);
  std::remove(errorsPath.c_str());

  line_reader reader(fastaPath_);
  if (!reader.isOpen()) {
    const int error = errno;
    reportAndKeep(ERR_FAILED_TO_OPEN_FILE, error, fastaPath_.c_str());
    for (const std::string& text : errors_) appendToErrorFile(half_, text);
    if (failureOut) *failureOut = "cannot open " + fastaPath_ + ": " + platform::os_error_text(error);
    return false;
  }
  opened_ = identityOfOpen(reader.descriptor());
  bool ok = setUpTaxonomy() && openReference();
  error_reporter::report(ERR_COMPRESSING_FILES, job_, fastaPath_.c_str());
  ok = ok && createPieces();
  if (ok) {
    compressEntries(reader);
    if (const int error = reader.readError() != 0 ? reader.readError() : seen_->readError(); error != 0) {
      reportAndKeep(ERR_READING_FILE_1, error, fastaPath_.c_str());
      failWith("cannot read " + fastaPath_ + ": " + platform::os_error_text(error));
      ok = false;
    } else if (!readTheFileAtItsPath(reader)) {
      ok = false;
    } else if (stats_.sequenceCount == 0) {
      // A database without entries cannot be searched: the previous one stays.
      reportAndKeep(ERR_NO_DB_CURRENT, half_->name);
      const std::string text = fastaPath_ + " holds no sequences: no line begins with '>', or every entry was left out";
      addError(text);
      failWith(text);
      ok = false;
    }
  }
  if (duplicateSecondary_ > 0) {
    reportAndKeep(ERR_DUPE_SECONDARY_ACCESSION, static_cast<int>(duplicateSecondary_), duplicateExample_.c_str(),
                  textOf(half_->name).c_str());
  }
  ok = ok && !writeFailed_;
  // Flush every piece before renaming any, so that a full disk is found
  // while the old pieces are all still in place.
  for (piece* p : openPieces()) {
    if (ok && (std::fflush(p->file->get()) != 0 || std::ferror(p->file->get()))) {
      failWith("cannot write " + p->name + ": " + platform::os_error_text(errno));
      reportAndKeep(ERR_WRITING_FILE, p->name.c_str());
      ok = false;
    }
  }
  if (ok) {
    // The new pieces and files replace the old ones of the same names; only
    // pieces the new database does not have are removed.
    removeNumberedPieces(half_, 1);
    std::string name;
    if (!taxonomy_) std::remove(getNoTaxonomyMatchFileName(half_, name));
    for (piece* p : openPieces()) {
      if (!p->file->commit()) {
        failWith("cannot finish " + p->name + ": " + platform::os_error_text(errno));
        reportAndKeep(ERR_FAILED_TO_CLOSE_FILE, p->name.c_str());
        ok = false;
      } else {
        shareProductFile(p->name);  // searches of the product's group map them
      }
    }
  }
  if (stats_.tooLongCount > 0) {
    reportAndKeep(ERR_SEQUENCE_TOO_LONG_SUMMARY, static_cast<int>(stats_.tooLongCount), static_cast<int>(maxLength_),
                  static_cast<int>(longestSkipped_));
  }
  if (taxonomy_) reportTaxonomySummary();
  if (ok) {
    stats_.compressedTime = std::time(nullptr);
    // The time of the file read, which is the file at the path.
    stats_.fastaTime = static_cast<std::time_t>(opened_->modifiedSeconds);
    stats_.fastaRead = opened_;
    std::string statsPath;
    getStatsFileName(half_, statsPath);
    if (!writeStatsFile(statsPath, stats_)) {
      failWith("cannot write " + statsPath + ": " + platform::os_error_text(errno));
      reportAndKeep(ERR_WRITING_FILE, statsPath.c_str());
      ok = false;
    }
  }
  for (const std::string& text : errors_) appendToErrorFile(half_, text);
  if (statisticsOut) *statisticsOut = stats_;
  if (!ok && failureOut) *failureOut = failure_;
  return ok;
}

}  // namespace

bool compressDatabase(const database_slot* half, int jobNumber, const parse_rule_config& accessionRule,
                      const compress_options& options, database_statistics* statistics, std::string* failure) {
  compression_run run(half, jobNumber, accessionRule, options);
  return run.run(statistics, failure);
}

}  // namespace vendrax
