// The temporary files of the request reader and the peak-list conversion in
// a results folder that others may write: what stands at their names
// beforehand is never written through, and a stale file of our own is
// replaced.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "common/messages/error_numbers.h"
#include "tests/nph_tolvex/front/upload_test_support.h"

namespace vendrax::front_test {
namespace {

namespace fs = std::filesystem;

using ::testing::Contains;
using ::testing::IsEmpty;

enum planted_kind { kLink, kForeignFile, kStaleFile };

struct planted_case {
  const char* extension;
  planted_kind kind;
  int message;  // the message that refuses the file; 0: the search goes on
};

// "que_0_link" and the like.
std::string caseName(const ::testing::TestParamInfo<planted_case>& info) {
  static const char* const kKinds[] = {"_link", "_foreign", "_stale"};
  std::string name = info.param.extension + 1;
  for (char& c : name)
    if (c == '.') c = '_';
  return name + kKinds[info.param.kind];
}

class PlantedTempFileTest : public UploadTest, public ::testing::WithParamInterface<planted_case> {};

TEST_P(PlantedTempFileTest, IsNeverWrittenThrough) {
  const planted_case& c = GetParam();
  const std::string victim = folder_.write("victim", "precious");
  const std::string planted = folder_.file(std::string("F000001.dat") + c.extension);
  switch (c.kind) {
    case kLink:
      fs::create_symlink(victim, planted);
      break;
    case kForeignFile:
      folder_.write(std::string("F000001.dat") + c.extension, "precious");
      if (::chown(planted.c_str(), 65534, 65534) != 0) GTEST_SKIP() << "cannot give a file to another account";
      break;
    case kStaleFile:
      folder_.write(std::string("F000001.dat") + c.extension, "left by a crashed search");
      break;
  }
  readFixture("curl_search");
  if (numbers().empty()) upload_.convertPeakList();

  if (c.kind == kStaleFile) {
    EXPECT_THAT(numbers(), IsEmpty());
    EXPECT_NE(readAll(planted), "left by a crashed search");
    ASSERT_EQ(upload_.dataFiles().size(), 1u);
    EXPECT_NE(readAll(upload_.dataFiles().front()).find("TITLE("), std::string::npos);
    return;
  }
  EXPECT_EQ(readAll(victim), "precious");
  EXPECT_EQ(readAll(planted), "precious");
  EXPECT_EQ(fs::is_symlink(planted), c.kind == kLink);
  if (c.message == 0) {
    // The copy of the request is left out; the search goes on.
    EXPECT_THAT(numbers(), IsEmpty());
    ASSERT_EQ(upload_.dataFiles().size(), 1u);
    EXPECT_NE(readAll(upload_.dataFiles().front()).find("TITLE("), std::string::npos);
  } else {
    EXPECT_THAT(numbers(), Contains(c.message));
  }
}

INSTANTIATE_TEST_SUITE_P(Names, PlantedTempFileTest,
                         ::testing::Values(planted_case{".tmp", kLink, ERR_OPEN_FILE},
                                           planted_case{".tmp", kForeignFile, ERR_OPEN_FILE},
                                           planted_case{".tmp", kStaleFile, 0},
                                           planted_case{".inp", kLink, 0},
                                           planted_case{".inp", kForeignFile, 0},
                                           planted_case{".inp", kStaleFile, 0},
                                           planted_case{".tmp.unsort", kLink, ERR_SEARCH_FILE_NOT_WRITTEN},
                                           planted_case{".tmp.unsort", kStaleFile, 0},
                                           planted_case{".que.0", kLink, ERR_OPEN_FILE},
                                           planted_case{".que.0", kForeignFile, ERR_OPEN_FILE},
                                           planted_case{".que.0", kStaleFile, 0}),
                         caseName);

// The files live in the folder that was opened first, even when the folder's
// path leads elsewhere afterwards.
TEST_F(UploadTest, TemporaryFilesStayInTheFolderFirstOpened) {
  readFixture("curl_search");
  ASSERT_THAT(numbers(), IsEmpty());
  const std::string moved = folder_.path() + "_moved";
  fs::rename(folder_.path(), moved);
  fs::create_directory(folder_.path());
  upload_.convertPeakList();
  EXPECT_THAT(numbers(), IsEmpty());
  EXPECT_TRUE(fs::exists(moved + "/F000001.dat.que.0"));
  EXPECT_FALSE(fs::exists(folder_.file("F000001.dat.que.0")));
  fs::remove_all(moved);
}

}  // namespace
}  // namespace vendrax::front_test
