#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

#include "platform/written_files.h"
#include "tests/support/temp_folder.h"

namespace {

// Lines of text, numbered, of about the given size.
std::string numberedText(std::size_t size) {
  std::string text;
  for (int line = 1; text.size() < size; ++line) text += "line " + std::to_string(line) + " of the written stream\n";
  return text;
}

TEST(WrittenFiles, AStreamWritesReadsBackAndCloses) {
  test_support::temp_folder folder("written_files");
  const std::string path = folder.file("stream");
  const std::string text = numberedText(50000);
  std::FILE* file = platform::open_written_stream(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600), "w+b");
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), file), text.size());
  ASSERT_EQ(std::fseek(file, 5, SEEK_SET), 0);
  EXPECT_EQ(std::ftell(file), 5);
  char word[3] = {};
  ASSERT_EQ(std::fread(word, 1, 2, file), 2u);
  EXPECT_EQ(std::string(word), "1 ");
  EXPECT_EQ(std::fclose(file), 0);
  EXPECT_EQ(folder.read("stream"), text);
  EXPECT_EQ(platform::open_written_stream(-1, "w"), nullptr);
}

// Writes the text through a stream into path, which may not grow beyond
// 10000 bytes (SIGXFSZ ignored), and ends the process: 0 when a write
// failed with EFBIG and the stream's error flag is set.
[[noreturn]] void writeBeyondTheLimit(const std::string& path, const std::string& text) {
  platform::ignore_file_size_signal();
  const rlimit size{10000, 10000};
  ::setrlimit(RLIMIT_FSIZE, &size);
  std::FILE* file = platform::open_written_stream(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600), "w");
  bool failed = false;
  int error = 0;
  for (std::size_t at = 0; at < text.size() && !failed; at += 1000) {
    failed = std::fwrite(text.data() + at, 1, 1000, file) != 1000;
    error = errno;
  }
  if (!failed) {
    failed = std::fflush(file) != 0;
    error = errno;
  }
  const bool flagged = std::ferror(file) != 0;
  std::fclose(file);
  std::_Exit(failed && flagged && error == EFBIG ? 0 : 1);
}

// The write that meets the limit fails, the stream says so, and what the
// file holds is the start of the text, nothing else.
TEST(WrittenFiles, AWriteThatFailsIsReportedAndWritesNothingElse) {
  test_support::temp_folder folder("written_files");
  const std::string path = folder.file("limited");
  const std::string text = numberedText(40000);
  EXPECT_EXIT(writeBeyondTheLimit(path, text), ::testing::ExitedWithCode(0), "");
  const std::string held = folder.read("limited");
  EXPECT_LE(held.size(), 10000u);
  EXPECT_EQ(held, text.substr(0, held.size()));
}

TEST(WrittenFiles, SyncCloseAndRename) {
  test_support::temp_folder folder("written_files");
  const int dir = ::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  folder.write("old", "content");
  EXPECT_TRUE(platform::rename_in(dir, "old", "new", 0));
  EXPECT_EQ(folder.read("new"), "content");
  folder.write("other", "x");
  EXPECT_FALSE(platform::rename_in(dir, "other", "new", RENAME_NOREPLACE));
  EXPECT_EQ(errno, EEXIST);
  EXPECT_TRUE(platform::sync_file(dir));
  // A pipe cannot be synced, and counts as synced.
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  EXPECT_TRUE(platform::sync_file(ends[1]));
  EXPECT_TRUE(platform::close_file(ends[0]));
  EXPECT_TRUE(platform::close_file(ends[1]));
  EXPECT_FALSE(platform::close_file(ends[1]));
  EXPECT_EQ(errno, EBADF);
  EXPECT_TRUE(platform::close_file(dir));
}

}  // namespace
