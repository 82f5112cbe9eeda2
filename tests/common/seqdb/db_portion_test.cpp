// The owner of a compressed database's mappings locks the half's portion
// (firstEntry to lastEntry) of each file when it opens them with flags 1|2.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "common/bridge/common_config.h"
#include "common/jobs/control_file.h"
#include "common/seqdb/accession_rules.h"
#include "common/seqdb/db_mapping.h"
#include "common/seqdb/seq_db_files.h"
#include "quorlib/config/vx_clusterparams.h"
#include "quorlib/config/vx_tolvexoptions.h"
#include "tests/common/seq_test_support.h"
#include "tests/common/shared_state_support.h"

namespace vendrax {
namespace {

constexpr int kOwnPortion = 1 | 2;

class DatabasePortion : public ::testing::Test {
 protected:
  void SetUp() override {
    std::strcpy(rule_.text, ">\\([^ ]*\\)");
    ASSERT_TRUE(compileParseRule(rule_));
  }
  void TearDown() override { setCommonConfig(vx_tolvexoptions(), vx_clusterparams()); }

  void useCluster(bool enabled) {
    vx_clusterparams cluster;
    cluster.setEnabled(enabled);
    setCommonConfig(vx_tolvexoptions(), cluster);
  }

  // A compressed copy of an emboss-test FASTA file whose half asks for locking.
  std::unique_ptr<database_slot> prepare(const std::string& name, int type) {
    const std::string copy = folder_ + "/" + name;
    std::filesystem::copy_file(seq_test::kEmbossData + name, copy);
    auto half = seq_test::makeHalf("DB", copy, folder_ + "/compressed", type);
    seq_test::compressHalf(*half, rule_);
    half->lockInMemory = 1;
    return half;
  }

  const test_folder testFolder_{"portion_"};
  std::string folder_ = testFolder_.path();
  parse_rule_config rule_;
  report_recorder recorder_;
};

// The ranges of entries first to last in pieces written one entry after the
// other, from the FASTA text: the residues with their terminating zero
// (nucleic acids packed two to a byte), one accession record per entry (the
// title's first word, NUL, flag, 32-bit entry number).
std::array<file_range, 4> expectedRanges(const std::vector<seq_test::fasta_entry>& entries, int type, int first,
                                         int last) {
  std::array<file_range, 4> ranges;
  ranges[kIndexFile] = {48ull * first, 48ull * (last - first + 1)};
  for (int i = 0; i <= last; ++i) {
    const std::uint64_t length = entries[i].residues.size();
    const std::uint64_t residues = type == kNucleicAcid ? (length + 1) / 2 + 1 : length + 1;
    const std::uint64_t accessions = seq_test::firstWord(entries[i].title).size() + 6;
    (i < first ? ranges[kSequenceFile].offset : ranges[kSequenceFile].length) += residues;
    (i < first ? ranges[kAccessionFile].offset : ranges[kAccessionFile].length) += accessions;
  }
  return ranges;
}

void expectRanges(const std::array<file_range, 4>& actual, const std::array<file_range, 4>& expected) {
  for (int kind = kIndexFile; kind <= kTaxonomyFile; ++kind) {
    EXPECT_EQ(actual[kind].offset, expected[kind].offset) << "file kind " << kind;
    EXPECT_EQ(actual[kind].length, expected[kind].length) << "file kind " << kind;
  }
}

TEST_F(DatabasePortion, EachFileLocksExactlyTheEntriesOfThePortion) {
  struct portion_case {
    const char* file;
    int type;
    int first, last;  // -1: the last entry of the database
    bool cluster;
  };
  const portion_case cases[] = {
      {"globins.fasta", kAminoAcid, 2, 4, false},      // inside the database
      {"globins.fasta", kAminoAcid, 0, -1, false},     // accessions run to the end of the piece
      {"globins.fasta", kAminoAcid, 6, 6, true},       // one entry; in a cluster only the portion is locked
      {"tropomyosin.fasta", kNucleicAcid, 1, 2, false},  // lengths 698 and 419: packed, odd length
      {"tropomyosin.fasta", kNucleicAcid, 3, -1, true},
  };
  for (const portion_case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.first) + ".." + std::to_string(c.last) +
                 (c.cluster ? " in a cluster" : ""));
    const test_folder caseFolder{"portion_"};
    folder_ = caseFolder.path();
    const auto entries = seq_test::readFasta(seq_test::kEmbossData + c.file);
    auto half = prepare(c.file, c.type);
    ASSERT_EQ(half->entryCount, static_cast<int>(entries.size()));
    half->firstEntry = c.first;
    half->lastEntry = c.last < 0 ? half->entryCount - 1 : c.last;
    useCluster(c.cluster);

    mmapfile owner[4];
    ASSERT_TRUE(openDatabaseFiles(half.get(), owner, kOwnPortion));
    EXPECT_EQ(half->lockState[0], 2);
    std::array<file_range, 4> ranges;
    ASSERT_TRUE(getDatabasePortion(*half, owner, ranges));
    expectRanges(ranges, expectedRanges(entries, c.type, half->firstEntry, half->lastEntry));
    for (int kind = kIndexFile; kind <= kAccessionFile; ++kind) {
      EXPECT_EQ(owner[kind].getLockState(), mmapfile::kLockedHere) << kind;
      EXPECT_EQ(owner[kind].isWholeFileView(), !c.cluster) << kind;
    }
  }
}

TEST_F(DatabasePortion, ShowsWhenThePortionCannotBeLocked) {
  auto half = prepare("globins.fasta", kAminoAcid);
  ASSERT_EQ(half->entryCount, 7);
  std::string indexPath;
  getDatabaseFileName(kIndexFile, indexPath, half.get());
  std::string original;
  {
    std::ifstream in(indexPath, std::ios::binary);
    original.assign(std::istreambuf_iterator<char>(in), {});
  }
  // Writes a 64-bit field of an index record into the index piece.
  auto patch = [&](int entry, int field, std::uint64_t value) {
    std::string bytes = original;
    std::memcpy(bytes.data() + 48 * entry + field, &value, sizeof value);
    std::ofstream(indexPath, std::ios::binary | std::ios::trunc) << bytes;
  };
  struct failure_case {
    const char* what;
    std::function<void(database_slot&)> change;
  };
  const failure_case cases[] = {
      {"last entry past the index", [](database_slot& h) { h.lastEntry = 7; }},
      {"both past the index", [](database_slot& h) { h.firstEntry = 1000000, h.lastEntry = 2000000; }},
      {"unset portion", [](database_slot& h) { h.firstEntry = 0, h.lastEntry = -1; }},
      {"negative first entry", [](database_slot& h) { h.firstEntry = -5; }},
      {"residues past the piece", [&](database_slot&) { patch(6, 16, 1ull << 62); }},
      {"residues offset wrapping", [&](database_slot&) { patch(6, 16, ~0ull - 10); }},
      {"accessions of the next entry before the first's", [&](database_slot& h) {
         h.lastEntry = 3;
         patch(4, 24, 0);
       }},
      {"accessions past the piece", [&](database_slot&) { patch(0, 24, 1ull << 40); }},
  };
  for (const failure_case& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(indexPath, std::ios::binary | std::ios::trunc) << original;
    half->firstEntry = 0;
    half->lastEntry = 6;
    c.change(*half);
    for (bool cluster : {false, true}) {
      useCluster(cluster);
      half->lockState[0] = 0;
      mmapfile owner[4];
      EXPECT_TRUE(openDatabaseFiles(half.get(), owner, kOwnPortion));
      EXPECT_EQ(half->lockState[0], 3) << (cluster ? "in a cluster" : "alone");
      std::array<file_range, 4> ranges;
      EXPECT_FALSE(getDatabasePortion(*half, owner, ranges));
    }
  }
  // Without bit 1, or without the half's lock flag, the portion plays no part.
  std::ofstream(indexPath, std::ios::binary | std::ios::trunc) << original;
  half->lastEntry = 7;
  useCluster(false);
  {
    mmapfile owner[4];
    ASSERT_TRUE(openDatabaseFiles(half.get(), owner, 1));
    EXPECT_EQ(half->lockState[0], 2);
  }
  half->lockInMemory = 0;
  mmapfile owner[4];
  ASSERT_TRUE(openDatabaseFiles(half.get(), owner, kOwnPortion));
  EXPECT_EQ(half->lockState[0], 0);
  EXPECT_EQ(owner[kIndexFile].getLockState(), mmapfile::kNotLocked);
}

}  // namespace
}  // namespace vendrax
