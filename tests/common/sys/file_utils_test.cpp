/*
 * Exercises the file helpers on real files in a temporary folder and checks both what a call
 * returns and which message numbers it reports. The fixture puts a sink into the error reporter
 * for the length of a test, so a report that would end the process is recorded and the call
 * returns to the test. The lock test forks a second process to compete for a region, and the
 * permission test goes through the process-wide common configuration, which it sets before the
 * calls and resets at the end.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "common/bridge/common_config.h"
#include "common/messages/error_reporter.h"
#include "common/sys/file_utils.h"
#include "quorlib/config/vx_clusterparams.h"
#include "quorlib/config/vx_tolvexoptions.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;
using namespace vendrax;

namespace {

class FileUtilsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The lambda writes into a member of this fixture, so TearDown has to take the sink away
    // before the fixture is destroyed.
    error_reporter::setTestSink([this](int number, int, const std::string&) { reported_.push_back(number); });
  }
  void TearDown() override {
    error_reporter::setTestSink(nullptr);
  }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  void write(const std::string& name, const std::string& content) {
    std::ofstream(path(name), std::ios::binary) << content;
  }
  // Must stay above dir_: members are initialised in the order they are declared, and dir_ is
  // filled from folder_.path().
  test_support::temp_folder folder_{"tolvex_fu"};
  std::string dir_ = folder_.path();
  std::vector<int> reported_;
};

TEST_F(FileUtilsTest, OpenReportsMessage12OnlyWhenAsked) {
  EXPECT_EQ(openFile(path("missing").c_str(), "r", false), nullptr);
  std::string text;
  EXPECT_EQ(openRawFile(path("missing").c_str(), true, &text), -1);
  EXPECT_NE(text.find("[M00012 - Job -1"), std::string::npos) << text;
  EXPECT_NE(text.find("for \"reading\""), std::string::npos) << text;
  EXPECT_TRUE(reported_.empty());  // formatted into the text, not reported
  // Reported (message 12 ends the search; the test sink lets it return).
  EXPECT_EQ(openFile(path("missing").c_str(), "r", true), nullptr);
  // The second argument false opens for writing and creates the file, as the "new" case below
  // shows. Here the folders above the file do not exist, so creating it fails too.
  EXPECT_EQ(openRawFile(path("no/such/folder").c_str(), false), -1);
  EXPECT_EQ(reported_, (std::vector<int>{12, 12}));

  int fd = openRawFile(path("new").c_str(), false);
  ASSERT_GE(fd, 0);
  struct stat st;
  ASSERT_EQ(::fstat(fd, &st), 0);
  // A new file can be read and written by its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(writeRaw(fd, "abcdef", 6));
  // Origin 2 counts from the end, as in lseek: 6 bytes written, minus 2, gives position 4. The
  // read below asks for 3 bytes but only "ef" is left, so it returns 2.
  EXPECT_EQ(seekRaw64(fd, -2, 2), 4);
  EXPECT_EQ(tellRaw64(fd), 4);
  // Zero-filled, so that the two bytes read are followed by a terminator for the string
  // comparison.
  char buf[4] = {};
  EXPECT_EQ(readRaw(fd, buf, 3), 2);
  EXPECT_STREQ(buf, "ef");
  EXPECT_EQ(closeRaw(fd), 0);
  EXPECT_EQ(getFileSize64(path("new").c_str()), 6);
  // Size 0 stands for a file that is not there as well as for an empty one, so the size alone does
  // not tell them apart.
  EXPECT_EQ(getFileSize64(path("missing").c_str()), 0);
  // The backslash form names the same file.
  std::string back = path("new");
  // Only the last separator is turned, which leaves a path with both kinds mixed.
  back[back.rfind('/')] = '\\';
  EXPECT_TRUE(fileExists(back.c_str()));
  EXPECT_TRUE(isDirectory(dir_.c_str()));
  EXPECT_FALSE(isDirectory(path("new").c_str()));
}

TEST_F(FileUtilsTest, MakeDirectoryPath) {
  EXPECT_FALSE(makeDirectoryPath(""));
  // Both separators split the path, so "a\b/c" makes three nested folders.
  EXPECT_TRUE(makeDirectoryPath(path("a\\b/c").c_str()));
  EXPECT_TRUE(isDirectory(path("a/b/c").c_str()));
  EXPECT_TRUE(makeDirectoryPath(path("a/b/c/").c_str()));  // exists, trailing separator
  write("file", "x");
  // "file" is a regular file, so no folder can be made below it.
  EXPECT_FALSE(makeDirectoryPath(path("file/sub/deeper").c_str()));
  // A path has no fixed room: folders of 300 bytes and more are made; a
  // name longer than the file system holds is not.
  const std::string deep = dir_ + "/" + std::string(100, 'p') + "/" + std::string(100, 'q') + "/" + std::string(100, 'r');
  // Three names of 100 bytes with their separators add 303 bytes to the path, while each name
  // alone stays below the usual limit of 255 bytes.
  EXPECT_TRUE(makeDirectoryPath(deep.c_str()));
  EXPECT_TRUE(isDirectory(deep.c_str()));
  // Here one single name has 300 bytes, which is over that limit.
  EXPECT_FALSE(makeDirectoryPath((dir_ + "/" + std::string(300, 'x')).c_str()));
  // A UNC path never creates its server or share: nothing appears under "/".
  EXPECT_FALSE(makeDirectoryPath("\\\\tolvex_no_server\\share\\folder"));
  EXPECT_FALSE(fileExists("/tolvex_no_server"));
}

TEST_F(FileUtilsTest, ModificationTimes) {
  write("f", "x");
  EXPECT_TRUE(setFileModificationTime(path("f").c_str(), 1000000000));
  EXPECT_EQ(getFileModificationTime(path("f").c_str()), 1000000000);
  EXPECT_TRUE(reported_.empty());
  EXPECT_EQ(getFileModificationTime(path("missing").c_str()), 0);
  EXPECT_FALSE(setFileModificationTime(path("missing").c_str(), 5));
  // Reading the time of the absent file gave 263 and returned 0; setting it gave 295 and returned
  // false.
  EXPECT_EQ(reported_, (std::vector<int>{263, 295}));
}

// One file content and the results expected from successive reads with a buffer of bufferSize
// bytes. A lineEnded of false means that the text was cut by the buffer or by the end of the file,
// not by a line end.
struct LineCase {
  const char* content;
  int bufferSize;
  bool skipEmpty;
  std::vector<std::pair<std::string, bool>> lines;  // text and lineEnded, until eof
};

TEST_F(FileUtilsTest, ReadRawLine) {
  const std::string long25 = "abcdefghijklmnopqrstuvwxy";
  // One byte of the buffer goes to the terminator: 25 letters read with 10 bytes come in pieces of
  // 9, 9 and 7, and only the last piece has seen the line end. In the last case 3 characters fit,
  // so the LF falls into the next piece and must not come out as an empty line.
  const std::vector<LineCase> cases = {
      {"abcdefghijklmnopqrstuvwxy\n", 10, false,
       {{"abcdefghi", false}, {"jklmnopqr", false}, {"stuvwxy", true}}},
      {"a\r\nb\r\nc", 80, false, {{"a", true}, {"b", true}, {"c", false}}},
      {"a\r\n\r\nb\n", 80, false, {{"a", true}, {"", true}, {"b", true}}},
      {"a\r\n\r\n\nb\n", 80, true, {{"a", true}, {"b", true}}},
      {"x\ry", 80, false, {{"x", true}, {"y", false}}},  // CR alone keeps the next line whole
      {"ab\r\ncd", 4, false, {{"ab", true}, {"cd", false}}},  // CR LF across a chunk end
  };
  for (const auto& c : cases) {
    write("lines", c.content);
    int fd = openRawFile(path("lines").c_str(), true);
    ASSERT_GE(fd, 0);
    // Has exactly the size passed to the reader, so a write past it is a heap overrun that
    // AddressSanitizer can catch.
    std::vector<char> buf(c.bufferSize);
    bool ended = false, eof = false;
    for (const auto& [text, lineEnded] : c.lines) {
      int n = readRawLine(fd, buf.data(), c.bufferSize, ended, c.skipEmpty, eof);
      EXPECT_EQ(std::string(buf.data()), text) << c.content;
      EXPECT_EQ(n, static_cast<int>(text.size()));
      EXPECT_EQ(ended, lineEnded) << c.content << " / " << text;
      // Reading the last text does not raise eof, even when it has no line end, as with "c". The
      // next call does, returning 0, so a caller loops until eof and loses no text.
      EXPECT_FALSE(eof);
    }
    EXPECT_EQ(readRawLine(fd, buf.data(), c.bufferSize, ended, c.skipEmpty, eof), 0);
    EXPECT_TRUE(eof) << c.content;
    closeRaw(fd);
  }
}

TEST_F(FileUtilsTest, RegionLockAcrossProcesses) {
  write("counter", "0000");
  int fd = ::open(path("counter").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  // Starts away from the region's offset 0, so that a lock which moved the file position would
  // show in the check below.
  ASSERT_EQ(seekRaw64(fd, 2, 0), 2);
  ASSERT_EQ(lockFileRegion(fd, 0, 4, false), 0);
  EXPECT_EQ(tellRaw64(fd), 2);  // position kept
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The child opens the file itself: an inherited descriptor would share its open file
    // description, and so its position, with the parent.
    int own = ::open(path("counter").c_str(), O_RDWR);
    // Changes the wait in the child's memory only; the parent keeps its own setting.
    setLockWaitMs(300);
    int quietFail = lockFileRegion(own, 0, 4, true) == -1 ? 0 : 1;  // waits 300 ms, then fails
    (void)!::write(ready[1], "x", 1);
    ::_exit(quietFail);
  }
  char c;
  // Blocks until the child has written its byte, which it does after its attempt. The parent
  // therefore holds the lock during the whole attempt, and unlocks only later.
  ASSERT_EQ(::read(ready[0], &c, 1), 1);  // the child gave up while we held the lock
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(unlockFileRegion(fd, 0, 4), 0);
  EXPECT_EQ(lockFileRegion(-1, 0, 4, false), -1);
  EXPECT_EQ(lockFileRegion(-1, 0, 4, true), -1);
  // Of the two calls on descriptor -1 only the first is reported, since true as the last argument
  // keeps a failure quiet. What the child records stays in its own copy of the vector.
  EXPECT_EQ(reported_, std::vector<int>{267});
  ::close(ready[0]);
  ::close(ready[1]);
  closeRaw(fd);
}

TEST_F(FileUtilsTest, FindFilesAndSmallHelpers) {
  write("a.txt", "");
  write("b.txt", "");
  write("c.dat", "");
  find_record rec;
  const char* name = nullptr;
  std::set<std::string> found;
  // The pattern may use a backslash, and a return of 0 means that name holds a match. The names go
  // into a set because a folder is listed in no fixed order.
  for (int rc = findFirstFile((dir_ + "\\*.txt").c_str(), rec, name); rc == 0; rc = findNextFile(rec, name))
    found.insert(name);
  findClose(rec);
  EXPECT_EQ(found, (std::set<std::string>{"a.txt", "b.txt"}));
  // The folder "none" does not exist, and the search gives 1 instead of a first record.
  EXPECT_EQ(findFirstFile(path("none/*").c_str(), rec, name), 1);

  ::setenv("TOLVEX_FU_TEST", "value", 1);
  std::string out;
  // Only the first reference is replaced, the second stays as written. A reference to a variable
  // that is not set leaves the whole text unchanged.
  expandEnvironmentReference("x%TOLVEX_FU_TEST%y%TOLVEX_FU_TEST%", out);
  EXPECT_EQ(out, "xvaluey%TOLVEX_FU_TEST%");
  expandEnvironmentReference("x%TOLVEX_FU_UNSET%y", out);
  EXPECT_EQ(out, "x%TOLVEX_FU_UNSET%y");

  char small[4];
  // Room for 4 bytes holds 3 characters and the terminator, so "abcdef" is cut to "abc".
  copyLimited("abcdef", small, sizeof small);
  EXPECT_STREQ(small, "abc");

  ASSERT_TRUE(makeDirectoryPath(path("d/e").c_str()));
  EXPECT_TRUE(fs::is_directory(path("d/../d/e")));
}

TEST_F(FileUtilsTest, PermissionsForTheProductGroups) {
  vx_tolvexoptions options;
  options.setNTIUserGroup("nogroup");
  options.setNTMonitorGroup("");
  options.setErrorLogFile(path("logs/errorlog.txt"));  // a folder that does not exist
  setCommonConfig(options, vx_clusterparams());
  write("results.dat", "x");
  ASSERT_EQ(setFilePermissions(path("results.dat").c_str(), 1), 0);
  struct stat st;
  ASSERT_EQ(::stat(path("results.dat").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & S_IWOTH, 0u);  // never world-writable
  EXPECT_EQ(setFilePermissions(path("results.dat").c_str(), 1, 0, 1), 0);
  EXPECT_TRUE(reported_.empty());

  EXPECT_EQ(setFilePermissions(path("missing").c_str(), 1), -1);
  EXPECT_EQ(reported_, std::vector<int>{143});
  // A failure on the error log itself is not reported.
  EXPECT_EQ(setFilePermissions(path("logs\\errorlog.txt").c_str(), 1), -1);
  EXPECT_EQ(reported_.size(), 1u);
  // A group unknown to the system makes the call fail with 143, although the file itself exists.
  options.setNTIUserGroup("no_such_group_tolvex");
  setCommonConfig(options, vx_clusterparams());
  EXPECT_EQ(setFilePermissions(path("results.dat").c_str(), 1), -1);
  EXPECT_EQ(reported_, (std::vector<int>{143, 143}));
  // The common configuration outlives this test, so the defaults replace the group names and the
  // log path in the temporary folder.
  setCommonConfig(vx_tolvexoptions(), vx_clusterparams());
}

}  // namespace
