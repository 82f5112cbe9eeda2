#include "common/jobs/prepared_files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <unistd.h>

#include "common/jobs/control_file.h"
#include "common/jobs/control_file_layout.h"

namespace vendrax {
namespace {

namespace fs = std::filesystem;

class PreparedFilesTest : public ::testing::Test {
 public:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "prepared_files_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    std::strcpy(half_.name, "yeast");
    std::strcpy(half_.fileName, "yeast.fasta");
    std::strcpy(half_.fullPath, path("yeast.fasta").c_str());
    std::strcpy(half_.compressedFolder, folder_.c_str());
    writeFiles();
  }
  // The database's files as tolvex-dbprep would leave them.
  void writeFiles() const {
    for (const char* name : {"yeast.fasta", "yeast.i00", "yeast.s00", "yeast.a00", "yeast.stats"})
      write(name, std::string("the prepared ") + name);
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::string path(const std::string& name) const { return (folder_ / name).string(); }
  void write(const std::string& name, const std::string& text) const {
    std::ofstream(path(name), std::ios::binary | std::ios::trunc) << text;
  }
  // Sets the file's modification time a second later, as a later write does.
  static void touchLater(const PreparedFilesTest& t, const std::string& name) {
    const fs::file_time_type when = fs::last_write_time(t.path(name)) + std::chrono::seconds(1);
    fs::last_write_time(t.path(name), when);
  }
  prepared_files recorded() const {
    std::string problem;
    EXPECT_TRUE(recordPreparedFiles(half_, problem)) << problem;
    const auto files = readPreparedFiles(half_);
    EXPECT_TRUE(files.has_value());
    return files.value_or(prepared_files{});
  }

  fs::path folder_;
  database_slot half_{};
};

TEST_F(PreparedFilesTest, TheRecordReadsBackAsTheFilesAreAndNamesTheHalfsFiles) {
  const prepared_files files = recorded();
  EXPECT_EQ(files, filesOf(half_));
  ASSERT_EQ(files.size(), 7u);
  EXPECT_EQ(files[1].role, "sequences");
  EXPECT_EQ(files[1].path, path("yeast.s00"));
  // The database has no taxonomy piece and no reference file.
  EXPECT_FALSE(files[3].identity.has_value());
  EXPECT_FALSE(files[5].identity.has_value());
  EXPECT_TRUE(namesFilesOf(files, half_));
  EXPECT_FALSE(changeSince(files).has_value());

  // Another half's files are not this record's.
  database_slot other = half_;
  std::strcpy(other.fullPath, path("other.fasta").c_str());
  EXPECT_FALSE(namesFilesOf(files, other));
}

TEST_F(PreparedFilesTest, AFileReplacedRewrittenOrGoneIsNamed) {
  struct change_case {
    const char* what;
    const char* file;
    std::function<void(PreparedFilesTest&)> apply;
    const char* says;
  };
  const change_case cases[] = {
      // The same size and contents of another prepared database, moved in.
      {"another database's piece moved in", "yeast.s00",
       [](PreparedFilesTest& t) {
         t.write("other.s00", "the prepared yeast.s00");
         fs::rename(t.path("other.s00"), t.path("yeast.s00"));
       },
       "the sequences file is not the one tolvex-dbprep prepared"},
      {"the FASTA file rewritten in place to the same size", "yeast.fasta",
       [](PreparedFilesTest& t) {
         t.write("yeast.fasta", "another prepared titles!");
         touchLater(t, "yeast.fasta");
       },
       "the fasta file is not the one tolvex-dbprep prepared"},
      {"the statistics written anew", "yeast.stats",
       [](PreparedFilesTest& t) { t.write("yeast.stats", "other statistics"); }, "the statistics file is not"},
      {"the index piece removed", "yeast.i00", [](PreparedFilesTest& t) { fs::remove(t.path("yeast.i00")); },
       "the index file is gone"},
  };
  for (const change_case& c : cases) {
    SCOPED_TRACE(c.what);
    writeFiles();
    const prepared_files files = recorded();
    c.apply(*this);
    const std::optional<file_change> change = changeSince(files);
    ASSERT_TRUE(change.has_value());
    EXPECT_EQ(change->path, path(c.file));
    EXPECT_NE(change->what.find(c.says), std::string::npos) << change->what;
  }
}

TEST_F(PreparedFilesTest, ARecordThatIsNotOneIsNone) {
  std::string recordPath;
  getPreparedFilesFileName(&half_, recordPath);
  EXPECT_FALSE(readPreparedFiles(half_).has_value());  // none written
  for (const char* text : {"", "index 1 2\n", "index 1 2 3 4 5\n", "index x 2 3 4 5 /a\n"}) {
    std::ofstream(recordPath, std::ios::binary | std::ios::trunc) << text;
    EXPECT_FALSE(readPreparedFiles(half_).has_value()) << text;
  }
}

}  // namespace
}  // namespace vendrax
