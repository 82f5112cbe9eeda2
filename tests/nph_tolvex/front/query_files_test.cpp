// Query lines written, stored, sorted, split into query files and read back
// block by block through the query line parser.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "common/messages/error_numbers.h"
#include "nph_tolvex/front/query_files.h"
#include "common/sys/string_utils.h"
#include "nph_tolvex/model/tolerances.h"
#include "tests/nph_tolvex/front/upload_test_support.h"

namespace vendrax::front_test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Charge z stands as bit 8 + z of the mask: 2+ is 0x100 << 2 = 0x400 and 3+ is 0x800. The bits can
// be joined, so one line can stand for both charges.
constexpr std::int32_t kCharge2 = 0x100 << 2;
constexpr std::int32_t kCharge3 = 0x100 << 3;

std::string oneLine(const query_line_fields& fields, const query_line_form& form = {}) {
  std::vector<std::string> lines{"left over"};
  writeQueryLine(fields, form, query_origin{1, "first line"}, lines, true);
  return lines.empty() ? std::string() : lines.back();
}

// The tolerance of 1.2 Da is the one the tests also give the form, so a query made here carries no
// tolerance of its own until a test changes it.
query_line_fields spectrum(double mz, std::int32_t mask = kCharge2) {
  query_line_fields fields;
  fields.observedValue = mz;
  fields.chargeMask = mask;
  fields.tolerance = 1.2;
  fields.toleranceUnit = kToleranceDa;
  return fields;
}

class QueryFilesTest : public UploadTest {
 protected:
  // Stores each line, sorts them and writes the query files.
  void storeAndWrite(const std::vector<std::string>& lines) {
    // Each line is stored by itself and numbered from 1. A failed ASSERT leaves only this helper,
    // with nothing sorted or written, and the calling test goes on.
    for (std::size_t i = 0; i < lines.size(); ++i) ASSERT_TRUE(upload_.storeQueryLines({lines[i]}, static_cast<int>(i + 1)));
    upload_.sortQueries();
    upload_.writeQueryFiles();
  }

  // The observed values of every query line of every block, read block by
  // block as the search reads them.
  std::vector<std::vector<double>> readBlocks() {
    std::vector<std::vector<double>> blocks;
    for (int block = 0; block < static_cast<int>(upload_.dataFiles().size()); ++block) {
      // Emptied before each block, so that the infos counted below are this block's alone. Infos
      // are numbered from 1, and a line gives one info however many charges it has, so each line
      // yields one value.
      queries_.clear();
      upload_.readQueryFile(block);
      std::vector<double> values;
      for (int i = 1; i <= queries_.countQueryInfos(); ++i) values.push_back(queries_.queryInfoAt(i)->observedMz);
      blocks.push_back(values);
    }
    return blocks;
  }
};

TEST_F(QueryFilesTest, WriterEdgeCases) {
  query_line_fields fields = spectrum(500.5);
  // Blanks and parentheses in a title are written as %20, %28 and %29, since a bare parenthesis
  // would be taken for the end of the qualifier.
  fields.title = "a b(d)";
  EXPECT_THAT(oneLine(fields, {1.2, 3}), HasSubstr("TITLE(a%20b%28d%29) "));
  // A tolerance equal to the form's is not written; 0.5 against the form's 1.2 is.
  EXPECT_THAT(oneLine(fields, {1.2, 3}), Not(HasSubstr("peptol(")));
  fields.tolerance = 0.5;
  EXPECT_THAT(oneLine(fields, {1.2, 3}), HasSubstr("peptol(0.5,Da) "));
  // A mask of kNoChargeState gives no line and, unlike the masses out of range below, no message.
  EXPECT_EQ(oneLine(spectrum(500.5, kNoChargeState)), "");
  EXPECT_THAT(numbers(), IsEmpty());
  // A value that gives no relative mass of a peptide at any charge of the
  // mask is left out, named by its title or its line, with the candidate
  // nearest to the limits; the count of the form's queries left out grows.
  int leftOut = 0;
  query_line_form counted{1.2, 3};
  counted.leftOut = &leftOut;
  // At 2+ the mass is 2 x (10 - 1.007276) = 17.985, which the message shows cut to 17, below the
  // minimum of 100.
  EXPECT_EQ(oneLine(spectrum(10.0), counted), "");
  // The candidates are 2 x (63634 - 1.007276) = 127265.99 at 2+ and about 190899 at 3+. Both
  // exceed 110000, and the message names the 2+ one as the nearer.
  fields = spectrum(63634, kCharge2 | kCharge3);
  fields.title = "scan 9";
  EXPECT_EQ(oneLine(fields, counted), "");
  EXPECT_EQ(oneLine(spectrum(-5, 0), counted), "");  // "from file": the value itself
  EXPECT_EQ(leftOut, 3);
  ASSERT_THAT(numbers(), ElementsAre(ERR_QUERY_MASS_TOO_SMALL, ERR_QUERY_MASS_TOO_BIG, ERR_QUERY_MASS_TOO_SMALL));
  EXPECT_THAT(reports_[0].text, HasSubstr("Peptide mass of 17 is too small. The minimum mass allowed is 100. "
                                          "(Or incorrect data format) The query \"first line\" at line 1 "));
  EXPECT_THAT(reports_[1].text, HasSubstr("Peptide mass of 127265 is too big. The maximum mass allowed is 110000. "
                                          "(Or incorrect data format) The query \"scan 9\" at line 1 "));
  EXPECT_THAT(reports_[2].text, HasSubstr("Peptide mass of -5 is too small"));
  reports_.clear();

  std::vector<std::string> lines;
  // A negative intensity writes no INTENSITY of its own, and the extra text ends the line just as
  // given, hence the two blanks. An intensity of 0 is written out. The second call replaces the
  // first line in the list, so front() is the new one.
  ASSERT_TRUE(writeSimpleQueryLine(1023.4, kChargeZeroBit, -1, query_line_form{}, query_origin{}, lines, " INTENSITY(50)"));
  EXPECT_EQ(lines.front(), "1023.400000 FROM(1023.400000,Mr)  INTENSITY(50)");
  ASSERT_TRUE(writeSimpleQueryLine(1023.4, kChargeZeroBit, 0, query_line_form{}, query_origin{}, lines));
  EXPECT_EQ(lines.front(), "1023.400000 FROM(1023.400000,Mr) INTENSITY(0.000000) ");
}

TEST_F(QueryFilesTest, MoreThanTenThousandIonsAreCut) {
  query_line_fields fields = spectrum(500.5);
  for (int i = 0; i < 10001; ++i) fields.ions.push_back(peak{100.0 + i * 0.01, 1});
  const std::string line = oneLine(fields);
  EXPECT_THAT(numbers(), ElementsAre(ERR_TOO_MANY_IONS));
  // Each ion is written with one colon and nothing else in this line has one, so the colons count
  // the ions. The query is still written, with its first message-free limit of 10000 ions.
  EXPECT_EQ(std::count(line.begin(), line.end(), ':'), 10000);
}

// Every qualifier the writer makes comes back from the parser as written.
TEST_F(QueryFilesTest, EveryQualifierIsParsedBack) {
  query_line_fields fields = spectrum(622.8, kCharge2 | kCharge3);
  fields.title = "scan 17, (b) 100%";
  fields.intensity = 1500;
  fields.tolerance = 20;
  fields.toleranceUnit = kTolerancePpm;
  fields.seqValues = {"n-ACD"};
  fields.composition = "2[C]";
  fields.ions = {{175.119, 10.5}, {262.151, 22}};
  fields.scans = "17-19";
  fields.retentionTime = "301.5";
  fields.itModNames = {"Oxidation (M)", "Phospho (ST)"};
  fields.instrument = "ESI-TRAP";
  const std::string line = oneLine(fields, {1.2, 3});
  double observed = 0;
  // The parser returns the charge mask it read. The one line becomes one info, holding what the
  // charges share, and one query for each charge.
  EXPECT_EQ(parseQueryLine(request_, queries_, line.c_str(), &observed, 1), kCharge2 | kCharge3) << line;
  EXPECT_THAT(numbers(), IsEmpty());
  EXPECT_DOUBLE_EQ(observed, 622.8);
  ASSERT_EQ(queries_.countQueryInfos(), 1);
  ASSERT_EQ(queries_.countQueries(), 2);  // 2+ and 3+
  const query_info& info = *queries_.queryInfoAt(1);
  // The info keeps the title in its escaped form, so it must be decoded before it is compared.
  EXPECT_EQ(urlDecode(info.title), fields.title);
  EXPECT_EQ(info.scans, "17-19");
  EXPECT_EQ(info.retentionTime, "301.5");
  EXPECT_DOUBLE_EQ(info.intensity, 1500);
  for (int i = 1; i <= 2; ++i) {
    const query& q = *queries_.queryAt(i);
    EXPECT_TRUE(q.ownTolerance);
    EXPECT_DOUBLE_EQ(q.tolerance, 20);
    EXPECT_EQ(q.toleranceUnit, kTolerancePpm);
    // The sequence value comes back in capitals: "n-ACD" was written.
    EXPECT_THAT(q.seqTexts, ElementsAre("N-ACD"));
    EXPECT_THAT(q.compTexts, ElementsAre("2[C]"));
    EXPECT_EQ(q.countIons(), 2);
    EXPECT_THAT(q.itModNames, ElementsAre("Oxidation (M)", "Phospho (ST)"));
    EXPECT_EQ(q.instrumentName, "ESI-TRAP");
    EXPECT_DOUBLE_EQ(q.intensity, 1500);
  }
}

// Tags stand in queries without fragment ions.
TEST_F(QueryFilesTest, TagsAreParsedBack) {
  query_line_fields fields = spectrum(622.8);
  fields.tags = {"200.1,GEL,500.3", "300.2,[IL]K,600.3"};
  // One kind for each tag, in the same order; kind 0 is written as "tag(".
  fields.tagKinds = {0, 0};
  const std::string line = oneLine(fields, {1.2, 3});
  EXPECT_THAT(line, HasSubstr("tag(200.1,GEL,500.3) tag(300.2,[IL]K,600.3) "));
  double observed = 0;
  parseQueryLine(request_, queries_, line.c_str(), &observed, 1);
  EXPECT_THAT(numbers(), IsEmpty());
  ASSERT_EQ(queries_.countQueries(), 1);
  EXPECT_EQ(queries_.queryAt(1)->countTags(), 2);
}

TEST_F(QueryFilesTest, ThreeLinesInBlocksOfTwo) {
  request_.options.SplitNumberOfQueries = 2;
  std::vector<std::string> lines;
  for (double mz : {700.0, 500.0, 600.0}) {
    std::vector<std::string> made;
    writeSimpleQueryLine(mz, kCharge2, 10, query_line_form{}, query_origin{}, made);
    lines.push_back(made.front());
  }
  storeAndWrite(lines);
  ASSERT_THAT(upload_.dataFiles(), ElementsAre(folder_.file("F000001.dat.que.0"), folder_.file("F000001.dat.que.1")));
  EXPECT_EQ(upload_.storedLineCount(), 3);
  EXPECT_EQ(upload_.largestFileQueryCount(), 2);
  EXPECT_FALSE(exists(tmpFile()));
  // The query files give no permissions to users outside the owner and group.
  EXPECT_EQ(fileMode(upload_.dataFiles()[0]) & 0007u, 0u);
  EXPECT_THAT(readBlocks(), ElementsAre(ElementsAre(500.0, 600.0), ElementsAre(700.0)));
  // The longest peptide: the highest mass, 2 x 700 less two protons, plus 3 Da.
  const double upper = (700.0 - 1.007276) * 2 + 3;
  // Here upper is 1397.985 + 3 = 1400.985, and 1400.985 / 56 = 25.02 gives 25 + 1 = 26. Without
  // the 3 Da the result would be 25, so the test notices if they are dropped.
  EXPECT_EQ(upload_.longestPeptide(), 1 + static_cast<int>(upper / 56));
}

TEST_F(QueryFilesTest, EmptyListGivesOneEmptyFile) {
  storeAndWrite({});
  // Even without queries there is a block 0 to read.
  ASSERT_EQ(upload_.dataFiles().size(), 1u);
  EXPECT_EQ(readAll(upload_.dataFiles()[0]), "");
  EXPECT_THAT(readBlocks(), ElementsAre(IsEmpty()));
}

// A line with two charges counts as two queries of its block.
TEST_F(QueryFilesTest, BlocksCountQueriesPerCharge) {
  request_.options.SplitNumberOfQueries = 3;
  std::vector<std::string> lines;
  for (double mz : {500.0, 600.0, 700.0}) {
    std::vector<std::string> made;
    writeSimpleQueryLine(mz, kCharge2 | kCharge3, 10, query_line_form{}, query_origin{}, made);
    lines.push_back(made.front());
  }
  storeAndWrite(lines);
  // The first line counts 2, below the limit of 3, so the second joins it and makes 4. A block may
  // thus run over the limit rather than part a line's charges. Counted by lines, all three would
  // share one file.
  EXPECT_THAT(readBlocks(), ElementsAre(ElementsAre(500.0, 600.0), ElementsAre(700.0)));
}

// Many lines in random order, split by queries and by bytes: every block
// read back in turn gives every line once, in mass order.
TEST_F(QueryFilesTest, NothingIsLostAtTheBlockEdges) {
  std::mt19937 random(17);
  std::uniform_real_distribution<double> mz(300, 1500);
  std::vector<double> values;
  std::vector<std::string> lines;
  for (int i = 0; i < 1000; ++i) {
    std::vector<std::string> made;
    query_line_fields fields = spectrum(mz(random));
    fields.ions = {{175.119, static_cast<double>(i)}};
    writeQueryLine(fields, {1.2, 3}, query_origin{i, std::string()}, made, true);
    ASSERT_EQ(made.size(), 1u);
    lines.push_back(made.front());
    double observed = 0;
    // The expected value is taken from the written text, skipping the leading mass, so the
    // rounding of the writer does not count as a difference.
    std::sscanf(made.front().c_str(), "%*f FROM(%lf", &observed);
    values.push_back(observed);
  }
  std::sort(values.begin(), values.end());
  // In each pair only one limit can take effect: 7 queries with room for 2^30 bytes, then 3000
  // bytes with more queries allowed than there are lines.
  for (auto [queries, bytes] : {std::pair{7, 1 << 30}, std::pair{1000000, 3000}}) {
    request_.options.SplitNumberOfQueries = queries;
    request_.options.SplitDataFileSize = bytes;
    // A new upload for each pair, so the lines of the first round are not stored twice.
    file_upload upload(request_, queries_, resultsFolder_);
    upload.run = upload_.run;
    for (std::size_t i = 0; i < lines.size(); ++i) ASSERT_TRUE(upload.storeQueryLines({lines[i]}, static_cast<int>(i)));
    upload.sortQueries();
    upload.writeQueryFiles();
    std::vector<double> read;
    for (int block = 0; block < static_cast<int>(upload.dataFiles().size()); ++block) {
      queries_.clear();
      upload.readQueryFile(block);
      // This holds because every line here has a single charge; a line with more could take a
      // block over the limit.
      EXPECT_LE(queries_.countQueryInfos(), queries);
      for (int i = 1; i <= queries_.countQueryInfos(); ++i) read.push_back(queries_.queryInfoAt(i)->observedMz);
    }
    EXPECT_GT(upload.dataFiles().size(), 2u);
    ASSERT_EQ(read.size(), values.size());
    // The values are compared in the order read, without sorting, so a line lost, doubled or
    // misplaced at a block's edge shows.
    for (std::size_t i = 0; i < read.size(); ++i) EXPECT_NEAR(read[i], values[i], 1e-6) << i;
    EXPECT_THAT(numbers(), IsEmpty());
  }
}

// The longest line the files carry is one query; a longer one is refused
// whole, never stored as two.
TEST_F(QueryFilesTest, LongestLineIsOneQueryAndLongerIsRefused) {
  std::vector<std::string> made;
  writeSimpleQueryLine(500.5, kCharge2, 10, query_line_form{}, query_origin{}, made, "TITLE(");
  std::string line = made.front();
  // The filler brings the line to exactly kLineRoom - 2 characters; the further 1 taken off is for
  // the closing parenthesis of the title.
  line += std::string(file_upload::kLineRoom - 2 - line.size() - 1, 'x') + ")";
  ASSERT_EQ(line.size(), file_upload::kLineRoom - 2);
  EXPECT_FALSE(upload_.storeQueryLines({line + "x"}, 1));
  EXPECT_THAT(numbers(), ElementsAre(ERR_LINE_TOO_LONG));
  ASSERT_TRUE(upload_.storeQueryLines({line}, 2));
  upload_.sortQueries();
  upload_.writeQueryFiles();
  // One value in one block shows both that the long line was not split and that nothing of the
  // refused one was kept.
  EXPECT_THAT(readBlocks(), ElementsAre(ElementsAre(500.5)));
}

TEST_F(QueryFilesTest, FileIsKeptUntilTheLastStage) {
  // The line is written by hand: first the mass, 2 x (501.26 - 1.007276) = 1000.5, then the
  // observed value with its charge.
  storeAndWrite({"1000.5 FROM(501.26,2+)"});
  const std::string file = upload_.dataFiles()[0];
  upload_.removeQueryFile(0, false);
  EXPECT_TRUE(exists(file));
  upload_.removeQueryFile(0, true);
  EXPECT_FALSE(exists(file));
}

}  // namespace
}  // namespace vendrax::front_test
