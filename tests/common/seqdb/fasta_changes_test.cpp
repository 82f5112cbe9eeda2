// The FASTA files database compression reads: a small sound file and a
// table of changes, each applied alone. Each change gives the sound file's
// database (its entries' residues, in order) or a numbered message that
// names the file and the changed line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "common/jobs/control_file.h"
#include "common/jobs/control_file_layout.h"
#include "common/messages/error_numbers.h"
#include "common/seqdb/accession_rules.h"
#include "common/seqdb/db_compress.h"
#include "common/seqdb/seq_db_files.h"
#include "tests/common/seq_test_support.h"
#include "tests/common/shared_state_support.h"
#include "tests/support/text_changes.h"

namespace vendrax {
namespace {

using namespace test_support;

// Three entries, one of two residue lines.
const std::string kSound =
    ">P1 first protein\n"
    "MKALIVLGLV\n"
    "LLAQ\n"
    ">P2 second protein\n"
    "GGHHKKLLPP\n"
    ">P3 third protein\n"
    "WWYYRRSS\n";
const std::vector<std::string> kSoundResidues = {"MKALIVLGLVLLAQ", "GGHHKKLLPP", "WWYYRRSS"};

struct compressed {
  bool ok = false;
  std::vector<std::string> residues;  // entry by entry
  std::vector<int> numbers;
  std::vector<std::string> texts;
  std::string path;
};

class FastaChanges : public ::testing::Test {
 protected:
  void SetUp() override {
    std::strcpy(rule_.text, ">\\([^ ]*\\)");
    ASSERT_TRUE(compileParseRule(rule_));
  }

  compressed compress(const std::string& text, std::int64_t longest = 1000) {
    compressed out;
    out.path = folder_ + "/db.fasta";
    std::ofstream(out.path, std::ios::binary | std::ios::trunc) << text;
    auto half = seq_test::makeHalf("DB", out.path, folder_ + "/compressed");
    report_recorder recorder;
    out.ok = compressDatabase(half.get(), -1, rule_, {longest});
    out.numbers = recorder.numbers;
    out.texts = recorder.texts;
    std::string name;
    std::ifstream indexFile(getDatabaseFileName(kIndexFile, name, half.get()), std::ios::binary);
    const std::string index((std::istreambuf_iterator<char>(indexFile)), std::istreambuf_iterator<char>());
    std::ifstream sequenceFile(getDatabaseFileName(kSequenceFile, name, half.get()), std::ios::binary);
    const std::string sequences((std::istreambuf_iterator<char>(sequenceFile)), std::istreambuf_iterator<char>());
    for (std::size_t at = 0; at + kIndexRecordSize <= index.size(); at += kIndexRecordSize) {
      const index_record record = index_record::fromBytes(index.data() + at);
      out.residues.emplace_back(sequences.c_str() + record.sequenceOffset);
    }
    return out;
  }

  const test_folder testFolder_{"fasta_changes_"};
  const std::string folder_ = testFolder_.path();
  parse_rule_config rule_;
};

// The messages of a change: a number and the line it names (0: none, the
// sound database expected).
struct fasta_change {
  const char* name;
  std::string text;
  int message;
  int line;
};

TEST_F(FastaChanges, EachChangeGivesTheSoundDatabaseOrNamesItsLine) {
  const fasta_change changes[] = {
      {"sound", kSound, 0, 0},
      // A title line given twice: the first copy's entry holds no residues.
      {"title line twice", lineTwice(kSound, 4), ERR_FASTA_LINE_NOT_AS_WRITTEN, 4},
      {"first title left out", withoutLine(kSound, 1), ERR_FASTA_LINE_NOT_AS_WRITTEN, 1},
      {"a title after its residues", withLineAt(withoutLine(kSound, 1), 3, ">P1 first protein"),
       ERR_FASTA_LINE_NOT_AS_WRITTEN, 1},
      {"title without description", withLineAs(kSound, 4, ">P2"), 0, 0},
      {"tab in a title", withLineAs(kSound, 4, ">P2\tsecond protein"), 0, 0},
      {"blank line inside an entry", withLineAt(kSound, 3, ""), 0, 0},
      {"blank line between entries", withLineAt(kSound, 4, ""), 0, 0},
      {"blank line before the first title", withLineAt(kSound, 1, ""), 0, 0},
      {"blanks and a tab among residues", withLineAs(kSound, 2, "MKALI VLGLV\t"), 0, 0},
      {"an entry without residues", withoutLine(kSound, 5), ERR_FASTA_LINE_NOT_AS_WRITTEN, 4},
      {"the last entry without residues", withoutLine(kSound, 7), ERR_FASTA_LINE_NOT_AS_WRITTEN, 6},
      {"lowercase residues", withLineAs(kSound, 2, "mkalivlglv"), 0, 0},
      {"'*' at the end", withLineAs(kSound, 7, "WWYYRRSS*"), 0, 0},
      {"NUL byte among residues", withLineAs(kSound, 5, std::string("GGHHK\0KLLPP", 11)),
       ERR_FASTA_LINE_NOT_AS_WRITTEN, 5},
      {"NUL byte in a title", withLineAs(kSound, 6, std::string(">P3 third\0protein", 17)),
       ERR_FASTA_LINE_NOT_AS_WRITTEN, 6},
      {"CR line ends", withLineEnds(kSound, "\r"), 0, 0},
      {"CR LF line ends", withLineEnds(kSound, "\r\n"), 0, 0},
      {"no line end after the last line", withLineEnds(kSound, "\n", false), 0, 0},
      {"CR line ends, none after the last line", withLineEnds(kSound, "\r", false), 0, 0},
      // The lines are counted over CR line ends too.
      {"CR line ends, an entry without residues", withLineEnds(withoutLine(kSound, 5), "\r"),
       ERR_FASTA_LINE_NOT_AS_WRITTEN, 4},
      // Cannot occur in this format: a key or qualifier given twice, an
      // unknown key, a word between qualifiers, a spectrum without its
      // precursor. A FASTA title is free text after '>', and what it holds
      // reaches the accession rule, which names a title it takes no
      // accession from (message 129).
  };
  for (const fasta_change& change : changes) {
    SCOPED_TRACE(change.name);
    const compressed result = compress(change.text);
    EXPECT_TRUE(result.ok);
    if (change.message == 0) {
      EXPECT_EQ(result.residues, kSoundResidues);
      EXPECT_EQ(std::count(result.numbers.begin(), result.numbers.end(), ERR_FASTA_LINE_NOT_AS_WRITTEN), 0);
      continue;
    }
    const std::string named = "Line " + std::to_string(change.line) + " of " + result.path + ": ";
    bool found = false;
    for (std::size_t i = 0; i < result.numbers.size(); ++i)
      found = found || (result.numbers[i] == change.message && result.texts[i].rfind(named, 0) == 0);
    EXPECT_TRUE(found) << named << " not among " << ::testing::PrintToString(result.texts);
  }
}

// A line of text inside an entry (an old comment line beginning with ';')
// is read as residues: its characters that are no residue letter become X,
// and message 107 names the entry and the file.
TEST_F(FastaChanges, TextInsideAnEntryIsNamedByItsEntry) {
  const compressed result = compress(withLineAt(kSound, 5, ";a comment"));
  EXPECT_TRUE(result.ok);
  ASSERT_EQ(result.residues.size(), 3u);
  EXPECT_EQ(result.residues[1], "XACOMMENTGGHHKKLLPP");
  const auto at = std::find(result.numbers.begin(), result.numbers.end(), ERR_INVALID_SEQ_CHAR);
  ASSERT_NE(at, result.numbers.end());
  EXPECT_NE(result.texts[at - result.numbers.begin()].find("P2"), std::string::npos);
}

// Many entries that repeat an accession, or hold no residues, are counted
// for the caller, who says so once; the first five of each are named one by
// one, not every one of them.
TEST_F(FastaChanges, RepeatedProblemsAreCountedAndTheFirstFiveNamed) {
  std::string text;
  for (int i = 0; i < 8; ++i) text += ">SAME\nPEPTIDE\n>EMPTY" + std::to_string(i) + "\n";
  const std::string path = folder_ + "/db.fasta";
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  auto half = seq_test::makeHalf("DB", path, folder_ + "/compressed");
  report_recorder recorder;
  database_statistics stats;
  ASSERT_TRUE(compressDatabase(half.get(), -1, rule_, {1000}, &stats));
  EXPECT_EQ(stats.duplicateAccessionCount, 7);
  EXPECT_EQ(stats.firstDuplicateAccession, "SAME");
  EXPECT_EQ(stats.lineNoteCount, 8);
  EXPECT_EQ(stats.firstLineNote, "line 3: it is a title line whose entry holds no residues, so that nothing of it can match");
  EXPECT_EQ(std::count(recorder.numbers.begin(), recorder.numbers.end(), ERR_DUPLICATE_ACCESSION), 5);
  EXPECT_EQ(std::count(recorder.numbers.begin(), recorder.numbers.end(), ERR_FASTA_LINE_NOT_AS_WRITTEN), 5);
}

// A CR LF whose CR ends one read of the file and whose LF begins the next
// is one line end: the lines after it keep their numbers.
TEST_F(FastaChanges, LineEndAcrossTheReadBufferIsOneLineEnd) {
  constexpr std::size_t kBuffer = 1 << 22;  // the reader's first buffer
  const std::string title = ">P1 long\r\n";
  // The CR of the residue line is the buffer's last byte.
  const std::size_t residues = kBuffer - title.size() - 1;
  std::string text = title + std::string(residues, 'A') + "\r\n>P2 empty\r\n>P3 last\r\nWW\r\n";
  ASSERT_EQ(text[kBuffer - 1], '\r');
  ASSERT_EQ(text[kBuffer], '\n');
  const compressed result = compress(text, 2 * kBuffer);
  const std::string named = "Line 3 of " + result.path + ": ";
  bool found = false;
  for (std::size_t i = 0; i < result.numbers.size(); ++i)
    found = found || (result.numbers[i] == ERR_FASTA_LINE_NOT_AS_WRITTEN && result.texts[i].rfind(named, 0) == 0);
  EXPECT_TRUE(found) << ::testing::PrintToString(result.texts);
  ASSERT_EQ(result.residues.size(), 3u);
  EXPECT_EQ(result.residues[2], "WW");
}

}  // namespace
}  // namespace vendrax
