// The enzymes file and one enzyme definition.
#include "quorlib/chemistry/vx_enzymes_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/chemistry/chemistry_test_support.h"

namespace vendrax {
namespace {

using chemistry_test::numbers;
using V = std::vector<int>;

// An enzymes file as an administrator keeps it: comments before, between and
// after the definitions, indexed and unindexed rules, a line nobody reads;
// and the pieces the test that changes it puts together again.
const std::string kEnzymesHead =
    "# Enzymes offered on the search form.\n"
    "# Each definition ends with a line holding only '*'.\n"
    "\n"
    "Title:Trypsin\n"
    "Cleavage:KR\n"
    "Restrict:P\n"
    "Cterm\n"
    "*\n"
    "# Asp-N cuts before aspartate, Lys-C after lysine; each rule on its own.\n";
// Builds the definition for either flag value, so the same text serves as input with 1 and as the
// expected output with 0 after the test changes it.
std::string semiTrypsin(int semiSpecific) {
  return "Title:semiTrypsin\nCleavage:KR\nRestrict:P\nCterm\nSemiSpecific:" + std::to_string(semiSpecific) + "\n*\n";
}
// A definition without a single cutting rule. Reading accepts it under this title, and it counts
// as an enzyme.
const std::string kNone = "Title:none\n*\n";
// The blank line belongs to the closing part: an enzyme added at the end has to be written before
// it, not between it and the comment.
const std::string kEnzymesEnd = "\n# end of the enzymes\n";
// The order of the pieces fixes the indexes the tests use: Trypsin 0, LysC+AspN 1, semiTrypsin 2,
// none 3.
const std::string kEnzymes = kEnzymesHead +
                             "Title:LysC+AspN\n"
                             "Cleavage[0]:D\n"
                             "Nterm[0]\n"
                             "Cleavage[1]:K\n"
                             "Restrict[1]:P\n"
                             "Cterm[1]\n"
                             "# a comment inside a definition\n"
                             "Independent:1\n"
                             "Reviewed:2019 by the lab\n"
                             "*\n" +
                             semiTrypsin(1) + kNone + kEnzymesEnd;

TEST(EnzymesFile, ReadsDefinitionsAndTheirRules) {
  vx_enzymes_file file;
  EXPECT_EQ(file.getFileName(), "../config/enzymes");
  // Reading from text leaves the default file name in place, which is why error messages for such
  // text still quote ../config/enzymes.
  ASSERT_TRUE(file.readFromText(kEnzymes)) << file.lastErrorText();
  ASSERT_EQ(file.countEnzymes(), 4);

  const vx_enzyme* trypsin = file.getEnzyme(0);
  EXPECT_EQ(trypsin->getTitle(), "Trypsin");
  ASSERT_EQ(trypsin->countCutters(), 1);
  EXPECT_EQ(trypsin->getCleave(0), "KR");
  EXPECT_EQ(trypsin->getRestrict(0), "P");
  EXPECT_EQ(trypsin->getCutterSide(0), vx_enzyme::kCterm);
  EXPECT_FALSE(trypsin->isSemiSpecific());
  EXPECT_FALSE(trypsin->isIndependent());
  // The arguments are the rule, the residue before the cut and the residue after it. A C-terminal
  // rule looks for K or R in front, and Restrict then forbids P behind, so K-A is cut and K-P is
  // not.
  EXPECT_TRUE(trypsin->isCleavageSite(0, 'K', 'A'));
  EXPECT_TRUE(trypsin->isCleavageSite(0, 'r', 'g'));  // lower case reads as upper case
  EXPECT_FALSE(trypsin->isCleavageSite(0, 'K', 'P'));
  EXPECT_FALSE(trypsin->isCleavageSite(0, 'K', '1'));
  // Trypsin has one rule, index 0; asking about rule 1 answers false instead of failing.
  EXPECT_FALSE(trypsin->isCleavageSite(1, 'K', 'A'));

  const vx_enzyme* combined = file.getEnzyme(1);
  ASSERT_EQ(combined->countCutters(), 2);
  EXPECT_EQ(combined->getCutterSide(0), vx_enzyme::kNterm);
  EXPECT_EQ(combined->getCleave(0), "D");
  EXPECT_EQ(combined->getRestrict(0), "");
  EXPECT_EQ(combined->getCutterSide(1), vx_enzyme::kCterm);
  EXPECT_EQ(combined->getCleave(1), "K");
  // An index past the last rule gives kNoSide, so callers can tell it from a real side.
  EXPECT_EQ(combined->getCutterSide(2), vx_enzyme::kNoSide);
  EXPECT_TRUE(combined->isIndependent());
  // For an N-terminal rule the roles swap: the cleavage residue is sought after the cut. A-D is
  // therefore a site and D-A is not.
  EXPECT_TRUE(combined->isCleavageSite(0, 'A', 'D'));
  EXPECT_FALSE(combined->isCleavageSite(0, 'D', 'A'));

  EXPECT_TRUE(file.getEnzyme(2)->isSemiSpecific());
  // Four definitions give the indexes 0 to 3; the first index beyond them and a negative one both
  // give null.
  EXPECT_EQ(file.getEnzyme(4), nullptr);
  EXPECT_EQ(file.getEnzyme(-1), nullptr);

  // The pointers are compared, so the lookup ignores case and also hands out the file's own object
  // rather than a copy.
  EXPECT_EQ(file.getEnzymeByName("TRYPSIN"), trypsin);
  EXPECT_EQ(file.getEnzymeByName("Lys-C"), nullptr);
  // An enzyme titled none marks NONE as defined, yet is never handed out.
  EXPECT_TRUE(file.isNoneEnzymeDefined());
  EXPECT_EQ(file.getEnzyme(3)->getTitle(), "none");
  EXPECT_EQ(file.getEnzymeByName("NONE"), nullptr);
}

TEST(EnzymesFile, ReadWrittenAndChangedWithCommentsInPlace) {
  io_test::TempFolder folder;
  std::string path = folder.write("enzymes", kEnzymes);
  vx_enzymes_file file(path, nullptr);
  ASSERT_TRUE(file.isOk()) << file.lastErrorText();
  ASSERT_TRUE(file.saveFile()) << file.lastErrorText();
  // An unchanged file comes back byte for byte: unindexed rules stay unindexed, and the Reviewed
  // line, which has no meaning to the reader, is kept.
  EXPECT_EQ(chemistry_test::readFile(path), kEnzymes);

  // Deleting a definition keeps the comments that stood before it; a change
  // keeps its place; a new one goes at the end, before the closing comments.
  vx_enzyme lysC;
  lysC.setTitle("Lys-C");
  lysC.addCutter(vx_enzyme::kCterm, "K", "P");
  file.addEnzyme(lysC);
  ASSERT_TRUE(file.deleteEnzymeByName("lysc+aspn"));
  // A copy is edited here, and the file sees the change only through updateEnzymeByName.
  // Dereferencing is valid because deleting LysC+AspN leaves this definition in place.
  vx_enzyme semi = *file.getEnzymeByName("semiTrypsin");
  semi.setSemiSpecific(false);
  ASSERT_TRUE(file.updateEnzymeByName("SEMITRYPSIN", semi));
  // An index or a name that matches nothing returns false and changes nothing, as the saved text
  // below confirms.
  EXPECT_FALSE(file.deleteEnzyme(9));
  EXPECT_FALSE(file.updateEnzymeByName("Pepsin", semi));
  ASSERT_TRUE(file.saveFile());
  // The head still ends with the comment that introduced the deleted enzyme, while the comment
  // inside that definition went with it. Rules made by addCutter are written with an index even
  // when there is just one; the updated semiTrypsin keeps its unindexed lines.
  EXPECT_EQ(chemistry_test::readFile(path), kEnzymesHead + semiTrypsin(0) + kNone +
                                                "Title:Lys-C\nCleavage[0]:K\nRestrict[0]:P\nCterm[0]\n*\n" + kEnzymesEnd);
  vx_enzymes_file again(path, nullptr);
  ASSERT_TRUE(again.isOk()) << again.lastErrorText();
  EXPECT_EQ(again.getEnzymeByName("lys-c")->getRestrict(0), "P");

  // A copy is independent of its source.
  vx_enzymes_file copy(again);
  // Deleting from the copy leaves four enzymes in the source and three in the copy.
  copy.deleteEnzyme(0);
  EXPECT_EQ(again.countEnzymes(), 4);
  EXPECT_EQ(copy.countEnzymes(), 3);
}

TEST(EnzymesFile, Rejections) {
  // The title prefix of 6 characters and 505 letters make a line of 511 characters, which the
  // reader refuses.
  const std::string longLine = "Title:" + std::string(505, 'A');
  static const char kNulText[] = "Title:A\nCleavage:K\nCterm\n*\nTitle:B\0C\nCleavage:K\nCterm\n*\n";
  // The length is passed explicitly because a string built from the bare array would end at the
  // embedded zero byte. Subtracting 1 drops the terminator the compiler adds.
  const std::string withNul(kNulText, sizeof kNulText - 1);
  struct row {
    std::string text;
    // Expected message numbers in order. Each row yields exactly one, so a stopped reading must
    // not report follow-on errors.
    V messages;
    int enzymes;   // read before or despite the error
    bool saveable; // the whole input was kept
  } rows[] = {
      // Reading goes on after these.
      {"Title:A\nCleavage[5]:K\nCleavage[0]:K\nCterm[0]\n*\n", {1280}, 1, true},
      {"Title:A\nCleavage:K\nCleavage[1]:R\nCterm\n*\n", {1280}, 1, true},
      {"Title:A\nCleavage[x]:K\nCleavage:K\nCterm\n*\n", {1280}, 1, true},
      {"Title:A\nCleavage:K\nCleavage:R\nCterm\n*\n", {1280}, 1, true},
      // These stop the reading; what was read before stays.
      {"Title:A\nCleavage[0]:D\nNterm[0]\nCterm[0]\n*\nTitle:B\nCleavage:K\nCterm\n*\n", {1280}, 0, false},
      {"Title:A\nCleavage[1]:K\nCterm[1]\n*\n", {1280}, 0, false},
      {"Title:A\nRestrict:P\n*\n", {1280}, 0, false},
      {"Title:A\nCleavage:\nCterm\n*\n", {1280}, 0, false},
      {"Title:A\nCleavage:K\nCterm\nIndependent:2\n*\n", {1280}, 0, false},
      {"Title:A\nCleavage:K\nCterm\nSemiSpecific:yes\n*\n", {1280}, 0, false},
      {"Title:A\nCleavage:K\nCterm\nSemiSpecific:1x\n*\n", {1280}, 0, false},
      {"Title:A\nCleavage:K\nCterm\n*\nCleavage:KR\nTitle:B\n*\n", {1281}, 1, false},
      {"Title:A\nCleavage:K\nCterm\n*\n*\nTitle:B\nCleavage:K\nCterm\n*\n", {1280}, 1, false},
      {"Title:A\nCleavage:K\nCterm\n*\n<BODY><H1>Tolvex search status page</H1>\n", {2307}, 1, false},
      {"Title:A\nCleavage:K\nCterm\n*\n" + longLine + "\nCleavage:K\nCterm\n*\n", {1280}, 1, false},
      {withNul, {1280}, 1, false},
  };
  io_test::TempFolder folder;
  for (const row& r : rows) {
    SCOPED_TRACE(r.text);
    std::string path = folder.write("enzymes", r.text);
    // The constructor reads the file, so the messages and the count can be checked at once.
    vx_enzymes_file file(path, nullptr);
    EXPECT_EQ(numbers(*file.getErrorHandler()), r.messages);
    EXPECT_EQ(file.countEnzymes(), r.enzymes);
    // Saving is allowed only if nothing of the input was lost; otherwise it would cut the
    // administrator's file down to the part that was read.
    EXPECT_EQ(file.saveFile(), r.saveable);
    if (!r.saveable) {
      // The refused save leaves 264 as the sole message, so the reading error is no longer in the
      // list. That is why it is checked before saving.
      EXPECT_EQ(numbers(*file.getErrorHandler()), V{264});
      EXPECT_EQ(chemistry_test::readFile(path), r.text);  // never saved over
    }
  }
  vx_enzymes_file file;
  file.readFromText("Cleavage:KR\n");
  EXPECT_EQ(file.lastErrorText(), "The first line should be 'Title:...' instead of Cleavage:KR");
  // The same object is read into again, and the last error text now belongs to the second reading.
  file.readFromText("Title:A\nCleavage[5]:K\n");
  EXPECT_EQ(file.lastErrorText(),
            "Cannot read enzyme file ../config/enzymes. Possibly wrong syntax in or before the line:Cleavage[5]:K");
}

TEST(EnzymesFile, AMissingFileIsNotSavedOverUnlessAsked) {
  io_test::TempFolder folder;
  vx_enzymes_file file(folder.path() + "/enzymes", nullptr);
  // Opening a path that does not exist records 256 and still yields a usable object, but one that
  // refuses to save.
  EXPECT_EQ(numbers(*file.getErrorHandler()), V{256});
  EXPECT_FALSE(file.saveFile());
  // Resetting to defaults lifts the block left by the failed reading. The name is set afterwards,
  // so the save goes to the temporary folder whatever the reset does to it.
  file.setDefaults();
  file.setFileName(folder.path() + "/enzymes");
  vx_enzyme trypsin;
  trypsin.setTitle("Trypsin");
  trypsin.addCutter(vx_enzyme::kCterm, "KR", "P");
  file.addEnzyme(trypsin);
  ASSERT_TRUE(file.saveFile()) << file.lastErrorText();
  EXPECT_EQ(folder.read("enzymes"), "Title:Trypsin\nCleavage[0]:KR\nRestrict[0]:P\nCterm[0]\n*\n");
}

TEST(EnzymesFile, FetchedFromTheWebServer) {
  chemistry_test::ConfigServer server(kEnzymes);
  vx_connection_settings settings = chemistry_test::directSettings("abc");
  vx_enzymes_file file(server.url(), &settings);
  ASSERT_TRUE(file.isOk()) << file.lastErrorText();
  EXPECT_EQ(file.countEnzymes(), 4);
  ASSERT_EQ(server.requests().size(), 1u);
  // The space at the end of the expected text closes the request target, which proves that nothing
  // follows the session id.
  EXPECT_NE(server.requests()[0].find("GET /tolvex/cgi/get_params.pl?Show=VX_ENZYMES&sessionID=abc "),
            std::string::npos);

  // This session id makes the test server answer with its status page. The reader must recognise
  // the page and report 2307 instead of taking it for enzyme lines.
  settings.setSessionID("down");
  vx_enzymes_file down(server.url(), &settings);
  EXPECT_EQ(numbers(*down.getErrorHandler()), V{2307});
  EXPECT_EQ(down.countEnzymes(), 0);
}

TEST(EnzymesFile, TheShippedFileReadsAndEveryEnzymeIsValid) {
  vx_enzymes_file file(chemistry_test::configPath("enzymes"), nullptr);
  ASSERT_TRUE(file.isOk()) << file.lastErrorText();
  // A lower bound lets enzymes be added to the shipped file without touching this test.
  EXPECT_GE(file.countEnzymes(), 15);
  EXPECT_TRUE(file.isNoneEnzymeDefined());
  for (int i = 0; i < file.countEnzymes(); ++i) {
    const vx_enzyme* enzyme = file.getEnzyme(i);
    // The None entry is skipped because validation reports an enzyme without cutting rules.
    if (enzyme->getTitle() == "None") continue;
    vx_error_list errors;
    EXPECT_TRUE(enzyme->validate(errors)) << enzyme->getTitle() << ": " << errors.lastErrorText();
  }
  const vx_enzyme* formic = file.getEnzymeByName("formic_acid");
  ASSERT_NE(formic, nullptr);
  EXPECT_TRUE(formic->isCleavageSite(0, 'A', 'D'));  // before D
  EXPECT_TRUE(formic->isCleavageSite(1, 'D', 'A'));  // and after it
  EXPECT_TRUE(file.getEnzymeByName("semiTrypsin")->isSemiSpecific());
}

TEST(Enzyme, AddingRulesIndexesTheUnindexedLines) {
  vx_enzymes_file file;
  ASSERT_TRUE(file.readFromText("Title:Trypsin\nCleavage:KR\nRestrict:P\nCterm\n*\n"));
  vx_enzyme enzyme = *file.getEnzyme(0);
  // A second rule makes indexes necessary, so the existing unindexed KR lines are rewritten with
  // [0].
  enzyme.addCutter(vx_enzyme::kNterm, "D", "");
  ASSERT_EQ(enzyme.countCutters(), 2);
  EXPECT_EQ(enzyme.getCutterSide(0), vx_enzyme::kNterm);  // N-terminal rules come first
  EXPECT_EQ(enzyme.getCleave(1), "KR");
  std::vector<std::string> lines;
  for (int i = 0; i < enzyme.countProperties(); ++i)
    lines.push_back(enzyme.getPropertyName(i) + enzyme.getPropertyDelimiter(i) + enzyme.getPropertyValue(i));
  // The lines keep the order of adding, KR as [0] and D as [1], while the getters above number the
  // N-terminal rule first. An index in the text is thus not always the index to ask for.
  EXPECT_EQ(lines, (std::vector<std::string>{"Title:Trypsin", "Cleavage[0]:KR", "Restrict[0]:P", "Cterm[0]",
                                             "Cleavage[1]:D", "Restrict[1]:", "Nterm[1]"}));

  // Written and read back, the rules are the same.
  vx_enzymes_file other;
  other.addEnzyme(enzyme);
  io_test::TempFolder folder;
  other.setFileName(folder.path() + "/enzymes");
  ASSERT_TRUE(other.saveFile());
  vx_enzymes_file reread(other.getFileName(), nullptr);
  ASSERT_TRUE(reread.isOk()) << reread.lastErrorText();
  const vx_enzyme* back = reread.getEnzyme(0);
  // D was written under [1] and is rule 0 again after reading, so the N-terminal rule is also
  // moved to the front on reading.
  EXPECT_EQ(back->getCutterSide(0), vx_enzyme::kNterm);
  EXPECT_EQ(back->getCleave(0), "D");
  EXPECT_EQ(back->getRestrict(1), "P");

  // At most five rules.
  for (int i = 2; i < vx_enzyme::kMaxCutters; ++i) EXPECT_TRUE(enzyme.addCutter(vx_enzyme::kCterm, "R", ""));
  // Two rules were there before the loop filled the rest up to kMaxCutters. One more is refused
  // and the count stays.
  EXPECT_FALSE(enzyme.addCutter(vx_enzyme::kCterm, "W", ""));
  EXPECT_EQ(enzyme.countCutters(), vx_enzyme::kMaxCutters);

  enzyme.setIndependent(true);
  enzyme.setSemiSpecific(true);
  // Independence between rules goes with the rules, but its line stays with the value 0.
  // SemiSpecific is left alone.
  enzyme.removeAllCutters();
  EXPECT_EQ(enzyme.countCutters(), 0);
  EXPECT_FALSE(enzyme.isIndependent());
  EXPECT_EQ(enzyme.getPropertyValueByName("Independent"), "0");
  EXPECT_EQ(enzyme.countProperties(), 3);  // Title, SemiSpecific, Independent
  enzyme.clear();
  EXPECT_EQ(enzyme.countProperties(), 0);
  EXPECT_EQ(enzyme.getTitle(), "");
  // The flag survives clear although its line is gone, so an object that is reused needs it set
  // explicitly.
  EXPECT_TRUE(enzyme.isSemiSpecific());
}

TEST(Enzyme, Validation) {
  struct row {
    const char* title;
    int side;
    // Null means that no rule is added at all, unlike an empty string, which adds a rule without
    // residues.
    const char* cleave;
    const char* restricting;
    std::vector<std::string> findings;
  } rows[] = {
      {"Trypsin", 2, "KR", "P", {}},
      {"", 2, "KR", "P", {"empty title"}},
      {"A", 0, nullptr, nullptr, {"no cutting rules"}},
      {"A", 2, "", "P", {"no cleavage residues for a cutter"}},
      {"A", 2, "ABCDEFGHIJKLMNOPQRSTUVWXYZ", "", {"too many cleavage residues specified"}},
      {"A", 1, "kr", "p", {"cleavage residues must be uppercase A-Z", "restrict residues must be uppercase A-Z"}},
      {"A", 1, "K", "ABCDEFGHIJKLMNOPQRSTUVWXYZ", {"too many restricting residues specified"}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.title);
    vx_enzyme enzyme;
    enzyme.setTitle(r.title);
    if (r.cleave) enzyme.addCutter(r.side, r.cleave, r.restricting);
    vx_error_list errors;
    // Both ways of asking must agree: validate fills a list and isValid needs none, and each is
    // true exactly when there are no findings.
    EXPECT_EQ(enzyme.validate(errors), r.findings.empty());
    EXPECT_EQ(enzyme.isValid(), r.findings.empty());
    std::vector<std::string> texts;
    for (int i = 1; i <= errors.countErrors(); ++i) {
      EXPECT_EQ(errors.getErrorNumber(i), 1282);
      // All findings share one number, so the rows are told apart by the text after the common
      // prefix.
      texts.push_back(errors.errorText(i).substr(std::string("Invalid enzyme definition: ").size()));
    }
    EXPECT_EQ(texts, r.findings);
  }
}

}  // namespace
}  // namespace vendrax
