// The check of a BLAST-format database before it is put in use, on the real
// databases of Debian's emboss-test (the damaged copies are checked end to
// end through tolvex-dbprep).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "common/jobs/control_file.h"
#include "common/seqdb/blast_check.h"
#include "tests/common/seq_test_support.h"
#include "tests/common/shared_state_support.h"

namespace vendrax {
namespace {

using seq_test::kEmbossData;

// The protein and the nucleic-acid database (its first entry with an
// ambiguity block) are sound as formatdb wrote them.
TEST(BlastCheck, TheEmbossDatabasesAreSound) {
  EXPECT_EQ(blastDatabaseProblem(*seq_test::makeBlastHalf(kEmbossData + "swnew", kAminoAcid, 9)), "");
  EXPECT_EQ(blastDatabaseProblem(*seq_test::makeBlastHalf(kEmbossData + "emrod", kNucleicAcid, 3)), "");
}

// An index of the other sequence type has tables the walk does not read.
TEST(BlastCheck, AnIndexOfTheOtherSequenceTypeIsNamed) {
  const test_folder testFolder{"blast_check_type_"};
  const std::string& folder = testFolder.path();
  for (const char* ending : {"in", "sq", "hr"}) {
    std::filesystem::copy_file(kEmbossData + "swnew.p" + ending, folder + "/swnew.n" + ending);
  }
  EXPECT_EQ(blastDatabaseProblem(*seq_test::makeBlastHalf(folder + "/swnew", kNucleicAcid, 9)),
            "the index file " + folder + "/swnew.nin holds amino acids, but the database is configured for nucleic "
            "acids");
}

// Ambiguity runs of two words each come in pairs: a block that counts an
// odd number of words in that form is named.
TEST(BlastCheck, AnOddWordCountOfTwoWordRunsIsNamed) {
  const test_folder folder{"blast_check_runs_"};
  const auto entries = seq_test::emrodEntries();
  seq_test::writeFasta(folder.file("emrod"), entries);
  seq_test::writeBlast(folder.file("emrod"), folder.file("emrod"), "--nucleic --two-word-runs");
  auto half = seq_test::makeBlastHalf(folder.file("emrod"), kNucleicAcid, 3);
  ASSERT_EQ(blastDatabaseProblem(*half), "");
  // The first block (entry 0's two N): the count, then one run (two
  // words); its count made 1.
  std::fstream sequences(folder.file("emrod.nsq"), std::ios::in | std::ios::out | std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(sequences)), {});
  const std::string twoWords("\x80\0\0\x02", 4);
  const std::size_t count = bytes.find(twoWords);
  ASSERT_NE(count, std::string::npos);
  sequences.seekp(static_cast<std::streamoff>(count + 3));
  sequences.put('\x01');
  sequences.close();
  EXPECT_EQ(blastDatabaseProblem(*half), "entry 0: its ambiguity block at byte " + std::to_string(count) + " of " +
                                             folder.file("emrod.nsq") + " counts 1 words, but its runs take two words each");
}

}  // namespace
}  // namespace vendrax
