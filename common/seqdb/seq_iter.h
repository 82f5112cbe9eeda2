// The sequence iterator: walks the entries of one prepared sequence database
// for one search thread, from the memory-mapped files (mode 0) or by reading
// the files (mode 1); its decoy sequences are drawn from the residue
// frequency tables of residue_frequencies.h.
//
// Threads that share a compressed database take entry numbers from one
// caller-owned 32-bit counter, the index of the last entry claimed. A claim
// adds atomically to it and takes the entries it passed over, a block of
// consecutive ones (up to 4096 while many are left, down to single entries
// at the end), so every entry goes to exactly one thread and each thread's
// entries increase. Over a BLAST-format database each thread starts at its
// own entry and steps by the number of threads walking it, up to the last
// entry of the walk. Nucleic-acid entries are visited once per enabled
// reading frame.
//
// One iterator belongs to one thread. Iterators share the mapped files by
// copying another iterator's mappings (mode 0 maps each file whole, so that
// a page is mapped once for all threads); the counter is the only state that
// threads write together.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/bridge/parse_rule_config.h"
#include "common/jobs/control_file_layout.h"
#include "common/seqdb/genetic_code.h"
#include "common/seqdb/residue_frequencies.h"
#include "common/seqdb/seq_db_files.h"
#include "common/seqdb/taxonomy.h"
#include "common/sys/mmapfile.h"

namespace vendrax {

class taxonomy_rule_config;

// True when the entries of the database carry taxonomy ids an iterator can
// read: the taxonomy rule gives every entry one (a TaxID line), or the
// database was prepared with a taxonomy file that holds some.
bool databaseHoldsTaxonomy(const database_slot* half, const taxonomy_rule_config* rule);

// Options of an iterator.
enum seq_iter_option : std::uint32_t {
  kIterReadResidues = 0x1,
  kIterReadAccessions = 0x2,
  kIterReadTitle = 0x4,
  kIterReadTaxonomy = 0x8,
  kIterReadFullText = 0x20,
  kIterFrameLengths = 0x40,
  kIterSingleThread = 0x80,
  kIterStrideOne = 0x200,
};

// Kinds of the current sequence besides the packed forms of genetic_code.h
// (kSequencePacked4Bit: compressed nucleic acid, two bases a byte;
// kSequenceBlast2Bit: BLAST NCBI2na, four bases a byte).
enum seq_letters_kind : int {
  kSeqNucleicLetters = 0,  // nucleic-acid letters (BLAST entry with ambiguities, or a decoy)
  kSeqAminoAcids = 1,
};

// Aligned to a cache line, so that what one thread's iterator writes at each
// step never shares a line with another thread's iterator.
class alignas(64) seq_iter {
 public:
  // What open needs; the defaults walk a database alone.
  struct open_args {
    // BLAST format: this thread's first entry. Compressed: 0 takes indexes
    // from the counter, any other value from *externalIndex.
    std::int32_t startOffset = 0;
    database_slot* half = nullptr;
    // The last entry walked (below -1: the half's last entry).
    std::int32_t lastEntry = -2;
    // The threads that walk the database together (0: the database's thread
    // count): a BLAST-format walk steps by it, a compressed one sizes its
    // claims by it.
    std::int32_t threads = 0;
    // The first taxonomy id of each entry until its own are read (1 or
    // less: 1, which passes every choice); a taxonomy rule with a TaxID line
    // gives its id instead.
    std::int32_t taxonomyChoice = 1;
    const taxonomy_rule_config* taxonomyRule = nullptr;
    // The search's taxonomy choice (null: every entry passes), its title as
    // counted in the statistics file, and the taxonomy tree's table.
    const taxonomy_choice_entry* taxonomyFilter = nullptr;
    const char* taxonomyName = nullptr;
    const taxonomy_node* taxonomyTable = nullptr;
    std::int32_t taxonomySize = 0;
    std::uint32_t options = kIterReadResidues;
    bool decoys = false;
    int jobNumber = -1;
    const seq_iter* shareFilesWith = nullptr;
    bool useCounter = false;
    std::int32_t* counter = nullptr;
    const residue_frequencies* frequencies = nullptr;  // null: from the statistics file
    // BLAST format: the rule that takes each entry's accession from its
    // header (null: its entries have none), read with kIterReadAccessions.
    const parse_rule_config* accessionRule = nullptr;
    const std::int32_t* externalIndex = nullptr;
    // BLAST format: entries longer than this are passed over, as the
    // preparation left them out of the database's statistics (below 0: the
    // half's longest sequence, which the preparation measured).
    std::int64_t longestEntry = -1;
    int frameMask = 0;  // bit i - 1 enables frame i; 0: all six
    int subCluster = 0;
    bool clusterNode = false;  // a node of an enabled cluster reads no statistics
  };

  // Slots for the search engine's look-ahead, initialised to -1.
  struct look_ahead {
    std::int32_t* counter = nullptr;
    std::vector<std::int32_t> slots;
  };

  seq_iter() = default;
  ~seq_iter() { close(); }
  seq_iter(const seq_iter&) = delete;
  seq_iter& operator=(const seq_iter&) = delete;

  // Prepares the walk and positions on the first entry. *taxonomyCount
  // (when given) receives the chosen taxonomy's count from the statistics.
  // False when the walk is empty from the start. A database file, its
  // statistics file, or the FASTA or reference file when titles or full
  // entries are read, that is there but cannot be opened is reported with
  // message 12, naming it and why, which ends the search.
  bool open(const open_args& args, std::int64_t* taxonomyCount = nullptr);
  // The next frame of the current entry, or the next entry; false at the end.
  bool next();
  // BLAST format: for an iterator walking in step with one that has ended,
  // takes the walk's last step, so that it counts the entries too long at
  // the end of its walk as that one does. Nothing for a compressed database.
  void endWalk();
  // Positions on entryIndex (-1: the current entry) and frame without
  // claiming, and reads what the options ask for: the title, and the full
  // text entry from the reference file, which parseRule (the reference
  // accession rule) delimits.
  bool readEntryDetails(std::int32_t entryIndex, int frame, const parse_rule_config* parseRule = nullptr);
  void useRealSequence();
  void useDecoySequence();
  // Positions on the first entry holding an accession record (not withdrawn)
  // with the text. Mode 0 searches the whole accession piece; mode 1 walks on
  // from the current entry. Nothing for a BLAST-format database.
  bool findAccession(const char* text);
  // Calls callback(text, entry) for the accession records until it returns
  // false (mode 0: the whole piece; mode 1: entry by entry).
  void forEachAccession(const std::function<bool(const char* text, std::uint32_t entry)>& callback);
  // The current entry's accession texts in order, up to an empty text;
  // with skipWithdrawn without the withdrawn records. A BLAST entry's is
  // taken from its header here, when first asked for, not while walking:
  // false (out empty) when that header cannot be read (reported, 524).
  bool getAccessions(std::vector<std::string>& out, bool skipWithdrawn = false);
  void close();

  // The current sequence (the real residues or the decoy) and its kind.
  const unsigned char* getSequence() const { return current_; }
  int getSequenceKind() const { return decoyInUse_ ? decoyKind() : kind_; }
  std::int64_t getTotalLength() const { return totalLength_; }
  std::int64_t getFrameLength() const { return frameLength_; }
  int getFrame() const { return frame_; }
  std::int32_t getEntryIndex() const { return index_; }
  // Where the index of the entry read last is kept, for an iterator that
  // walks the same entries in step (open_args::externalIndex).
  const std::int32_t* entryIndexSource() const { return &index_; }
  const index_record& getIndexRecord() const { return record_; }
  std::int64_t getResiduesSeen() const { return residuesSeen_; }
  std::int64_t getEntriesSeen() const { return entriesSeen_; }
  // The entries the walk read, each once whatever its frames, those left
  // out as too long among them.
  std::int64_t getEntriesWalked() const { return entriesWalked_; }
  // BLAST format: the entries the walk passed over as longer than it serves
  // (the preparation left them out of the statistics).
  std::int64_t getEntriesLeftOut() const { return entriesLeftOut_; }
  std::int64_t getEntriesPassingTaxonomy() const { return entriesPassing_; }
  bool passesTaxonomy() const { return passes_; }
  bool isAtEnd() const { return atEnd_; }
  int getMode() const { return mode_; }
  const std::string& getTitle() const { return title_; }
  const std::string& getFullText() const { return fullText_; }
  const std::vector<std::int32_t>& getTaxonomyIds() const { return taxonomyIds_; }
  std::int64_t getAccessionRoom() const { return accessionRoom_; }
  const residue_frequencies& getFrequencies() const { return frequencies_; }
  look_ahead& getLookAhead() { return lookAhead_; }

 private:
  // One database file read through its mapping (mode 0) or descriptor.
  struct db_file {
    mmapfile map;
    const unsigned char* whole = nullptr;  // mode 0: the view of the whole file
    int fd = -1;
    std::int64_t size = 0;
    bool present = false;
    std::vector<unsigned char> window;  // mode 1: the bytes last read
    std::uint64_t readStart = 0;
    std::size_t readSize = 0;
    // Mode 1: a read that starts before this offset reads ahead no further
    // (the end of the claimed block's stretch of the file).
    std::uint64_t readLimit = 0;
    // The system's error number when the last window view or read failed;
    // 0 when it succeeded, or ended at the end of the file.
    int failure = 0;
    // Address of [offset, offset + length), valid until the next view of
    // the file, or null when outside the file.
    const unsigned char* view(bool mapped, std::uint64_t offset, std::size_t length) {
      if (!present || offset > static_cast<std::uint64_t>(size) || length > static_cast<std::uint64_t>(size) - offset) {
        return nullptr;
      }
      return whole != nullptr ? whole + offset : viewWindow(mapped, offset, length);
    }
    // A view within the file through a partial mapping (mapped) or the bytes
    // read. Lack of memory or address space for it throws out_of_memory.
    const unsigned char* viewWindow(bool mapped, std::uint64_t offset, std::size_t length);
    // Mode 1: reads [offset, offset + length) of the file into the window;
    // the bytes read.
    std::size_t read(std::uint64_t offset, std::size_t length);
  };

  // The offset tables of a BLAST index file (blastTable's table), and its
  // header file's slot.
  static constexpr int kHeaders = 0, kSequences = 1, kAmbiguities = 2;
  static constexpr int kBlastHeaderFile = 2;

  // Opens the database's files; a file that cannot be opened ends the
  // search with message 12, naming it and why (an entry that cannot be read
  // is not one that is absent).
  bool openFiles(const open_args& args);
  void refuseUnreadableFile(const std::string& name, const std::string& reason) const;
  // Names the first of the mapped files that failed to open, and why.
  void refuseUnmappedPiece(const mmapfile maps[4]) const;
  // A descriptor of a text file read beside the pieces; -1 when it is not
  // there. A needed file that is there and cannot be opened is refused as
  // openFiles refuses a piece.
  int openTextFile(const char* path, bool needed);
  bool advance();
  bool claimIndex(std::int64_t& index);
  void claimBlock();
  void readBlock();
  // Reads entry index of a compressed database, or of a BLAST-format one.
  // An entry whose index record is read and whose residues, accessions or
  // taxonomy ids then cannot be (offsets out of order, bytes beyond their
  // file) is reported (524, which ends the search) and gives false: it is
  // never taken for the end of the walk, nor for an entry without
  // accessions or taxonomy.
  bool readCompressedEntry(std::int32_t index);
  // A BLAST entry longer than the walk serves gives false with *tooLong
  // set, unreported, and its residues are never read (but for the last
  // code of a protein, which may be a final stop, no residue of it).
  bool readBlastEntry(std::int32_t index, bool* tooLong = nullptr);
  // Reads the first entry of this walk from index on (every stride_-th)
  // that is not too long; false at the walk's end or at an entry that
  // cannot be read.
  bool readBlastEntryFrom(std::int64_t index);
  bool entryUnreadable(int file, std::int32_t index, const char* what) const;
  // Maps the index file (mode 0) or reads it whole, once for the iterators
  // that share files with shareWith (mode 1), and parses its fixed fields.
  bool readBlastTables(const seq_iter* shareWith);
  // The header of BLAST entry index as a title line (">" and the header);
  // false (out empty, reported) when the header cannot be read.
  bool readBlastHeader(std::int32_t index, std::string& out);
  // The accession the rule takes from the current entry's header, when the
  // options read accessions, taken once an entry; false when the header
  // cannot be read.
  bool takeBlastAccession();
  // The iterator's own compiled copy of a BLAST accession rule: the
  // expression library lets one compiled expression match for one thread
  // at a time, so threads that share one would take turns.
  const parse_rule_config* ownAccessionRule(const parse_rule_config& rule);
  std::uint32_t blastTable(int table, std::int64_t entry) const;
  // The last entry of a BLAST-format walk: the walk's, within the tables.
  std::int64_t lastBlastIndex() const { return std::min<std::int64_t>(lastIndex_, entryCount_ - 1); }
  void computeFrameLength();
  bool testTaxonomy();
  // The entry's title line: from its BLAST header, or from the FASTA file
  // at the place the compression noted (none without the file). False,
  // reported (524), when it cannot be read there.
  bool readTitle();
  void readFullText(const parse_rule_config& rule);
  int nextEnabledFrame(int after) const;
  int decoyKind() const { return type_ == kNucleicAcid ? kSeqNucleicLetters : kSeqAminoAcids; }
  const unsigned char* view(int file, std::uint64_t offset, std::size_t length) {
    return files_[file].view(mode_ == 0, offset, length);
  }

  database_slot* half_ = nullptr;
  int job_ = -1;
  std::uint32_t options_ = 0;
  int type_ = kAminoAcid;
  int mode_ = 1;
  bool blast_ = false;
  std::int64_t stride_ = 1;
  std::int64_t entryCount_ = 0;
  std::int32_t lastIndex_ = -1;
  bool atEnd_ = true;

  db_file files_[4];
  const unsigned char* blastIndex_ = nullptr;
  // Mode 1: the index file as read, shared by the iterators of a search.
  std::shared_ptr<const std::vector<unsigned char>> blastTablesRead_;
  // BLAST format: the longest entry the walk serves.
  std::int64_t longestEntry_ = 0;
  std::vector<char> letters_;                // decoded BLAST entries
  int fastaFd_ = -1;
  int referenceFd_ = -1;
  bool refused_ = false;  // a file beside the pieces was refused: the walk is empty

  std::int32_t index_ = -1;
  index_record record_;
  index_record nextRecord_;  // the record of entry nextRecordIndex_
  std::int32_t nextRecordIndex_ = -1;
  bool nextRecordValid_ = false;
  const unsigned char* accessionRun_ = nullptr;
  std::size_t accessionRunSize_ = 0;
  blast_index_header blastHeader_;
  const parse_rule_config* accessionRule_ = nullptr;
  parse_rule_config ownRule_;  // accessionRule_'s own copy, when it is compiled
  std::string blastAccession_;  // the BLAST entry blastAccessionOf_'s, from its header
  std::int32_t blastAccessionOf_ = -1;  // -1: not yet taken for the current entry
  std::string blastHeaderLine_;  // the header the accession was taken from

  const unsigned char* real_ = nullptr;
  const unsigned char* current_ = nullptr;
  int kind_ = kSeqAminoAcids;
  std::int64_t totalLength_ = 0;
  std::int64_t sequenceBytes_ = 0;
  std::int64_t frameLength_ = 0;
  int frame_ = 0, firstFrame_ = 0, lastFrame_ = 0;
  bool frameEnabled_[7] = {};

  std::int64_t residuesSeen_ = 0;
  std::int64_t entriesSeen_ = 0;
  std::int64_t entriesPassing_ = 0;
  std::int64_t entriesWalked_ = 0;
  std::int64_t entriesLeftOut_ = 0;
  bool passes_ = true;
  std::vector<std::int32_t> taxonomyIds_;
  const taxonomy_choice_entry* taxonomyFilter_ = nullptr;
  const taxonomy_node* taxonomyTable_ = nullptr;
  std::int32_t taxonomySize_ = 0;
  std::int64_t accessionRoom_ = 0;

  std::string title_;
  std::string fullText_;

  bool decoys_ = false;
  bool decoyInUse_ = false;
  std::vector<char> decoy_;
  residue_frequencies frequencies_;

  bool useCounter_ = false;
  std::int32_t* counter_ = nullptr;
  std::int64_t threads_ = 1;  // the threads walking the database, for the block sizes
  // The claimed entries not yet visited: blockNext_ to blockLast_.
  std::int64_t blockNext_ = 0;
  std::int64_t blockLast_ = -1;
  const std::int32_t* externalIndex_ = nullptr;
  look_ahead lookAhead_;
};

}  // namespace vendrax
