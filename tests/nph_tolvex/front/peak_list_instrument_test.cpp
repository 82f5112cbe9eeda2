// The instrument peak-list formats of MS/MS searches: DTA, PKL, ASC,
// PerSeptive tables and Sciex lists, from the uploaded file to query lines.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "common/messages/error_numbers.h"
#include "tests/nph_tolvex/front/upload_test_support.h"

namespace vendrax::front_test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

constexpr std::int32_t kCharges2And3 = (0x100 << 2) | (0x100 << 3);

class InstrumentFormatTest : public PeakListTest {
 protected:
  std::vector<std::string> convertAs(int format, const std::string& text, const std::string& precursor = "") {
    reports_.clear();
    request_.settings.peakListFormat = format;
    if (!precursor.empty()) request_.fields.set(kFieldPRECURSOR, precursor);
    return convert(text);
  }
};

// The query line's "FROM(...)" item.
std::string fromOf(const std::string& line) {
  const std::size_t at = line.find("FROM(");
  return at == std::string::npos ? std::string() : line.substr(at, line.find(')', at) - at + 1);
}

TEST_F(InstrumentFormatTest, DtaGivesTheMzOfItsProtonatedMassAndCharge) {
  // (1001.5 - 1.007825035) / 2 + 1.007825035
  auto lines = convertAs(kFormatSequest, "1001.5 2\n175.119 10\n262.151 20\n");
  EXPECT_THAT(numbers(), IsEmpty());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(fromOf(lines[0]), "FROM(501.253913,2+)");
  EXPECT_THAT(lines[0], HasSubstr("INTENSITY(0.000000) IONS(175.119000:10,262.151000:20) "));
  // Average masses take the average hydrogen.
  request_.params.massType = search_params::kAverage;
  lines = convertAs(kFormatSequest, "1001.5 2\n175.119 10\n");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(fromOf(lines[0]), "FROM(501.253970,2+)");
}

TEST_F(InstrumentFormatTest, SpectraOfADtaOrPklSetAreSeparatedByBlankLines) {
  setDefaultCharge(kCharges2And3);
  const auto dta = convertAs(kFormatSequest, "# set\n1001.5 2\n175.119 10\n\n\n1501.7 3\n175.1 1\n200.2 2\n");
  EXPECT_THAT(numbers(), IsEmpty());
  ASSERT_EQ(dta.size(), 2u);
  EXPECT_EQ(fromOf(dta[1]), "FROM(501.238550,3+)");
  // PKL: "m/z intensity charge"; charge 0 takes the form's charges.
  const auto pkl = convertAs(kFormatMicromass, "500.2 3000 0\n175.119 10\n\n700.4 10 2\n175.1 1\n");
  EXPECT_THAT(numbers(), IsEmpty());
  ASSERT_EQ(pkl.size(), 2u);
  EXPECT_EQ(fromOf(pkl[0]), "FROM(500.200000,2+,3+)");
  EXPECT_THAT(pkl[0], HasSubstr("INTENSITY(3000.000000) "));
  EXPECT_EQ(fromOf(pkl[1]), "FROM(700.400000,2+)");
}

TEST_F(InstrumentFormatTest, ChargesOutsideOneToEight) {
  setDefaultCharge(kCharges2And3);
  // Above 8: the spectrum is left out and the next one read.
  auto lines = convertAs(kFormatMicromass, "900.5 10 9\n175.1 1\n\n500.2 10 2\n175.1 1\n");
  EXPECT_THAT(numbers(), ElementsAre(ERR_IGNORE_CHARGE_STATE8));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(fromOf(lines[0]), "FROM(500.200000,2+)");
  // -1 in a PKL: the form's charges.
  lines = convertAs(kFormatMicromass, "500.2 10 -1\n175.1 1\n");
  EXPECT_THAT(numbers(), ElementsAre(ERR_IGNORE_CHARGE_STATE_MINUS1));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(fromOf(lines[0]), "FROM(500.200000,2+,3+)");
  // An unknown charge in a DTA: its MH+ as the m/z of each of the form's
  // charges.
  lines = convertAs(kFormatSequest, "1001.5 -1\n175.1 1\n");
  EXPECT_THAT(numbers(), ElementsAre(ERR_IGNORE_CHARGE_STATE_MINUS1));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(fromOf(lines[0]), "FROM(501.253913,2+)");
  EXPECT_EQ(fromOf(lines[1]), "FROM(334.505217,3+)");
  lines = convertAs(kFormatSequest, "1001.5 0\n175.1 1\n");
  EXPECT_THAT(numbers(), IsEmpty());
  EXPECT_EQ(lines.size(), 2u);
  // A charge these formats cannot mean is refused, naming the spectrum, with
  // advice for their first line (they have no CHARGE= line).
  EXPECT_THAT(convertAs(kFormatMicromass, "500.2 10 2.5\n175.1 1\n"), IsEmpty());
  EXPECT_THAT(numbers(), ElementsAre(ERR_DTA_PKL_CHARGE_UNUSABLE));
  EXPECT_THAT(convertAs(kFormatSequest, "1001.5 -2\n175.1 1\n"), IsEmpty());
  EXPECT_THAT(numbers(), ElementsAre(ERR_DTA_PKL_CHARGE_UNUSABLE));
  ASSERT_FALSE(reports_.empty());
  EXPECT_THAT(reports_.front().text, HasSubstr("\"1001.5 -2\" at line 1 "));
  EXPECT_THAT(reports_.front().text, HasSubstr("the last number of a spectrum's first line"));
  EXPECT_THAT(reports_.front().text, Not(HasSubstr("CHARGE=")));
  // The charge is named as written.
  EXPECT_THAT(convertAs(kFormatSequest, "1001.5 2.50\n175.1 1\n"), IsEmpty());
  ASSERT_THAT(numbers(), ElementsAre(ERR_DTA_PKL_CHARGE_UNUSABLE));
  EXPECT_THAT(reports_.front().text, HasSubstr("precursor charge 2.50, which"));
}

TEST_F(InstrumentFormatTest, SciexThousandsSeparatorsAndTheFormsPrecursor) {
  const auto lines = convertAs(kFormatSciex, "1,234.5 2,000\n175.1 3\n", "800.4");
  EXPECT_THAT(numbers(), IsEmpty());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(fromOf(lines[0]), "FROM(800.400000,2+)");
  EXPECT_THAT(lines[0], HasSubstr("IONS(1234.500000:2000,175.100000:3) "));
}

TEST_F(InstrumentFormatTest, PerSeptiveTableLeavesOutPeaksNearThePrecursor) {
  const auto lines = convertAs(kFormatPks,
                               "\"Peak Table\"\nFile x\nCenter X  Height\nSTD.Misc\n"
                               "997.9 10\n-\n998.0 11\n-\n1002.0 12\n-\n1002.1 13\n-\n400.5\n",
                               "1000");
  EXPECT_THAT(numbers(), IsEmpty());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(fromOf(lines[0]), "FROM(1000.000000,2+)");
  // A row without an intensity is a peak with its mass alone.
  EXPECT_THAT(lines[0], HasSubstr("IONS(997.900000:10,1002.100000:13,400.500000) "));
  upload_.readQueryFile(0);
  EXPECT_THAT(numbers(), IsEmpty());
}

// A spectrum that gives no peptide mass at its charges, or holds no
// fragment ion, is left out, named with its line; the others are searched.
TEST_F(InstrumentFormatTest, SpectraLeftOutAreNamed) {
  struct row {
    int format;
    std::string text;
    int message;
    std::string named;
  };
  const row rows[] = {
      {kFormatSequest, "90.5 1\n175.1 10\n\n1001.5 2\n175.1 10\n", ERR_QUERY_MASS_TOO_SMALL,
       "Peptide mass of 89 is too small. The minimum mass allowed is 100. (Or incorrect data format) "
       "The query \"90.5 1\" at line 1 "},
      {kFormatMicromass, "40.5 10 2\n175.1 10\n\n500.2 10 2\n175.1 1\n", ERR_QUERY_MASS_TOO_SMALL,
       "\"40.5 10 2\" at line 1 "},
      {kFormatMicromass, "\n500.2 10 2\n175.1 1\n\n70000.5 10 2\n175.1 1\n", ERR_QUERY_MASS_TOO_BIG,
       "Peptide mass of 139998 is too big. The maximum mass allowed is 110000. (Or incorrect data format) "
       "The query \"70000.5 10 2\" at line 5 "},
      {kFormatFinnigan,
       "LIST: tiny\nMode: ms2 precursor 20.5\n  No. Mass\n 1 175.1 10\n\n"
       "Mode: ms2 precursor 700.4\n  No.  Mass\n 1 300.1 7\n",
       ERR_QUERY_MASS_TOO_SMALL, "\"tiny\" at line 1 "},
      {kFormatFinnigan,
       "Mode: ms2 precursor 20.5\n  No. Mass\n 1 175.1 10\n\nMode: ms2 precursor 700.4\n  No.  Mass\n 1 300.1 7\n",
       ERR_QUERY_MASS_TOO_SMALL, "\"Mode: ms2 precursor 20.5\" at line 1 "},
      {kFormatSequest, "1001.5 2\n\n1001.5 2\n175.1 10\n", ERR_SPECTRUM_WITHOUT_IONS,
       "The MS/MS spectrum \"1001.5 2\" at line 1 of your data file holds no fragment ion"},
      {kFormatMicromass, "500.2 10 2\n0 5\n\n500.2 10 2\n175.1 1\n", ERR_SPECTRUM_WITHOUT_IONS,
       "\"500.2 10 2\" at line 1 of your data file holds no fragment ion"},
      {kFormatFinnigan,
       "LIST: empty\nMode: ms2 precursor 650.3\n  No. Mass\n\nMode: ms2 precursor 700.4\n  No.  Mass\n 1 300.1 7\n",
       ERR_SPECTRUM_WITHOUT_IONS, "\"empty\" at line 1 of your data file holds no fragment ion"},
  };
  for (const row& r : rows) {
    EXPECT_EQ(convertAs(r.format, r.text).size(), 1u) << r.text;
    ASSERT_THAT(numbers(), ElementsAre(r.message)) << r.text;
    EXPECT_THAT(reports_[0].text, HasSubstr(r.named)) << r.text;
  }
  // The form's precursor of a Sciex list or a PerSeptive table likewise;
  // nothing is left to search.
  EXPECT_THAT(convertAs(kFormatSciex, "175.1 10\n", "30.5"), IsEmpty());
  EXPECT_THAT(numbers(), ElementsAre(ERR_QUERY_MASS_TOO_SMALL, ERR_EVERY_QUERY_LEFT_OUT));
  EXPECT_THAT(reports_[0].text, HasSubstr("\"175.1 10\" at line 1 "));
  request_.fields.unset(kFieldPRECURSOR);
}

// PKL spectra written one after another without a blank line (files
// joined): each first line begins a spectrum, never read as a peak of the
// one before; the first such line is named.
TEST_F(InstrumentFormatTest, PklSpectraWithoutBlankLinesBetween) {
  auto lines = convertAs(kFormatMicromass, "500.2 3000 2\n175.119 10\n262.151 20\n700.4 10 3\n175.1 1\n");
  EXPECT_THAT(numbers(), ElementsAre(ERR_PKL_SPECTRUM_JOINED));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(fromOf(lines[0]), "FROM(500.200000,2+)");
  EXPECT_THAT(lines[0], HasSubstr("IONS(175.119000:10,262.151000:20) "));
  EXPECT_EQ(fromOf(lines[1]), "FROM(700.400000,3+)");
  EXPECT_THAT(lines[1], HasSubstr("IONS(175.100000:1) "));
  // A first line at once after a first line is a peak of three columns or
  // the next spectrum's first line: the peak line of two after it shows it
  // cannot be told.
  lines = convertAs(kFormatMicromass, "500.2 3000 2\n700.4 10 3\n175.1 1\n");
  EXPECT_THAT(lines, IsEmpty());
  EXPECT_THAT(numbers(), ElementsAre(ERR_PKL_PEAK_COLUMNS_DIFFER));
}

// The number of ions of a query line.
std::size_t ionCount(const std::string& line) {
  const std::size_t at = line.find("IONS(");
  if (at == std::string::npos) return 0;
  const std::string ions = line.substr(at, line.find(')', at) - at);
  return static_cast<std::size_t>(std::count(ions.begin(), ions.end(), ',')) + 1;
}

// Twenty peaks of one spectrum in the order given, a line each, as
// positions into their rising list (m/z 150 to 934.7). Each intensity is a
// whole number from 0 to 8 ("3", "8.0"), which also reads as a charge, so
// every line has the shape of a DTA's first line and, with the third
// column given, of a PKL's.
std::string twentyPeaks(const std::vector<int>& order, const std::string& third = "") {
  std::string lines;
  for (const int k : order) {
    const int intensity = k * 5 % 9;
    lines += std::to_string(150 + k * 41.3).substr(0, 6) + " " + std::to_string(intensity) + (k % 2 ? ".0" : "") +
             third + "\n";
  }
  return lines;
}

// A spectrum's peaks may come in any order: listed by intensity or in no
// order, every one of its lines is a peak, none the first line of another
// spectrum, and nothing is named.
TEST_F(InstrumentFormatTest, PeaksInAnyOrderAreOneSpectrum) {
  setDefaultCharge(kCharges2And3);
  std::vector<int> byIntensity(20);
  for (int k = 0; k < 20; ++k) byIntensity[k] = k;
  std::stable_sort(byIntensity.begin(), byIntensity.end(), [](int a, int b) { return a * 5 % 9 > b * 5 % 9; });
  std::vector<int> shuffled;
  for (int k = 0; k < 20; ++k) shuffled.push_back(k * 7 % 20);
  // Rising over 8 lines, a line that breaks the rise, rising over 7 more:
  // 15 lines, too short a rise to tell from a spectrum in another order.
  const std::vector<int> risesTwice = {0, 1, 2, 3, 4, 5, 6, 7, 19, 9, 10, 11, 12, 13, 14, 15, 8, 18, 17, 16};
  struct order_case {
    const char* what;
    std::vector<int> order;
  };
  const order_case orders[] = {{"by intensity", byIntensity}, {"shuffled", shuffled}, {"rising twice", risesTwice}};
  for (const order_case& o : orders) {
    for (const auto& [format, text] : {std::pair{kFormatSequest, "1001.5 2\n" + twentyPeaks(o.order)},
                                       std::pair{kFormatMicromass, "500.2 3000 2\n" + twentyPeaks(o.order, " 1")}}) {
      const auto lines = convertAs(format, text + "\n" + text);
      EXPECT_THAT(numbers(), IsEmpty()) << o.what << ":\n" << text;
      EXPECT_EQ(lines.size(), 2u) << o.what << ":\n" << text;
      EXPECT_EQ(lines.size() == 2 ? ionCount(lines[0]) + ionCount(lines[1]) : 0, 40u) << o.what;
    }
  }
  // Listed by intensity, the first spectrum's "400.2 3" is a peak.
  const auto lines = convertAs(kFormatSequest,
                               "1001.5 2\n500.3 40\n400.2 3\n175.1 20\n262.2 10\n\n1501.7 3\n175.1 15\n200.2 25\n");
  EXPECT_THAT(numbers(), IsEmpty());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(fromOf(lines[0]), "FROM(501.253913,2+)");
  EXPECT_THAT(lines[0], HasSubstr("IONS(500.300000:40,400.200000:3,175.100000:20,262.200000:10) "));
  EXPECT_EQ(fromOf(lines[1]), "FROM(501.238550,3+)");
}

// Files of one spectrum each, their peaks by rising m/z, joined without a
// blank line: where the peaks before a first line and the lines after it
// rise, it begins the next spectrum, named (message 586), whatever the
// spectrum before holds, the charge it gives or where its peaks lie.
TEST_F(InstrumentFormatTest, JoinedSpectraAreToldByTheRiseOfTheirPeaks) {
  std::vector<int> rising(20);
  for (int k = 0; k < 20; ++k) rising[k] = k;
  const std::string low = twentyPeaks({0, 1, 2, 3, 4, 5, 6, 7});        // m/z 150 to 439.1
  const std::string high = twentyPeaks({12, 13, 14, 15, 16, 17, 18, 19});  // m/z 645.6 to 934.7
  struct join_case {
    const char* what;
    std::string text;
    int line;  // the next spectrum's first line
    std::vector<int> messages;
    std::vector<std::string> froms;  // of the queries, each with its own peaks
    std::vector<std::size_t> ions;
  };
  const join_case joins[] = {
      {"a spectrum without peaks before", "1501.7 2\n1001.5 2\n" + twentyPeaks(rising),
       2,
       {ERR_SPECTRUM_JOINED_WITHOUT_BLANK_LINE, ERR_SPECTRUM_WITHOUT_IONS},
       {"FROM(501.253913,2+)"},
       {20}},
      {"a spectrum of charge 9 after", "1001.5 2\n" + high + "1501.7 9\n" + low,
       10,
       {ERR_SPECTRUM_JOINED_WITHOUT_BLANK_LINE, ERR_IGNORE_CHARGE_STATE8},
       {"FROM(501.253913,2+)"},
       {8}},
      {"the first peak after above the last before", "1001.5 2\n" + low + "1501.7 3\n" + high,
       10,
       {ERR_SPECTRUM_JOINED_WITHOUT_BLANK_LINE},
       {"FROM(501.253913,2+)", "FROM(501.238550,3+)"},
       {8, 8}},
  };
  for (const join_case& j : joins) {
    const auto lines = convertAs(kFormatSequest, j.text);
    EXPECT_THAT(numbers(), testing::ElementsAreArray(j.messages)) << j.what;
    if (!reports_.empty()) {
      EXPECT_THAT(reports_[0].text, StartsWith("Line " + std::to_string(j.line) + " of your DTA file ")) << j.what;
    }
    EXPECT_EQ(lines.size(), j.froms.size()) << j.what;
    for (std::size_t n = 0; n < std::min(lines.size(), j.froms.size()); ++n) {
      EXPECT_EQ(fromOf(lines[n]), j.froms[n]) << j.what;
      EXPECT_EQ(ionCount(lines[n]), j.ions[n]) << j.what;
    }
  }
}

// A PerSeptive table whose rows stand on consecutive lines keeps every row.
TEST_F(InstrumentFormatTest, PerSeptiveRowsOnConsecutiveLines) {
  const auto lines = convertAs(kFormatPks,
                               "\"Peak Table\"\nFile x\nCenter X  Height\nSTD.Misc\n"
                               "997.9 10\n400.5 3\n1002.1 13\n-\n500.2 1\n",
                               "1000");
  EXPECT_THAT(numbers(), IsEmpty());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], HasSubstr("IONS(997.900000:10,400.500000:3,1002.100000:13,500.200000:1) "));
  request_.fields.unset(kFieldPRECURSOR);
}

TEST_F(InstrumentFormatTest, AscTitlesBelongToTheirSpectrum) {
  const auto lines = convertAs(kFormatFinnigan,
                               "LIST: scan 12 of run a  \nMode: ms2 precursor 650.3 extra\n"
                               "header\n  No.  Mass  Intensity\n 1 175.1 10\n 2 262.2 5\n\n"
                               "Mode: ms2 precursor 700.4\n  No.  Mass  Intensity\n 1 300.1 7\n");
  EXPECT_THAT(numbers(), IsEmpty());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(fromOf(lines[0]), "FROM(650.300000,2+)");
  EXPECT_THAT(lines[0], HasSubstr("TITLE(scan%2012%20of%20run%20a) IONS(175.100000:10,262.200000:5) "));
  EXPECT_EQ(fromOf(lines[1]), "FROM(700.400000,2+)");
  EXPECT_THAT(lines[1], Not(HasSubstr("TITLE(")));
}

TEST_F(InstrumentFormatTest, FaultsEndTheReading) {
  struct fault {
    int format;
    std::string text;
    std::string precursor;
    int message;
  };
  const fault faults[] = {
      {kFormatSequest, "1001.5\n175.1 10\n", "", ERR_MAIN_PEAK},  // no charge
      {kFormatSequest, "0 2\n175.1 10\n", "", ERR_MAIN_PEAK},
      {kFormatSequest, "1001.5 2 7\n175.1 10\n", "", ERR_MAIN_PEAK},
      {kFormatSequest, "1001.5 2\n175.1\n", "", ERR_NO_ION_INTENSITY},
      {kFormatSequest, "1001.5 2\n175.1 -4\n", "", ERR_NOT_AN_ION_INTENSITY},
      {kFormatMicromass, "500.2 2\n175.1 10\n", "", ERR_INVALID_PKL_HEAD_LINE},
      {kFormatFinnigan, "Mode: ms2 precursor 0\n  No. Mass\n 1 175.1 10\n", "", ERR_MAIN_PEAK},
      {kFormatPks, "Peak Table\n", "1000", ERR_PERCEPTIVE_FORMAT_START},
      {kFormatPks, "\"Peak Table\"\nx\n", "1000", ERR_PERCEPTIVE_CENTER_X},
      {kFormatPks, "\"Peak Table\"\nCenter X\nx\n", "1000", ERR_PERCEPTIVE_STD_MISC},
      {kFormatPks, "\"Peak Table\"\nCenter X\nSTD.Misc\n175.1 10\n", "", ERR_FILE_FORMAT_NEEDS_PRECURSOR},
      {kFormatPks, "\"Peak Table\"\nCenter X\nSTD.Misc\n999.1 10\n", "1000", ERR_MAIN_PEAK},
      {kFormatSciex, "175.1 10\n", "", ERR_FILE_FORMAT_NEEDS_PRECURSOR},
      {kFormatSciex, "# none\n0 10\n", "800", ERR_MAIN_PEAK},
      // A title line of a megabyte: longer than any line is read.
      {kFormatFinnigan, "LIST: " + std::string(1 << 20, 't') + "\nMode: a b 600\n", "", ERR_LINE_TOO_LONG},
  };
  for (const fault& f : faults) {
    request_.fields.unset(kFieldPRECURSOR);
    EXPECT_THAT(convertAs(f.format, f.text, f.precursor), IsEmpty()) << f.text.substr(0, 60);
    EXPECT_THAT(numbers(), ElementsAre(f.message)) << f.text.substr(0, 60);
  }
}

// Every number of an instrument format is read whole, as the search form
// reads numbers: a decimal comma, text after a number or a number written
// otherwise refuses the line, naming it, where reading its first digits
// would search another number.
TEST_F(InstrumentFormatTest, EveryNumberIsReadWhole) {
  struct number_case {
    int format;
    std::string text;
    const char* precursor;
    int message;
    const char* named;
  };
  const std::string table = "\"Peak Table\"\nCenter X\nSTD.Misc\n";
  const std::string invalid = "Invalid command/mass at line ";
  const number_case cases[] = {
      {kFormatSequest, "1001.5 2,5\n175.1 10\n", "", ERR_INVALID_QUERY_LINE, "1 of your data. Line is 1001.5 2,5"},
      {kFormatSequest, "1001,5 2\n175.1 10\n", "", ERR_INVALID_QUERY_LINE, "1 of your data. Line is 1001,5 2"},
      {kFormatSequest, "1001.5 2abc\n175.1 10\n", "", ERR_INVALID_QUERY_LINE, "1 of your data. Line is 1001.5 2abc"},
      {kFormatSequest, "0x3E9 2\n175.1 10\n", "", ERR_INVALID_QUERY_LINE, "1 of your data. Line is 0x3E9 2"},
      {kFormatSequest, "1001.5 2\n175,1 10\n", "", ERR_INVALID_QUERY_LINE, "2 of your data. Line is 175,1 10"},
      {kFormatSequest, "1001.5 2\n175.1 10,5\n", "", ERR_NOT_AN_ION_INTENSITY, "line 2 of input file is not an ION intensity: 10,5"},
      {kFormatMicromass, "500.2 3000,5 2\n175.1 1\n", "", ERR_INVALID_QUERY_LINE, "1 of your data. Line is 500.2 3000,5 2"},
      {kFormatMicromass, "500.2 inf 2\n175.1 1\n", "", ERR_INVALID_QUERY_LINE, "1 of your data. Line is 500.2 inf 2"},
      {kFormatFinnigan, "Mode: ms2 precursor 650,3\n  No. Mass\n 1 175.1 10\n", "", ERR_INVALID_QUERY_LINE,
       "1 of your data. Line is Mode: ms2 precursor 650,3"},
      {kFormatFinnigan, "Mode: ms2 precursor 650.3x\n  No. Mass\n 1 175.1 10\n", "", ERR_INVALID_QUERY_LINE,
       "1 of your data. Line is Mode: ms2 precursor 650.3x"},
      {kFormatFinnigan, "Mode: ms2 precursor 650.3\n  No. Mass\n 1 175,1 10\n", "", ERR_INVALID_QUERY_LINE,
       "3 of your data. Line is  1 175,1 10"},
      {kFormatPks, table + "1416,7216 100\n-\n", "1000", ERR_INVALID_QUERY_LINE, "4 of your data. Line is 1416,7216 100"},
      {kFormatPks, table + "1416.72\t1e2x\n-\n", "1000", ERR_INVALID_QUERY_LINE, "4 of your data. Line is 1416.72\\t1e2x"},
      // Sciex groups whole digits in threes; any other comma is a decimal
      // one.
      {kFormatSciex, "1416,7216 100\n", "800", ERR_INVALID_QUERY_LINE, "1 of your data. Line is 1416,7216 100"},
      {kFormatSciex, "1,23 100\n", "800", ERR_INVALID_QUERY_LINE, "1 of your data. Line is 1,23 100"},
      {kFormatSciex, "1,234,5 100\n", "800", ERR_INVALID_QUERY_LINE, "1 of your data. Line is 1,234,5 100"},
      {kFormatSciex, "1,234.5,6 100\n", "800", ERR_INVALID_QUERY_LINE, "1 of your data. Line is 1,234.5,6 100"},
      {kFormatSciex, "175.1 2,00\n", "800", ERR_NOT_AN_ION_INTENSITY, "line 1 of input file is not an ION intensity: 2,00"},
  };
  for (const number_case& c : cases) {
    request_.fields.unset(kFieldPRECURSOR);
    EXPECT_THAT(convertAs(c.format, c.text, c.precursor), IsEmpty()) << c.text;
    ASSERT_THAT(numbers(), ElementsAre(c.message)) << c.text;
    EXPECT_THAT(reports_.front().text, HasSubstr(c.named)) << c.text;
    if (c.message == ERR_INVALID_QUERY_LINE) {
      EXPECT_THAT(reports_.front().text, StartsWith(invalid)) << c.text;
    }
  }
  // What the files hold is read as the form's fields are: blanks and tabs,
  // CRLF line ends, signs, exponents, a charge written "2.0", Sciex
  // thousands separators.
  auto lines = convertAs(kFormatSequest, " 1.0015e3\t+2.0 \r\n175.1 1e1\r\n");
  EXPECT_THAT(numbers(), IsEmpty());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(fromOf(lines[0]), "FROM(501.253913,2+)");
  EXPECT_THAT(lines[0], HasSubstr("IONS(175.100000:10) "));
  lines = convertAs(kFormatSciex, "1,234.5 1\n2,001 2\n175.1 +1,000\n", "800.4");
  EXPECT_THAT(numbers(), IsEmpty());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], HasSubstr("IONS(1234.500000:1,2001.000000:2,175.100000:1000) "));
}

// A spectrum of fragment ions without a charge of its own takes the form's;
// a request that names none is refused (its m/z would be taken for a
// neutral mass). A block without ions (a sequence query) keeps the default.
TEST_F(InstrumentFormatTest, SpectraWithoutAChargeNeedTheFormsCharges) {
  struct spectrum_case {
    int format;
    const char* text;
    const char* precursor;
  };
  const spectrum_case cases[] = {
      {kFormatGeneric, "BEGIN IONS\nPEPMASS=400.2\n175.119 10\nEND IONS\n", ""},
      {kFormatSequest, "1001.5 0\n175.1 1\n", ""},
      {kFormatMicromass, "500.3 100 0\n175.1 1\n", ""},
      {kFormatFinnigan, "Mode: ms2 precursor 650.3\n  No.  Mass  Intensity\n 1 175.1 10\n", ""},
      {kFormatSciex, "175.1 3\n", "800.4"},
  };
  request_.settings.chargeGiven = false;
  for (const spectrum_case& c : cases) {
    const auto lines = convertAs(c.format, c.text, c.precursor);
    EXPECT_THAT(numbers(), ElementsAre(ERR_SPECTRUM_WITHOUT_CHARGE)) << c.text;
    EXPECT_THAT(lines, IsEmpty()) << c.text;
  }
  request_.params.searchType = search_params::kSequenceQuery;
  const auto withoutIons = convertAs(kFormatGeneric, "BEGIN IONS\nPEPMASS=400.2\nEND IONS\n");
  EXPECT_THAT(numbers(), IsEmpty());
  ASSERT_EQ(withoutIons.size(), 1u);
  EXPECT_EQ(fromOf(withoutIons[0]), "FROM(400.200000,2+)");
}

TEST_F(InstrumentFormatTest, TooManyPeaks) {
  std::string dta = "1001.5 2\n";
  for (int i = 0; i < file_upload::kMaxPeaks; ++i) dta += std::to_string(100 + i) + " 1\n";
  // A DTA block of more peaks than allowed is left out, the next one read.
  const auto lines = convertAs(kFormatSequest, dta + "\n1001.5 2\n175.1 1\n");
  EXPECT_THAT(numbers(), ElementsAre(ERR_TOO_MANY_IONS));
  EXPECT_EQ(lines.size(), 1u);
  // A PerSeptive table keeps the first ones.
  std::string table = "\"Peak Table\"\nCenter X\nSTD.Misc\n";
  for (int i = 0; i < file_upload::kMaxPeaks; ++i) table += std::to_string(100 + i) + " 1\n-\n";
  const auto kept = convertAs(kFormatPks, table, "50000");
  EXPECT_THAT(numbers(), ElementsAre(ERR_TOO_MANY_IONS));
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_THAT(kept[0], HasSubstr(",10098.000000:1) "));
}

}  // namespace
}  // namespace vendrax::front_test
