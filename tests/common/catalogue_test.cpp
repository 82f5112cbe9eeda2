// The message catalogue: its shape, the agreement of the compiled table and
// the generated header with the data file, the printf texts.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/error_numbers.h"
#include "common/message_catalogue.h"

namespace vendrax {
namespace {

// Checks the compiled message array by itself, for position, class range and name rules, and then
// against the tab-separated data, read from the source tree at run time. Each data row is split
// into fields and compared with the array entry of its number, while its ERR_ name goes into a map
// that must equal the one parsed out of the header's text. Splitting keeps empty fields, so
// "a\t\t" gives three and a row with blank trailing columns still has its six.
std::vector<std::string> splitTabs(const std::string& line) {
  std::vector<std::string> fields;
  std::string::size_type start = 0;
  for (;;) {
    auto tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

// A file that cannot be opened gives an empty string; for the data file, that surfaces as a wrong
// row count.
std::string readSource(const char* relative) {
  std::ifstream in(std::string(TOLVEX_SOURCE_DIR) + "/" + relative, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(MessageCatalogue, NumbersEqualPositionsAndNamesAreUnique) {
  std::set<std::string> names;
  // The bound is inclusive: kMessageCount is the highest number, so the array holds one entry
  // more.
  for (int i = 0; i <= kMessageCount; ++i) {
    const message_entry& e = message_catalogue[i];
    EXPECT_EQ(e.number, i);
    EXPECT_GE(e.msgClass, 0) << i;
    EXPECT_LT(e.msgClass, kMessageClassCount) << i;
    EXPECT_TRUE(names.insert(e.name).second) << "duplicate name " << e.name;
    if (i == 0)
      EXPECT_STREQ(e.name, "n/a");
    else
      EXPECT_EQ(std::strncmp(e.name, "ERR_", 4), 0) << e.name;
  }
  const message_entry& last = message_catalogue[ERR_LAST_ERROR_NUM];
  EXPECT_EQ(ERR_LAST_ERROR_NUM, 509);
  EXPECT_EQ(last.msgClass, 3);
  EXPECT_STREQ(last.text, "");
  EXPECT_STREQ(last.args, "");
  EXPECT_STREQ(last.help, "");
}

// The compiled table and the header are generated from common/messages.tsv;
// this fails when one of them was not regenerated after an edit.
TEST(MessageCatalogue, GeneratedFilesMatchTheDataFile) {
  std::istringstream tsv(readSource("common/messages.tsv"));
  ASSERT_TRUE(tsv.good());
  std::map<std::string, int> expectedNumbers;
  int rows = 0;
  for (std::string line; std::getline(tsv, line);) {
    if (line.empty() || line[0] == '#') continue;
    auto f = splitTabs(line);
    ASSERT_EQ(f.size(), 6u) << line;
    int n = std::stoi(f[0]);
    // Rows must ascend from 0 without gaps; stopping here also keeps n a valid index below.
    ASSERT_EQ(n, rows) << line;
    ASSERT_LE(n, kMessageCount);
    const message_entry& e = message_catalogue[n];
    EXPECT_EQ(e.msgClass, std::stoi(f[1])) << n;
    EXPECT_EQ(e.name, f[2]) << n;
    EXPECT_EQ(e.text, f[3]) << n;
    EXPECT_EQ(e.args, f[4]) << n;
    EXPECT_EQ(e.help, f[5]) << n;
    if (f[2].rfind("ERR_", 0) == 0) expectedNumbers[f[2]] = n;
    ++rows;
  }
  // Catches rows missing at the end, which the loop cannot notice.
  EXPECT_EQ(rows, kMessageCount + 1);

  std::map<std::string, int> headerNumbers;
  std::string header = readSource("common/error_numbers.h");
  // The trailing comma is required, even after the last constant.
  std::regex constant(R"((ERR_\w+) = (\d+),)");
  for (std::sregex_iterator it(header.begin(), header.end(), constant), end; it != end; ++it)
    headerNumbers[(*it)[1]] = std::stoi((*it)[2]);
  EXPECT_EQ(headerNumbers, expectedNumbers);
}

}  // namespace
}  // namespace vendrax
