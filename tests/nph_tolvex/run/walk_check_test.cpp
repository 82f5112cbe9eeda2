// The check of a walk's counts against its range, with the entries of a
// BLAST-format database that its walks pass over as longer than
// MaxSequenceLen: walked, and never sequences.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "common/jobs/control_file.h"
#include "common/messages/error_reporter.h"
#include "nph_tolvex/run/walk_check.h"
#include "tests/support/temp_folder.h"

namespace vendrax {
namespace {

TEST(WalkCheck, EntriesLeftOutAreWalkedAndCountNoSequences) {
  // Each case is checked where it is written: a table of cases holding
  // vectors sets off GCC 12's false "may be used uninitialized" at -O3.
  const auto check = [](const char* name, const walk_counts& counted, const walk_range& range,
                        const std::string& difference) {
    EXPECT_EQ(walkDifference(counted, range), difference) << name;
  };
  const walk_range whole{0, 9, 1, false, 1};  // tolvex-dbprep left out one entry
  const walk_range part{0, 9, 1, false, -1};  // a part: the walk's own count serves
  const walk_range wholeTranslated{0, 9, 3, false, 1};
  check("whole, one left out", {9, {10, 10}, 1}, whole, "");
  check("part, one left out", {9, {10}, 1}, part, "");
  check("three frames", {27, {10}, 1}, wholeTranslated, "");
  check("none left out", {10, {10}, 0}, {0, 9, 1, false, 0}, "");
  check("more left out than prepared", {8, {10}, 2}, whole,
        "it passed over 2 entries as too long, not the 1 tolvex-dbprep counted");
  check("a left-out entry counted as a sequence", {10, {10}, 1}, part, "it counted 10 sequences, not 9");
  check("an entry not walked", {9, {9}, 0}, part, "the search with mass component 1 walked 9 entries, not 10");
}

namespace fs = std::filesystem;

// A prepared database of four entries: its files and tolvex-dbprep's record.
class GenerationTest : public ::testing::Test {
 public:
  void SetUp() override {
    std::strcpy(shared_.name, "yeast");
    std::strcpy(shared_.fileName, "yeast.fasta");
    std::strcpy(shared_.fullPath, (folder_ / "yeast.fasta").c_str());
    std::strcpy(shared_.compressedFolder, folder_.c_str());
    for (const char* name : {"yeast.fasta", "yeast.i00", "yeast.s00", "yeast.a00", "yeast.stats", "yeast.digests"})
      std::ofstream(folder_ / name) << "the prepared " << name;
    shared_.entryCount = 4;
    shared_.longestSequence = 300;
    shared_.firstEntry = 0;
    shared_.lastEntry = 3;
    std::string problem;
    ASSERT_TRUE(recordPreparedFiles(shared_, problem)) << problem;
    error_reporter::setTestSink([this](int number, int, const std::string& text) {
      reported_.push_back(number);
      text_ += text;
    });
  }
  void TearDown() override { error_reporter::setTestSink(nullptr); }
  std::string recordPath() const {
    std::string path;
    return getPreparedFilesFileName(&shared_, path);
  }

  test_support::temp_folder temp_{"generation"};
  const fs::path folder_{temp_.path()};
  database_slot shared_{};
  std::vector<int> reported_;
  std::string text_;
};

// A node told an empty part (the nodes before it in the list took every
// entry, or one past the entries a down node was given) searches the
// master's share of the database like any other node.
TEST_F(GenerationTest, ANodesEmptyPartIsNoPreparation) {
  for (const std::int32_t first : {4, 2}) {
    SCOPED_TRACE(first);
    shared_.firstEntry = first;
    shared_.lastEntry = first - 1;
    EXPECT_NE(beginGeneration(shared_, 0, 7), nullptr) << text_;
    EXPECT_TRUE(reported_.empty()) << text_;
  }
}

TEST_F(GenerationTest, TheSearchReadsItsOwnCopyOfTheHalfAsItWasWithTheRecord) {
  const std::unique_ptr<database_generation> generation = beginGeneration(shared_, 0, 7);
  ASSERT_NE(generation, nullptr) << text_;
  EXPECT_TRUE(reported_.empty());
  // A preparation that writes the shared half afterwards changes nothing of
  // what the search reads; the files it replaces are found after the block.
  shared_.entryCount = 6049;
  shared_.lastEntry = 6048;
  EXPECT_EQ(generation->half.entryCount, 4);
  EXPECT_EQ(generation->half.lastEntry, 3);
  EXPECT_TRUE(checkSameGeneration(*generation, 0, 7));
  std::ofstream(folder_ / "yeast.s00.new") << "another database's piece";
  fs::rename(folder_ / "yeast.s00.new", folder_ / "yeast.s00");
  EXPECT_FALSE(checkSameGeneration(*generation, 0, 7));
  EXPECT_EQ(reported_, std::vector<int>{524});
  EXPECT_NE(text_.find("the sequences file is not the one tolvex-dbprep prepared"), std::string::npos) << text_;
}

// The half and the record taken at one moment agree, or the search ends
// saying why; only a real difference is called a new preparation.
TEST_F(GenerationTest, AHalfThatIsNotTheRecordsGenerationEndsTheSearch) {
  const struct {
    const char* what;
    std::function<void(GenerationTest&)> apply;
    const char* says;
    bool preparedAnew;
  } cases[] = {
      {"the half's counts written, the record not yet",
       [](GenerationTest& t) { t.shared_.entryCount = 6049; },
       "tolvex-dbprep's record gives 4 entries, the longest of 300 residues", true},
      {"the longest entry written", [](GenerationTest& t) { t.shared_.longestSequence = 4910; },
       "the control file 4 entries, the longest of 4910 residues", true},
      {"a preparation under way", [](GenerationTest& t) { t.shared_.lastEntry = -1; },
       "the control file gives entries 0 to -1 of 4 (the database is being prepared)", true},
      {"a part beyond the entries", [](GenerationTest& t) { t.shared_.lastEntry = 4; },
       "the control file gives entries 0 to 4 of 4", true},
      {"an empty part beyond the entries",
       [](GenerationTest& t) {
         t.shared_.firstEntry = 6;
         t.shared_.lastEntry = 5;
       },
       "the control file gives entries 6 to 5 of 4;", true},
      {"pieces in another folder",
       [](GenerationTest& t) { std::strcpy(t.shared_.compressedFolder, (t.folder_ / "other").c_str()); },
       "tolvex-dbprep's record names other files than the database's", true},
      // Another database on the same FASTA file, prepared last, wrote the
      // files and the record both name.
      {"the files prepared for another database on the same FASTA file",
       [](GenerationTest& t) {
         database_slot genes = t.shared_;
         std::strcpy(genes.name, "genes");
         genes.accessionRule = 4;
         std::string problem;
         ASSERT_TRUE(recordPreparedFiles(genes, problem)) << problem;
       },
       "tolvex-dbprep prepared these files for database genes (amino acid, accession rule 4, description rule 0), "
       "not for database yeast (amino acid, accession rule 0, description rule 0)",
       true},
      {"a named pipe at the record's name",
       [](GenerationTest& t) {
         fs::remove(t.recordPath());
         ASSERT_EQ(::mkfifo(t.recordPath().c_str(), 0644), 0);
       },
       "tolvex-dbprep's record of the prepared files: it cannot be read: is not a plain file", false},
      {"no record", [](GenerationTest& t) { fs::remove(t.recordPath()); },
       "tolvex-dbprep's record of the prepared files: it cannot be read: No such file or directory", false},
      {"an older record without counts",
       [](GenerationTest& t) { std::ofstream(t.recordPath()) << "index -\n"; },
       "it is not a record tolvex-dbprep writes: line 1 is not the database's counts", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const database_slot sound = shared_;
    std::string problem;
    ASSERT_TRUE(recordPreparedFiles(shared_, problem)) << problem;
    c.apply(*this);
    reported_.clear();
    text_.clear();
    EXPECT_EQ(beginGeneration(shared_, 0, 7), nullptr);
    EXPECT_EQ(reported_, std::vector<int>{524});
    EXPECT_NE(text_.find(c.says), std::string::npos) << text_;
    EXPECT_EQ(text_.find("prepared anew") != std::string::npos, c.preparedAnew) << text_;
    fs::remove(recordPath());
    shared_ = sound;
  }
}

}  // namespace
}  // namespace vendrax
