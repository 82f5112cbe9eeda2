#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/files.h"
#include "platform/pinned_files.h"
#include "tests/support/temp_folder.h"

namespace {

// A file pinned before its first read, then written over in place or
// replaced by another file of the name, or removed: every reader in the
// process reads the first read's bytes (or finds none, as the first read
// did); a file not pinned reads as it is now.
class PinnedFiles : public ::testing::Test {
 protected:
  void TearDown() override { platform::forget_pinned_files(); }

  static std::string viaOpen(const std::string& path) {
    int fd = -1;
    if (platform::open_to_read(path, fd).state != platform::file_state::readable) return "<none>";
    std::string text;
    char piece[64];
    for (ssize_t n; (n = ::read(fd, piece, sizeof piece)) > 0;) text.append(piece, static_cast<std::size_t>(n));
    ::close(fd);
    return text;
  }
  static std::string viaWhole(const std::string& path) {
    std::string bytes;
    return platform::read_whole_file(path, 1000, bytes).state == platform::file_state::readable ? bytes : "<none>";
  }
  static std::string viaStream(const std::string& path) {
    const std::optional<std::FILE*> stream = platform::open_pinned_stream(path, "r");
    if (!stream) return "<not pinned>";
    if (*stream == nullptr) return "<none>";
    std::string text;
    for (int c; (c = std::fgetc(*stream)) != EOF;) text += static_cast<char>(c);
    std::fclose(*stream);
    return text;
  }

  test_support::temp_folder folder_{"tolvex_pinned"};
};

TEST_F(PinnedFiles, EveryReaderReadsTheFirstReadsBytesWhateverTheFileHoldsLater) {
  enum class change { in_place, replaced, removed };
  for (const change how : {change::in_place, change::replaced, change::removed}) {
    SCOPED_TRACE(static_cast<int>(how));
    platform::forget_pinned_files();
    const std::string path = folder_.write("enzymes", "Title:Trypsin\nRestrict:P\n");
    // Named as the program names it, through a folder and back.
    platform::pin_on_first_read(folder_.path() + "/../" + std::filesystem::path(folder_.path()).filename().string() +
                                "/enzymes");
    EXPECT_EQ(viaWhole(path), "Title:Trypsin\nRestrict:P\n");
    if (how == change::in_place) folder_.write("enzymes", "Title:Trypsin\n");
    if (how == change::replaced) {
      folder_.write("enzymes.new", "Title:Trypsin\n");
      std::filesystem::rename(folder_.file("enzymes.new"), path);
    }
    if (how == change::removed) std::filesystem::remove(path);
    EXPECT_EQ(viaOpen(path), "Title:Trypsin\nRestrict:P\n");
    EXPECT_EQ(viaWhole(path), "Title:Trypsin\nRestrict:P\n");
    EXPECT_EQ(viaStream(path), "Title:Trypsin\nRestrict:P\n");
    EXPECT_EQ(viaWhole(folder_.file("unpinned")), "<none>");
  }
}

TEST_F(PinnedFiles, AFileTheFirstReadFoundAbsentStaysAbsentAndGivenBytesReplaceTheRead) {
  const std::string path = folder_.file("mod_aliases");
  platform::pin_on_first_read(path);
  int fd = -1;
  EXPECT_EQ(platform::open_to_read(path, fd).state, platform::file_state::absent);
  EXPECT_EQ(fd, -1);
  folder_.write("mod_aliases", "\"Ox\" \"Oxidation\"\n");
  EXPECT_EQ(platform::open_to_read(path, fd).state, platform::file_state::absent);
  EXPECT_EQ(viaStream(path), "<none>");
  // Bytes given for the path (a cluster master's, sent with the job) are
  // what every later read takes.
  platform::pin_bytes(path, "\"Me\" \"Methyl\"\n");
  EXPECT_EQ(viaWhole(path), "\"Me\" \"Methyl\"\n");
  EXPECT_EQ(viaStream(path), "\"Me\" \"Methyl\"\n");
  std::string onDisk;
  platform::read_whole_file_on_disk(path, 1000, onDisk);
  EXPECT_EQ(onDisk, "\"Ox\" \"Oxidation\"\n");
}

}  // namespace
