// Residue frequencies: the checksum and generator, the table read from a
// database's statistics file, and the decoys drawn from it, the same on
// every visit and in every process.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>

#include "common/jobs/control_file.h"
#include "common/seqdb/residue_frequencies.h"
#include "common/seqdb/seq_iter.h"
#include "tests/common/seq_test_support.h"
#include "tests/common/seqdb/seq_iter_fixture.h"

namespace vendrax {
namespace {

using seq_test::kWalk;
using seq_test::SeqIter;

TEST(ResidueFrequencies, ChecksumAndGenerator) {
  EXPECT_EQ(sequenceChecksum(reinterpret_cast<const unsigned char*>("A"), 1), 0x00410041u);
  EXPECT_EQ(sequenceChecksum(nullptr, 0), 0xFFFFFFFFu);
  // A byte above 0x7F counts sign-extended: 0x80 adds 0xFF80.
  const unsigned char high[] = {0x80};
  EXPECT_EQ(sequenceChecksum(high, 1), 0xFF80FF80u);

  residue_frequencies table;
  table.add('A', residue_frequencies::kScale / 2);
  table.add('B', residue_frequencies::kScale);
  char out[8];
  table.generate(1, 0, 8, out);
  // x: 16807, 282475249, 1622650073 & 0x3FFFFFFF, ... against the halfway mark.
  std::string expected;
  std::uint32_t x = 1;
  for (int i = 0; i < 8; ++i) {
    x = (x * 16807u) & 0x3FFFFFFFu;
    expected += x <= residue_frequencies::kScale / 2 ? 'A' : 'B';
  }
  EXPECT_EQ(std::string(out, 8), expected);
  char skipped[6];
  table.generate(1, 2, 6, skipped);
  EXPECT_EQ(std::string(skipped, 6), expected.substr(2));
  EXPECT_NE(expected.find('A'), std::string::npos);
  EXPECT_NE(expected.find('B'), std::string::npos);
}

// With the rows of a real proteome's residue counts (narrow and wide rows,
// some boundaries close together) every draw gives the letter of the first
// row whose cumulative value reaches it.
TEST(ResidueFrequencies, DrawsTakeTheFirstRowReachingThem) {
  const std::pair<char, std::uint64_t> counts[] = {
      {'A', 163000}, {'B', 1},     {'C', 37000},  {'D', 172000}, {'E', 193000}, {'F', 133000}, {'G', 148000},
      {'H', 64000},  {'I', 194000}, {'J', 0},     {'K', 217000}, {'L', 283000}, {'M', 62000},  {'N', 182000},
      {'O', 0},      {'P', 130000}, {'Q', 117000}, {'R', 131000}, {'S', 269000}, {'T', 175000}, {'U', 2},
      {'V', 166000}, {'W', 31000},  {'X', 3},     {'Y', 102000}, {'Z', 1}};
  residue_frequencies table;
  for (const auto& [letter, count] : counts) table.addCount(letter, count << 10);
  table.normalise();
  constexpr int kDraws = 200000;
  std::string drawn(kDraws, ' ');
  table.generate(12345, 0, kDraws, drawn.data());
  std::uint32_t x = 12345;
  for (int i = 0; i < kDraws; ++i) {
    x = (x * 16807u) & 0x3FFFFFFFu;
    int row = 0;
    while (row < table.size() && table.value(row) < x) ++row;
    const char expected = row == table.size() ? table.letter(table.size() - 1) : table.letter(row);
    ASSERT_EQ(drawn[i], expected) << "draw " << i << " of value " << x;
  }
}

TEST(ResidueFrequencies, CountsSmallAndLarge) {
  residue_frequencies big;
  big.addCount('A', 3ull << 30);  // counts beyond 2^32 in total
  big.addCount('C', 1ull << 32);
  big.normalise();
  ASSERT_EQ(big.size(), 2);
  EXPECT_EQ(big.value(0), 460175067u);  // 3/7 of 2^30, truncated
  EXPECT_EQ(big.value(1), residue_frequencies::kScale);

  residue_frequencies small;  // every count below 1024
  small.addCount('A', 3);
  small.addCount('C', 1);
  small.normalise();
  EXPECT_EQ(small.value(0), residue_frequencies::kScale / 4 * 3);
  // Rare residues beside common ones: each drawn in proportion.
  residue_frequencies mixed;
  mixed.addCount('A', 3000);
  mixed.addCount('C', 500);
  mixed.addCount('G', 1000);
  mixed.normalise();
  EXPECT_EQ(mixed.value(0), 715827882u);  // 2/3 of 2^30, truncated
  EXPECT_EQ(mixed.value(1), 835132529u);  // 7/9 of 2^30
  std::string drawn(9000, ' ');
  mixed.generate(12345, 0, static_cast<std::int64_t>(drawn.size()), drawn.data());
  EXPECT_NEAR(std::count(drawn.begin(), drawn.end(), 'C'), 1000, 150);
  residue_frequencies none;
  none.addCount('A', 0);
  none.normalise();
  EXPECT_EQ(none.size(), 0);
  char out[3];
  none.generate(7, 0, 3, out);
  EXPECT_EQ(std::string(out, 3), "XXX");
  residue_frequencies copy;
  copy.assignFrom(small);
  EXPECT_TRUE(copy.isNormalised());
  EXPECT_EQ(copy.value(0), small.value(0));
}

TEST_F(SeqIter, FrequenciesFromTheStatisticsFile) {
  auto half = prepareText(">A\nMKKKAAAAWW\n");
  residue_frequencies table;
  ASSERT_TRUE(table.loadFromStats(half.get()));
  ASSERT_EQ(table.size(), 26);
  EXPECT_EQ(table.letter(0), 'A');
  EXPECT_EQ(table.value(0), residue_frequencies::kScale / 10 * 4 + 1);
  EXPECT_EQ(table.value(25), residue_frequencies::kScale);

  auto nucleic = prepareText(">N\nTTCAGGNNNX\n", kNucleicAcid);
  ASSERT_TRUE(table.loadFromStats(nucleic.get()));
  std::string letters;
  for (int i = 0; i < table.size(); ++i) letters += table.letter(i);
  EXPECT_EQ(letters, "ACGTN");  // in the file's letter order, the rest as N
  EXPECT_EQ(table.value(4), residue_frequencies::kScale);

  // A statistics file without the residue table gives an empty table.
  std::string name;
  std::ofstream(getStatsFileName(half.get(), name), std::ios::trunc) << "Version of this file        :\t4\n";
  ASSERT_TRUE(table.loadFromStats(half.get()));
  EXPECT_EQ(table.size(), 0);

  // No file at all is no table; a file that is there and cannot be read
  // (a link to nothing) is refused.
  std::filesystem::remove(name);
  ASSERT_TRUE(table.loadFromStats(half.get()));
  EXPECT_EQ(table.size(), 0);
  std::filesystem::create_symlink(name + ".nowhere", name);
  EXPECT_FALSE(table.loadFromStats(half.get()));
  EXPECT_EQ(table.size(), 0);
}

// Writes the decoys of a database's entries, one a line.
std::string decoysOf(database_slot* half, std::int32_t* counter) {
  seq_iter iter;
  seq_iter::open_args a;
  a.half = half;
  a.options = kWalk;
  a.useCounter = true;
  a.counter = counter;
  a.decoys = true;
  std::string out;
  if (!iter.open(a)) return out;
  do {
    iter.useDecoySequence();
    const std::string first(reinterpret_cast<const char*>(iter.getSequence()));
    iter.useRealSequence();
    iter.useDecoySequence();
    if (first != reinterpret_cast<const char*>(iter.getSequence())) return "changed on a second visit";
    out += first + "\n";
    iter.useRealSequence();
  } while (iter.next());
  return out;
}

TEST_F(SeqIter, DecoysAreTheSameOnEveryVisitAndInEveryProcess) {
  auto half = prepare(seq_test::kEmbossData + "tropomyosin.fasta");
  std::int32_t counter = -1;
  const std::string here = decoysOf(half.get(), &counter);
  ASSERT_FALSE(here.empty());
  EXPECT_EQ(here.find("changed"), std::string::npos);
  const auto expected = seq_test::readFasta(seq_test::kEmbossData + "tropomyosin.fasta");
  EXPECT_EQ(here.substr(0, here.find('\n')).size(), expected[0].residues.size());
  EXPECT_NE(here.substr(0, here.find('\n')), expected[0].residues);

  // A second process runs the walk in its own address space.
  const std::string output = folder_ + "/decoys.txt";
  const pid_t child = ::fork();
  if (child == 0) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe");
    ::setenv("TOLVEX_DECOY_HALF", half->fullPath, 1);
    ::setenv("TOLVEX_DECOY_OUT", output.c_str(), 1);
    ::execl(self.c_str(), self.c_str(), "--gtest_filter=SeqIterDecoyChild.Write", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::ifstream in(output);
  const std::string there((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(there, here);
}

// Run by the test above in a separate process.
TEST(SeqIterDecoyChild, Write) {
  const char* fasta = std::getenv("TOLVEX_DECOY_HALF");
  const char* out = std::getenv("TOLVEX_DECOY_OUT");
  if (fasta == nullptr || out == nullptr) GTEST_SKIP() << "runs only as the second process of the decoy test";
  const std::string path = fasta;
  const std::string folder = path.substr(0, path.find_last_of('/'));
  auto half = seq_test::makeHalf("DB", path, folder + "/compressed");
  stats_file_values values;
  std::string name;
  ASSERT_TRUE(readStatsFile(getStatsFileName(half.get(), name), -1, values));
  half->entryCount = static_cast<std::int32_t>(values.sequenceCount);
  half->longestSequence = static_cast<std::int32_t>(values.longestLength);
  half->lastEntry = half->entryCount - 1;
  std::int32_t counter = -1;
  std::ofstream(out) << decoysOf(half.get(), &counter);
}

}  // namespace
}  // namespace vendrax
