/*
 * Exercises the calls that create, open, claim and remove files relative to an already open folder
 * descriptor, against names where something else may already stand. The fixture opens one shared
 * folder and keeps a victim file beside it, so a write that followed a planted link would show up
 * there. Tests reach the folder in two ways: through folder_.fd() for the calls under test, and
 * through plain paths to plant entries and inspect the outcome. The claim tests add forked
 * children, since a claim has to hold between processes and end with its holder.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/own_files.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// A results folder where someone else may have put things at the names the
// process is about to use: a link to a victim file outside, another
// account's file, a folder.
class OwnFiles : public ::testing::Test {
 protected:
  // The folder has to exist before folder_ can open it. The victim lies in the parent, outside the
  // folder being tested.
  void SetUp() override {
    fs::create_directory(path_);
    victim_ = top_.write("victim", "keep me");
    ASSERT_TRUE(folder_.open(path_));
  }

  std::string file(const std::string& name) const { return path_ + "/" + name; }
  std::string victim() const { return top_.read("victim"); }
  void plantLink(const std::string& name) const { fs::create_symlink(victim_, file(name)); }
  // A regular file of another account (needs the right to give it away).
  bool plantForeign(const std::string& name) const {
    // The file is written before it is given away, so when chown fails it stays behind as our own.
    // The caller then has to leave that name out of its refusal checks.
    top_.write("shared/" + name, "someone else's");
    return ::chown(file(name).c_str(), 65534, 65534) == 0;
  }
  static std::string readAll(int fd) {
    // Reads at most 64 bytes from offset 0, whatever the descriptor's position, so it works
    // straight after a write. A failed read gives "", just as an empty file does.
    std::string text(64, '\0');
    const ssize_t n = ::pread(fd, text.data(), text.size(), 0);
    text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return text;
  }

  // Must stay declared before path_, whose initializer calls top_.file().
  test_support::temp_folder top_{"own_files"};
  std::string path_ = top_.file("shared");
  std::string victim_;
  platform::own_folder folder_;
};

TEST_F(OwnFiles, NewFileHasExactlyItsModeAndNoTruncatingThroughAName) {
  // Under this umask a plain open with 0660 would yield 0600, so finding 0660 below shows the
  // umask did not cut the mode.
  const mode_t saved = ::umask(077);
  const int fd = platform::create_own_file(folder_.fd(), "a.tmp", O_RDWR, 0660);
  ::umask(saved);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "x", 1), 1);
  struct stat st;
  ASSERT_EQ(::fstat(fd, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  ::close(fd);
  for (const char* bad : {"", ".", "..", "sub/a.tmp"}) {
    EXPECT_EQ(platform::create_own_file(folder_.fd(), bad, O_WRONLY, 0660), -1) << bad;
    EXPECT_EQ(errno, EINVAL) << bad;
  }
}

TEST_F(OwnFiles, WhatIsNotOursIsNeverWrittenThroughOrRemoved) {
  plantLink("link");
  // Creating through this link would make "nowhere" appear, which is checked after the loop.
  fs::create_symlink(file("nowhere"), file("dangling"));
  fs::create_directory(file("folder"));
  const bool foreign = plantForeign("foreign");
  for (const char* name : {"link", "dangling", "folder", "foreign"}) {
    if (std::string(name) == "foreign" && !foreign) continue;
    EXPECT_EQ(platform::create_own_file(folder_.fd(), name, O_WRONLY, 0660), -1) << name;
    EXPECT_EQ(errno, EEXIST) << name;
    EXPECT_EQ(platform::claim_own_file(folder_.fd(), name, O_WRONLY, 0660), -1) << name;
    EXPECT_EQ(errno, EEXIST) << name;
    EXPECT_FALSE(platform::remove_own_file(folder_.fd(), name)) << name;
    EXPECT_EQ(platform::open_own_file(folder_.fd(), name, O_WRONLY | O_APPEND), -1) << name;
    // symlink_status looks at the link itself, so the dangling link counts as present.
    EXPECT_TRUE(fs::exists(fs::symlink_status(file(name)))) << name;
  }
  EXPECT_FALSE(fs::exists(file("nowhere")));
  EXPECT_EQ(victim(), "keep me");
  if (foreign) {
    EXPECT_EQ(top_.read("shared/foreign"), "someone else's");
  }
  // Nothing there: nothing to remove.
  EXPECT_TRUE(platform::remove_own_file(folder_.fd(), "missing"));
}

TEST_F(OwnFiles, AStaleFileOfOurOwnIsReplaced) {
  top_.write("shared/F1.dat.que.0", "a crashed search's queries");
  const int fd = platform::create_own_file(folder_.fd(), "F1.dat.que.0", O_RDWR, 0660);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(readAll(fd), "");
  ::close(fd);
  const int again = platform::open_own_file(folder_.fd(), "F1.dat.que.0", O_RDONLY);
  EXPECT_GE(again, 0);
  ::close(again);
  EXPECT_TRUE(platform::remove_own_file(folder_.fd(), "F1.dat.que.0"));
  EXPECT_FALSE(fs::exists(file("F1.dat.que.0")));
}

TEST_F(OwnFiles, TheFolderOpenedOnceStaysTheFolder) {
  // The folder is moved away and a link to elsewhere takes its path.
  fs::rename(path_, top_.file("moved"));
  fs::create_directory(top_.file("elsewhere"));
  fs::create_directory_symlink(top_.file("elsewhere"), path_);
  const int fd = platform::create_own_file(folder_.fd(), "F1.dat.tmp", O_WRONLY, 0660);
  ASSERT_GE(fd, 0);
  ::close(fd);
  EXPECT_TRUE(fs::exists(top_.file("moved/F1.dat.tmp")));
  EXPECT_FALSE(fs::exists(top_.file("elsewhere/F1.dat.tmp")));
  top_.write("moved/F1.dat.que.0", "");
  top_.write("moved/F1.dat.que.12", "");
  top_.write("moved/F2.dat.que.0", "");
  auto names = folder_.list("F1.dat.que.*");
  // Folder entries come in no fixed order, so they are sorted before comparing.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"F1.dat.que.0", "F1.dat.que.12"}));
}

TEST_F(OwnFiles, AClaimExcludesEveryOtherClaimantUntilItsHolderEnds) {
  const int first = platform::claim_own_file(folder_.fd(), "F7.dat.part", O_RDWR, 0660);
  ASSERT_GE(first, 0);
  ASSERT_EQ(::write(first, "results", 7), 7);
  // A second claimant, in this process or another, is refused.
  EXPECT_EQ(platform::claim_own_file(folder_.fd(), "F7.dat.part", O_WRONLY, 0660), -1);
  EXPECT_EQ(errno, EEXIST);
  const pid_t child = ::fork();
  // Exit status 0 means the claim was refused. _exit keeps the child from running the fixture's
  // teardown and the remaining tests.
  if (child == 0) ::_exit(platform::claim_own_file(folder_.fd(), "F7.dat.part", O_WRONLY, 0660) == -1 ? 0 : 1);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(readAll(first), "results");
  // A copy of the descriptor keeps the claim.
  const int copy = ::dup(first);
  ::close(first);
  EXPECT_EQ(platform::claim_own_file(folder_.fd(), "F7.dat.part", O_WRONLY, 0660), -1);
  ::close(copy);
  // Its holder gone, the claim is stale and is taken over.
  const int next = platform::claim_own_file(folder_.fd(), "F7.dat.part", O_RDWR, 0660);
  ASSERT_GE(next, 0);
  EXPECT_EQ(readAll(next), "");
  // The name must lead to the very file now held, not to the one claimed earlier.
  EXPECT_TRUE(platform::is_file_at(folder_.fd(), "F7.dat.part", next));
  ::close(next);
}

TEST_F(OwnFiles, AClaimHeldByAKilledProcessIsTakenOver) {
  // The parent's read blocks until the child has tried its claim, so no timing is involved.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    const bool claimed = platform::claim_own_file(folder_.fd(), "F8.dat.part", O_WRONLY, 0660) >= 0;
    (void)!::write(ready[1], claimed ? "y" : "n", 1);
    // Keeps the claiming descriptor open until SIGKILL, so no cleanup code of the child can run.
    for (;;) ::pause();
  }
  char answer = 0;
  ASSERT_EQ(::read(ready[0], &answer, 1), 1);
  EXPECT_EQ(answer, 'y');
  EXPECT_EQ(platform::claim_own_file(folder_.fd(), "F8.dat.part", O_WRONLY, 0660), -1);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // The child has been waited for, so the kernel has already closed its descriptors.
  const int fd = platform::claim_own_file(folder_.fd(), "F8.dat.part", O_WRONLY, 0660);
  EXPECT_GE(fd, 0);
  ::close(fd);
  ::close(ready[0]);
  ::close(ready[1]);
}

}  // namespace
