/*
 * Tests mmapfile on generated files: the codes of failed opens, whole and partial views, copies,
 * and memory locked by the object itself or by helper processes. An object opened with kCreate
 * makes the mapping and has to be there before others open the same path without that flag. The
 * fixture gives a test its own folder and mapping registry, and records the messages reported.
 * Helper processes are steered through a record file beside the database, ending in ".lck", with
 * 16 bytes per chunk, which goes away once they have released their chunks.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "common/messages/error_reporter.h"
#include "common/sys/mmapfile.h"
#include "platform/files.h"
#include "platform/mapping.h"
#include "tests/common/shared_state_support.h"
#include "tests/support/temp_folder.h"
#include "tests/support/build_paths.h"

namespace vendrax {
namespace {

class MmapFile : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_ + "/db.s00";
    // Five full granules and 123 bytes more, so that a view near the end cannot have its full
    // size. The letters repeat every 26 bytes, so a byte read through a view shows whether the
    // view lies at the right offset.
    std::string content(5 * platform::mapping_granularity() + 123, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 26);
    std::ofstream(path_, std::ios::binary) << content;
  }

  // ftruncate sets the length without writing data, so files of gigabytes take hardly any disk
  // space.
  void makeSparse(const std::string& path, long long size) {
    int fd = ::open(path.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
  }

  // Comes first, so the registry is switched before a test maps anything, and it is destroyed
  // last, after the recorder. dir_ also needs it ready.
  const test_folder folder_{"vxmm"};
  const std::string dir_ = folder_.path();
  std::string path_;
  report_recorder recorder_;
  // Short names for the recorder's own vectors; being references into recorder_, they must be
  // declared after it.
  std::vector<int>& reported_ = recorder_.numbers;
  std::vector<std::string>& texts_ = recorder_.texts;
};

// Code 47 is for a file that cannot be opened, 49 for a mapping nobody made, 48 for an empty file.
// The code is set whether or not the failure is also reported, which the last argument decides.
TEST_F(MmapFile, OpenFailuresGiveTheirCodes) {
  mmapfile m;
  int code = -1;
  EXPECT_FALSE(m.open(dir_ + "/missing", true, &code, 0, 0, true));
  EXPECT_EQ(code, 47);
  EXPECT_FALSE(m.open(path_, true, &code, 0, 0, true));  // nobody created the mapping
  EXPECT_EQ(code, 49);
  EXPECT_EQ(reported_, (std::vector<int>{47, 49}));
  EXPECT_FALSE(m.open(path_, true, &code, 0, 0, false));
  EXPECT_EQ(reported_.size(), 2u);  // not reported when asked not to
  EXPECT_FALSE(m.isOpen());
  m.close();  // always safe
  std::ofstream(dir_ + "/empty");
  // A mapping of zero bytes cannot be made, so kCreate does not help here.
  EXPECT_FALSE(m.open(dir_ + "/empty", true, &code, mmapfile::kCreate, 0, false));
  EXPECT_EQ(code, 48);
}

TEST_F(MmapFile, CopiesShareTheWholeViewSafely) {
  mmapfile owner;
  int code = 0;
  ASSERT_TRUE(owner.open(path_, true, &code, mmapfile::kCreate, 0, true));
  // With kCreate alone the object makes the mapping but no view of the whole file; the reader
  // below, opened with flags 0, gets one.
  EXPECT_FALSE(owner.isWholeFileView());
  // Made on the heap so that it can be deleted while its copy lives: the shared view has to last
  // until its last user lets go.
  auto* reader = new mmapfile;
  ASSERT_TRUE(reader->open(path_, true, &code, 0, 0, true));
  EXPECT_TRUE(reader->isWholeFileView());
  EXPECT_EQ(reader->getFileSize(), static_cast<std::int64_t>(5 * platform::mapping_granularity() + 123));
  mmapfile copy(*reader);
  EXPECT_TRUE(copy.isCopy());
  // Equal addresses show that the copy uses the same view and did not map a second one.
  EXPECT_EQ(copy.mapView(0, 1), reader->mapView(0, 1));
  delete reader;  // the source goes first
  const std::byte* last = copy.mapView(static_cast<std::uint64_t>(copy.getFileSize()) - 1, 1);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(static_cast<char>(*last), static_cast<char>('a' + (copy.getFileSize() - 1) % 26));
  // The range starts on the last byte and reaches one past the end; it is refused as a whole, not
  // shortened.
  EXPECT_EQ(copy.mapView(static_cast<std::uint64_t>(copy.getFileSize()) - 1, 2), nullptr);
  copy.close();
  EXPECT_TRUE(reported_.empty());
}

TEST_F(MmapFile, PartialViewsRemapOnlyWhenLeft) {
  mmapfile owner;
  int code = 0;
  ASSERT_TRUE(owner.open(path_, true, &code, mmapfile::kCreate, 0, true));
  mmapfile reader;
  const std::size_t g = platform::mapping_granularity();
  // kNoView leaves the file unmapped until mapView is called, and 100 is the view size wanted from
  // then on.
  ASSERT_TRUE(reader.open(path_, true, &code, mmapfile::kNoView, 100, true));
  // A view can start only at a multiple of the granularity, so the offset is rounded down. With g
  // = 4096, offset 4106 gives a view from 4096 of 4096 + 100 + 10 = 4206 bytes, and the pointer
  // lies 10 bytes into it.
  std::byte* p = reader.mapView(g + 10, 20);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(reader.getViewOffset(), g);
  EXPECT_EQ(reader.getViewSize(), g + 100 + 10);  // wanted size plus the alignment
  EXPECT_EQ(static_cast<char>(*p), static_cast<char>('a' + (g + 10) % 26));
  std::byte* inside = reader.mapView(g + 50, 30);
  EXPECT_EQ(inside, p + 40);  // same view
  EXPECT_EQ(reader.getViewOffset(), g);
  // With g = 4096 the current view ends at 8302. The range runs from 8292 to 8342, so it begins
  // inside the view but leaves it, and a new view is mapped from 8192.
  std::byte* crossing = reader.mapView(2 * g + 100, 50);
  ASSERT_NE(crossing, nullptr);
  EXPECT_EQ(reader.getViewOffset(), 2 * g);
  EXPECT_EQ(static_cast<char>(*crossing), static_cast<char>('a' + (2 * g + 100) % 26));
  // A view near the end is cut to the file.
  ASSERT_NE(reader.mapView(5 * g + 100, 23), nullptr);
  // From 5 * g only 123 bytes are left. At 100, a length of 23 ends exactly at the end of the
  // file, and 24 is one too many.
  EXPECT_EQ(reader.getViewSize(), 123u);
  EXPECT_EQ(reader.mapView(5 * g + 100, 24), nullptr);
  // A copy of a partial view maps its own.
  mmapfile copy(reader);
  // The copy has no view until its first mapView, and mapping one does not move the reader's view.
  EXPECT_EQ(copy.getViewSize(), 0u);
  EXPECT_NE(copy.mapView(0, 10), nullptr);
  EXPECT_EQ(reader.getViewOffset(), 5 * g);
}

TEST_F(MmapFile, LockedWholeViewIsReportedAsLocked) {
  mmapfile owner;
  int code = 0;
  ASSERT_TRUE(owner.open(path_, true, &code, mmapfile::kCreate | mmapfile::kLock, 0, true));
  // Unlike kCreate alone, kLock brings a view of the whole file, since a lock needs mapped memory.
  EXPECT_TRUE(owner.isWholeFileView());
  EXPECT_EQ(owner.getLockState(), mmapfile::kLockedHere);
  // Message 74 tells of a lock that worked; closing drops the lock without another message.
  EXPECT_EQ(reported_, std::vector<int>{74});
  owner.close();
  EXPECT_EQ(owner.getLockState(), mmapfile::kNotLocked);
  EXPECT_EQ(reported_.size(), 1u);
}

// Locking under a locked-memory limit, in a child process holding the
// limits of the case (as an unprivileged account when asked): the limit is
// raised step by step while it is what is in the way, within what may be set;
// on failure the first limits are restored.
struct lock_limit_case {
  const char* name;
  // Set in the child before locking, and compared with the limits found afterwards when the lock
  // fails.
  platform::memlock_limits limits;
  bool unprivileged;
  bool unmappedRange;  // lock an address range that is not mapped at all
  int lockState;
  // The message numbers expected, in the order of reporting.
  std::vector<int> messages;
};

// Limits, user id and registry belong to a process, so a case changes them in a forked child and
// the test process keeps its own. The child answers through its exit code, with a different number
// from 10 to 17 for each check that fails.
TEST_F(MmapFile, LockUnderTheLockedMemoryLimit) {
  const std::size_t page = platform::mapping_granularity();
  // The file has 4 MB. A hard limit of 1 MB can never hold it, so the first case fails with 145. A
  // soft limit of 0 may rise up to 8 MB, which is enough. In the last case one page is well within
  // the limit, so the failure has another cause and raising would not help.
  const lock_limit_case cases[] = {
      {"beyond what may be set", {1048576, 1048576}, true, false, mmapfile::kNotLocked, {145}},
      {"no locked memory until raised", {0, 8 * 1048576}, true, false, mmapfile::kLockedHere, {74}},
      {"not the limit in the way", {1048576, 8 * 1048576}, false, true, mmapfile::kNotLocked, {73, 38}},
  };
  platform::memlock_limits account;
  ASSERT_TRUE(platform::get_memlock_limits(account));
  // An unprivileged process may lower its hard limit but not raise it, so an account with less
  // than 8 MB cannot set up the cases.
  if (account.hard < 8 * 1048576) GTEST_SKIP() << "the cases need a hard locked-memory limit of 8 MB";
  // The database folder is readable by the unprivileged child; the registry
  // is made by the child itself, in a sub-folder anyone may write to (as in
  // /tmp).
  const test_support::temp_folder folder("vxlockmem");
  const std::string& shared = folder.path();
  ASSERT_EQ(::chmod(shared.c_str(), 0755), 0);
  const std::string open = folder.file("open");
  ASSERT_EQ(::mkdir(open.c_str(), 0700), 0);
  // The umask cuts the mode given to mkdir but not the one given to chmod, so the open mode is set
  // in a second step.
  ASSERT_EQ(::chmod(open.c_str(), 01777), 0);
  const std::string file = shared + "/db.s00";
  std::ofstream(file, std::ios::binary) << std::string(4 * 1048576, 'x');
  ::chmod(file.c_str(), 0644);
  for (const lock_limit_case& c : cases) {
    SCOPED_TRACE(c.name);
    pid_t pid = ::fork();
    if (pid == 0) {
      ::alarm(60);  // a lock that never gives up ends the child
      if (!platform::set_memlock_limits(c.limits)) ::_exit(10);
      // Linux does not hold a process with the privilege to lock memory to this limit, so root
      // first becomes user 65534 where the limit has to count.
      if (c.unprivileged && ::getuid() == 0 && ::setuid(65534) != 0) ::_exit(11);
      platform::set_mapping_registry(open + "/registry");
      report_recorder recorder;
      mmapfile m;
      int lockState = mmapfile::kNotLocked;
      std::string address;
      if (c.unmappedRange) {
        // Mapping a page and giving it back at once yields a well-formed, aligned address with
        // nothing behind it.
        void* p = ::mmap(nullptr, page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ::munmap(p, page);
        char text[32];
        // Hexadecimal digits without "0x", the form in which the last message is expected to show
        // the address.
        std::snprintf(text, sizeof text, "%" PRIxPTR, reinterpret_cast<std::uintptr_t>(p));
        address = text;
        if (m.lockMemory(p, page)) lockState = mmapfile::kLockedHere;
      } else {
        int code = 0;
        if (!m.open(file, true, &code, mmapfile::kCreate | mmapfile::kLock, 0, true)) ::_exit(12);
        lockState = m.getLockState();
      }
      if (lockState != c.lockState) ::_exit(13);
      if (recorder.numbers != c.messages) ::_exit(14);
      platform::memlock_limits now;
      if (!platform::get_memlock_limits(now)) ::_exit(15);
      // Only a failed lock has to leave the limits as they were; after a success the raised limit
      // may stay.
      if (lockState == mmapfile::kNotLocked && (now.soft != c.limits.soft || now.hard != c.limits.hard)) ::_exit(16);
      if (c.unmappedRange &&
          recorder.texts.back() != "Debug string:Trying to lock " + std::to_string(page) + " bytes at address " + address)
        ::_exit(17);
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by its alarm did not exit normally, so the signal is shown instead of an exit
    // code.
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

// A file is called too large to map (message 338) only when its whole view
// was refused for its size: a file of 2.16 GB is mapped and said nothing of.
TEST_F(MmapFile, OnlyAFileThatCannotBeMappedIsCalledTooLarge) {
  const std::string big = dir_ + "/big.s00";
  // 2160000000 is above 2147483647, so a size held in a signed 32-bit number would turn negative.
  makeSparse(big, 2160000000LL);
  mmapfile owner, reader;
  int code = 0;
  ASSERT_TRUE(owner.open(big, true, &code, mmapfile::kCreate, 0, true));
  EXPECT_TRUE(reader.open(big, true, &code, 0, 0, true));
  EXPECT_TRUE(reader.isWholeFileView());
  EXPECT_EQ(reader.getFileSize(), 2160000000LL);
  EXPECT_TRUE(reported_.empty());

  // 256 TiB, more than any process's address space: held sparse on a
  // memory file system, whose files may be that large.
  std::string huge = "/dev/shm/vxmm_huge_XXXXXX";
  // mkstemp writes the unique letters into huge itself, so from here on the string names the real
  // file.
  const int fd = ::mkstemp(huge.data());
  if (fd < 0) GTEST_SKIP() << "no memory file system at /dev/shm";
  // Removes the file on every way out of the test, the skip below included. It holds a pointer
  // into huge, so that string must not change any more.
  const std::unique_ptr<const char, int (*)(const char*)> removed(huge.c_str(), ::unlink);
  const bool sized = ::ftruncate(fd, std::int64_t{1} << 48) == 0;
  ::close(fd);
  if (!sized) GTEST_SKIP() << "the memory file system holds no file of 256 TiB";
  mmapfile hugeOwner, hugeReader;
  // The owner asks for no view and can make the mapping whatever the size. The reader needs the
  // whole file in its address space and fails with code 50.
  ASSERT_TRUE(hugeOwner.open(huge, true, &code, mmapfile::kCreate, 0, true));
  EXPECT_FALSE(hugeReader.open(huge, true, &code, 0, 0, true));
  EXPECT_EQ(code, 50);
  EXPECT_EQ(reported_, std::vector<int>{338});
}

TEST_F(MmapFile, LockerChunks) {
  // Sizes of 1, 4096, -3 and 0 MB fall back to 512 MB, while 2 and 2048 are taken as given. 2048
  // MB is 2147483648 bytes, one more than a signed 32-bit number holds, hence the unsigned
  // factors.
  for (int mb : {1, 4096, -3, 0}) EXPECT_EQ(mmapfile::lockerChunkBytes(mb), 512u * 1048576u) << mb;
  EXPECT_EQ(mmapfile::lockerChunkBytes(2), 2u * 1048576u);
  EXPECT_EQ(mmapfile::lockerChunkBytes(2048), 2048u * 1048576u);
  EXPECT_EQ(mmapfile::lockFileName("/db/nr.fasta"), "/db/nr.fasta.lck");
}

TEST_F(MmapFile, LockRecordFileWithoutRecordsIsRemovedAtOnce) {
  // An empty record file names no locker, so there is nobody to wait for.
  std::ofstream(path_ + ".lck");
  mmapfile::releaseLockers(path_);
  EXPECT_FALSE(platform::file_exists(path_ + ".lck"));
  EXPECT_TRUE(reported_.empty());
}

TEST_F(MmapFile, MissingLockerProgramIsReportedPerChunk) {
  const std::string big = dir_ + "/nr.s00";
  // The number of chunks is the size divided by the chunk size, plus one: 1073741824 / 536870912 +
  // 1 = 3.
  makeSparse(big, 1073741824LL);  // three 512 MB chunks, the last one empty
  // PATH is pointed at the test folder, which holds no locker program, and is put back right after
  // the open, before anything is checked.
  const std::string savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", dir_.c_str(), 1);
  mmapfile m;
  int code = 0;
  // The open succeeds although nothing could be locked; a caller learns of it from getLockState.
  EXPECT_TRUE(m.open(big, true, &code, mmapfile::kLock | mmapfile::kLockThroughLockers, 0, true));
  ::setenv("PATH", savedPath.c_str(), 1);
  EXPECT_EQ(std::count(reported_.begin(), reported_.end(), 42), 3);
  EXPECT_EQ(m.getLockState(), mmapfile::kNotLocked);
  EXPECT_FALSE(platform::file_exists(big + ".lck"));
}

TEST_F(MmapFile, LockersThatNeverAnswerLeaveTheirRecordFile) {
  // One record of four words as a locker leaves it while holding its chunk: 1 in the first word, 4
  // in the third. No process stands behind it, so the answer to a release never comes.
  const std::uint32_t record[4] = {1, 0, 4, 0};
  std::ofstream(path_ + ".lck", std::ios::binary).write(reinterpret_cast<const char*>(record), sizeof record);
  // The wait is a setting of the whole class, so it is put back after the call for the tests that
  // follow.
  mmapfile::setReleaseWaitMs(300);
  mmapfile::releaseLockers(path_);  // waits the 300 ms set here
  mmapfile::setReleaseWaitMs(mmapfile::kReleaseWaitMs);
  EXPECT_EQ(reported_, std::vector<int>{283});
  EXPECT_TRUE(platform::file_exists(path_ + ".lck"));
}

// The locking processes are the stand-in program built in tools/.
TEST_F(MmapFile, LockersLockEachChunkAndReleaseOnClose) {
  const std::string savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (test_support::binaryDir() + "/tools:" + savedPath).c_str(), 1);
  const std::string file = dir_ + "/chunks.s00";
  // With chunks of 2 MB this makes two, one of 2097152 bytes and one of the remaining 100.
  std::ofstream(file, std::ios::binary) << std::string(2 * 1048576 + 100, 'x');
  mmapfile m;
  int code = 0;
  // chunkFlags(2) passes the chunk size in megabytes along with the other flags.
  ASSERT_TRUE(m.open(file, true, &code, mmapfile::kLock | mmapfile::kLockThroughLockers | mmapfile::chunkFlags(2), 0,
                     true));
  ::setenv("PATH", savedPath.c_str(), 1);
  ASSERT_EQ(m.getLockState(), mmapfile::kLockedByLockers) << ::testing::PrintToString(texts_);
  std::ifstream in(file + ".lck", std::ios::binary);
  std::vector<std::uint32_t> words(8);
  in.read(reinterpret_cast<char*>(words.data()), 32);
  ASSERT_EQ(in.gcount(), 32);
  EXPECT_EQ(words, (std::vector<std::uint32_t>{1, 0, 4, 0, 1, 0, 4, 0}));
  // The chunks are held by other processes, so this object needs no view of the whole file, unlike
  // one that locks by itself.
  EXPECT_FALSE(m.isWholeFileView());
  m.close();  // releases the lockers
  EXPECT_FALSE(platform::file_exists(file + ".lck"));
  // No message 283 means that the lockers answered the release and close did not run out of its
  // waiting time.
  EXPECT_TRUE(std::find(reported_.begin(), reported_.end(), 283) == reported_.end());
}


// A locking process that fails its chunk: the chunks locked by the others are
// released and the file does not count as locked.
TEST_F(MmapFile, PartialLockIsReleasedAndNotReported) {
  // This folder goes to the front of PATH, so that the open starts the script written here as its
  // locker.
  const std::string bin = dir_ + "/bin";
  ::mkdir(bin.c_str(), 0755);
  {
    std::ofstream script(bin + "/vx-lockmem");
    // The arguments come in pairs; -o is the chunk's index and -f the database file. Chunk 1
    // writes 5 as its state and ends, which counts as a failure. Any other chunk writes 4, waits
    // until the first word of its record becomes 0, the request to release, and answers with 7.
    // The enclosing block closes the stream, so the script is complete before it is started.
    script << "#!/usr/bin/env python3\n"
              "import struct, sys, time\n"
              "a = dict(zip(sys.argv[1::2], sys.argv[2::2]))\n"
              "g = int(a['-o'])\n"
              "path = a['-f'] + '.lck'\n"
              "def put(v):\n"
              "    with open(path, 'r+b') as f:\n"
              "        f.seek(16 * g + 8); f.write(struct.pack('<I', v))\n"
              "if g == 1:\n"
              "    put(5); sys.exit(0)\n"
              "put(4)\n"
              "while True:\n"
              "    with open(path, 'rb') as f:\n"
              "        f.seek(16 * g)\n"
              "        if struct.unpack('<I', f.read(4))[0] == 0: break\n"
              "    time.sleep(0.02)\n"
              "put(7)\n";
  }
  ::chmod((bin + "/vx-lockmem").c_str(), 0755);
  const std::string file = dir_ + "/chunks.s00";
  // Again two chunks, so chunk 0 gets its lock and chunk 1 fails.
  std::ofstream(file, std::ios::binary) << std::string(2 * 1048576 + 100, 'x');
  const std::string savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (bin + ":" + savedPath).c_str(), 1);
  mmapfile m;
  int code = 0;
  EXPECT_TRUE(m.open(file, true, &code, mmapfile::kLock | mmapfile::kLockThroughLockers | mmapfile::chunkFlags(2), 0,
                     true));
  ::setenv("PATH", savedPath.c_str(), 1);
  // One failed chunk is enough for the file not to count as locked, yet the open above still
  // succeeds.
  EXPECT_EQ(m.getLockState(), mmapfile::kNotLocked);
  // The record file is gone before any close, so the open itself released chunk 0.
  EXPECT_FALSE(platform::file_exists(file + ".lck"));
}

}  // namespace
}  // namespace vendrax
