// The iterator over compressed databases: shared counters, frames,
// accessions, titles, and files cut short, changed or unreadable.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/jobs/control_file.h"
#include "common/messages/error_numbers.h"
#include "common/seqdb/accession_rules.h"
#include "common/seqdb/db_compress.h"
#include "common/seqdb/db_mapping.h"
#include "common/seqdb/genetic_code.h"
#include "common/seqdb/seq_iter.h"
#include "tests/common/seq_test_support.h"
#include "tests/common/seqdb/seq_iter_fixture.h"
#include "tests/common/shared_state_support.h"

namespace vendrax {
namespace {

using seq_test::kWalk;
using seq_test::SeqIter;

// Walks a real database with one and with four threads, mapped and read.
void checkWholeDatabase(SeqIter* test, database_slot* half, const std::vector<seq_test::fasta_entry>& expected,
                        int threads, bool mapped, std::function<seq_iter::open_args(std::int32_t*)> makeArgs) {
  SCOPED_TRACE(std::to_string(threads) + (mapped ? " threads, mapped" : " threads, read"));
  (void)test;
  half->filesMapped[0] = mapped ? 1 : 0;
  std::int32_t counter = half->firstEntry - 1;
  std::vector<std::unique_ptr<seq_iter>> iters;
  for (int t = 0; t < threads; ++t) {
    iters.push_back(std::make_unique<seq_iter>());
    seq_iter::open_args a = makeArgs(&counter);
    if (t > 0) a.shareFilesWith = iters[0].get();
    iters.back()->open(a);
  }
  std::vector<std::vector<std::pair<int, std::string>>> seen(threads);
  std::vector<std::vector<std::string>> accessions(threads);
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      seq_iter& iter = *iters[t];
      if (iter.isAtEnd()) return;
      do {
        seen[t].emplace_back(iter.getEntryIndex(),
                             std::string(reinterpret_cast<const char*>(iter.getSequence()),
                                         static_cast<std::size_t>(iter.getTotalLength())));
        std::vector<std::string> list;
        iter.getAccessions(list);
        accessions[t].push_back(list.empty() ? "" : list[0]);
      } while (iter.next());
    });
  }
  for (auto& w : workers) w.join();
  std::map<int, int> visits;
  std::int64_t residues = 0;
  for (int t = 0; t < threads; ++t) {
    residues += iters[t]->getResiduesSeen();
    for (std::size_t k = 0; k < seen[t].size(); ++k) {
      const auto& [index, sequence] = seen[t][k];
      ++visits[index];
      ASSERT_LT(index, static_cast<int>(expected.size()));
      EXPECT_EQ(sequence, expected[index].residues) << index;
      EXPECT_EQ(accessions[t][k], seq_test::firstWord(expected[index].title));
      if (k > 0) {
        EXPECT_GT(index, seen[t][k - 1].first);  // claims increase
      }
    }
  }
  ASSERT_EQ(visits.size(), expected.size());
  for (const auto& [index, count] : visits) EXPECT_EQ(count, 1) << index;
  std::int64_t total = 0;
  for (const auto& e : expected) total += static_cast<std::int64_t>(e.residues.size());
  EXPECT_EQ(residues, total);
}

// Entries long enough that the stretch of a claimed block (a quarter of the
// entries left, for a database of one thread) is more than one read of the
// files.
std::string writeLongEntries(const std::string& path) {
  std::ofstream out(path);
  std::uint32_t x = 12345;
  for (int e = 0; e < 64; ++e) {
    out << ">L" << e << " long entry\n";
    const int length = 90000 + 150 * e;
    for (int i = 1; i <= length; ++i) {
      x = x * 1103515245u + 12345u;
      out << "ACDEFGHIKLMNPQRSTVWY"[(x >> 16) % 20];
      if (i % 60 == 0 || i == length) out << '\n';
    }
  }
  return path;
}

TEST_F(SeqIter, EveryEntrySeenOnceWithOneOrSeveralThreads) {
  std::vector<std::string> files = {seq_test::kEmbossData + "tropomyosin.fasta",
                                    writeLongEntries(folder_ + "/long-entries.fasta")};
  const std::string yeast = seq_test::sharedDataFile("yeast/small-yeast.fasta");
  if (yeast.empty()) std::cout << "[ note ] ../shared/data/yeast is absent: the yeast case is skipped\n";
  else files.push_back(yeast);
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    const auto expected = seq_test::readFasta(file);
    auto half = prepare(file);
    ASSERT_EQ(half->entryCount, static_cast<int>(expected.size()));
    mmapfile owner[4];
    ASSERT_TRUE(openDatabaseFiles(half.get(), owner, 1));
    auto makeArgs = [&](std::int32_t* counter) { return args(half.get(), kWalk, counter); };
    checkWholeDatabase(this, half.get(), expected, 1, false, makeArgs);
    checkWholeDatabase(this, half.get(), expected, 4, false, makeArgs);
    checkWholeDatabase(this, half.get(), expected, 1, true, makeArgs);
    checkWholeDatabase(this, half.get(), expected, 4, true, makeArgs);
    auto single = [&](std::int32_t* counter) { return args(half.get(), kWalk | kIterSingleThread, counter); };
    checkWholeDatabase(this, half.get(), expected, 1, true, single);
  }
}

TEST_F(SeqIter, TitlesAndFindingAccessions) {
  auto half = prepareText(">P1 first protein\x01P1B alias\nMKV\n>P2 second\nGGHH\n>P3 third\nW\n");
  inBothModes(half.get(), [&] {
    std::int32_t counter = -1;
    seq_iter iter;
    ASSERT_TRUE(iter.open(args(half.get(), kWalk | kIterReadTitle, &counter)));
    std::vector<std::string> list;
    iter.getAccessions(list);
    EXPECT_EQ(list, (std::vector<std::string>{"P1", "P1B"}));
    ASSERT_TRUE(iter.readEntryDetails(-1, 0));
    EXPECT_EQ(iter.getTitle(), std::string(">P1 first protein\x01P1B alias"));
    ASSERT_TRUE(iter.readEntryDetails(2, 0));
    EXPECT_EQ(iter.getTitle(), ">P3 third");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(iter.getSequence())), "W");

    std::int32_t again = -1;
    seq_iter finder;
    ASSERT_TRUE(finder.open(args(half.get(), kWalk, &again)));
    EXPECT_TRUE(finder.findAccession("P2"));
    EXPECT_EQ(finder.getEntryIndex(), 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(finder.getSequence())), "GGHH");
    EXPECT_FALSE(finder.findAccession("P9"));
    std::vector<std::pair<std::string, std::uint32_t>> all;
    seq_iter lister;
    std::int32_t third = -1;
    ASSERT_TRUE(lister.open(args(half.get(), kWalk, &third)));
    lister.forEachAccession([&](const char* text, std::uint32_t entry) {
      all.emplace_back(text, entry);
      return true;
  });
  EXPECT_EQ(all, (std::vector<std::pair<std::string, std::uint32_t>>{{"P1", 0}, {"P1B", 0}, {"P2", 1}, {"P3", 2}}));
  });
}

// A title is read up to its own line end, whichever the file uses: with CR
// alone, never on into the entries that follow.
TEST_F(SeqIter, TitlesEndWhereTheirLineEnds) {
  for (const std::string end : {"\r", "\r\n"}) {
    SCOPED_TRACE(end.size());
    auto half = prepareText(">P1 first" + end + "MKV" + end + ">P2 second" + end + "GGHH" + end);
    inBothModes(half.get(), [&] {
      std::int32_t counter = -1;
      seq_iter iter;
      ASSERT_TRUE(iter.open(args(half.get(), kWalk | kIterReadTitle, &counter)));
      ASSERT_TRUE(iter.readEntryDetails(0, 0));
      EXPECT_EQ(iter.getTitle(), ">P1 first");
      ASSERT_TRUE(iter.readEntryDetails(1, 0));
      EXPECT_EQ(iter.getTitle(), ">P2 second");
    });
  }
}

// Reading another entry's details between two claims must not change what
// the next claim reads (the saved next index record belongs to the entry
// read last).
TEST_F(SeqIter, DetailsOfAnotherEntryLeaveTheWalkIntact) {
  auto half = prepareText(">P1 a\nMK\n>P2 b\nGGHH\n>P3 c\nW\n>P4 d\nAAAAA\n");
  inBothModes(half.get(), [&] {
    std::int32_t counter = -1;
    seq_iter iter;
    ASSERT_TRUE(iter.open(args(half.get(), kWalk | kIterReadTitle, &counter)));
    ASSERT_TRUE(iter.readEntryDetails(2, 0));
    EXPECT_EQ(iter.getTitle(), ">P3 c");
    std::vector<std::pair<int, std::string>> walked;
    while (iter.next()) {
      std::vector<std::string> list;
      iter.getAccessions(list);
      walked.emplace_back(iter.getEntryIndex(), std::string(reinterpret_cast<const char*>(iter.getSequence())) +
                                                     " " + (list.empty() ? "" : list[0]));
    }
    EXPECT_EQ(walked, (std::vector<std::pair<int, std::string>>{{1, "GGHH P2"}, {2, "W P3"}, {3, "AAAAA P4"}}));
    EXPECT_EQ(iter.getResiduesSeen(), 2 + 4 + 1 + 5);
  });
}

// How each advance claims its index: a single-thread walk increments the
// counter without the use-counter flag; otherwise the flag is needed, also
// for the external index.
TEST_F(SeqIter, ClaimsFromTheCounterOrTheExternalIndex) {
  auto half = prepareText(">P1 a\nMK\n>P2 b\nGGHH\n>P3 c\nW\n");
  struct claim_case {
    const char* name;
    std::uint32_t options;
    bool useCounter;
    std::int32_t startOffset;
    std::vector<int> entries;  // visited, or the first only for the external index
  };
  const claim_case cases[] = {
      {"single thread, no flag", kWalk | kIterSingleThread, false, 0, {0, 1, 2}},
      {"shared, flag", kWalk, true, 0, {0, 1, 2}},
      {"shared, no flag", kWalk, false, 0, {}},
      {"external index, flag", kWalk, true, 1, {2}},
      {"external index, no flag", kWalk, false, 1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::int32_t counter = -1;
    const std::int32_t external = 2;
    seq_iter::open_args a = args(half.get(), c.options, &counter);
    a.useCounter = c.useCounter;
    a.startOffset = c.startOffset;
    a.externalIndex = &external;
    seq_iter iter;
    std::vector<int> visited;
    if (iter.open(a)) {
      visited.push_back(iter.getEntryIndex());
      while (c.startOffset == 0 && iter.next()) visited.push_back(iter.getEntryIndex());
    }
    EXPECT_EQ(visited, c.entries);
  }
}

TEST_F(SeqIter, WithdrawnAccessionIsNeverMatched) {
  auto half = prepareText(">P1 a\nMK\n>P2 b\nGG\n");
  std::string name;
  getDatabaseFileName(kAccessionFile, name, half.get());
  std::fstream piece(name, std::ios::in | std::ios::out | std::ios::binary);
  piece.seekp(3);  // "P1\0" then its flag byte
  piece.put(static_cast<char>(kAccessionWithdrawn));
  piece.close();
  mmapfile owner[4];
  ASSERT_TRUE(openDatabaseFiles(half.get(), owner, 1));
  half->filesMapped[0] = 1;
  std::int32_t counter = -1;
  seq_iter iter;
  ASSERT_TRUE(iter.open(args(half.get(), kWalk, &counter)));
  EXPECT_FALSE(iter.findAccession("P1"));
  EXPECT_TRUE(iter.findAccession("P2"));
}

TEST_F(SeqIter, ReadingFramesOfNucleicAcids) {
  auto half = prepareText(">N1\nACGTACGTAC\n>N2\nACGTACG\n", kNucleicAcid);
  struct frame_case {
    int mask;
    std::vector<int> frames;
    std::vector<std::int64_t> lengths;
  };
  const frame_case cases[] = {
      {0, {1, 2, 3, 4, 5, 6, 1, 2, 3, 4, 5, 6}, {3, 3, 2, 3, 3, 2, 2, 2, 1, 2, 2, 1}},
      {0x38, {4, 5, 6, 4, 5, 6}, {3, 3, 2, 2, 2, 1}},
      {0x05, {1, 3, 1, 3}, {3, 2, 2, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mask);
    std::int32_t counter = -1;
    seq_iter iter;
    seq_iter::open_args a = args(half.get(), kWalk, &counter);
    a.frameMask = c.mask;
    ASSERT_TRUE(iter.open(a));
    std::vector<int> frames;
    std::vector<std::int64_t> lengths;
    do {
      frames.push_back(iter.getFrame());
      lengths.push_back(iter.getFrameLength());
      EXPECT_EQ(iter.getSequenceKind(), kSequencePacked4Bit);
    } while (iter.next());
    EXPECT_EQ(frames, c.frames);
    EXPECT_EQ(lengths, c.lengths);
    EXPECT_EQ(iter.getEntriesSeen(), static_cast<int>(c.frames.size()));  // every frame step counts
    EXPECT_EQ(iter.getEntriesWalked(), 2);  // each entry once, whatever its frames
  }
  // The packed residues decode to the entry.
  std::int32_t counter = -1;
  seq_iter iter;
  ASSERT_TRUE(iter.open(args(half.get(), kWalk, &counter)));
  char letters[16];
  EXPECT_EQ(unpackSequence(iter.getSequence(), letters, kSequencePacked4Bit, 10), 10);
  EXPECT_STREQ(letters, "ACGTACGTAC");
}

// Read entry by entry, a nucleic-acid entry's accessions are handed over
// once, not once per reading frame.
TEST_F(SeqIter, AccessionsOfNucleicAcidsOncePerEntry) {
  auto half = prepareText(">N1\nACGTACGTAC\n>N2\nACGTACG\n", kNucleicAcid);
  half->filesMapped[0] = 0;
  std::int32_t counter = -1;
  seq_iter iter;
  ASSERT_TRUE(iter.open(args(half.get(), kWalk, &counter)));
  std::vector<std::pair<std::string, std::uint32_t>> all;
  iter.forEachAccession([&](const char* text, std::uint32_t entry) {
    all.emplace_back(text, entry);
    return true;
  });
  EXPECT_EQ(all, (std::vector<std::pair<std::string, std::uint32_t>>{{"N1", 0}, {"N2", 1}}));
}

TEST_F(SeqIter, RealNucleicAcidFastaUnpacksToItsResidues) {
  const auto expected = seq_test::readFasta(seq_test::kEmbossData + "emrod");
  auto half = prepare(seq_test::kEmbossData + "emrod", kNucleicAcid);
  ASSERT_EQ(half->entryCount, static_cast<int>(expected.size()));
  std::int32_t counter = -1;
  seq_iter iter;
  seq_iter::open_args a = args(half.get(), kWalk, &counter);
  a.frameMask = 0x01;
  ASSERT_TRUE(iter.open(a));
  std::size_t i = 0;
  do {
    ASSERT_LT(i, expected.size());
    std::string letters(static_cast<std::size_t>(iter.getTotalLength()) + 1, '\0');
    unpackSequence(iter.getSequence(), letters.data(), kSequencePacked4Bit, static_cast<int>(iter.getTotalLength()));
    letters.pop_back();
    std::string wanted = expected[i].residues;
    std::replace(wanted.begin(), wanted.end(), 'U', 'T');
    EXPECT_EQ(letters, wanted) << i;
    EXPECT_EQ(iter.getFrameLength(), iter.getTotalLength() / 3);
    ++i;
  } while (iter.next());
  EXPECT_EQ(i, expected.size());
}

TEST_F(SeqIter, AminoAcidFrameLengthAndWithoutFrameLengths) {
  auto half = prepareText(">A\nMKVLAAGIPW\n");
  std::int32_t counter = -1;
  seq_iter iter;
  ASSERT_TRUE(iter.open(args(half.get(), kWalk, &counter)));
  EXPECT_EQ(iter.getFrame(), 0);
  EXPECT_EQ(iter.getFrameLength(), 10);
  EXPECT_FALSE(iter.next());
  counter = -1;
  ASSERT_TRUE(iter.open(args(half.get(), kIterReadResidues, &counter)));
  EXPECT_EQ(iter.getFrameLength(), 0);
}

// A walk asked for more entries than the files hold (a control file that
// names more entries than were prepared) ends where the files end: the
// entries it read are those it counts as walked.
TEST_F(SeqIter, AWalkCountsTheEntriesItRead) {
  auto half = prepareText(">A\nMKVLAAGIPW\n>B\nMKK\n>C\nPEPTIDEK\n");
  for (const std::int32_t last : {2, 55}) {
    SCOPED_TRACE(last);
    std::int32_t counter = -1;
    seq_iter iter;
    seq_iter::open_args a = args(half.get(), kWalk, &counter);
    a.lastEntry = last;
    ASSERT_TRUE(iter.open(a));
    while (iter.next()) {
    }
    EXPECT_EQ(iter.getEntriesWalked(), 3);
    EXPECT_EQ(iter.getEntriesSeen(), 3);
  }
}

// An entry whose accessions or residues lie beyond the end of their file
// (the file cut short after preparation) is reported with the file, and
// the walk stops there: it is never an entry without accessions.
TEST_F(SeqIter, EntriesBeyondTheEndOfTheirFilesAreReported) {
  auto half = prepareText(">P1 a\nMKVLLA\n>P2 b\nGGHHKR\n>P3 c\nWWWPPPK\n");
  struct cut_case {
    int file;
    const char* why;
  };
  for (const cut_case& c : {cut_case{kAccessionFile, "its accessions lie beyond the end of the file"},
                            cut_case{kSequenceFile, "its residues lie beyond the end of the file"}}) {
    std::string name;
    getDatabaseFileName(c.file, name, half.get());
    const std::string kept = name + ".kept";
    std::filesystem::copy_file(name, kept, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::resize_file(name, 1);
    inBothModes(half.get(), [&] {
      report_recorder recorder;
      std::int32_t counter = -1;
      seq_iter iter;
      EXPECT_FALSE(iter.open(args(half.get(), kWalk, &counter)));
      EXPECT_FALSE(iter.next());
      ASSERT_EQ(recorder.numbers, std::vector<int>{ERR_DATABASE_ENTRY_UNREADABLE});
      EXPECT_NE(recorder.texts[0].find("Entry 1 of database DB cannot be read from " + name + ": " + c.why),
                std::string::npos)
          << recorder.texts[0];
    });
    std::filesystem::rename(kept, name);
  }
}

// A FASTA file changed after preparation no longer holds a title line where
// the compression noted one: the entry is reported, never given another
// entry's title or none.
TEST_F(SeqIter, ATitleThatIsNoLongerThereIsReported) {
  auto half = prepareText(">P1 a\nMKVLLA\n>P2 b\nGGHHKR\n>P3 c\nWWWPPPK\n");
  std::ofstream(folder_ + "/text.fasta", std::ios::trunc) << ">P1 a\nMKVLLAMKVLLAMKVLLA\n>P2 b\n";
  report_recorder recorder;
  std::int32_t counter = -1;
  seq_iter iter;
  ASSERT_TRUE(iter.open(args(half.get(), kWalk | kIterReadTitle, &counter)));
  ASSERT_TRUE(iter.readEntryDetails(0, 0));
  EXPECT_EQ(iter.getTitle(), ">P1 a");
  EXPECT_FALSE(iter.readEntryDetails(1, 0));
  EXPECT_FALSE(iter.readEntryDetails(2, 0));
  EXPECT_EQ(iter.getTitle(), "");
  ASSERT_EQ(recorder.numbers, (std::vector<int>{ERR_DATABASE_ENTRY_UNREADABLE, ERR_DATABASE_ENTRY_UNREADABLE}));
  EXPECT_NE(recorder.texts[1].find("Entry 3 of database DB cannot be read from " + folder_ +
                                   "/text.fasta: no title line starts at byte"),
            std::string::npos)
      << recorder.texts[1];
}

TEST_F(SeqIter, EmptyWalks) {
  auto half = prepareText(">A\nMK\n");
  {
    report_recorder recorder;
    half->lastEntry = -1;  // the database changed under the search
    std::int32_t counter = -1;
    seq_iter iter;
    EXPECT_FALSE(iter.open(args(half.get(), kWalk, &counter)));
    EXPECT_FALSE(iter.next());
    EXPECT_EQ(iter.getEntriesSeen(), 0);
    EXPECT_EQ(recorder.numbers, std::vector<int>{ERR_LAST_NODE_SEQ_NEGATIVE});
    half->lastEntry = 0;
  }
  {
    // A database without entries (its pieces empty, its last index -1) is
    // walked to its end at once, and nothing is reported.
    report_recorder recorder;
    auto empty = seq_test::makeHalf("Empty", folder_ + "/empty.fasta", folder_ + "/empty");
    std::filesystem::create_directories(folder_ + "/empty");
    std::string name;
    for (int kind = kIndexFile; kind <= kAccessionFile; ++kind) std::ofstream(getDatabaseFileName(kind, name, empty.get()));
    std::int32_t counter = -1;
    seq_iter iter;
    EXPECT_FALSE(iter.open(args(empty.get(), kWalk, &counter)));
    EXPECT_FALSE(iter.next());
    EXPECT_EQ(iter.getEntriesSeen(), 0);
    EXPECT_EQ(iter.getResiduesSeen(), 0);
    EXPECT_EQ(recorder.numbers, std::vector<int>{});
  }
  seq_iter iter;
  seq_iter::open_args noCounter = args(half.get(), kWalk, nullptr);
  noCounter.useCounter = false;
  EXPECT_FALSE(iter.open(noCounter));
  std::int32_t beyond = 5;
  EXPECT_FALSE(iter.open(args(half.get(), kWalk, &beyond)));
}

// A database file that is there but cannot be opened (here a link to
// itself) is not an empty database: it is reported, named with why, mapped
// or read. So are the statistics file, and the FASTA file when titles are
// read; only a FASTA file that is not there goes without titles.
TEST_F(SeqIter, FilesThatCannotBeOpenedAreReported) {
  auto half = prepareText(">A\nMK\n");
  std::string sequences;
  getDatabaseFileName(kSequenceFile, sequences, half.get());
  const std::string fasta = half->fullPath;
  std::string stats;
  getStatsFileName(half.get(), stats);
  const auto unopenable = [](const std::string& path) {
    std::filesystem::rename(path, path + ".kept");
    std::filesystem::create_symlink(std::filesystem::path(path).filename(), path);
  };
  const auto restore = [](const std::string& path) {
    std::filesystem::remove(path);
    std::filesystem::rename(path + ".kept", path);
  };
  inBothModes(half.get(), [&] {
    for (const auto& [path, options] : {std::pair{sequences, kWalk}, std::pair{stats, kWalk},
                                        std::pair{fasta, kWalk | kIterReadTitle}}) {
      SCOPED_TRACE(path);
      report_recorder recorder;
      unopenable(path);
      std::int32_t counter = -1;
      seq_iter iter;
      EXPECT_FALSE(iter.open(args(half.get(), options, &counter)));
      restore(path);
      // (A mapping that fails logs its own message 47 first.)
      ASSERT_FALSE(recorder.numbers.empty());
      EXPECT_EQ(recorder.numbers.back(), ERR_OPEN_FILE);
      // The prepared pieces are opened as they are; the files that may be
      // absent are first told apart from absent ones.
      const std::string why = path == sequences ? "Too many levels of symbolic links" : "is a link that leads back to itself";
      EXPECT_NE(recorder.texts.back().find("Can't open " + path + " for \"reading\". Error " + why), std::string::npos)
          << recorder.texts.back();
    }
  });
  report_recorder recorder;
  std::filesystem::rename(fasta, fasta + ".kept");
  std::int32_t counter = -1;
  seq_iter iter;
  EXPECT_TRUE(iter.open(args(half.get(), kWalk | kIterReadTitle, &counter)));
  EXPECT_EQ(recorder.numbers, std::vector<int>{});
}

}  // namespace
}  // namespace vendrax
