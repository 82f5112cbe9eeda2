// The instrument peak lists and the fingerprint lists changed line by line: for each format one small
// sound file and a table of changes, each applied alone. A change gives the
// file's own queries, or a numbered message that names the line it changed
// (or, where the change moves a line, the line it moved); a warning that
// names it may come with the file's own queries. Changes a format cannot
// hold are said so in its table.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/messages/error_numbers.h"
#include "tests/nph_tolvex/front/upload_test_support.h"
#include "tests/support/text_changes.h"

namespace vendrax::front_test {
namespace {

using ::testing::Contains;
using ::testing::IsEmpty;
using namespace test_support;

// One change of a table.
struct change {
  const char* what;
  std::string text;
  int message = 0;           // 0: the fixture's queries, and no message
  int line = 0;              // the line the message names
  bool sameQueries = false;  // a warning: the fixture's queries all the same
};

// Whether the text names "line N" or "Line N" (not the start of a longer
// number).
bool namesLine(const std::string& text, int line) {
  const std::string wanted = "ine " + std::to_string(line);
  for (std::size_t at = text.find(wanted); at != std::string::npos; at = text.find(wanted, at + 1)) {
    const std::size_t after = at + wanted.size();
    const bool word = at > 0 && (text[at - 1] == 'l' || text[at - 1] == 'L');
    if (word && (after == text.size() || !std::isdigit(static_cast<unsigned char>(text[after])))) return true;
  }
  return false;
}

// The file with blank lines as removed in one place: lines from..to left
// out.
std::string withoutLines(std::string text, std::size_t from, std::size_t to) {
  for (std::size_t n = to; n >= from; --n) text = withoutLine(text, n);
  return text;
}

class InstrumentChangesTest : public PeakListTest {
 protected:
  void SetUp() override {
    PeakListTest::SetUp();
    setDefaultCharge((0x100 << 2) | (0x100 << 3));
  }

  // The text as a peak list; with posted, as the peak list of a posted
  // form after the two parameter lines of kParameterHead.
  std::vector<std::string> convertAs(int format, const std::string& text, const std::string& precursor,
                                     bool posted = false) {
    reports_.clear();
    request_.settings.peakListFormat = format;
    if (precursor.empty())
      request_.fields.unset(kFieldPRECURSOR);
    else
      request_.fields.set(kFieldPRECURSOR, precursor);
    return posted ? convertPosted(kParameterHead + text) : convert(text);
  }

  // The fixture reads into `queries` query lines without a message; each
  // change gives them or names its line.
  void checkTable(int format, const std::string& fixture, std::size_t queries, const std::vector<change>& changes,
                  const std::string& precursor = "") {
    const std::vector<std::string> sound = convertAs(format, fixture, precursor);
    ASSERT_THAT(numbers(), IsEmpty()) << (reports_.empty() ? "" : reports_[0].text);
    ASSERT_EQ(sound.size(), queries);
    for (const change& c : changes) {
      const std::vector<std::string> lines = convertAs(format, c.text, precursor);
      if (c.message == 0) {
        EXPECT_THAT(numbers(), IsEmpty()) << c.what << ": " << (reports_.empty() ? "" : reports_[0].text);
        EXPECT_EQ(lines, sound) << c.what;
        continue;
      }
      EXPECT_THAT(numbers(), Contains(c.message)) << c.what << ": " << (reports_.empty() ? "" : reports_[0].text);
      for (const auto& r : reports_) {
        if (r.number == c.message) {
          EXPECT_TRUE(namesLine(r.text, c.line)) << c.what << ": " << r.text;
        }
      }
      if (c.sameQueries) {
        EXPECT_EQ(lines, sound) << c.what;
      }
    }
    // After parameter lines at the head of a posted file, each message
    // names the line as the file numbers it.
    for (const change& c : changes) {
      if (c.message == 0) continue;
      const std::vector<std::string> lines = convertAs(format, c.text, precursor, true);
      const std::string row = std::string(c.what) + " after head lines";
      EXPECT_THAT(numbers(), Contains(c.message)) << row << ": " << (reports_.empty() ? "" : reports_[0].text);
      for (const auto& r : reports_) {
        if (r.number == c.message) {
          EXPECT_TRUE(namesLine(r.text, c.line + kParameterHeadLines)) << row << ": " << r.text;
        }
      }
      if (c.sameQueries) {
        EXPECT_EQ(lines, sound) << row;
      }
    }
  }
};

// Line ends of every kind, the same file.
std::vector<change> lineEndChanges(const std::string& fixture) {
  return {{"CRLF line ends", withLineEnds(fixture, "\r\n")},
          {"CR line ends", withLineEnds(fixture, "\r")},
          {"no line end after the last line", withLineEnds(fixture, "\n", false)}};
}

std::vector<change> operator+(std::vector<change> a, const std::vector<change>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// DTA: no key, title or qualifier (cannot occur). A first line given twice
// reads as a peak of the spectrum's MH+, since both are two numbers: it
// cannot be told from one. Each spectrum lists its peaks by rising m/z, as
// files of one spectrum each do, enough of them to tell spectra joined.
TEST_F(InstrumentChangesTest, Dta) {
  const std::string dta =
      "1001.5 2\n175.119 10\n262.151 20\n333.2 12\n404.2 31\n475.3 14\n546.3 22\n617.4 17\n688.4 11\n\n"
      "1501.7 3\n175.1 15\n200.2 25\n288.2 13\n359.2 16\n430.3 41\n501.3 19\n572.3 23\n643.4 18\n";
  checkTable(kFormatSequest, dta, 2,
             std::vector<change>{
                 {"first line with a tab", withLineAs(dta, 1, "1001.5\t2")},
                 {"first line with other blanks", withLineAs(dta, 1, "  1001.5   2 ")},
                 {"first line left out", withoutLine(dta, 1), ERR_IGNORE_CHARGE_STATE8, 1},
                 {"blank line inside a spectrum", withLineAt(dta, 3, ""), ERR_IGNORE_CHARGE_STATE8, 4},
                 {"key line after the peaks", withLineAt(dta, 10, "CHARGE=2+"), ERR_INVALID_QUERY_LINE, 10},
                 {"further column on a peak line", withLineAs(dta, 2, "175.119 10 1")},
                 {"unknown key", withLineAt(dta, 2, "FOO=bar"), ERR_INVALID_QUERY_LINE, 2},
                 {"word between the numbers", withLineAs(dta, 2, "175.119 ions 10"), ERR_NOT_AN_ION_INTENSITY, 2},
                 {"spectrum with no peak line", withoutLines(dta, 2, 9), ERR_SPECTRUM_WITHOUT_IONS, 1},
                 {"spectrum without its first line", withoutLine(dta, 11), ERR_IGNORE_CHARGE_STATE8, 11},
                 // Files joined (cat s1.dta s2.dta): a first line whose m/z
                 // breaks the rise of the peaks begins the next spectrum.
                 {"no blank line between the spectra", withoutLine(dta, 10), ERR_SPECTRUM_JOINED_WITHOUT_BLANK_LINE,
                  10, true},
             } + lineEndChanges(dta));
}

// PKL: no key, title or qualifier (cannot occur).
TEST_F(InstrumentChangesTest, Pkl) {
  const std::string peaks1 = "175.119 10\n262.151 20\n333.2 12\n404.2 31\n475.3 14\n546.3 22\n617.4 17\n688.4 11\n";
  const std::string peaks2 = "175.1 15\n200.2 25\n288.2 13\n359.2 16\n430.3 41\n501.3 19\n572.3 23\n643.4 18\n";
  const std::string pkl = "500.2 3000 2\n" + peaks1 + "\n700.4 1000 3\n" + peaks2;
  // Peak lines of three columns, as some programs write them.
  const std::string threeColumns = "500.2 3000 2\n" + withLineEnds(peaks1, " 1\n") + "\n700.4 1000 3\n" +
                                   withLineEnds(peaks2, " 1\n");
  checkTable(kFormatMicromass, pkl, 2,
             std::vector<change>{
                 {"first line twice", lineTwice(pkl, 1), ERR_PKL_PEAK_COLUMNS_DIFFER, 2},
                 {"first line with a tab", withLineAs(pkl, 1, "500.2\t3000\t2")},
                 {"first line with other blanks", withLineAs(pkl, 1, " 500.2  3000  2 ")},
                 {"first line left out", withoutLine(pkl, 1), ERR_INVALID_PKL_HEAD_LINE, 1},
                 {"blank line inside a spectrum", withLineAt(pkl, 3, ""), ERR_INVALID_PKL_HEAD_LINE, 4},
                 {"no blank line between the spectra", withoutLine(pkl, 10), ERR_PKL_SPECTRUM_JOINED, 10, true},
                 {"key line after the peaks", withLineAt(pkl, 10, "CHARGE=2+"), ERR_INVALID_QUERY_LINE, 10},
                 {"further column on every peak line", threeColumns},
                 {"further column on every peak line, no blank line between the spectra",
                  withoutLine(threeColumns, 10), ERR_SPECTRUM_JOINED_WITHOUT_BLANK_LINE, 10, true},
                 {"further column on the first peak line", withLineAs(pkl, 2, "175.119 10 1"),
                  ERR_PKL_PEAK_COLUMNS_DIFFER, 2},
                 // In the rise of the peaks before it a line of three is a
                 // peak; after the last one it may begin a spectrum.
                 {"further column on a peak line in the rise", withLineAs(pkl, 5, "404.2 31 1")},
                 {"further column on the last peak line", withLineAs(pkl, 9, "688.4 11 1"), ERR_PKL_SPECTRUM_JOINED, 9},
                 {"unknown key", withLineAt(pkl, 2, "FOO=bar"), ERR_INVALID_QUERY_LINE, 2},
                 {"word between the numbers", withLineAs(pkl, 2, "175.119 ions 10"), ERR_NOT_AN_ION_INTENSITY, 2},
                 {"spectrum with no peak line", withoutLines(pkl, 2, 9), ERR_SPECTRUM_WITHOUT_IONS, 1},
                 {"spectrum without its first line", withoutLine(pkl, 11), ERR_INVALID_PKL_HEAD_LINE, 11},
             } + lineEndChanges(pkl));
}

// PKL spectra joined without a blank line are told by the shape of their
// peak lines and, where they list their peaks by rising m/z, by their m/z;
// the first joined line named.
TEST_F(InstrumentChangesTest, PklSpectraJoinedAreToldByTheirPeakLines) {
  const auto lines = convertAs(kFormatMicromass,
                               "500.2 3000 2\n187.4 25.0 1\n262.151 20 1\n\n700.4 1000 3\n175.1 15\n"
                               "800.3 200 2\n175.1 15\n200.2 25\n900.1 100 2\n300.2 5\n",
                               "");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_THAT(lines, Contains(testing::HasSubstr("FROM(500.200000,2+) INTENSITY(3000.000000) "
                                                 "IONS(187.400000:25,262.151000:20) ")));
  EXPECT_THAT(lines, Contains(testing::HasSubstr("FROM(900.100000,2+) INTENSITY(100.000000) IONS(300.200000:5) ")));
  ASSERT_THAT(numbers(), testing::ElementsAre(ERR_PKL_SPECTRUM_JOINED));
  EXPECT_TRUE(namesLine(reports_[0].text, 7)) << reports_[0].text;
  // Peak lines of three columns, rising: a first line that breaks their
  // rise, the lines after it rising again, begins the next spectrum,
  // whether the m/z falls after it or its own lies above the next line's.
  const std::string rising =
      "500.2 3000 2\n175.1 10 1\n262.1 20 1\n333.2 12 1\n404.2 31 1\n475.3 14 1\n546.3 22 1\n617.4 17 1\n688.4 11 1\n";
  for (const std::string next : {"700.4 1000 3\n175.1 15\n200.2 25\n288.2 13\n359.2 16\n430.3 41\n501.3 19\n"
                                 "572.3 23\n643.4 18\n",
                                 "1400.4 1000 3\n705.1 15\n730.2 25\n788.2 13\n859.2 16\n930.3 41\n1001.3 19\n"
                                 "1072.3 23\n1143.4 18\n"}) {
    const auto joined = convertAs(kFormatMicromass, rising + next, "");
    ASSERT_EQ(joined.size(), 2u) << next;
    EXPECT_THAT(joined[0], testing::HasSubstr(",688.400000:11) ")) << next;
    ASSERT_THAT(numbers(), testing::ElementsAre(ERR_SPECTRUM_JOINED_WITHOUT_BLANK_LINE)) << next;
    EXPECT_TRUE(namesLine(reports_[0].text, 10)) << reports_[0].text;
  }
  // Too few peaks to tell: the line is a peak, and the peak line of two
  // after it shows that which line began another spectrum cannot be told.
  EXPECT_THAT(convertAs(kFormatMicromass, "500.2 3000 2\n175.1 10 1\n262.1 20 1\n700.4 1000 3\n175.1 15\n", ""),
              IsEmpty());
  ASSERT_THAT(numbers(), testing::ElementsAre(ERR_PKL_PEAK_COLUMNS_DIFFER));
  EXPECT_THAT(convertAs(kFormatMicromass, "500.2 3000 2\n175.1 10 1\n262.1 20 1\n700.4 1000 3\n275.1 15\n", ""),
              IsEmpty());
  ASSERT_THAT(numbers(), testing::ElementsAre(ERR_PKL_PEAK_COLUMNS_DIFFER));
  EXPECT_THAT(reports_[0].text, testing::HasSubstr("spectrum at line 1 of your PKL file has a peak line of three "
                                                   "numbers at line 2, but line 5 has two"));
}

// ASC: the title and precursor lines are keys of a kind; qualifiers cannot
// occur.
TEST_F(InstrumentChangesTest, Asc) {
  const std::string asc =
      "LIST: scan 1\nMode: ms2 precursor 650.3\n  No.  Mass  Intensity\n 1 175.119 10\n 2 262.151 20\n\n"
      "LIST: scan 2\nMode: ms2 precursor 700.4\n  No.  Mass  Intensity\n 1 175.1 15\n 2 200.2 25\n";
  // Without its title the first spectrum has none, as a spectrum may.
  std::string untitled = withoutLine(asc, 1);
  checkTable(kFormatFinnigan, asc, 2,
             std::vector<change>{
                 {"title twice", lineTwice(asc, 1), ERR_MAIN_PEAK, 2},
                 {"precursor line twice", lineTwice(asc, 2), ERR_ASC_NO_PEAK_TABLE, 3},
                 {"heading twice", lineTwice(asc, 3), ERR_INVALID_QUERY_LINE, 4},
                 {"heading with one blank", withLineAs(asc, 3, " No. Mass Intensity")},
                 {"title with trailing blanks and a tab", withLineAs(asc, 1, "LIST: scan 1 \t ")},
                 {"heading with tabs", withLineAs(asc, 3, "\tNo.\tMass\tIntensity")},
                 {"heading left out", withoutLine(asc, 3), ERR_ASC_NO_PEAK_TABLE, 3},
                 {"second heading left out", withoutLine(asc, 9), ERR_ASC_NO_PEAK_TABLE, 9},
                 {"blank line before the heading", withLineAt(asc, 3, "")},
                 {"blank line inside the peaks", withLineAt(asc, 5, ""), ERR_MAIN_PEAK, 6},
                 {"key line after the peaks", withLineAt(asc, 6, "CHARGE=2+"), ERR_INVALID_QUERY_LINE, 6},
                 {"peak number alone", withLineAt(asc, 6, " 3"), ERR_INVALID_QUERY_LINE, 6},
                 {"further column on a row", withLineAs(asc, 4, " 1 175.119 10 5")},
                 {"unknown line before the heading", withLineAt(asc, 3, "Scan: 12")},
                 {"word between the numbers", withLineAs(asc, 4, " 1 175.119 ions 10"), ERR_NOT_AN_ION_INTENSITY, 4},
                 {"spectrum with no peak row", withoutLines(asc, 4, 5), ERR_SPECTRUM_WITHOUT_IONS, 1},
                 {"spectrum without its precursor line", withoutLine(asc, 2), ERR_MAIN_PEAK, 2},
                 {"second spectrum without its precursor line", withoutLine(asc, 8), ERR_MAIN_PEAK, 8},
                 {"title alone at the end", asc + "\nLIST: scan 3\n", ERR_MAIN_PEAK, 13},
                 {"text before the first spectrum", withLineAt(asc, 1, "Run of 12 May")},
                 {"text after the last spectrum", asc + "\nEnd of run\n"},
             } + lineEndChanges(asc));
  const auto lines = convertAs(kFormatFinnigan, untitled, "");
  EXPECT_THAT(numbers(), IsEmpty());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[0], testing::Not(testing::HasSubstr("TITLE(")));
  EXPECT_THAT(lines[1], testing::HasSubstr("TITLE(scan%202) "));
}

// Sciex: one spectrum of the form's precursor, peak lines only: no key,
// title, heading or qualifier (cannot occur); without the form's precursor
// message 243 names the format, as no line can be named.
TEST_F(InstrumentChangesTest, Sciex) {
  const std::string sciex = "175.119 10\n262.151 20\n1,234.5 2,000\n";
  checkTable(kFormatSciex, sciex, 1,
             std::vector<change>{
                 {"blank line inside the list", withLineAt(sciex, 2, "")},
                 {"blank lines inside the list", withLineAt(withLineAt(sciex, 3, ""), 3, "  ")},
                 {"key line after the peaks", withLineAt(sciex, 4, "CHARGE=2+"), ERR_INVALID_QUERY_LINE, 4},
                 {"further column on a peak line", withLineAs(sciex, 1, "175.119 10 1")},
                 {"unknown key", withLineAt(sciex, 1, "FOO=bar"), ERR_INVALID_QUERY_LINE, 1},
                 {"word between the numbers", withLineAs(sciex, 1, "175.119 ions 10"), ERR_NOT_AN_ION_INTENSITY, 1},
                 {"peak with its mass alone", withLineAs(sciex, 2, "262.151"), ERR_NO_ION_INTENSITY, 2},
             } + lineEndChanges(sciex),
             "800.4");
}

// PerSeptive tables: a head ("Peak Table", "Center X", "STD.Misc") and
// rows every other line; no title or qualifier (cannot occur).
TEST_F(InstrumentChangesTest, PerSeptive) {
  const std::string table =
      "\"Peak Table\"\nFile x\nCenter X  Height\nSTD.Misc\n175.119 10\n-\n262.151 20\n-\n";
  checkTable(kFormatPks, table, 1,
             std::vector<change>{
                 {"\"Peak Table\" twice", lineTwice(table, 1)},
                 {"\"Center X\" twice", lineTwice(table, 3), ERR_PERCEPTIVE_STD_MISC, 4},
                 {"\"STD.Misc\" twice", lineTwice(table, 4), ERR_INVALID_QUERY_LINE, 5},
                 {"heading with tabs", withLineAs(table, 3, "Center X\tHeight")},
                 {"heading after a blank", withLineAs(table, 3, " Center X  Height")},
                 {"\"STD.Misc\" after a tab", withLineAs(table, 4, "\tSTD.Misc")},
                 {"heading left out", withoutLine(table, 3), ERR_PERCEPTIVE_CENTER_X, 4},
                 {"\"STD.Misc\" left out", withoutLine(table, 4), ERR_PERCEPTIVE_STD_MISC, 4},
                 {"blank line before the rows", withLineAt(table, 5, "")},
                 {"blank line after a row", withLineAt(table, 6, "")},
                 {"key line after the rows", withLineAt(table, 9, "CHARGE=2+"), ERR_INVALID_QUERY_LINE, 9},
                 {"further column on a row", withLineAs(table, 5, "175.119 10 1")},
                 {"unknown line in the head", withLineAt(table, 2, "Sample: x")},
                 {"word between the numbers", withLineAs(table, 5, "175.119 ions 10"), ERR_INVALID_QUERY_LINE, 5},
                 {"table with no row", withoutLines(table, 5, 8), ERR_MAIN_PEAK, 1},
             } + lineEndChanges(table),
             "800.4");
}

// The fingerprint lists: a mass list has no key, title, heading,
// qualifier, spectrum or precursor (cannot occur); each line is a mass and
// at most its intensity.
TEST_F(InstrumentChangesTest, MassList) {
  request_.params.searchType = search_params::kPmf;
  setDefaultCharge(0x100 << 1);
  const std::string list = "1416.72 100\n1623.81 200\n2000.05 50\n";
  checkTable(kFormatGeneric, list, 3,
             std::vector<change>{
                 {"column line", withLineAt(list, 1, "Mass Intensity"), ERR_INVALID_QUERY_LINE, 1},
                 {"tab between the numbers", withLineAs(list, 1, "1416.72\t100")},
                 {"comma between the numbers", withLineAs(list, 1, "1416.72, 100")},
                 {"blank line inside the list", withLineAt(list, 2, "")},
                 {"key line after the masses", withLineAt(list, 4, "CHARGE=2+"), ERR_INVALID_QUERY_LINE, 4},
                 {"further column", withLineAs(list, 1, "1416.72 100 5"), ERR_INVALID_QUERY_LINE, 1},
                 {"word between the numbers", withLineAs(list, 2, "1623.81 ions 200"), ERR_INVALID_QUERY_LINE, 2},
                 // A mass given again would be weighed twice: searched once,
                 // as its first line gives it.
                 {"mass line twice", lineTwice(list, 2), ERR_FINGERPRINT_MASS_TWICE, 3, true},
                 {"mass again with another intensity", withLineAt(list, 4, "1623.810 300"), ERR_FINGERPRINT_MASS_TWICE, 4,
                  true},
             } + lineEndChanges(list));
}

// A Bruker report: its head, then rows that begin with a number (other
// lines are the report's own text, passed as the format defines); no key,
// title or qualifier (cannot occur).
TEST_F(InstrumentChangesTest, BrukerReport) {
  request_.params.searchType = search_params::kPmf;
  setDefaultCharge(0x100 << 1);
  const std::string report =
      "/#########################\nAnalysis Data Report\nPeak    Mass    Intensity\n1 1416.72 100\n2 1623.81 200\n";
  checkTable(kFormatGeneric, report, 2,
             std::vector<change>{
                 {"head with tabs", withLineAs(report, 3, "Peak\tMass\tIntensity")},
                 {"head left out", withoutLine(report, 3), ERR_BRUKER_PEAK_MASS_LINE, 3},
                 {"blank line among the rows", withLineAt(report, 5, "")},
                 {"text line after the rows", withLineAt(report, 6, "End of report")},
                 {"further column on a row", withLineAs(report, 4, "1 1416.72 100 5")},
                 {"word between the numbers", withLineAs(report, 4, "1 1416.72 ions 100"), ERR_INVALID_QUERY_LINE, 4},
                 {"row twice", lineTwice(report, 5), ERR_FINGERPRINT_MASS_TWICE, 6, true},
             } + lineEndChanges(report));
}

}  // namespace
}  // namespace vendrax::front_test
