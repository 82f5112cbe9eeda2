// The iterator over the real BLAST-format databases of Debian's emboss-test:
// swnew.p* holds the nine proteins of the FASTA file swsplit, emrod.n* three
// of the nucleic-acid entries of the FASTA file emrod (the first with an
// ambiguity block).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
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
  ASSERT_TRUE(collectBlastStatistics(half.get(), rule, 100000, stats));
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
  ASSERT_TRUE(collectBlastStatistics(half.get(), none, 100000, stats));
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

// The walk takes no header for the accession until it is asked for, as a
// compressed database's walk reads no title: with the header file cut
// short after entry 3, every entry is walked without a report; the accession
// of entry 3 is taken, that of entry 4 is reported with the file and is not
// taken for an entry without one.
TEST(SeqIterBlast, TheAccessionIsTakenFromTheHeaderWhenAskedFor) {
  const test_folder testFolder{"blast_lazy_"};
  const std::string& folder = testFolder.path();
  for (const char* ending : {".pin", ".psq", ".phr"}) {
    std::filesystem::copy_file(kEmbossData + "swnew" + ending, folder + "/swnew" + ending);
  }
  std::filesystem::resize_file(folder + "/swnew.phr", 500);
  auto half = seq_test::makeBlastHalf(folder + "/swnew", 0, 9);
  parse_rule_config rule;
  std::snprintf(rule.text, sizeof rule.text, "%s", ">gnl|BL_ORD_ID|[0-9]* \\([^ ]*\\)");
  ASSERT_TRUE(compileParseRule(rule));
  for (int mapped : {1, 0}) {
    SCOPED_TRACE(mapped ? "mapped" : "read");
    mmapfile owner[4];
    if (mapped) {
      ASSERT_TRUE(openDatabaseFiles(half.get(), owner, 1));
    }
    half->filesMapped[0] = mapped;
    report_recorder recorder;
    seq_iter::open_args args = blastArgs(half.get(), kIterReadResidues | kIterReadAccessions);
    args.accessionRule = &rule;
    seq_iter iter;
    ASSERT_TRUE(iter.open(args));
    int walked = 1;
    while (iter.next()) ++walked;
    EXPECT_EQ(walked, 9);
    EXPECT_TRUE(recorder.numbers.empty());
    std::vector<std::string> accessions;
    ASSERT_TRUE(iter.readEntryDetails(3, 0));
    EXPECT_TRUE(iter.getAccessions(accessions));
    EXPECT_EQ(accessions, std::vector<std::string>{"E2BB_FUGRU"});
    ASSERT_TRUE(iter.readEntryDetails(4, 0));
    EXPECT_FALSE(iter.getAccessions(accessions));
    EXPECT_TRUE(accessions.empty());
    ASSERT_EQ(recorder.numbers, std::vector<int>{ERR_DATABASE_ENTRY_UNREADABLE});
    EXPECT_NE(recorder.texts[0].find("Entry 5 of database swnew cannot be read from " + folder + "/swnew.phr"),
              std::string::npos)
        << recorder.texts[0];
  }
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

// The test writer writes Debian's swnew.p* byte for byte from swsplit's
// entries.
TEST(SeqIterBlast, TheTestWriterWritesFormatdbFiles) {
  const test_folder folder{"blast_writer_"};
  seq_test::writeBlast(kEmbossData + "swsplit", folder.path() + "/swnew", "--protein");
  for (const char* ending : {".pin", ".psq", ".phr"}) {
    std::ifstream written(folder.path() + "/swnew" + ending, std::ios::binary);
    std::ifstream debian(kEmbossData + "swnew" + ending, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}),
              std::string(std::istreambuf_iterator<char>(debian), {}))
        << ending;
  }
}

// Nucleic-acid entries read as their FASTA text whichever form their
// ambiguity runs take: one word a run (a 24-bit position, up to 16 bases)
// or two (up to 4096 bases, then a 32-bit position).
TEST(SeqIterBlast, AmbiguityRunsOfEitherFormReadAsTheFastaText) {
  auto runsAdded = seq_test::emrodEntries();
  ASSERT_EQ(runsAdded.size(), 3u);
  std::string& second = runsAdded[1].residues;  // Z46957, 1493 bases
  second.replace(600, 4, "NNNN");
  second.replace(100, 40, std::string(40, 'N'));
  second[10] = 'R';
  second.back() = 'Y';
  runsAdded[0].residues.replace(0, 20, std::string(20, 'N'));
  for (const auto& entries : {seq_test::emrodEntries(), runsAdded}) {
    for (const char* form : {"", "--two-word-runs"}) {
      const test_folder folder{"blast_ambiguity_"};
      seq_test::writeFasta(folder.file("emrod"), entries);
      seq_test::writeBlast(folder.file("emrod"), folder.file("emrod"), std::string("--nucleic ") + form);
      auto half = seq_test::makeBlastHalf(folder.file("emrod"), 1, 3);
      seq_iter::open_args args = blastArgs(half.get(), kIterReadResidues);
      args.frameMask = 0x01;
      seq_iter iter;
      ASSERT_TRUE(iter.open(args));
      std::vector<std::string> read, expected;
      do read.push_back(residuesOf(iter));
      while (iter.next());
      for (const auto& entry : entries) expected.push_back(entry.residues);
      EXPECT_EQ(read, expected) << "form " << (*form ? form : "of one word a run");
    }
  }
}

// Entries longer than the configured maximum are left out as the
// compression leaves them out of the FASTA file: counted, the first named,
// their residues never read; and every walk over the database, in any
// number of threads, passes over them.
TEST(SeqIterBlast, EntriesLongerThanTheMaximumAreLeftOutAsFromTheFastaFile) {
  struct long_case {
    const char* name;
    int type;
    std::vector<seq_test::fasta_entry> entries;
    std::string options;
  };
  const auto swsplit = seq_test::readFasta(kEmbossData + "swsplit");
  auto proteins = swsplit;
  std::string longProtein;
  while (longProtein.size() < 60000) longProtein += proteins[0].residues;
  proteins.insert(proteins.begin() + 4, {"LONG_PROTEIN Q99999 Made long", longProtein.substr(0, 60000)});
  auto nucleic = seq_test::emrodEntries();
  std::string longBases;
  while (longBases.size() < 60000) longBases += nucleic[1].residues;
  nucleic.insert(nucleic.begin() + 1, {"X99999 X99999.1 Made long", longBases.substr(0, 60000)});
  for (const long_case& c : {long_case{"proteins", kAminoAcid, proteins, "--protein"},
                             long_case{"nucleic acids", kNucleicAcid, nucleic, "--nucleic --two-word-runs"},
                             long_case{"a sparse last entry", kAminoAcid, swsplit, "--protein --last-length 20000000"}}) {
    SCOPED_TRACE(c.name);
    const test_folder folder{"blast_too_long_"};
    seq_test::writeFasta(folder.file("db.fasta"), c.entries);
    seq_test::writeBlast(folder.file("db.fasta"), folder.file("db"), c.options);
    const int count = static_cast<int>(c.entries.size());
    parse_rule_config rule;
    std::snprintf(rule.text, sizeof rule.text, "%s", ">gnl|BL_ORD_ID|[0-9]* [^ ]* \\([^ ]*\\)");
    ASSERT_TRUE(compileParseRule(rule));
    auto half = seq_test::makeBlastHalf(folder.file("db"), c.type, count, 0);
    database_statistics blast;
    {
      report_recorder recorder;
      ASSERT_TRUE(collectBlastStatistics(half.get(), rule, 50000, blast));
      recorder.numbers.resize(std::min<std::size_t>(recorder.numbers.size(), 2));
      EXPECT_EQ(recorder.numbers, (std::vector<int>{ERR_SEQUENCE_TOO_LONG, ERR_SEQUENCE_TOO_LONG_SUMMARY}));
      // Named by the accession its header gives.
      const char* named = c.options.find("last") == std::string::npos ? "Q99999" : "O42499";
      if (c.type == kAminoAcid && !recorder.texts.empty()) {
        EXPECT_NE(recorder.texts[0].find(named), std::string::npos) << recorder.texts[0];
      }
    }
    EXPECT_EQ(blast.sequenceCount, count - 1);
    EXPECT_EQ(blast.tooLongCount, 1);
    EXPECT_GE(blast.longestLeftOut, 60000);

    if (c.options.find("last") == std::string::npos) {
      // The FASTA form, compressed with the same maximum, counts alike.
      auto fastaHalf = seq_test::makeHalf("db", folder.file("db.fasta"), folder.path(), c.type);
      parse_rule_config fastaRule;
      std::snprintf(fastaRule.text, sizeof fastaRule.text, "%s", ">[^ ]* \\([^ ]*\\)");
      ASSERT_TRUE(compileParseRule(fastaRule));
      database_statistics fasta;
      compress_options options;
      options.maxSequenceLength = 50000;
      ASSERT_TRUE(compressDatabase(fastaHalf.get(), -1, fastaRule, options, &fasta));
      EXPECT_EQ(blast.sequenceCount, fasta.sequenceCount);
      EXPECT_EQ(blast.tooLongCount, fasta.tooLongCount);
      EXPECT_EQ(blast.residueCount, fasta.residueCount);
      EXPECT_EQ(blast.longestLength, fasta.longestLength);
      EXPECT_EQ(blast.lengthCounts, fasta.lengthCounts);
    }

    // The walks serve the entries up to the longest kept, and count those
    // they pass over among the entries walked, in the whole database or a
    // part of it.
    half->longestSequence = static_cast<std::int32_t>(blast.longestLength);
    for (auto [threads, last] : {std::pair{1, count - 1}, std::pair{3, count - 1}, std::pair{3, std::min(5, count - 1)}}) {
      std::multiset<std::int64_t> lengths;
      std::int64_t walked = 0, leftOut = 0;
      for (int t = 0; t < threads; ++t) {
        seq_iter::open_args args = blastArgs(half.get(), kIterReadResidues);
        args.startOffset = t;
        args.lastEntry = last;
        args.threads = threads;
        args.frameMask = 0x01;
        seq_iter iter;
        if (iter.open(args)) {
          do lengths.insert(iter.getTotalLength());
          while (iter.next());
        }
        walked += iter.getEntriesWalked();
        leftOut += iter.getEntriesLeftOut();
      }
      const std::int64_t expectedLeftOut = c.options.find("last") == std::string::npos || last == count - 1 ? 1 : 0;
      EXPECT_EQ(walked, last + 1) << threads << " threads to " << last;
      EXPECT_EQ(leftOut, expectedLeftOut) << threads << " threads to " << last;
      EXPECT_EQ(static_cast<std::int64_t>(lengths.size()), last + 1 - leftOut) << threads << " threads to " << last;
      EXPECT_LE(*lengths.rbegin(), blast.longestLength) << threads << " threads to " << last;
    }
  }
}

// A final stop ends a protein and is none of its residues in either form:
// an entry as long as the longest sequence served, followed by a stop, is
// kept by the BLAST walk as the compression keeps it from the FASTA file,
// with the same residues and the same statistics.
TEST(SeqIterBlast, AFinalStopIsNoResidueInEitherForm) {
  constexpr std::int64_t kLongest = 50000;
  auto proteins = seq_test::readFasta(kEmbossData + "swsplit");
  std::string longest;
  while (static_cast<std::int64_t>(longest.size()) < kLongest) longest += proteins[0].residues;
  longest.resize(kLongest);
  proteins.insert(proteins.begin() + 4, {"LONGEST_PROTEIN Q99998 As long as served", longest + "*"});
  proteins[1].residues += "*";
  const int count = static_cast<int>(proteins.size());
  const test_folder folder{"blast_final_stop_"};
  seq_test::writeFasta(folder.file("db.fasta"), proteins);
  seq_test::writeBlast(folder.file("db.fasta"), folder.file("db"), "--protein");

  parse_rule_config rule;
  std::snprintf(rule.text, sizeof rule.text, "%s", ">gnl|BL_ORD_ID|[0-9]* [^ ]* \\([^ ]*\\)");
  ASSERT_TRUE(compileParseRule(rule));
  auto half = seq_test::makeBlastHalf(folder.file("db"), kAminoAcid, count, 0);
  database_statistics blast;
  ASSERT_TRUE(collectBlastStatistics(half.get(), rule, kLongest, blast));
  auto fastaHalf = seq_test::makeHalf("db", folder.file("db.fasta"), folder.path(), kAminoAcid);
  parse_rule_config fastaRule;
  std::snprintf(fastaRule.text, sizeof fastaRule.text, "%s", ">[^ ]* \\([^ ]*\\)");
  ASSERT_TRUE(compileParseRule(fastaRule));
  database_statistics fasta;
  compress_options options;
  options.maxSequenceLength = kLongest;
  ASSERT_TRUE(compressDatabase(fastaHalf.get(), -1, fastaRule, options, &fasta));
  EXPECT_EQ(fasta.sequenceCount, count);
  EXPECT_EQ(blast.sequenceCount, fasta.sequenceCount);
  EXPECT_EQ(blast.tooLongCount, 0);
  EXPECT_EQ(blast.residueCount, fasta.residueCount);
  EXPECT_EQ(blast.longestLength, kLongest);
  EXPECT_EQ(blast.lengthCounts, fasta.lengthCounts);
  EXPECT_EQ(blast.letterCounts, fasta.letterCounts);

  // The walk serves every entry, its residues those of the FASTA text
  // without the stop, and passes over none.
  half->longestSequence = static_cast<std::int32_t>(kLongest);
  seq_iter iter;
  ASSERT_TRUE(iter.open(blastArgs(half.get(), kIterReadResidues | kIterFrameLengths)));
  std::vector<std::string> read, expected;
  do read.push_back(residuesOf(iter));
  while (iter.next());
  for (const auto& entry : proteins) {
    expected.push_back(entry.residues.substr(0, entry.residues.find_last_not_of('*') + 1));
  }
  EXPECT_EQ(read, expected);
  EXPECT_EQ(iter.getEntriesLeftOut(), 0);
  EXPECT_EQ(blastEntriesLeftOut(half.get(), 0, count - 1), 0);
}

// Iterators that read the files (not mapped) read a BLAST index once
// between them: an iterator sharing the first one's files walks by its
// index even when the file has since been emptied.
TEST(SeqIterBlast, ReadIndexIsHeldOnceByTheIteratorsSharingIt) {
  const test_folder folder{"blast_shared_index_"};
  for (const char* ending : {".pin", ".psq", ".phr"}) {
    std::filesystem::copy_file(kEmbossData + "swnew" + ending, folder.file("swnew") + ending);
  }
  auto half = seq_test::makeBlastHalf(folder.file("swnew"), 0, 9);
  seq_iter first;
  ASSERT_TRUE(first.open(blastArgs(half.get(), kIterReadResidues)));
  ASSERT_EQ(first.getMode(), 1);
  std::filesystem::resize_file(folder.file("swnew") + ".pin", 0);
  seq_iter::open_args args = blastArgs(half.get(), kIterReadResidues);
  args.shareFilesWith = &first;
  seq_iter second;
  ASSERT_TRUE(second.open(args));
  int entries = 1;
  while (second.next()) ++entries;
  EXPECT_EQ(entries, 9);
  seq_iter alone;
  EXPECT_FALSE(alone.open(blastArgs(half.get(), kIterReadResidues)));
}

}  // namespace
}  // namespace vendrax
