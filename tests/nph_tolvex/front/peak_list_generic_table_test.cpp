// The generic format's table of changes: a small sound peak list, changed
// one line at a time, gives the same queries or a numbered message that
// names the changed line; never a query made of another spectrum's lines.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/messages/error_numbers.h"
#include "tests/nph_tolvex/front/upload_test_support.h"
#include "tests/support/text_changes.h"

namespace vendrax::front_test {
namespace {

using ::testing::ContainsRegex;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace test_support;

// Two spectra, a query line and a bare mass, searched at the form's 2+.
const std::string kFixture =
    "BEGIN IONS\n"                                          // 1
    "TITLE=first\n"                                         // 2
    "PEPMASS=500.5 1200\n"                                  // 3
    "CHARGE=2+\n"                                           // 4
    "SCANS=10\n"                                            // 5
    "175.119 10\n"                                          // 6
    "262.151 20\n"                                          // 7
    "END IONS\n"                                            // 8
    "BEGIN IONS\n"                                          // 9
    "TITLE=second\n"                                        // 10
    "PEPMASS=600.3\n"                                       // 11
    "CHARGE=3+\n"                                           // 12
    "175.119 10\n"                                          // 13
    "END IONS\n"                                            // 14
    "1023.4 FROM(512.7,2+) TITLE(a b) IONS(175.119:10)\n"  // 15
    "1500.5 30\n";                                          // 16

// One change: the changed text and what it gives. A message of its own
// (message) names the line (line); a warning leaves the queries as expected
// (the fixture's without the text dropped), an error stores none.
struct change {
  std::string name;
  std::string text;
  int message = 0;
  int line = 0;
  std::string dropped{};  // a text the fixture's queries lose (a title)
};

class GenericTableTest : public PeakListTest {
 protected:
  // The fixture's query lines less the text dropped.
  std::vector<std::string> expected(const std::vector<std::string>& sound, const std::string& dropped) {
    std::vector<std::string> lines = sound;
    if (dropped.empty()) return lines;
    for (std::string& line : lines) {
      const std::size_t at = line.find(dropped);
      if (at != std::string::npos) line.erase(at, dropped.size());
    }
    return lines;
  }
};

// Whether a message's text names the line ("line 7", "Line 7", "line No 7").
::testing::Matcher<std::string> namesLine(int line) {
  return ContainsRegex("[Ll]ine (No )?" + std::to_string(line) + "([^0-9]|$)");
}

TEST_F(GenericTableTest, EveryChangeGivesTheSameQueriesOrIsNamedByItsLine) {
  const std::vector<std::string> sound = convert(kFixture);
  ASSERT_THAT(numbers(), IsEmpty());
  ASSERT_EQ(sound.size(), 4u);
  const std::string tolTwice = withLineAt(withLineAt(kFixture, 5, "TOL=1"), 6, "TOL=2");
  const change changes[] = {
      // A key given twice: the keys that add to one another add (the same
      // charge twice is that charge); any other is refused at the second.
      {"CHARGE twice", lineTwice(kFixture, 4)},
      {"TITLE twice", lineTwice(kFixture, 2), ERR_SPECTRUM_KEY_TWICE, 3},
      {"PEPMASS twice", lineTwice(kFixture, 3), ERR_SPECTRUM_KEY_TWICE, 4},
      {"SCANS twice", lineTwice(kFixture, 5), ERR_SPECTRUM_KEY_TWICE, 6},
      {"TOL twice", tolTwice, ERR_SPECTRUM_KEY_TWICE, 6},
      {"TOLU twice", withLineAt(withLineAt(kFixture, 5, "TOLU=Da"), 6, "TOLU=ppm"), ERR_SPECTRUM_KEY_TWICE, 6},
      {"COMP twice", withLineAt(withLineAt(kFixture, 5, "COMP=0[L]"), 6, "COMP=1[K]"), ERR_SPECTRUM_KEY_TWICE, 6},
      {"RTINSECONDS twice", withLineAt(withLineAt(kFixture, 5, "RTINSECONDS=3"), 6, "RTINSECONDS=4"),
       ERR_SPECTRUM_KEY_TWICE, 6},
      {"INSTRUMENT twice", withLineAt(withLineAt(kFixture, 5, "INSTRUMENT=ESI-TRAP"), 6, "INSTRUMENT=MALDI-TOF-TOF"),
       ERR_SPECTRUM_KEY_TWICE, 6},
      {"BEGIN IONS twice", lineTwice(kFixture, 1), ERR_MISSING_END_IONS, 2},
      {"END IONS twice", lineTwice(kFixture, 8), ERR_INVALID_QUERY_LINE, 9},
      // A title left out: that spectrum has none, and the one before keeps
      // its own, named where the old reading would have lent it.
      {"first title left out", withoutLine(kFixture, 2), 0, 0, "TITLE(first) "},
      {"second title left out", withoutLine(kFixture, 10), ERR_SPECTRUM_WITHOUT_TITLE, 9, "TITLE(second) "},
      // Header, marker and peak lines written with other blanks, a tab, in
      // other case, or not at all.
      {"pepmass with a tab", withLineAs(kFixture, 3, "PEPMASS=500.5\t1200")},
      {"charge with a blank", withLineAs(kFixture, 4, "CHARGE= 2+")},
      {"markers in small letters", withLineAs(withLineAs(kFixture, 1, "begin ions"), 8, "end ions")},
      {"markers with blanks around", withLineAs(withLineAs(kFixture, 1, " BEGIN IONS "), 8, "END IONS\t")},
      {"peak line with a tab", withLineAs(kFixture, 6, "175.119\t10")},
      {"peak line with blanks", withLineAs(kFixture, 6, "  175.119   10 ")},
      {"BEGIN IONS with two blanks", withLineAs(kFixture, 1, "BEGIN  IONS"), ERR_INVALID_QUERY_LINE, 1},
      {"BEGIN IONS with a word after", withLineAs(kFixture, 9, "BEGIN IONS 2"), ERR_INVALID_QUERY_LINE, 9},
      {"END IONS with a tab", withLineAs(kFixture, 8, "END\tIONS"), ERR_INVALID_QUERY_LINE, 8},
      {"key with a blank before =", withLineAs(kFixture, 3, "PEPMASS =500.5 1200"), ERR_INVALID_EMBEDDED_PARAM, 3},
      {"BEGIN IONS left out", withoutLine(kFixture, 1), ERR_INVALID_QUERY_LINE, 1},
      {"END IONS left out", withoutLine(kFixture, 8), ERR_MISSING_END_IONS, 8},
      // The file ends inside the spectrum: its last line is named.
      {"last END IONS left out", withoutLine(withoutLine(withoutLine(kFixture, 16), 15), 14), ERR_MISSING_END_IONS,
       13},
      // Blank and comment lines inside a spectrum are passed.
      {"blank line before the peaks", withLineAt(kFixture, 6, "")},
      {"blank line among the peaks", withLineAt(kFixture, 7, "")},
      {"comment among the keys", withLineAt(kFixture, 3, "# precursor")},
      {"comment among the peaks", withLineAt(kFixture, 7, "# y1=175.119")},
      // A key line after the peaks, an unknown key.
      {"key after the peaks", withLineAt(kFixture, 8, "CHARGE=3+"), ERR_INVALID_EMBEDDED_PARAM, 8},
      {"title after the peaks", withLineAt(kFixture, 7, "TITLE=late"), ERR_INVALID_EMBEDDED_PARAM, 7},
      {"unknown key", withLineAt(kFixture, 5, "FOO=1"), ERR_INVALID_EMBEDDED_PARAM, 5},
      {"unknown key between spectra", withLineAt(kFixture, 9, "FOO=1"), ERR_INVALID_QUERY_LINE, 9},
      // A further column on a peak line: read as mass and intensity, named.
      {"further column", withLineAs(kFixture, 6, "175.119 10 1+"), ERR_PEAK_LINE_FURTHER_COLUMNS, 6},
      // A word between qualifiers: cannot occur in a block, a key a line
      // (a word after a key's value is that value's, refused by its own
      // check); a query line (line 15) is passed whole to the query-line
      // reader, whose table holds that row.
      {"word after the precursor's intensity", withLineAs(kFixture, 3, "PEPMASS=500.5 1200 x"), ERR_INVALID_QUERY_LINE,
       3},
      {"word after the charge", withLineAs(kFixture, 4, "CHARGE=2+ x"), ERR_SPECTRUM_CHARGE_NOT_USED, 4},
      // A spectrum with no peak line, a spectrum without its precursor.
      {"no peak line", withoutLine(withoutLine(kFixture, 6), 6), ERR_SPECTRUM_WITHOUT_IONS, 1},
      {"no precursor", withoutLine(kFixture, 11), ERR_MISSING_PEPMASS, 9},
      // Other line ends.
      {"CRLF", withLineEnds(kFixture, "\r\n")},
      {"CR alone", withLineEnds(kFixture, "\r")},
      {"no line end after the last line", withLineEnds(kFixture, "\n", false)},
  };
  // Each change as the file, and as the peak list of a posted form after
  // parameter lines at its head: its messages name the lines as the user's
  // file numbers them.
  std::vector<std::pair<change, bool>> runs;
  for (const change& c : changes) {
    runs.emplace_back(c, false);
    runs.emplace_back(c, true);
  }
  for (const auto& [c, posted] : runs) {
    SCOPED_TRACE(c.name + (posted ? " after head lines" : ""));
    reports_.clear();
    const std::vector<std::string> lines = posted ? convertPosted(kParameterHead + c.text) : convert(c.text);
    if (c.message == 0) {
      EXPECT_THAT(numbers(), IsEmpty());
      EXPECT_EQ(lines, expected(sound, c.dropped));
      continue;
    }
    EXPECT_THAT(numbers(), ElementsAre(c.message));
    if (reports_.empty()) continue;
    EXPECT_THAT(reports_.front().text, namesLine(c.line + (posted ? kParameterHeadLines : 0)));
    // A warning leaves the queries; a left-out spectrum is one less; an
    // error ends the reading.
    if (c.message == ERR_SPECTRUM_WITHOUT_TITLE || c.message == ERR_PEAK_LINE_FURTHER_COLUMNS) {
      EXPECT_EQ(lines, expected(sound, c.dropped));
    } else if (c.message == ERR_SPECTRUM_WITHOUT_IONS) {
      EXPECT_EQ(lines.size(), sound.size() - 1);
    }
  }
}

// An instrument's trailing blanks are removed, a tab as a blank: the name
// searched is the one written.
TEST_F(GenericTableTest, AnInstrumentLosesItsTrailingBlanksAndTabs) {
  const std::vector<std::string> sound = convert(withLineAt(kFixture, 5, "INSTRUMENT=ESI-TRAP"));
  for (const std::string written : {"INSTRUMENT=ESI-TRAP \t", "INSTRUMENT= ESI-TRAP\t"}) {
    request_.params.instrumentNames.clear();
    EXPECT_EQ(convert(withLineAt(kFixture, 5, written)), sound) << written;
    EXPECT_THAT(request_.params.instrumentNames, ElementsAre("ESI-TRAP")) << written;
  }
}

}  // namespace
}  // namespace vendrax::front_test
