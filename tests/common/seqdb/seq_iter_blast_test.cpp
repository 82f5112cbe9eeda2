// The iterator over the real BLAST-format databases of Debian's emboss-test:
// swnew.p* holds the nine proteins of the FASTA file swsplit, emrod.n* three
// of the nucleic-acid entries of the FASTA file emrod (the first with an
// ambiguity block).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/jobs/control_file.h"
#include "common/messages/error_numbers.h"
#include "common/seqdb/blast_statistics.h"
#include "common/seqdb/db_mapping.h"
#include "common/seqdb/genetic_code.h"
#include "common/seqdb/seq_iter.h"
#include "tests/common/seq_test_support.h"
#include "tests/common/shared_state_support.h"

namespace vendrax {
namespace {

using seq_test::kEmbossData;

std::string residuesOf(const seq_iter& iter) {
  const auto* sequence = iter.getSequence();
  const auto length = static_cast<int>(iter.getTotalLength());
  if (iter.getSequenceKind() == kSequenceBlast2Bit) {
    std::string out(static_cast<std::size_t>(length) + 1, '\0');
    unpackSequence(sequence, out.data(), kSequenceBlast2Bit, length);
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
  return std::string(reinterpret_cast<const char*>(sequence), static_cast<std::size_t>(length));
}

seq_iter::open_args blastArgs(database_slot* half, std::uint32_t options) {
  seq_iter::open_args args;
  args.half = half;
  args.options = options;
  return args;
}

TEST(SeqIterBlast, ProteinsMatchTheirFastaFile) {
  const auto expected = seq_test::readFasta(kEmbossData + "swsplit");
  ASSERT_EQ(expected.size(), 9u);
  auto half = seq_test::makeBlastHalf(kEmbossData + "swnew", 0, 9);
  seq_iter iter;
  ASSERT_TRUE(iter.open(blastArgs(half.get(), kIterReadResidues | kIterFrameLengths | kIterReadTitle)));
  std::int64_t residues = 0;
  int i = 0;
  do {
    ASSERT_LT(i, 9);
    EXPECT_EQ(iter.getEntryIndex(), i);
    EXPECT_EQ(iter.getSequenceKind(), kSeqAminoAcids);
    EXPECT_EQ(residuesOf(iter), expected[i].residues) << expected[i].title;
    EXPECT_EQ(iter.getFrameLength(), static_cast<std::int64_t>(expected[i].residues.size()));
    residues += iter.getTotalLength();
    ASSERT_TRUE(iter.readEntryDetails(-1, 0));
    EXPECT_EQ(iter.getTitle(), ">gnl|BL_ORD_ID|" + std::to_string(i) + " " + expected[i].title);
    ++i;
  } while (iter.next());
  EXPECT_EQ(i, 9);
  EXPECT_EQ(residues, 3601);
  EXPECT_EQ(iter.getResiduesSeen(), 3601);
  EXPECT_EQ(iter.getEntriesSeen(), 9);
  EXPECT_FALSE(iter.next());
}

TEST(SeqIterBlast, NucleicAcidsWithAndWithoutAmbiguities) {
  std::map<std::string, std::string> expected;  // accession -> residues
  for (const auto& entry : seq_test::readFasta(kEmbossData + "emrod")) {
    expected[seq_test::firstWord(entry.title)] = entry.residues;
  }
  auto half = seq_test::makeBlastHalf(kEmbossData + "emrod", 1, 3);
  seq_iter iter;
  seq_iter::open_args args = blastArgs(half.get(), kIterReadResidues | kIterFrameLengths | kIterReadTitle);
  args.frameMask = 0x01;  // frame 1 only: one step per entry
  ASSERT_TRUE(iter.open(args));
  std::vector<int> kinds;
  std::int64_t total = 0;
  do {
    ASSERT_TRUE(iter.readEntryDetails(-1, 1));
    // ">gnl|BL_ORD_ID|0 MMAM L48662 Mus musculus ...": the accession is the third word.
    std::string title = iter.getTitle();
    title = title.substr(title.find(' ') + 1);
    const std::string accession = seq_test::firstWord(title.substr(title.find(' ') + 1));
    ASSERT_TRUE(expected.count(accession)) << iter.getTitle();
    EXPECT_EQ(residuesOf(iter), expected[accession]) << accession;
    EXPECT_EQ(iter.getFrameLength(), iter.getTotalLength() / 3);
    kinds.push_back(iter.getSequenceKind());
    total += iter.getTotalLength();
  } while (iter.next());
  EXPECT_EQ(kinds, (std::vector<int>{kSeqNucleicLetters, kSequenceBlast2Bit, kSequenceBlast2Bit}));
  EXPECT_EQ(total, 3077);
  EXPECT_EQ(expected["L48662"].substr(0, 9), "GAGNNCCAG");
}

TEST(SeqIterBlast, ThreadsStartAtTheirOwnEntryAndStepByTheThreadCount) {
  auto half = seq_test::makeBlastHalf(kEmbossData + "swnew", 0, 9);
  half->threads = 4;
  std::multiset<int> seen;
  for (int start = 0; start < 4; ++start) {
    seq_iter iter;
    seq_iter::open_args args = blastArgs(half.get(), kIterReadResidues);
    args.startOffset = start;
    ASSERT_TRUE(iter.open(args));
    std::vector<int> mine;
    do mine.push_back(iter.getEntryIndex());
    while (iter.next());
    for (std::size_t k = 0; k < mine.size(); ++k) EXPECT_EQ(mine[k], start + 4 * static_cast<int>(k));
    seen.insert(mine.begin(), mine.end());
  }
  EXPECT_EQ(seen, (std::multiset<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));

  // A thread count of 0 walks with a stride of 1; option 0x200 forces 1.
  for (auto [threads, options] : {std::pair<int, std::uint32_t>{0, kIterReadResidues}, std::pair<int, std::uint32_t>{4, kIterReadResidues | kIterStrideOne}}) {
    half->threads = threads;
    seq_iter iter;
    ASSERT_TRUE(iter.open(blastArgs(half.get(), options)));
    int count = 1;
    while (iter.next()) ++count;
    EXPECT_EQ(count, 9);
  }
}

// Threads walking a part of a BLAST-format database (a cluster node's) each
// start at their own entry of it and step by their own number, whatever the
// database's thread count: every entry of the part is walked once in every
// frame, and none outside it.
TEST(SeqIterBlast, ThreadsWalkEachEntryOfTheirPartOnce) {
  struct walk_case {
    const char* base;
    int type, entries, first, last, threads;
  };
  for (const walk_case& c : {walk_case{"swnew", 0, 9, 0, 8, 2}, walk_case{"swnew", 0, 9, 2, 6, 3},
                             walk_case{"swnew", 0, 9, 5, 5, 8}, walk_case{"swnew", 0, 9, 3, 8, 4},
                             walk_case{"emrod", 1, 3, 1, 2, 2}, walk_case{"emrod", 1, 3, 0, 2, 8}}) {
    auto half = seq_test::makeBlastHalf(kEmbossData + c.base, c.type, c.entries);
    half->threads = 1;
    std::map<int, int> steps;
    for (int t = 0; t < c.threads; ++t) {
      seq_iter::open_args args = blastArgs(half.get(), kIterReadResidues);
      args.startOffset = c.first + t;
      args.lastEntry = c.last;
      args.threads = c.threads;
      seq_iter iter;
      if (!iter.open(args)) {
        EXPECT_GT(c.first + t, c.last);
        continue;
      }
      do ++steps[iter.getEntryIndex()];
      while (iter.next());
    }
    std::map<int, int> expected;
    for (int e = c.first; e <= c.last; ++e) expected[e] = c.type == 0 ? 1 : 6;
    EXPECT_EQ(steps, expected) << c.base << " entries " << c.first << ".." << c.last << ", " << c.threads
                               << " threads";
  }
}

// The accession rule takes each entry's accession from its header (of its
// first definition); a rule that takes nothing leaves the entry without one.
TEST(SeqIterBlast, AccessionRuleReadsEachHeader) {
  auto half = seq_test::makeBlastHalf(kEmbossData + "swnew", 0, 9);
  std::vector<std::string> names;
  for (const auto& entry : seq_test::readFasta(kEmbossData + "swsplit")) names.push_back(seq_test::firstWord(entry.title));
  for (const char* text : {">gnl|BL_ORD_ID|[0-9]* \\([^ ]*\\)", ">sp|\\([^|]*\\)|"}) {
    parse_rule_config rule;
    std::snprintf(rule.text, sizeof rule.text, "%s", text);
    ASSERT_TRUE(compileParseRule(rule));
    const bool matches = text[1] == 'g';
    seq_iter::open_args args = blastArgs(half.get(), kIterReadResidues | kIterReadAccessions);
    args.accessionRule = &rule;
    seq_iter iter;
    ASSERT_TRUE(iter.open(args));
    std::vector<std::string> accessions, found;
    do {
      iter.getAccessions(accessions);
      found.push_back(accessions.empty() ? "" : accessions.front());
      EXPECT_LE(accessions.size(), 1u);
    } while (iter.next());
    EXPECT_EQ(found, matches ? names : std::vector<std::string>(9)) << text;
  }
}

// A BLAST-format database's statistics are its FASTA file's: residue counts
// by letter, lengths, the longest accession; titles without an accession
// are counted.
TEST(SeqIterBlast, StatisticsCountWhatTheFastaFileHolds) {
  auto half = seq_test::makeBlastHalf(kEmbossData + "swnew", 0, 9);
  parse_rule_config rule;
  std::snprintf(rule.text, sizeof rule.text, "%s", ">gnl|BL_ORD_ID|[0-9]* \\([^ ]*\\)");
  ASSERT_TRUE(compileParseRule(rule));
  database_statistics stats;
  ASSERT_TRUE(collectBlastStatistics(half.get(), rule, stats));
  std::array<std::uint64_t, 26> letters{};
  std::size_t longestName = 0;
  for (const auto& entry : seq_test::readFasta(kEmbossData + "swsplit")) {
    for (char c : entry.residues) ++letters[static_cast<std::size_t>(c - 'A')];
    longestName = std::max(longestName, seq_test::firstWord(entry.title).size());
  }
  EXPECT_EQ(stats.letterCounts, letters);
  EXPECT_EQ(stats.sequenceCount, 9);
  EXPECT_EQ(stats.residueCount, 3601u);
  EXPECT_EQ(stats.longestLength, 1229);
  EXPECT_EQ(stats.longestAccession, static_cast<std::int64_t>(longestName));
  EXPECT_EQ(stats.noAccessionCount, 0);

  parse_rule_config none;
  std::snprintf(none.text, sizeof none.text, "%s", ">sp|\\([^|]*\\)|");
  ASSERT_TRUE(compileParseRule(none));
  ASSERT_TRUE(collectBlastStatistics(half.get(), none, stats));
  EXPECT_EQ(stats.noAccessionCount, 9);
  EXPECT_EQ(stats.firstWithoutAccession.rfind(">gnl|BL_ORD_ID|0 ODO2_FUGRU ", 0), 0u) << stats.firstWithoutAccession;
}

TEST(SeqIterBlast, MappedFilesGiveTheSameEntries) {
  const test_folder folder{"blast_mapped_"};
  auto half = seq_test::makeBlastHalf(kEmbossData + "emrod", 1, 3);
  mmapfile owner[4];
  ASSERT_TRUE(openDatabaseFiles(half.get(), owner, 1));
  half->filesMapped[0] = 1;
  std::vector<std::string> mapped, read;
  for (auto* list : {&mapped, &read}) {
    half->filesMapped[0] = list == &mapped ? 1 : 0;
    seq_iter iter;
    seq_iter::open_args args = blastArgs(half.get(), kIterReadResidues);
    args.frameMask = 0x01;
    ASSERT_TRUE(iter.open(args));
    EXPECT_EQ(iter.getMode(), list == &mapped ? 0 : 1);
    do list->push_back(residuesOf(iter));
    while (iter.next());
  }
  EXPECT_EQ(mapped, read);
  EXPECT_EQ(mapped.size(), 3u);
}

// The statistics file beside a BLAST-format database is read like that of a
// compressed one: the accession room and the chosen taxonomy's count.
TEST(SeqIterBlast, StatisticsFileBesideTheDatabaseIsRead) {
  const test_folder testFolder{"blast_stats_"};
  const std::string& folder = testFolder.path();
  for (const char* ending : {".pin", ".psq", ".phr"}) {
    std::filesystem::copy_file(kEmbossData + "swnew" + ending, folder + "/swnew" + ending);
  }
  auto half = seq_test::makeBlastHalf(folder + "/swnew", 0, 9);
  database_statistics stats;
  stats.sequenceCount = 9;
  stats.longestAccession = 11;
  stats.taxonomyChoiceCounts = {{"Mammals", 4}};
  std::string name;
  ASSERT_TRUE(writeStatsFile(getStatsFileName(half.get(), name), stats));
  seq_iter::open_args args = blastArgs(half.get(), kIterReadResidues);
  args.taxonomyName = "Mammals";
  std::int64_t taxonomyCount = 0;
  seq_iter iter;
  ASSERT_TRUE(iter.open(args, &taxonomyCount));
  EXPECT_EQ(taxonomyCount, 4);
  EXPECT_EQ(iter.getAccessionRoom(), 12);
}

// An index file whose sequence type is not the database's (a protein index
// under a nucleic-acid database's name) has no ambiguity table to read.
TEST(SeqIterBlast, IndexOfTheOtherSequenceTypeGivesAnEmptyWalk) {
  const test_folder testFolder{"blast_type_"};
  const std::string& folder = testFolder.path();
  for (const char* ending : {"in", "sq", "hr"}) {
    std::filesystem::copy_file(kEmbossData + "swnew.p" + ending, folder + "/swnew.n" + ending);
  }
  auto half = seq_test::makeBlastHalf(folder + "/swnew", 1, 9);
  seq_iter iter;
  EXPECT_FALSE(iter.open(blastArgs(half.get(), kIterReadResidues)));
  EXPECT_FALSE(iter.next());
}

// A header file damaged after the database was prepared: the entries whose
// headers it still holds read as before; the first whose header lies beyond
// its end is reported with the file, never shown with an empty title.
TEST(SeqIterBlast, AHeaderBeyondTheEndOfItsFileIsReported) {
  const test_folder testFolder{"blast_header_"};
  const std::string& folder = testFolder.path();
  for (const char* ending : {".pin", ".psq", ".phr"}) {
    std::filesystem::copy_file(kEmbossData + "swnew" + ending, folder + "/swnew" + ending);
  }
  std::filesystem::resize_file(folder + "/swnew.phr", 500);
  auto half = seq_test::makeBlastHalf(folder + "/swnew", 0, 9);
  report_recorder recorder;
  seq_iter iter;
  ASSERT_TRUE(iter.open(blastArgs(half.get(), kIterReadResidues | kIterReadTitle)));
  ASSERT_TRUE(iter.readEntryDetails(3, 0));
  EXPECT_EQ(iter.getTitle().substr(0, 22), ">gnl|BL_ORD_ID|3 E2BB_");
  EXPECT_TRUE(recorder.numbers.empty());
  iter.readEntryDetails(4, 0);
  EXPECT_EQ(iter.getTitle(), "");
  ASSERT_EQ(recorder.numbers, std::vector<int>{ERR_DATABASE_ENTRY_UNREADABLE});
  EXPECT_NE(recorder.texts[0].find("Entry 5 of database swnew cannot be read from " + folder + "/swnew.phr"),
            std::string::npos)
      << recorder.texts[0];
}

TEST(SeqIterBlast, VersionFourDatabaseGivesAnEmptyWalk) {
  const std::string base = "/usr/share/ncbi/data/LSU_plastid";
  if (!std::ifstream(base + ".nin")) GTEST_SKIP() << "ncbi-data is not installed";
  report_recorder recorder;
  auto half = seq_test::makeBlastHalf(base, 1, 1);
  seq_iter iter;
  EXPECT_FALSE(iter.open(blastArgs(half.get(), kIterReadResidues)));
  EXPECT_TRUE(iter.isAtEnd());
  EXPECT_FALSE(iter.next());
  EXPECT_EQ(recorder.numbers, std::vector<int>{ERR_BLAST_VERSION_NOT_SUPPORTED});
}

}  // namespace
}  // namespace vendrax
