// Database compression: entry checks, the pieces written, the statistics
// and error files, and the old database kept when a run fails.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "common/bridge/engine_config.h"
#include "common/jobs/control_file.h"
#include "common/messages/error_numbers.h"
#include "common/messages/message_catalogue.h"
#include "common/seqdb/accession_rules.h"
#include "common/seqdb/db_compress.h"
#include "common/seqdb/seq_db_files.h"
#include "common/seqdb/seq_iter.h"
#include "quorlib/config/vx_taxonomyrules.h"
#include "tests/common/seq_test_support.h"
#include "tests/common/shared_state_support.h"

namespace vendrax {
namespace {

// Runs compressDatabase on small FASTA files written into a test folder, then reads back the files
// it leaves on disk and compares them byte by byte or record by record. A test writes the FASTA
// text and gets a database slot for it, compresses it, and checks the statistics, the pieces and
// the message numbers caught by a report_recorder, which has to exist before the run it observes.
// The second fixture adds a reference file holding the full text of the entries. A file that
// cannot be opened reads here as an empty string, so an empty result can also mean that the file
// is absent.
std::string readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Shared setup for the tests: a folder, a compiled accession rule and helpers to write the input
// and read the pieces. The rule has to be compiled again whenever a test changes its text.
class DbCompress : public ::testing::Test {
 protected:
  void SetUp() override {
    // The accession is whatever stands between '>' and the first blank: ">ACC1 ends in" gives
    // ACC1. The group may be empty, so a title beginning "> " still matches, with an accession of
    // no characters.
    std::strcpy(rule_.text, ">\\([^ ]*\\)");
    ASSERT_TRUE(compileParseRule(rule_));
  }

  // The path is the same at each call, so a second call replaces the FASTA text under a slot made
  // earlier. The stream is a temporary: it is closed at the end of its statement, and the text is
  // on disk before the slot is made. Binary mode keeps the CR and LF bytes as the test wrote them,
  // which the offset checks rely on.
  std::unique_ptr<database_slot> writeFasta(const std::string& text, int type = kAminoAcid) {
    const std::string path = folder_ + "/db.fasta";
    std::ofstream(path, std::ios::binary) << text;
    return seq_test::makeHalf("DB", path, folder_ + "/compressed", type);
  }

  std::string piece(const database_slot* half, int kind) {
    std::string name;
    return readWhole(getDatabaseFileName(kind, name, half));
  }

  // Splits the index piece into records of kIndexRecordSize bytes. An incomplete record at the end
  // would be dropped silently, so tests check the number of records before they index into the
  // result.
  std::vector<index_record> records(const database_slot* half) {
    const std::string bytes = piece(half, kIndexFile);
    std::vector<index_record> out;
    for (std::size_t at = 0; at + kIndexRecordSize <= bytes.size(); at += kIndexRecordSize)
      out.push_back(index_record::fromBytes(bytes.data() + at));
    return out;
  }

  // Declared before folder_, which is initialised from it; members are initialised in the order of
  // their declaration.
  const test_folder testFolder_{"compress_"};
  const std::string folder_ = testFolder_.path();
  parse_rule_config rule_;
};

TEST_F(DbCompress, EntriesAreCleanedCheckedAndWritten) {
  // With a limit of 10 residues, five of the six entries stay: LONG has 12. The repeated ACC1 is
  // reported but still written, since a duplicate first accession does not remove its entry. The
  // literals are split after \x01 because a hexadecimal escape takes in all the hex digits that
  // follow, and the A and C of ACC5 are such digits.
  const std::string fasta =
      ">ACC1 ends in an asterisk\nMKAL*\n"
      ">ACC2 lower case and an inner asterisk\nmk*al\n"
      ">ACC3 a digit\nMK1\nAL\n"
      ">ACC4 first\x01" "ACC5 second\x01" "ACC6 third\nPEP TIDE\r\n"
      ">LONG too long\nAAAAAA\nAAAAAA\n"
      ">ACC1 repeated\nGG\n";
  auto half = writeFasta(fasta);
  report_recorder recorder;
  database_statistics stats;
  ASSERT_TRUE(compressDatabase(half.get(), 5, rule_, {10}, &stats));

  EXPECT_EQ(stats.sequenceCount, 5);
  // The closing asterisk of the first entry is not counted, nor are the blank and CR of the
  // fourth: MKAL 4, MKXAL 5 twice, PEPTIDE 7, GG 2, together 23.
  EXPECT_EQ(stats.residueCount, 4u + 5 + 5 + 7 + 2);
  EXPECT_EQ(stats.invalidCount, 1);  // the digit; an asterisk is no invalid character
  EXPECT_EQ(stats.tooLongCount, 1);
  EXPECT_EQ(stats.longestLength, 7);
  EXPECT_EQ(stats.longestAccession, 4);
  // One X replaces the inner asterisk of ACC2, the other the digit of ACC3. K occurs once in each
  // of the first three entries.
  EXPECT_EQ(stats.letterCounts['X' - 'A'], 2u);
  EXPECT_EQ(stats.letterCounts['K' - 'A'], 3u);
  EXPECT_EQ(stats.lengthCounts, (std::map<std::int64_t, std::int64_t>{{2, 1}, {4, 1}, {5, 2}, {7, 1}}));
  for (int number : {ERR_COMPRESSING_FILES, ERR_INVALID_SEQ_CHAR, ERR_SEQUENCE_TOO_LONG, ERR_DUPLICATE_ACCESSION,
                     ERR_SEQUENCE_TOO_LONG_SUMMARY}) {
    EXPECT_NE(std::find(recorder.numbers.begin(), recorder.numbers.end(), number), recorder.numbers.end()) << number;
  }

  const auto index = records(half.get());
  ASSERT_EQ(index.size(), 5u);
  const std::string sequences = piece(half.get(), kSequenceFile);
  // Lower case is raised, a closing asterisk is dropped, an inner asterisk or a digit becomes X,
  // and blanks and line ends vanish. Replacing a character rather than deleting it keeps the
  // positions of the residues after it.
  const char* expected[] = {"MKAL", "MKXAL", "MKXAL", "PEPTIDE", "GG"};
  for (int i = 0; i < 5; ++i) {
    // Residues end in a zero byte, so reading from the offset as a C string yields exactly one
    // entry. Title offsets, in contrast, point into the FASTA file itself, which must therefore
    // stay unchanged for as long as the index is used.
    EXPECT_EQ(std::string(sequences.c_str() + index[i].sequenceOffset), expected[i]);
    EXPECT_EQ(index[i].length, std::strlen(expected[i]));
    EXPECT_EQ(fasta[index[i].titleOffset], '>');
    EXPECT_EQ(index[i].continuation, 0u);
  }
  EXPECT_EQ(fasta.compare(index[4].titleOffset, 15, ">ACC1 repeated\n"), 0);

  // Three definitions give three records flagged 1, 2, 2.
  const std::string accessions = piece(half.get(), kAccessionFile);
  std::vector<std::string> texts;
  std::vector<int> flags, entries;
  forEachAccessionRecord(reinterpret_cast<const unsigned char*>(accessions.data()), accessions.size(),
                         [&](const char* text, std::size_t, unsigned char flag, std::uint32_t entry) {
                           texts.emplace_back(text);
                           flags.push_back(flag);
                           entries.push_back(static_cast<int>(entry));
                           return true;
                         });
  // The excluded LONG leaves no record and takes no entry number: the second ACC1 is entry 4,
  // directly after the three records of entry 3.
  EXPECT_EQ(texts, (std::vector<std::string>{"ACC1", "ACC2", "ACC3", "ACC4", "ACC5", "ACC6", "ACC1"}));
  EXPECT_EQ(flags, (std::vector<int>{1, 1, 1, 1, 2, 2, 1}));
  EXPECT_EQ(entries, (std::vector<int>{0, 1, 2, 3, 3, 3, 4}));
  // A record is the accession, a NUL, a flag byte and a 32-bit entry number: 4 + 1 + 1 + 4 = 10
  // bytes here. Entry 3 follows three such records, so its accessions begin at byte 30.
  EXPECT_EQ(index[3].accessionOffset, 3u * 10);

  std::string name;
  stats_file_values values;
  ASSERT_TRUE(readStatsFile(getStatsFileName(half.get(), name), -1, values));
  EXPECT_EQ(values.sequenceCount, 5);
  EXPECT_EQ(values.tooLongCount, 1);
  const std::string errors = readWhole(getErrorsFileName(half.get(), name));
  EXPECT_NE(errors.find("Sequence with more than 10 residues ignored. (Accession number: LONG)"), std::string::npos);
  EXPECT_NE(errors.find("Accession [ACC1] is a duplicate"), std::string::npos);
  EXPECT_NE(errors.find("\n\n"), std::string::npos);
}

TEST_F(DbCompress, DuplicateSecondaryAccessionsAreLeftOutAndSummarised) {
  // P2 and P1 of the second entry repeat accessions of the first. As secondary accessions they are
  // dropped from the piece, while the entry itself stays under P3.
  auto half = writeFasta(">P1 a\x01P2 b\nAA\n>P3 c\x01P2 d\x01P1 e\nCC\n");
  report_recorder recorder;
  ASSERT_TRUE(compressDatabase(half.get(), -1, rule_, {100}));
  const std::string accessions = piece(half.get(), kAccessionFile);
  // Three records of 8 bytes, with the entry number stored low byte first. The length 24 is given
  // explicitly because the text contains zero bytes, at which a plain C string would end.
  EXPECT_EQ(accessions, std::string("P1\0\1\0\0\0\0P2\0\2\0\0\0\0P3\0\1\1\0\0\0", 24));
  auto summary = std::find(recorder.numbers.begin(), recorder.numbers.end(), ERR_DUPE_SECONDARY_ACCESSION);
  ASSERT_NE(summary, recorder.numbers.end());
  // The recorder's numbers and texts run in parallel, so the position of a number gives its text.
  // The example named in the summary is the first secondary duplicate met, P2.
  EXPECT_EQ(recorder.texts[summary - recorder.numbers.begin()], "2 duplicate accessions (e.g. P2) being ignored for database DB");
}

// Accessions are held as digests with the title line each came from, and a
// possible repeat is confirmed from that line of the file: the repeats of
// thousands of entries (the table grown twice meanwhile) are found whatever
// their line ends, in a secondary definition or in an entry left out as too
// long, and no other accession is taken for one.
TEST_F(DbCompress, RepeatedAccessionsAreFoundAmongThousandsOfEntries) {
  std::string text;
  // Odd entries have a description and CR LF, even ones a bare accession and LF, so repeats are
  // confirmed against title lines in which the accession ends at a blank as well as at a line end.
  for (int n = 0; n < 3000; ++n) text += ">E" + std::to_string(n) + (n % 2 ? " odd\r\nMK\r\n" : "\nMK\n");
  // Six further entries: the first LONGACC, with 101 residues, exceeds the limit of 100, and the
  // other five are kept. E5, the second LONGACC and E1500 repeat as first accessions; E2999 and
  // the second F1 repeat as secondary ones.
  text += ">LONGACC\n" + std::string(101, 'A') + "\n>E5\nMK\n>F1 a\x01" "E2999 b\x01" "F1 c\r\nMK\r\n>LONGACC\nMK\n>E1500\nMK\n";
  auto half = writeFasta(text);
  report_recorder recorder;
  database_statistics stats;
  ASSERT_TRUE(compressDatabase(half.get(), -1, rule_, {100}, &stats));
  // 3000 generated entries plus E5, F1, the short LONGACC and E1500. The 3 duplicates counted next
  // are those of first accessions; the two secondary repeats are reported apart, in the summary
  // message.
  EXPECT_EQ(stats.sequenceCount, 3004);
  EXPECT_EQ(stats.duplicateAccessionCount, 3);
  EXPECT_EQ(stats.firstDuplicateAccession, "E5");
  EXPECT_EQ(std::count(recorder.numbers.begin(), recorder.numbers.end(), ERR_DUPLICATE_ACCESSION), 3);
  auto summary = std::find(recorder.numbers.begin(), recorder.numbers.end(), ERR_DUPE_SECONDARY_ACCESSION);
  ASSERT_NE(summary, recorder.numbers.end());
  EXPECT_EQ(recorder.texts[summary - recorder.numbers.begin()], "2 duplicate accessions (e.g. E2999) being ignored for database DB");
  // F1's entry keeps only its first accession.
  const std::string accessions = piece(half.get(), kAccessionFile);
  EXPECT_NE(accessions.find(std::string("F1\0\1", 4)), std::string::npos);
  EXPECT_EQ(accessions.find(std::string("E2999\0\2", 8)), std::string::npos);
}

TEST_F(DbCompress, UnmatchedDefinitionsAreReportedAndKeptInTheErrorFile) {
  // Requires a capital letter directly after '>'. The rule from SetUp would match "> first" with
  // an empty group, and no definition here would count as unmatched.
  std::strcpy(rule_.text, ">\\([A-Z][^ ]*\\)");
  ASSERT_TRUE(compileParseRule(rule_));
  // Later definitions are matched as if they too began with '>': "S2 second" is tried as ">S2
  // second" and matches, while " third" becomes "> third" and fails. Together with the first
  // definition that makes two reports, but only one entry without an accession, since S3 matches
  // in the second entry.
  auto half = writeFasta("> first definition without accession\x01S2 second\x01 third\nAA\n>S3 matched\nCC\n");
  report_recorder recorder;
  database_statistics stats;
  ASSERT_TRUE(compressDatabase(half.get(), -1, rule_, {100}, &stats));
  EXPECT_EQ(std::count(recorder.numbers.begin(), recorder.numbers.end(), ERR_NO_REGEX_MATCH), 2);
  // Counted for the caller: the entries whose title (its first definition)
  // gave no accession, which searches name by an empty one, and the first.
  EXPECT_EQ(stats.noAccessionCount, 1);
  EXPECT_EQ(stats.firstWithoutAccession, "> first definition without accession");
  std::string name;
  const std::string errors = readWhole(getErrorsFileName(half.get(), name));
  std::size_t entries = 0;
  // Counts the occurrences of the message mark, resuming one character after each hit so that the
  // search moves on.
  for (std::size_t at = errors.find("[M00129"); at != std::string::npos; at = errors.find("[M00129", at + 1)) ++entries;
  EXPECT_EQ(entries, 2u);
  // Each quotes the definition the rule was applied to.
  EXPECT_NE(errors.find("number in &gt; first definition without accession using"), std::string::npos);
  EXPECT_NE(errors.find("number in &gt; third using"), std::string::npos);
}

TEST_F(DbCompress, NucleicAcidsArePackedTwoBasesAByte) {
  auto half = writeFasta(">N1\nACGTU\nnx\n", kNucleicAcid);
  ASSERT_TRUE(compressDatabase(half.get(), -1, rule_, {100}));
  const auto index = records(half.get());
  ASSERT_EQ(index.size(), 1u);
  // The length counts bases, not bytes: 7 bases take 4 bytes, the last one half filled, and the
  // closing zero makes 5. Both lines of the entry and both letter cases contribute.
  EXPECT_EQ(index[0].length, 7u);
  // A C G T U N X -> 3 2 4 1 1 5 5, first base low; then the closing zero.
  EXPECT_EQ(piece(half.get(), kSequenceFile), std::string("\x23\x14\x51\x05\x00", 5));
}

TEST_F(DbCompress, FailedRunLeavesThePreviousDatabase) {
  auto half = writeFasta(">A1\nPEPTIDE\n");
  ASSERT_TRUE(compressDatabase(half.get(), -1, rule_, {100}));
  std::string name;
  // The bytes of the good run are kept for comparison, because a failed run has to leave the index
  // and statistics exactly as they were.
  const std::string index = piece(half.get(), kIndexFile);
  const std::string stats = readWhole(getStatsFileName(half.get(), name));

  // The FASTA path now names a folder: reading it fails half way.
  std::filesystem::remove(half->fullPath);
  // A folder can be opened for reading but its first read fails, which gives a "cannot read" error
  // after the run has begun rather than a "cannot open" error at its start.
  std::filesystem::create_directory(half->fullPath);
  report_recorder recorder;
  // The caller is told the first cause: the file and the system's error text.
  std::string failure;
  EXPECT_FALSE(compressDatabase(half.get(), -1, rule_, {100}, nullptr, &failure));
  EXPECT_EQ(failure, "cannot read " + std::string(half->fullPath) + ": Is a directory");
  EXPECT_EQ(piece(half.get(), kIndexFile), index);
  EXPECT_EQ(readWhole(getStatsFileName(half.get(), name)), stats);
  // Temporary pieces of the failed run must be gone too; leftovers would gather beside the
  // database with each failure.
  for (const auto& entry : std::filesystem::directory_iterator(folder_ + "/compressed")) {
    EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
  }
  EXPECT_FALSE(readWhole(getErrorsFileName(half.get(), name)).empty());

  // A missing FASTA file likewise.
  std::filesystem::remove(half->fullPath);
  EXPECT_FALSE(compressDatabase(half.get(), -1, rule_, {100}, nullptr, &failure));
  EXPECT_EQ(failure, "cannot open " + std::string(half->fullPath) + ": No such file or directory");
  EXPECT_EQ(piece(half.get(), kIndexFile), index);

  // A FASTA file in a missing folder, so that the error file cannot be
  // written either.
  auto lost = seq_test::makeHalf("Lost", folder_ + "/absent/db.fasta", folder_ + "/compressed");
  EXPECT_FALSE(compressDatabase(lost.get(), -1, rule_, {100}, nullptr, &failure));
  EXPECT_EQ(failure, "cannot open " + folder_ + "/absent/db.fasta: No such file or directory");

  // The caller goes on with its other databases: no report ends the process.
  for (int number : {ERR_READING_FILE_1, ERR_FAILED_TO_OPEN_FILE}) {
    EXPECT_NE(std::find(recorder.numbers.begin(), recorder.numbers.end(), number), recorder.numbers.end()) << number;
  }
  // Covers the messages of all three failed runs, since the recorder was made before the first of
  // them.
  for (int number : recorder.numbers) {
    EXPECT_FALSE(message_classes[message_catalogue[number].msgClass].flags & MSG_FLAG_ENDS_SEARCH) << number;
  }
}

// A FASTA file that yields no entry gives no database to search: the run
// fails, says why in the error file, and the previous database stays.
TEST_F(DbCompress, DatabaseWithoutSequencesIsRefused) {
  struct empty_case {
    const char* name;
    const char* fasta;
  };
  // Three ways to end with no entry: no bytes at all, residues without a title line, and an entry
  // of 14 residues against the limit of 10. KEEP, with 7, passes that limit and supplies the
  // previous database.
  const empty_case cases[] = {
      {"empty file", ""},
      {"no title line", "MKVLAAGIPW\nGGHH\n"},
      {"every entry too long", ">A1\nPEPTIDEPEPTIDE\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto half = writeFasta(">KEEP\nPEPTIDE\n");
    ASSERT_TRUE(compressDatabase(half.get(), -1, rule_, {10}));
    std::string name;
    const std::string index = piece(half.get(), kIndexFile);
    const std::string stats = readWhole(getStatsFileName(half.get(), name));

    // Only the effect on the file is wanted: the returned slot is discarded, and half goes on
    // naming the same path, now with the new text.
    writeFasta(c.fasta);
    report_recorder recorder;
    database_statistics counts;
    std::string failure;
    EXPECT_FALSE(compressDatabase(half.get(), -1, rule_, {10}, &counts, &failure));
    EXPECT_EQ(counts.sequenceCount, 0);
    EXPECT_EQ(failure, std::string(half->fullPath) +
                           " holds no sequences: no line begins with '>', or every entry was left out");
    EXPECT_NE(std::find(recorder.numbers.begin(), recorder.numbers.end(), ERR_NO_DB_CURRENT), recorder.numbers.end());
    for (int number : recorder.numbers) {
      EXPECT_FALSE(message_classes[message_catalogue[number].msgClass].flags & MSG_FLAG_ENDS_SEARCH) << number;
    }
    EXPECT_EQ(piece(half.get(), kIndexFile), index);
    EXPECT_EQ(readWhole(getStatsFileName(half.get(), name)), stats);
    const std::string errors = readWhole(getErrorsFileName(half.get(), name));
    EXPECT_NE(errors.find("There is no current database for DB"), std::string::npos) << errors;
    EXPECT_NE(errors.find(std::string(half->fullPath) + " holds no sequences"), std::string::npos) << errors;
  }
}

// The error file is shared by the product's processes, never by all users,
// whatever the umask of the process that creates it.
TEST_F(DbCompress, ErrorFileIsCreatedForOwnerAndGroupOnly) {
  auto half = writeFasta(">A1\nPEPTIDE\n");
  // With a umask of 0 nothing is masked out, so the mode found afterwards is exactly the one
  // requested at creation. The umask belongs to the whole process and is put back at once, before
  // any check can leave the test.
  const mode_t saved = ::umask(0);
  appendToErrorFile(half.get(), "one problem");
  ::umask(saved);
  std::string name;
  struct stat st {};
  ASSERT_EQ(::stat(getErrorsFileName(half.get(), name), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);
}

TEST_F(DbCompress, RemovesNumberedPiecesAndTheFilesBeside) {
  auto half = writeFasta(">A1\nPEPTIDE\n");
  ASSERT_TRUE(compressDatabase(half.get(), -1, rule_, {100}));
  std::string name;
  getDatabaseFileName(kSequenceFile, name, half.get());
  // The name of a piece ends in a two-digit number; changing it to 07 imitates a further piece
  // that this run did not write. Removal has to find it by its name pattern, not from the pieces
  // just made.
  const std::string second = name.substr(0, name.size() - 2) + "07";
  std::ofstream(second) << "old";
  // An empty text adds nothing: the file later holds just "one problem" and the blank line that
  // closes a message.
  appendToErrorFile(half.get(), "");
  appendToErrorFile(half.get(), "one problem");
  // With false the pieces and the statistics go but the error file stays, so its reports outlive
  // the database; the second call, with true, removes that as well.
  removeCompressedFiles(half.get(), false);
  for (int kind = kIndexFile; kind <= kAccessionFile; ++kind) EXPECT_TRUE(piece(half.get(), kind).empty());
  EXPECT_FALSE(std::filesystem::exists(second));
  EXPECT_FALSE(std::filesystem::exists(getStatsFileName(half.get(), name)));
  EXPECT_EQ(readWhole(getErrorsFileName(half.get(), name)), "one problem\n\n");
  removeCompressedFiles(half.get(), true);
  EXPECT_FALSE(std::filesystem::exists(getErrorsFileName(half.get(), name)));
}

TEST_F(DbCompress, RealFastaFilesCompress) {
  for (const char* file : {"tropomyosin.fasta", "globins.fasta", "swsplit"}) {
    SCOPED_TRACE(file);
    const auto expected = seq_test::readFasta(seq_test::kEmbossData + file);
    // The statistics and error files lie beside the FASTA file: use a copy.
    const std::string copy = folder_ + "/" + file + ".fasta";
    std::filesystem::copy_file(seq_test::kEmbossData + file, copy);
    auto half = seq_test::makeHalf("DB", copy, folder_ + "/compressed");
    database_statistics stats;
    // The high limit keeps long entries in. Equal counts are asserted first because the loop below
    // indexes the records by position in the FASTA file, which compression preserves.
    ASSERT_TRUE(compressDatabase(half.get(), -1, rule_, {100000}, &stats));
    ASSERT_EQ(stats.sequenceCount, static_cast<std::int64_t>(expected.size()));
    const auto index = records(half.get());
    const std::string sequences = piece(half.get(), kSequenceFile);
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(std::string(sequences.c_str() + index[i].sequenceOffset), expected[i].residues);
    }
  }
}

}  // namespace
}  // namespace vendrax

namespace vendrax {
namespace {

// Full text entries: the FASTA file swnew and the matching SwissProt-format
// file trembl.dat of emboss-test.
class DbCompressReference : public DbCompress {
 protected:
  void SetUp() override {
    DbCompress::SetUp();
    // Takes the second word of the title, since in this file the first word is not the accession
    // that the reference file's "AC" lines hold. The reference rule stops at the semicolon: "AC
    // O42495;" gives O42495.
    std::strcpy(rule_.text, ">[^ ]* \\([^ ]*\\)");
    ASSERT_TRUE(compileParseRule(rule_));
    std::strcpy(referenceRule_.text, "^AC   \\([^;]*\\)");
    ASSERT_TRUE(compileParseRule(referenceRule_));
    fasta_ = folder_ + "/swnew.fasta";
    std::filesystem::copy_file(seq_test::kEmbossData + "swnew", fasta_);
    reference_ = readWhole("/usr/share/EMBOSS/test/swnew/trembl.dat");
  }

  // Each call overwrites the same reference file, so a slot made by an earlier call sees the new
  // text as well. The slot must be flagged and given the path before compression.
  std::unique_ptr<database_slot> halfWithReference(const std::string& referenceText) {
    std::ofstream(folder_ + "/swnew.ref", std::ios::binary | std::ios::trunc) << referenceText;
    auto half = seq_test::makeHalf("SwNew", fasta_, folder_ + "/compressed");
    half->fullTextInReference = 1;
    seq_test::setText(half->referencePath, sizeof half->referencePath, folder_ + "/swnew.ref");
    return half;
  }

  parse_rule_config referenceRule_;
  std::string fasta_;
  std::string reference_;
};

// With LF line ends, and with CR alone in both files, as older programs
// write them: the full text is read up to the entry's end, line by line.
TEST_F(DbCompressReference, EachEntryFindsItsFullText) {
  ASSERT_FALSE(reference_.empty());
  const std::string fastaText = readWhole(fasta_);
  for (const char lineEnd : {'\n', '\r'}) {
    SCOPED_TRACE(lineEnd == '\r' ? "CR" : "LF");
    std::string reference = reference_, fasta = fastaText;
    // One character replaces one character, so the length and the offsets stay the same in both
    // rounds, and the recorded offsets can be checked against this string.
    std::replace(reference.begin(), reference.end(), '\n', lineEnd);
    std::replace(fasta.begin(), fasta.end(), '\n', lineEnd);
    std::ofstream(fasta_, std::ios::binary | std::ios::trunc) << fasta;
    auto half = halfWithReference(reference);
    report_recorder recorder;
    database_statistics stats;
    ASSERT_TRUE(compressDatabase(half.get(), -1, rule_, {100000, &referenceRule_}, &stats));
    ASSERT_EQ(stats.sequenceCount, 9);
    const auto index = records(half.get());
    // The offset marks the line on which the rule matched, the "AC" line, not the "ID" line that
    // opens the entry. Full text read from there therefore begins with "AC".
    for (const auto& record : index) EXPECT_EQ(reference.compare(record.referenceOffset, 5, "AC   "), 0);
    EXPECT_EQ(reference.compare(index[0].referenceOffset, 12, "AC   O42495;"), 0);
    EXPECT_EQ(std::count(recorder.numbers.begin(), recorder.numbers.end(), ERR_REF_FILE_ACC_DIFFERS), 0);

    // The iterator works on the slot's own range of entries, so the slot is told of 9 entries, the
    // last being number 8, before it is opened.
    half->entryCount = 9;
    half->lastEntry = 8;
    std::int32_t counter = -1;
    seq_iter iter;
    seq_iter::open_args args;
    args.half = half.get();
    args.options = kIterReadResidues | kIterReadFullText;
    args.useCounter = true;
    args.counter = &counter;
    ASSERT_TRUE(iter.open(args));
    // Entry 1 is the second one. Its text runs from its "AC" line up to, but not including, the
    // "//" line that ends it, and comes back with LF line ends even when the file has CR alone.
    ASSERT_TRUE(iter.readEntryDetails(1, 0, &referenceRule_));
    const std::string& text = iter.getFullText();
    EXPECT_EQ(text.compare(0, 13, "AC   Q1KKT3;\n"), 0);
    EXPECT_NE(text.find("SQ   SEQUENCE"), std::string::npos);
    EXPECT_EQ(text.find("\n//"), std::string::npos);
    EXPECT_EQ(text.find("Q1KL02"), std::string::npos);  // the next entry is not included
    EXPECT_EQ(text.find('\r'), std::string::npos);
  }
}

TEST_F(DbCompressReference, EntryLeftOutAsTooLongPassesOverItsFullText) {
  // Q4JHL5, the seventh of nine entries, has 854 residues; the others fewer
  // than 700.
  auto half = halfWithReference(reference_);
  report_recorder recorder;
  database_statistics stats;
  // Only Q4JHL5 exceeds 700. Its full text must be passed over along with it; otherwise the next
  // FASTA entry would be compared with the wrong accession and reported as different.
  ASSERT_TRUE(compressDatabase(half.get(), -1, rule_, {700, &referenceRule_}, &stats));
  ASSERT_EQ(stats.sequenceCount, 8);
  EXPECT_EQ(stats.tooLongCount, 1);
  EXPECT_EQ(std::count(recorder.numbers.begin(), recorder.numbers.end(), ERR_REF_FILE_ACC_DIFFERS), 0);
  const auto index = records(half.get());
  ASSERT_EQ(index.size(), 8u);
  // The eighth and ninth entries of the file move up to records 6 and 7 and still point to their
  // own full text.
  EXPECT_EQ(reference_.compare(index[6].referenceOffset, 12, "AC   Q50J40;"), 0);
  EXPECT_EQ(reference_.compare(index[7].referenceOffset, 12, "AC   Q68HA9;"), 0);
}

TEST_F(DbCompressReference, TaxonomyFromTheReferenceFile) {
  // The species of each entry from its "OS" lines; a names file for them.
  std::ofstream(folder_ + "/names.dmp") << "31033\t|\tTakifugu rubripes\t|\t\t|\tscientific name\t|\n";
  taxonomy_rule_config rule;
  rule.fromRefFile = 1;
  rule.concatRefFileLines = 1;
  std::strcpy(rule.quickRefSearch, "OS   ");
  // The species name ends before an opening parenthesis, so a common name given in parentheses
  // stays out of the lookup in the names file.
  std::strcpy(rule.defaultRule.rule.text, "^OS   \\([^(]*\\)");
  ASSERT_TRUE(compileParseRule(rule.defaultRule.rule));
  // The file is named without a folder; the folder comes from the compression options and ends in
  // a slash there.
  rule.speciesFiles[0] = std::make_unique<vx_taxspeciesfiles>();
  rule.speciesFiles[0]->setFileName("names.dmp");
  rule.speciesFileCount = 1;
  auto half = halfWithReference(reference_);
  half->taxonomyColumn = 1;
  compress_options options{100000, &referenceRule_, &rule, folder_ + "/", folder_ + "/no-choices"};
  database_statistics stats;
  ASSERT_TRUE(compressDatabase(half.get(), -1, rule_, options, &stats));
  // All nine entries resolve to the one identifier that the names file defines, so none is left
  // for the list of unmatched names.
  EXPECT_EQ(stats.taxonomyIdCounts, (std::map<std::int64_t, std::int64_t>{{31033, 9}}));
  std::string name;
  EXPECT_EQ(readWhole(getNoTaxonomyMatchFileName(half.get(), name)), "");
}

TEST_F(DbCompressReference, MissingIncompleteOrDifferentReferenceFile) {
  // The second entry lacks its full text: message 78 for it, the others match.
  const std::size_t second = reference_.find("ID   ", 1);
  const std::size_t third = reference_.find("ID   ", second + 1);
  auto half = halfWithReference(reference_.substr(0, second) + reference_.substr(third));
  {
    report_recorder recorder;
    ASSERT_TRUE(compressDatabase(half.get(), -1, rule_, {100000, &referenceRule_}));
    EXPECT_EQ(std::count(recorder.numbers.begin(), recorder.numbers.end(), ERR_REF_FILE_ACC_DIFFERS), 1);
    const auto index = records(half.get());
    // An entry without full text is still written, with a reference offset of 0. The third entry
    // must match afterwards, so a differing accession may not use up the reference entry it was
    // compared with.
    EXPECT_EQ(index[1].referenceOffset, 0u);
    // Offsets were taken in the shortened file; adding the length of the removed entry turns them
    // into positions in the full text.
    EXPECT_EQ(reference_.compare(index[2].referenceOffset + (third - second), 12, "AC   Q1KL02;"), 0);
  }
  // A reference file that ends early: message 453 once.
  half = halfWithReference(reference_.substr(0, second));
  {
    report_recorder recorder;
    ASSERT_TRUE(compressDatabase(half.get(), -1, rule_, {100000, &referenceRule_}));
    EXPECT_EQ(std::count(recorder.numbers.begin(), recorder.numbers.end(), ERR_REF_FILE_INVALID), 1);
  }
  // No reference file: message 142 and no database.
  std::filesystem::remove(folder_ + "/swnew.ref");
  // A failed run keeps the previous database, so the pieces of the earlier runs are removed first;
  // otherwise the index would still be there and the last check could not show that none was
  // written.
  std::filesystem::remove_all(folder_ + "/compressed");
  report_recorder recorder;
  EXPECT_FALSE(compressDatabase(half.get(), -1, rule_, {100000, &referenceRule_}));
  EXPECT_EQ(std::count(recorder.numbers.begin(), recorder.numbers.end(), ERR_NO_REF_FILE), 1);
  EXPECT_TRUE(piece(half.get(), kIndexFile).empty());
}

}  // namespace
}  // namespace vendrax
