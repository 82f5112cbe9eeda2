// Genetic codes checked against the NCBI genetic code table gc.prt of the
// Debian ncbi-data package, and the base packing and frame translation.
#include "common/seqdb/genetic_code.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <cstring>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common/messages/error_numbers.h"
#include "tests/common/work_folder_fixture.h"
#include "tests/support/build_paths.h"

namespace vendrax {
namespace {

constexpr const char* kGcPrt = "/usr/share/ncbi/data/gc.prt";
constexpr const char* kBases = "TCAG";

struct ncbi_code {
  int id;
  std::string letters;  // ncbieaa, '*' for stop
  std::string starts;   // sncbieaa, 'M' marks a start codon
};

std::vector<ncbi_code> readGcPrt() {
  std::ifstream in(kGcPrt);
  std::stringstream text;
  text << in.rdbuf();
  std::string content = text.str();
  static const std::regex block(R"re(id (\d+) ,\s*ncbieaa\s+"([^"]+)",\s*sncbieaa\s+"([^"]+)")re");
  std::vector<ncbi_code> codes;
  for (std::sregex_iterator it(content.begin(), content.end(), block), end; it != end; ++it)
    codes.push_back({std::stoi((*it)[1]), (*it)[2], (*it)[3]});
  return codes;
}

// The codon of TCAG index i (16 * first + 4 * second + third).
std::string codonAt(int i) { return {kBases[i / 16], kBases[i / 4 % 4], kBases[i % 4]}; }

char expectedLetter(const ncbi_code& code, int i) {
  return code.letters[i] == '*' ? '@' : code.letters[i];
}

// 4-bit code (T 1, C 2, A 3, G 4) of TCAG position p.
int packedCode(int p) { return p + 1; }

class GeneticCodeTest : public testing_support::WorkFolderTest {
 protected:
  // Writes an NCBI gencode dump file under ../taxonomy/ and returns its path.
  std::string writeGencode(const std::string& name, const std::string& content) {
    return writeFile("taxonomy/" + name, content);
  }

  static std::string gencodeLine(int id, const std::string& letters, const std::string& starts) {
    return std::to_string(id) + "\t|\tabbr\t|\tname\t|\t" + letters + "\t|\t" + starts + "\t|\n";
  }

  std::unique_ptr<genetic_code_table> table_ = std::make_unique<genetic_code_table>();
};

TEST_F(GeneticCodeTest, StandardCodeMatchesNcbi) {
  if (!std::filesystem::exists(kGcPrt)) GTEST_SKIP() << kGcPrt << " not installed (Debian ncbi-data)";
  for (const ncbi_code& code : readGcPrt()) {
    if (code.id != 1) continue;
    for (int i = 0; i < 64; ++i) EXPECT_EQ(genetic_code_table::kStandardCode[i], expectedLetter(code, i)) << i;
    return;
  }
  FAIL() << "gc.prt holds no code 1";
}

// Every NCBI code, read from a gencode.dmp made from gc.prt: the codon
// letters, the three lookup forms, the start codons and the translation of
// a sequence holding all 64 codons in every frame.
TEST_F(GeneticCodeTest, EveryNcbiCodeFromGencodeFile) {
  if (!std::filesystem::exists(kGcPrt)) GTEST_SKIP() << kGcPrt << " not installed (Debian ncbi-data)";
  std::vector<ncbi_code> codes = readGcPrt();
  ASSERT_GE(codes.size(), 25u);
  std::string dump;
  for (const ncbi_code& code : codes) dump += gencodeLine(code.id, code.letters, code.starts);
  table_->readGencodeFile(writeGencode("gencode.dmp", dump).c_str());

  std::string allCodons;
  for (int i = 0; i < 64; ++i) allCodons += codonAt(i);
  std::vector<char> reversed(allCodons.size() + 1);
  reverseComplement(allCodons.c_str(), reversed.data(), static_cast<int>(allCodons.size()));

  for (const ncbi_code& code : codes) {
    SCOPED_TRACE("genetic code " + std::to_string(code.id));
    const char* letters = table_->getCodons(code.id);
    ASSERT_NE(letters, nullptr);
    for (int i = 0; i < 64; ++i) {
      char expected = expectedLetter(code, i);
      int first = i / 16, second = i / 4 % 4, third = i % 4;
      EXPECT_EQ(translateCodon(codonAt(i).c_str(), letters), expected) << codonAt(i);
      int packed = packedCode(first) | packedCode(second) << 4 | packedCode(third) << 8;
      EXPECT_EQ(table_->forward[code.id][packed], expected) << codonAt(i);
      EXPECT_EQ(table_->codons2bit[code.id][first | second << 2 | third << 4], expected) << codonAt(i);
      // Complement of each base, order kept: T<->A (0<->2), C<->G (1<->3).
      int complement = 16 * ((first + 2) % 4) + 4 * ((second + 2) % 4) + (third + 2) % 4;
      EXPECT_EQ(table_->reverse[code.id][packed], expectedLetter(code, complement)) << codonAt(i);
      if (code.starts[i] == 'M') {
        EXPECT_NE(translateCodon(codonAt(i).c_str(), letters), '@') << codonAt(i);
      }
    }
    // Frame 1 of the 64 codons gives the code's letters in TCAG order, and
    // frame 4 of their reverse complement gives the same.
    char out[80];
    bool tooLong = true;
    std::string expectedRow;
    for (int i = 0; i < 64; ++i) expectedRow += expectedLetter(code, i);
    auto* forwardText = reinterpret_cast<const unsigned char*>(allCodons.c_str());
    ASSERT_EQ(translateFrame(forwardText, 1, 0, 192, letters, out, sizeof out, tooLong), 64);
    EXPECT_FALSE(tooLong);
    EXPECT_EQ(std::string(out), expectedRow);
    auto* reverseText = reinterpret_cast<const unsigned char*>(reversed.data());
    ASSERT_EQ(translateFrame(reverseText, 4, 0, 192, letters, out, sizeof out, tooLong), 64);
    EXPECT_EQ(std::string(out), expectedRow);
    // The whole frame, in storage that held a longer one: exactly its letters.
    std::string whole(500, 'x');
    EXPECT_EQ(translateWholeFrame(reverseText, 4, 0, 192, letters, whole), 64);
    EXPECT_EQ(whole, expectedRow);
    EXPECT_EQ(translateWholeFrame(forwardText, 3, 0, 192, letters, whole), 63);
    EXPECT_EQ(whole.size(), 63u);
  }
  // Ids that gc.prt does not define stay absent.
  EXPECT_EQ(table_->getCodons(7), nullptr);
  EXPECT_EQ(table_->getCodons(8), nullptr);
}

// The genetic codes file an installation is laid out with
// (data/taxonomy/gencode.dmp), loaded from "../taxonomy/" as a search loads
// it: every code of gc.prt, and nothing reported.
TEST_F(GeneticCodeTest, ShippedGencodeFileHoldsEveryNcbiCode) {
  if (!std::filesystem::exists(kGcPrt)) GTEST_SKIP() << kGcPrt << " not installed (Debian ncbi-data)";
  std::filesystem::copy_file(test_support::sourceDir() + "/data/taxonomy/gencode.dmp", root_ / "taxonomy/gencode.dmp");
  table_->load(nullptr);
  EXPECT_TRUE(reports().empty()) << reports().front().text;
  std::vector<bool> defined(genetic_code_table::kMaxCodes, false);
  for (const ncbi_code& code : readGcPrt()) {
    SCOPED_TRACE("genetic code " + std::to_string(code.id));
    defined[code.id] = true;
    const char* letters = table_->getCodons(code.id);
    ASSERT_NE(letters, nullptr);
    std::string expected;
    for (int i = 0; i < 64; ++i) expected += expectedLetter(code, i);
    EXPECT_EQ(std::string(letters, 64), expected);
  }
  for (int id = 0; id < genetic_code_table::kMaxCodes; ++id) {
    if (!defined[id]) {
      EXPECT_EQ(table_->getCodons(id), nullptr) << id;
    }
  }
}

TEST_F(GeneticCodeTest, StandardCodeKnownCodons) {
  const char* code1 = genetic_code_table::kStandardCode;
  EXPECT_EQ(translateCodon("TTA", code1), 'L');
  EXPECT_EQ(translateCodon("TAA", code1), '@');
  EXPECT_EQ(translateCodon("ATG", code1), 'M');
  EXPECT_EQ(translateCodon("atg", code1), 'X');
  EXPECT_EQ(translateCodon("AUG", code1), 'X');
  EXPECT_EQ(translateCodon("ANG", code1), 'X');
}

TEST_F(GeneticCodeTest, GencodeLinesOutsideIdsOrWithoutFieldsAreSkipped) {
  std::string row(64, 'W');
  std::string dump = gencodeLine(0, row, "") + gencodeLine(50, row, "") + gencodeLine(-3, row, "") +
                     "4\t|\tabbr\t|\tonly three fields\n" + "# comment\n" + gencodeLine(49, row, "");
  table_->readGencodeFile(writeGencode("odd.dmp", dump).c_str());
  EXPECT_EQ(table_->getCodons(0), nullptr);
  EXPECT_EQ(table_->getCodons(4), nullptr);
  EXPECT_EQ(table_->getCodons(50), nullptr);
  ASSERT_NE(table_->getCodons(49), nullptr);
  EXPECT_EQ(std::string(table_->getCodons(49), 64), row);
  // Packed indexes with a code outside 1..4 translate to X.
  EXPECT_EQ(table_->forward[49][0], 'X');
  EXPECT_EQ(table_->forward[49][5 | 1 << 4 | 1 << 8], 'X');
  EXPECT_EQ(table_->reverse[49][1 | 1 << 4 | 1 << 8], 'W');
}

TEST_F(GeneticCodeTest, ShortLetterFieldLeavesRestUnknown) {
  table_->readGencodeFile(writeGencode("short.dmp", gencodeLine(5, "FFL", "")).c_str());
  const char* letters = table_->getCodons(5);
  ASSERT_NE(letters, nullptr);
  EXPECT_EQ(std::string(letters, 4), "FFLX");
}

TEST_F(GeneticCodeTest, PackAndUnpack) {
  unsigned char packed[8] = {};
  EXPECT_EQ(packSequence("ACGTN", packed, 5), 3);
  EXPECT_EQ(packed[0], 0x23);
  EXPECT_EQ(packed[1], 0x14);
  EXPECT_EQ(packed[2], 0x05);
  EXPECT_EQ(packed[3], 0x00);

  char letters[16];
  EXPECT_EQ(unpackSequence(packed, letters, kSequencePacked4Bit, 10), 5);
  EXPECT_STREQ(letters, "ACGTN");
  // U packs as T and lower case as upper case.
  EXPECT_EQ(packSequence("ugca", packed, 4), 2);
  EXPECT_EQ(packed[2], 0x00);
  EXPECT_EQ(unpackSequence(packed, letters, kSequencePacked4Bit, 4), 4);
  EXPECT_STREQ(letters, "TGCA");

  // BLAST NCBI2na, first base in the top two bits: 0x1B = A C G T, 0xE4 = T G C A.
  const unsigned char blast[] = {0x1B, 0xE4};
  EXPECT_EQ(unpackSequence(blast, letters, kSequenceBlast2Bit, 7), 7);
  EXPECT_STREQ(letters, "ACGTTGC");

  const unsigned char text[] = "ACGT";
  EXPECT_EQ(unpackSequence(text, letters, 0, 10), 4);
  EXPECT_STREQ(letters, "ACGT");
}

TEST_F(GeneticCodeTest, ReverseComplement) {
  char out[16];
  reverseComplement("AACGUTX", out, 7);
  EXPECT_STREQ(out, "?AACGTT");
}

TEST_F(GeneticCodeTest, FrameTranslationOfPackedSequence) {
  // ATG GCC TAA G: frames read the forward strand from offsets 0, 1, 2 and
  // the reverse complement C TTA GGC CAT from offsets 0, 1, 2.
  unsigned char packed[8];
  packSequence("ATGGCCTAAG", packed, 10);
  const char* code1 = genetic_code_table::kStandardCode;
  struct frame_case {
    int frame;
    const char* expected;
  } cases[] = {{1, "MA@"}, {2, "WPK"}, {3, "GL"}, {4, "LRP"}, {5, "LGH"}, {6, "@A"}};
  for (const frame_case& c : cases) {
    char out[16];
    bool tooLong = true;
    int count = translateFrame(packed, c.frame, kSequencePacked4Bit, 10, code1, out, sizeof out, tooLong);
    EXPECT_EQ(count, static_cast<int>(std::strlen(c.expected))) << c.frame;
    EXPECT_STREQ(out, c.expected) << c.frame;
    EXPECT_FALSE(tooLong);
  }
  char out[4];
  bool tooLong = false;
  EXPECT_EQ(translateFrame(packed, 0, kSequencePacked4Bit, 10, code1, out, sizeof out, tooLong), 0);
  EXPECT_EQ(translateFrame(packed, 7, kSequencePacked4Bit, 10, code1, out, sizeof out, tooLong), 0);
  EXPECT_EQ(translateFrame(packed, 1, kSequencePacked4Bit, 0, code1, out, sizeof out, tooLong), 0);
  EXPECT_TRUE(reports().empty());
}

TEST_F(GeneticCodeTest, TranslationBeyondRoomIsReported) {
  const unsigned char text[] = "ATGATGATGATGATG";
  char out[4];
  bool tooLong = false;
  EXPECT_EQ(translateFrame(text, 1, 0, 15, genetic_code_table::kStandardCode, out, sizeof out, tooLong), 3);
  EXPECT_TRUE(tooLong);
  EXPECT_STREQ(out, "MMM");
  auto seen = reports();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].number, ERR_SEQ_TOO_LONG);
  EXPECT_NE(seen[0].text.find("ATGATGATGATGATG"), std::string::npos);
}

}  // namespace
}  // namespace vendrax
