// The check of a BLAST-format database before it is put in use, on the real
// databases of Debian's emboss-test (the damaged copies are checked end to
// end through tolvex-dbprep).
#include <gtest/gtest.h>

#include <filesystem>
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

}  // namespace
}  // namespace vendrax
