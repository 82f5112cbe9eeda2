// Database file formats: the BLAST files of Debian's emboss-test and
// ncbi-data packages, and the statistics file.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <string>

#include "common/messages/error_numbers.h"
#include "common/seqdb/seq_db_files.h"
#include "tests/common/seq_test_support.h"
#include "tests/common/shared_state_support.h"

namespace vendrax {
namespace {

using seq_test::kEmbossData;

TEST(BlastFiles, ResidueTableMatchesTheNcbiSequenceCodeFile) {
  // The NCBIstdaa table of ncbi-data's seqcode.prt, symbol by symbol.
  std::ifstream in("/usr/share/ncbi/data/seqcode.prt");
  if (!in) GTEST_SKIP() << "ncbi-data is not installed";
  std::string line, letters;
  bool inTable = false;
  const std::regex symbol(R"re(symbol\s+"(.)")re");
  while (std::getline(in, line)) {
    // The line that opens the table also contains "code ", so it has to be tested first; otherwise
    // the search for the next table's start would end the loop at once.
    if (line.find("code ncbistdaa") != std::string::npos) inTable = true;
    else if (inTable && line.find("code ") != std::string::npos) break;
    std::smatch match;
    // Symbols are appended in file order, so a letter's index in the string is its residue code.
    if (inTable && std::regex_search(line, match, symbol)) letters += match[1].str();
  }
  EXPECT_EQ(letters, kNcbiStdaa);
  // A code past the table is read as X.
  const unsigned char codes[] = {1, 24, 25, 27, 28, 200, 255};
  char out[sizeof codes];
  decodeBlastProtein(codes, sizeof codes, out);
  EXPECT_EQ(std::string(out, sizeof out), "AU*JXXX");
}

TEST(BlastFiles, IndexHeadersOfRealDatabases) {
  struct expected {
    const char* file;
    int type;
    const char* title;
    const char* date;
    std::int64_t count, residues, longest;
  };
  const expected cases[] = {
      {"swnew.pin", 1, "swnew", "Feb 21, 2002  5:57 PM", 9, 3601, 1229},
      {"emrod.nin", 0, "emrod", "May 21, 2001  3:59 PM", 3, 3077, 1493},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    blast_index_header header;
    ASSERT_TRUE(readBlastIndexHeader(kEmbossData + c.file, -1, header));
    EXPECT_EQ(header.version, 3);
    EXPECT_EQ(header.sequenceType, c.type);
    EXPECT_EQ(header.title, c.title);
    EXPECT_EQ(header.date, c.date);
    EXPECT_EQ(header.count, c.count);
    EXPECT_EQ(header.totalResidues, c.residues);
    EXPECT_EQ(header.longest, c.longest);
    // Both titles have 5 characters and both dates 21, which is why one table position fits both
    // files.
    EXPECT_EQ(header.tablesPosition, 60);
  }
}

TEST(BlastFiles, HeaderEndingEarlyOrMissingFails) {
  std::ifstream in(kEmbossData + "swnew.pin", std::ios::binary);
  const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  blast_index_header header;
  const auto* bytes = reinterpret_cast<const unsigned char*>(content.data());
  ASSERT_TRUE(parseBlastIndexHeader(bytes, content.size(), header));
  // The tables start at byte 60, so the cut at 100 leaves the header fields whole and fails on
  // incomplete tables; the shorter cuts end within the fields.
  for (std::size_t cut : {0, 3, 20, 50, 100}) {
    EXPECT_FALSE(parseBlastIndexHeader(bytes, cut, header)) << cut;
  }
  EXPECT_FALSE(readBlastIndexHeader("/nonexistent/db.pin", -1, header));
}

TEST(BlastFiles, VersionFourDatabaseIsRefusedWithAMessage) {
  const std::string path = "/usr/share/ncbi/data/LSU_plastid.nin";
  if (!std::ifstream(path)) GTEST_SKIP() << "ncbi-data is not installed";
  report_recorder recorder;
  blast_index_header header;
  EXPECT_FALSE(readBlastIndexHeader(path, 7, header));
  // The version is filled in even though the read fails, so a caller can tell which format was
  // refused.
  EXPECT_EQ(header.version, 4);
  ASSERT_EQ(recorder.numbers, std::vector<int>{ERR_BLAST_VERSION_NOT_SUPPORTED});
  // The second argument of readBlastIndexHeader is the job under which the message is reported.
  EXPECT_EQ(recorder.jobs[0], 7);
  EXPECT_NE(recorder.texts[0].find("LSU_plastid.nin is of version 4"), std::string::npos);
}

TEST(BlastFiles, NucleicLengthFromPackedBytes) {
  struct length_case {
    std::size_t bytes;
    unsigned char last;
    std::int64_t length;
  };
  // Each byte before the last holds four bases, and the low two bits of the last byte give how
  // many it adds: 3 bytes ending in 0xC2 make 2 * 4 + 2 = 10, and 92 ending in 0x42 make 91 * 4 +
  // 2 = 366. An entry of no bytes has length 0.
  const length_case cases[] = {{0, 0, 0}, {1, 0x00, 0}, {1, 0x03, 3}, {3, 0x01, 9}, {3, 0xC2, 10}, {92, 0x42, 366}};
  for (const auto& c : cases) EXPECT_EQ(blastNucleicLength(c.bytes, c.last), c.length) << c.bytes;

  // Nine bases ACGTACGTA: two full bytes, then A in the top bits, count 1.
  const unsigned char packed[] = {0x1B, 0x1B, 0x01};
  char out[9];
  ASSERT_EQ(decodeBlastNucleic(packed, 3, nullptr, 0, out), 9);
  EXPECT_EQ(std::string(out, 9), "ACGTACGTA");
  // An ambiguity run of 3 Ns at offset 7 is cut at the entry's end.
  const unsigned char ambiguity[] = {0, 0, 0, 1, 0xF2, 0, 0, 7};
  decodeBlastNucleic(packed, 3, ambiguity, sizeof ambiguity, out);
  EXPECT_EQ(std::string(out, 9), "ACGTACGNN");
}

// Gives each test a folder of its own. path_ is built from testFolder_, so testFolder_ must stay
// declared first, as members are initialized in declaration order.
class StatsFile : public ::testing::Test {
 protected:
  const test_folder testFolder_{"stats_"};
  const std::string path_ = testFolder_.file("db.stats");
};

TEST_F(StatsFile, WrittenAndReadBack) {
  database_statistics stats;
  stats.compressedTime = 1700000000;
  stats.fastaTime = 1600000000;
  stats.residueCount = 5000000000ull;  // past 2^32
  stats.sequenceCount = 3;
  stats.longestLength = 40;
  stats.longestAccession = 11;
  stats.taxonomyChoiceCounts = {{"Homo sapiens (human)", 2}, {"Other", 0}};
  stats.letterCounts['A' - 'A'] = 7;
  stats.letterCounts['W' - 'A'] = 1;
  // Added out of order and with a repeat: the file lists lengths in ascending order, 3 once and 40
  // twice.
  for (int length : {40, 3, 40}) stats.addLength(length);
  stats.taxonomyIdCounts = {{9606, 2}, {10090, 1}};
  ASSERT_TRUE(writeStatsFile(path_, stats));

  std::ifstream in(path_);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("Number of residues          :\t5000000000\n"), std::string::npos);
  EXPECT_NE(text.find("Version of Tolvex           :\t2.2.04\n"), std::string::npos);
  EXPECT_NE(text.find("Num sequences for taxonomy  :\tHomo sapiens (human)=2\n"), std::string::npos);
  // A taxonomy choice that counted no sequences gets no line.
  EXPECT_EQ(text.find("Other="), std::string::npos);
  // Letters are different: B is written although its count is 0.
  EXPECT_NE(text.find("\nResidue\tFrequency\nA\t7\nB\t0\n"), std::string::npos);
  EXPECT_NE(text.find("\n\nLength\tCount\n3\t1\n40\t2\n\n\nTax IDs\tCount\n9606\t2\n10090\t1\n"), std::string::npos);

  stats_file_values values;
  ASSERT_TRUE(readStatsFile(path_, -1, values, "Homo sapiens (human)"));
  EXPECT_EQ(values.compressedTime, 1700000000);
  EXPECT_EQ(values.fastaTime, 1600000000);
  EXPECT_EQ(values.sequenceCount, 3);
  EXPECT_EQ(values.longestLength, 40);
  // One more than the longest accession written, 11.
  EXPECT_EQ(values.accessionRoom, 12);
  EXPECT_EQ(values.versionText, "2.2.04");
  EXPECT_EQ(values.taxonomyCount, 2);
  ASSERT_TRUE(readStatsFile(path_, -1, values, "Mouse"));
  EXPECT_EQ(values.taxonomyCount, 3);  // no line for it: the sequence count
}

TEST_F(StatsFile, OldVersionMissingFileAndTooLongCount) {
  database_statistics stats;
  stats.sequenceCount = 5;
  stats.tooLongCount = 2;
  ASSERT_TRUE(writeStatsFile(path_, stats));
  stats_file_values values;
  {
    report_recorder recorder;
    // Sequences left out as too long bring a warning, yet the read still succeeds.
    EXPECT_TRUE(readStatsFile(path_, 4, values));
    EXPECT_EQ(recorder.numbers, std::vector<int>{ERR_SEQUENCE_TOO_LONG_WARN});
  }
  std::ifstream in(path_);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The 31 characters replaced are the label, the tab and the digit, so only the version number
  // changes and the rest of the file stays valid.
  text.replace(text.find("Version of this file        :\t4"), 31, "Version of this file        :\t3");
  // The temporary stream closes at the end of the statement, so the text is on file before it is
  // read again.
  std::ofstream(path_, std::ios::trunc) << text;
  report_recorder quiet;
  EXPECT_FALSE(readStatsFile(path_, -1, values));
  EXPECT_FALSE(readStatsFile(path_ + ".missing", -1, values));
  // The same values object held 5 after the first read; a failed read must not leave that old
  // count behind.
  EXPECT_EQ(values.sequenceCount, 0);
  // A file that stops inside its first line, with the time cut short, fails as well.
  std::ofstream(path_, std::ios::trunc) << "Time files compressed       :\tThu";
  EXPECT_FALSE(readStatsFile(path_, -1, values));
}

TEST(IndexRecord, FieldsAtTheirOffsets) {
  // Every field gets a different value, so two swapped fields would show up in the offsets checked
  // below.
  const index_record record(0x0102030405060708ull, 2, 3, 4, 5, 6, 7, 8);
  unsigned char bytes[kIndexRecordSize];
  // The record's memory is copied as it stands, so this fixes its layout: four 8-byte fields from
  // offset 0, then 4-byte steps from 32 to 44. The first field's lowest byte, 0x08, comes first,
  // which is little-endian order.
  std::memcpy(bytes, &record, sizeof bytes);
  EXPECT_EQ(bytes[0], 0x08);
  EXPECT_EQ(bytes[7], 0x01);
  EXPECT_EQ(bytes[8], 2);
  EXPECT_EQ(bytes[16], 3);
  EXPECT_EQ(bytes[24], 4);
  EXPECT_EQ(bytes[32], 5);
  EXPECT_EQ(bytes[36], 6);
  EXPECT_EQ(bytes[40], 7);
  EXPECT_EQ(bytes[44], 8);
  EXPECT_EQ(bytes[46], 0);
  const index_record back = index_record::fromBytes(bytes);
  EXPECT_EQ(back.titleOffset, record.titleOffset);
  EXPECT_EQ(back.length, 6u);
}

TEST(AccessionRecords, WithdrawnAndCutRecords) {
  // A record is its text, a zero byte, a flag byte and a 4-byte entry number, lowest byte first.
  // The third has only one byte of its entry number, so it must be dropped without reading past
  // the end of the run.
  const unsigned char run[] = {'P', '1', 0, 1, 5, 0, 0, 0, 'O', 'L', 'D', 0, 3, 5, 0, 0, 0, 'C', 'U', 'T', 0, 2, 5};
  std::vector<std::string> seen;
  std::vector<int> flags;
  forEachAccessionRecord(run, sizeof run, [&](const char* text, std::size_t, unsigned char flag, std::uint32_t entry) {
    EXPECT_EQ(entry, 5u);
    seen.emplace_back(text);
    flags.push_back(flag);
    return true;
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"P1", "OLD"}));
  // Flags reach the callback unchanged, and a record flagged 3 is passed on like one flagged 1.
  EXPECT_EQ(flags, (std::vector<int>{1, 3}));
}

}  // namespace
}  // namespace vendrax
