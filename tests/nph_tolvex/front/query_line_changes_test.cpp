// The table of changes of query lines: a small sound list of query lines,
// read as an uploaded peak list and as the lines of the query area (QUE),
// and each change of the table applied to it in turn. A change gives the
// fixture's queries (or as many as the changed text holds), or a numbered
// message that names the changed line.
//
// Rows a list of query lines cannot have:
// - a key line after the peaks, and a header or column line: a query line
//   is one line, with no keys and no columns of its own;
// - a spectrum with no peak line: a line without IONS() is a query of its
//   own, the precursor alone (line 1 of the fixture);
// - a spectrum without its precursor: the line's leading mass is its
//   precursor; a line without it is the row "the mass left out".
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "common/messages/error_numbers.h"
#include "tests/nph_tolvex/front/upload_test_support.h"
#include "tests/support/text_changes.h"

namespace vendrax::front_test {
namespace {

using test_support::lineTwice;
using test_support::withLineAs;
using test_support::withLineAt;
using test_support::withLineEnds;
using test_support::withoutLine;

const std::string kQueryLines =
    "1000.2 FROM(501.1,2+) TITLE(first) SEQ(PEP)\n"
    "# a comment\n"
    "1200.5 FROM(601.26,2+) TITLE(second) IONS(175.119:10,262.151:20)\n"
    "1500.5 30\n";

struct change {
  const char* what;
  std::string text;
  int message;            // 0: the text is searched
  int line;               // the line the message names
  std::size_t queries;    // the query lines searched when no message
  bool fileOnly = false;  // the query area reads the line otherwise
};

std::vector<change> queryLineChanges() {
  const std::string& f = kQueryLines;
  return {
      {"a line given twice", lineTwice(f, 1), 0, 0, 4},
      {"a title left out", withLineAs(f, 1, "1000.2 FROM(501.1,2+) SEQ(PEP)"), 0, 0, 3},
      {"the comment left out", withoutLine(f, 2), 0, 0, 3},
      {"tabs between the words", withLineAs(f, 3, "1200.5\tFROM(601.26,2+)\tTITLE(second)\tIONS(175.119:10,262.151:20)"),
       0, 0, 3},
      {"two blanks between the words", withLineAs(f, 1, "1000.2  FROM(501.1,2+)  TITLE(first)  SEQ(PEP)  "), 0, 0, 3},
      {"a blank line among the lines", withLineAt(f, 3, ""), 0, 0, 3},
      {"a seq() given again gathers", withLineAs(f, 1, "1000.2 FROM(501.1,2+) TITLE(first) SEQ(PEP) seq(TID)"), 0, 0,
       3},
      {"a qualifier before FROM", withLineAs(f, 1, "1000.2 SEQ(PEP) FROM(501.1,2+) TITLE(first)"), 0, 0, 3},
      {"a further column", withLineAs(f, 4, "1500.5 30 7"), ERR_INVALID_QUERY_LINE, 4, 0},
      {"the intensity given twice", withLineAs(f, 4, "1500.5 30 INTENSITY(5)"), ERR_INVALID_QUERY_LINE, 4, 0},
      {"an unknown qualifier", withLineAs(f, 1, "1000.2 FROM(501.1,2+) COLOUR(red) SEQ(PEP)"), ERR_UNKNOWN_COMMAND, 1, 0},
      {"a word between qualifiers", withLineAs(f, 1, "1000.2 FROM(501.1,2+) 3+ TITLE(first) SEQ(PEP)"),
       ERR_INVALID_QUERY_LINE, 1, 0},
      {"FROM() given twice", withLineAs(f, 3, "1200.5 FROM(601.26,2+) TITLE(second) FROM(745.27,3+)"),
       ERR_QUALIFIER_GIVEN_TWICE, 3, 0},
      {"TITLE() given twice", withLineAs(f, 1, "1000.2 FROM(501.1,2+) TITLE(first) SEQ(PEP) TITLE(again)"),
       ERR_QUALIFIER_GIVEN_TWICE, 1, 0},
      {"the mass left out", withLineAs(f, 3, "FROM(601.26,2+) TITLE(second)"), ERR_INVALID_QUERY_LINE, 3, 0},
      {"QUERY() on a line of a file", withLineAs(f, 1, "1000.2 FROM(501.1,2+) TITLE(first) QUERY(3)"),
       ERR_QUERY_OUTSIDE_QUERY_AREA, 1, 0, true},
      {"CR LF line ends", withLineEnds(f, "\r\n"), 0, 0, 3},
      {"CR line ends", withLineEnds(f, "\r"), 0, 0, 3},
      {"no line end after the last line", withLineEnds(f, "\n", false), 0, 0, 3},
  };
}

class QueryLineChangesTest : public UploadTest {
 protected:
  // The query lines of every query file the conversion writes.
  static std::vector<std::string> queryLines(const file_upload& upload) {
    std::vector<std::string> lines;
    for (const std::string& path : upload.dataFiles()) {
      std::istringstream file(readAll(path));
      for (std::string line; std::getline(file, line);) lines.push_back(line);
    }
    return lines;
  }

  // The text as the uploaded peak list.
  std::vector<std::string> asFile(const std::string& text) {
    file_upload upload(request_, queries_, resultsFolder_);
    upload.run = upload_.run;
    makeTempFile(".tmp", text);
    upload.convertPeakList();
    return queryLines(upload);
  }

  // The text as the query area of a posted form, its lines as it holds
  // them.
  std::vector<std::string> asArea(const std::string& text) { return asPart("name=\"QUE\"", text); }
  // The text as the peak list of a posted form.
  std::vector<std::string> asPostedFile(const std::string& text) {
    return asPart("name=\"FILE\"; filename=\"queries.txt\"", text);
  }

  // The text as the value of the posted part of that disposition.
  std::vector<std::string> asPart(const std::string& disposition, const std::string& text) {
    request_.items.clear();
    const std::string body =
        "--b\r\nContent-Disposition: form-data; " + disposition + "\r\n\r\n" + text + "\r\n--b--\r\n";
    const std::string path = folder_.write("area.body", body);
    ::setenv("CONTENT_TYPE", "multipart/form-data; boundary=b", 1);
    ::setenv("CONTENT_LENGTH", std::to_string(body.size()).c_str(), 1);
    std::FILE* posted = std::fopen(path.c_str(), "rb");
    file_upload upload(request_, queries_, resultsFolder_);
    upload.run = upload_.run;
    upload.run.body = posted;
    upload.readUpload();
    upload.run.body = nullptr;
    std::fclose(posted);
    if (!reports_.empty()) return {};
    upload.convertPeakList();
    return queryLines(upload);
  }

  // Each message names the changed line, shifted by the lines the text
  // has before the changed fixture (shift).
  template <class Reader>
  void checkTable(const char* reader, Reader read, int shift = 0) {
    reports_.clear();
    const std::vector<std::string> sound = read(kQueryLines);
    ASSERT_EQ(numbers(), std::vector<int>{}) << reader;
    ASSERT_EQ(sound.size(), 3u) << reader;
    for (const change& c : queryLineChanges()) {
      if (c.fileOnly && !std::string(reader).starts_with("file")) continue;
      reports_.clear();
      const std::vector<std::string> lines = read(c.text);
      const std::string row = std::string(reader) + ": " + c.what;
      if (c.message == 0) {
        EXPECT_EQ(numbers(), std::vector<int>{}) << row << (reports_.empty() ? "" : ": " + reports_[0].text);
        EXPECT_EQ(lines.size(), c.queries) << row;
        continue;
      }
      ASSERT_FALSE(reports_.empty()) << row;
      EXPECT_EQ(reports_[0].number, c.message) << row << ": " << reports_[0].text;
      EXPECT_THAT(reports_[0].text, ::testing::HasSubstr("ine " + std::to_string(c.line + shift) + " of your "))
          << row << ": " << reports_[0].text;
    }
  }
};

TEST_F(QueryLineChangesTest, AQueryFileSearchesEachChangeOrNamesItsLine) {
  checkTable("file", [this](const std::string& text) { return asFile(text); });
}

TEST_F(QueryLineChangesTest, TheQueryAreaSearchesEachChangeOrNamesItsLine) {
  checkTable("area", [this](const std::string& text) { return asArea(withLineEnds(text, "\r\n")); });
  // Other line ends inside the posted value as well.
  checkTable("area with CR", [this](const std::string& text) { return asArea(withLineEnds(text, "\r")); });
}

// Parameter lines at the head of a posted file or of the query area are
// taken out before the lines are read: the messages still name each line as
// the user's file, or the area as typed, numbers it.
TEST_F(QueryLineChangesTest, LinesAfterParameterLinesAreNamedAsTheUserNumbersThem) {
  checkTable(
      "file after head lines", [this](const std::string& text) { return asPostedFile(kParameterHead + text); },
      kParameterHeadLines);
  checkTable(
      "area after head lines",
      [this](const std::string& text) { return asArea(withLineEnds(kParameterHead + text, "\r\n")); },
      kParameterHeadLines);
}

}  // namespace
}  // namespace vendrax::front_test
