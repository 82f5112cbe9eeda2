/*
 * Checks exclusive and shared locks on byte ranges of a file, between processes and between
 * separate opens within one process. The calls take an offset and a length, the waiting forms also
 * a time limit, and they return 0 or an errno value directly. The fixture gives each test a new
 * empty file, which every contending party opens for itself, because a lock belongs to the open
 * file and not to the process.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/locks.h"
#include "tests/support/temp_folder.h"

namespace {

class LockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The file stays empty: a range can be locked whether or not the file has bytes there.
    int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  // Each call makes a new open file, so two results can contend; a dup of one descriptor would
  // share its locks.
  int openIt() { return ::open(path_.c_str(), O_RDWR); }
  test_support::temp_folder folder_{"tolvex_lock"};
  std::string path_ = folder_.file("lock");
};

TEST_F(LockTest, TwoProcessesContend) {
  int toChild[2], toParent[2];
  ASSERT_EQ(::pipe(toChild), 0);
  ASSERT_EQ(::pipe(toParent), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Opened after the fork, as an inherited descriptor would share the parent's open file and
    // never conflict with it.
    int fd = ::open(path_.c_str(), O_RDWR);
    char c = platform::lock_region(fd, 0, 4, 1000) == 0 ? 'L' : 'E';
    (void)!::write(toParent[1], &c, 1);
    (void)!::read(toChild[0], &c, 1);  // hold the lock until told
    ::_exit(platform::unlock_region(fd, 0, 4) == 0 ? 0 : 1);
  }
  char c = 0;
  // Blocks until the child has tried its lock, so the checks below can't run ahead of it.
  ASSERT_EQ(::read(toParent[0], &c, 1), 1);
  ASSERT_EQ(c, 'L');
  int fd = openIt();
  // The child holds bytes 0 to 3: offset 2 with length 1 falls inside, offset 4 with length 4
  // starts just after.
  EXPECT_EQ(platform::try_lock_region(fd, 0, 4), EAGAIN);
  EXPECT_EQ(platform::try_lock_region(fd, 2, 1), EAGAIN);  // overlaps
  EXPECT_EQ(platform::try_lock_region(fd, 4, 4), 0);       // disjoint bytes
  // A short wait runs out while the child still holds the bytes.
  EXPECT_EQ(platform::lock_region(fd, 0, 1, 20), EAGAIN);
  (void)!::write(toChild[1], "u", 1);
  // The blocking form gets the lock once the child lets go.
  EXPECT_EQ(platform::lock_region(fd, 0, 4, 60000), 0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Exit code 0 also shows that the child's own unlock succeeded.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(platform::unlock_region(fd, 0, 4), 0);
  ::close(fd);
  for (int p : {toChild[0], toChild[1], toParent[0], toParent[1]}) ::close(p);
}

TEST_F(LockTest, SeparateOpensExcludeThreadsAndSurviveOtherCloses) {
  int a = openIt(), b = openIt();
  ASSERT_EQ(platform::lock_region(a, 0, 4, 1000), 0);
  int other = -1;
  std::thread t([&] { other = platform::try_lock_region(b, 0, 4); });
  // Joining first makes it safe to read the result the thread wrote.
  t.join();
  EXPECT_EQ(other, EAGAIN);
  // Closing an unrelated descriptor of the same file keeps the lock.
  ::close(openIt());
  EXPECT_EQ(platform::try_lock_region(b, 0, 4), EAGAIN);
  EXPECT_EQ(platform::unlock_region(a, 0, 4), 0);
  EXPECT_EQ(platform::try_lock_region(b, 0, 4), 0);
  ::close(a);
  ::close(b);
}

TEST_F(LockTest, SharedLocksExcludeOnlyExclusiveOnes) {
  int readerA = ::open(path_.c_str(), O_RDONLY), readerB = ::open(path_.c_str(), O_RDONLY), writer = openIt();
  ASSERT_EQ(platform::lock_region_shared(readerA, 0, 4, 10), 0);
  // This covers bytes 2 to 5, so both readers hold bytes 2 and 3, while byte 0 belongs to the
  // first reader alone. The writer is refused in both places.
  EXPECT_EQ(platform::lock_region_shared(readerB, 2, 4, 10), 0);  // readers hold bytes together
  EXPECT_EQ(platform::try_lock_region(writer, 3, 1), EAGAIN);
  EXPECT_EQ(platform::lock_region(writer, 0, 1, 20), EAGAIN);
  EXPECT_EQ(platform::unlock_region(readerA, 0, 4), 0);
  EXPECT_EQ(platform::unlock_region(readerB, 2, 4), 0);
  ASSERT_EQ(platform::try_lock_region(writer, 0, 4), 0);
  EXPECT_EQ(platform::lock_region_shared(readerA, 3, 1, 20), EAGAIN);  // the wait runs out
  // A waiting reader gets the bytes once the writer lets go.
  std::thread release([&] {
    // The pause makes it likely that the reader is already waiting; the test also passes if the
    // release comes first.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    platform::unlock_region(writer, 0, 4);
  });
  EXPECT_EQ(platform::lock_region_shared(readerA, 0, 4, 60000), 0);
  // The thread uses the writer's descriptor, so it must end before that is closed.
  release.join();
  for (int fd : {readerA, readerB, writer}) ::close(fd);
}

TEST_F(LockTest, BadArguments) {
  int fd = openIt(), readOnly = ::open(path_.c_str(), O_RDONLY), writeOnly = ::open(path_.c_str(), O_WRONLY);
  // With fcntl itself a length of 0 means "to the end of the file"; here it is an error.
  EXPECT_EQ(platform::lock_region(fd, 0, 0, 10), EINVAL);
  EXPECT_EQ(platform::lock_region(fd, -1, 4, 10), EINVAL);
  EXPECT_EQ(platform::lock_region(-1, 0, 4, 10), EBADF);
  EXPECT_EQ(platform::lock_region_shared(fd, 0, 0, 10), EINVAL);
  EXPECT_EQ(platform::lock_region_shared(fd, -1, 4, 10), EINVAL);
  // Each kind needs the matching access.
  EXPECT_EQ(platform::lock_region(readOnly, 0, 4, 10), EBADF);
  EXPECT_EQ(platform::lock_region_shared(writeOnly, 0, 4, 10), EBADF);
  for (int d : {fd, readOnly, writeOnly}) ::close(d);
}

}  // namespace
