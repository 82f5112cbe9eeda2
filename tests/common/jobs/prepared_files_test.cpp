/*
 * Tests the record that ties a database to its prepared files: writing it, reading it back,
 * comparing it with the disk, and explaining why it cannot be used. The tests share one
 * database_slot, half_, whose paths lie in a fresh temporary folder that TearDown removes. SetUp
 * writes small placeholder files first, so that recordPreparedFiles has something to identify; the
 * list that readPreparedRecord returns then goes to changeSince and namesFilesOf, while the owner
 * is compared separately.
 */
#include "common/jobs/prepared_files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <sys/stat.h>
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
    // mkdtemp replaces the X characters in the string itself, so folder_ can be set only
    // afterwards. If it fails, the assertion leaves SetUp and gtest skips the test body.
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
    // Six files for the eight roles of a record: the two left over are recorded without an
    // identity.
    for (const char* name : {"yeast.fasta", "yeast.i00", "yeast.s00", "yeast.a00", "yeast.stats", "yeast.digests"})
      write(name, std::string("the prepared ") + name);
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::string path(const std::string& name) const { return (folder_ / name).string(); }
  // Rewrites an existing file in place, so it remains the same file to the file system; only a
  // rename puts a different one under the name.
  void write(const std::string& name, const std::string& text) const {
    std::ofstream(path(name), std::ios::binary | std::ios::trunc) << text;
  }
  // Sets the file's modification time a second later, as a later write does.
  static void touchLater(const PreparedFilesTest& t, const std::string& name) {
    // Counts from the file's own time, not the clock, so the time differs even when the rewrite
    // falls within the same timestamp tick as the first write.
    const fs::file_time_type when = fs::last_write_time(t.path(name)) + std::chrono::seconds(1);
    fs::last_write_time(t.path(name), when);
  }
  // Goes through the record on disk, so callers get what was stored and not what was computed.
  // ASSERT macros cannot be used in a function that returns a value, so a failure is noted by
  // EXPECT and an empty list returned.
  prepared_files recorded() const {
    std::string problem;
    EXPECT_TRUE(recordPreparedFiles(half_, problem)) << problem;
    const record_reading reading = readPreparedRecord(half_);
    EXPECT_TRUE(reading.record.has_value()) << reading.why;
    return reading.record ? reading.record->files : prepared_files{};
  }
  std::string recordPath() const {
    std::string path;
    return getPreparedFilesFileName(&half_, path);
  }

  fs::path folder_;
  // Value-initialised, so settings a test does not assign are the same on every run.
  database_slot half_{};
};

TEST_F(PreparedFilesTest, TheRecordReadsBackAsTheFilesAreAndNamesTheHalfsFiles) {
  const prepared_files files = recorded();
  EXPECT_EQ(files, filesOf(half_));
  // Asserted, not expected, because the indexes up to 7 below would run past a shorter list.
  ASSERT_EQ(files.size(), 8u);
  EXPECT_EQ(files[1].role, "sequences");
  EXPECT_EQ(files[1].path, path("yeast.s00"));
  // The database has no taxonomy piece and no reference file; it has its
  // pieces' digests.
  EXPECT_FALSE(files[3].identity.has_value());
  EXPECT_FALSE(files[5].identity.has_value());
  // A role without a file keeps its place in the list, which is why the digests are still at index
  // 7.
  EXPECT_EQ(files[7].role, "digests");
  EXPECT_TRUE(files[7].identity.has_value());
  EXPECT_TRUE(namesFilesOf(files, half_));
  EXPECT_FALSE(changeSince(files).has_value());

  // Another half's files are not this record's.
  database_slot other = half_;
  // The name and folder stay equal; the differing FASTA path alone must be enough for a refusal.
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
  // Each change shows in a different way: another file under the name, a new time, a new size, or
  // no file. The statistics need no touchLater, as their text shrinks from 24 bytes to 16.
  const change_case cases[] = {
      // The same size and contents of another prepared database, moved in.
      {"another database's piece moved in", "yeast.s00",
       [](PreparedFilesTest& t) {
         // The same 22 bytes as the original, and both files exist at once, so size and contents
         // cannot tell them apart but the file's identity can.
         t.write("other.s00", "the prepared yeast.s00");
         fs::rename(t.path("other.s00"), t.path("yeast.s00"));
       },
       "the sequences file is not the one tolvex-dbprep prepared"},
      {"the FASTA file rewritten in place to the same size", "yeast.fasta",
       [](PreparedFilesTest& t) {
         // Also 24 bytes, like the text it replaces, and written to the same file, so only the
         // times can give the change away.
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
    // Puts back what the previous case changed or removed; the new record then differs from the
    // disk by this case's change alone.
    writeFiles();
    const prepared_files files = recorded();
    c.apply(*this);
    const std::optional<file_change> change = changeSince(files);
    ASSERT_TRUE(change.has_value());
    EXPECT_EQ(change->path, path(c.file));
    EXPECT_NE(change->what.find(c.says), std::string::npos) << change->what;
  }
}

TEST_F(PreparedFilesTest, TheRecordCarriesTheHalfsCountsAndOwner) {
  // Assigned before recording, since the record takes its counts and owner from the slot.
  half_.accessionRule = 2;
  half_.descriptionRule = 3;
  half_.entryCount = 6049;
  half_.longestSequence = 4910;
  half_.skippedTooLong = 2;
  half_.releaseNumber = 1700000000;
  std::string problem;
  ASSERT_TRUE(recordPreparedFiles(half_, problem)) << problem;
  const record_reading reading = readPreparedRecord(half_);
  ASSERT_TRUE(reading.record.has_value()) << reading.why;
  EXPECT_EQ(reading.record->counts, countsOf(half_));
  // A literal as well, because the comparison with countsOf would also hold if both sides lost the
  // value.
  EXPECT_EQ(reading.record->counts.entries, 6049);
  EXPECT_EQ(reading.record->files, filesOf(half_));
  EXPECT_EQ(reading.record->owner, ownerOf(half_));
  EXPECT_EQ(describe(reading.record->owner), "database yeast (amino acid, accession rule 2, description rule 3)");

  // Another database on the same FASTA file names the same files; the
  // record is not its own, whichever setting differs.
  const std::function<void(database_slot&)> others[] = {
      [](database_slot& h) { std::strcpy(h.name, "genes"); },
      [](database_slot& h) { h.accessionRule = 4; },
      [](database_slot& h) { h.descriptionRule = 4; },
      [](database_slot& h) { h.taxonomyColumn = 1; },
      [](database_slot& h) { h.sequenceType = 1; },
  };
  for (const auto& change : others) {
    database_slot other = half_;
    change(other);
    // The paths are unchanged, so the file list cannot tell the two databases apart; only the
    // owner comparison does.
    EXPECT_TRUE(namesFilesOf(reading.record->files, other));
    EXPECT_NE(reading.record->owner, ownerOf(other)) << describe(ownerOf(other));
  }
}

// A record that cannot be read, or is not one, says why in its own words.
TEST_F(PreparedFilesTest, ARecordThatCannotBeReadOrIsNotOneSaysWhy) {
  // Reads whatever lies at recordPath() at the time of the call, so the steps below only have to
  // swap what is there.
  const auto why = [this] {
    const record_reading reading = readPreparedRecord(half_);
    EXPECT_FALSE(reading.record.has_value());
    return reading.why;
  };
  EXPECT_EQ(why(), "it cannot be read: No such file or directory");  // none written
  // A named pipe is refused at once, never waited on.
  ASSERT_EQ(::mkfifo(recordPath().c_str(), 0644), 0);
  EXPECT_EQ(why(), "it cannot be read: is not a plain file");
  // Each kind of object must go before the next can be made at the same path.
  fs::remove(recordPath());
  fs::create_directory(recordPath());
  EXPECT_EQ(why(), "it cannot be read: is a folder");
  fs::remove(recordPath());
  // 16385 bytes, one more than the limit the message names.
  std::ofstream(recordPath(), std::ios::binary) << std::string(16 * 1024 + 1, 'x');
  EXPECT_EQ(why(), "it cannot be read: holds more than 16384 bytes");

  // Well-formed lines in the order a record needs them. A case keeps the lines before the broken
  // one intact, so the line number in the message shows which was refused.
  const std::string counts = "counts 2000 4910 0 1700000000\n";
  // Seven settings, then a name that runs to the end of the line and may hold spaces: this one
  // reads back as "the yeast" with "0 0 0 2 3 0 0".
  const std::string owner = "database 0 0 0 2 3 0 0 the yeast\n";
  // A role, five numbers and a path; a line with fewer numbers or an empty path is refused.
  const std::string file = "index 1 2 3 4 5 /a\n";
  // A record with no file line is refused too. 18446744073709551616 is 2 to the power 64, one more
  // than an unsigned 64-bit number holds, and must be refused instead of wrapping to 0.
  const struct {
    std::string text;
    const char* says;
  } cases[] = {
      {"", "line 1 is not the database's counts"},
      // An older tolvex-dbprep's record: files, no counts.
      {file, "line 1 is not the database's counts"},
      {"counts 2000 4910 0\n" + file, "line 1 is not the database's counts"},
      {"counts 2000 4910 0 1700000000 9\n" + file, "line 1 is not the database's counts"},
      // The record of a tolvex-dbprep that did not name the database.
      {counts + file, "line 2 is not the database's name and settings"},
      {counts + "database 0 0 0 2 3 0 the yeast\n" + file, "line 2 is not the database's name and settings"},
      {counts + "database 0 0 0 2 3 0 0 \n" + file, "line 2 is not the database's name and settings"},
      {counts + owner, "line 3 is not a file's role, size and times"},
      {counts + owner + "index 1 2\n", "line 3 is not a file's role, size and times"},
      {counts + owner + "index 1 2 3 4 5\n", "line 3 is not a file's role, size and times"},
      {counts + owner + "index 1 2 3 4 5 \n", "line 3 is not a file's role, size and times"},
      {counts + owner + file + "index x 2 3 4 5 /a\n", "line 4 is not a file's role, size and times"},
      {counts + owner + file + "index 18446744073709551616 2 3 4 5 /a\n",
       "line 4 is not a file's role, size and times"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::ofstream(recordPath(), std::ios::binary | std::ios::trunc) << c.text;
    const std::string text = why();
    // Searching backwards from position 0 can match only at the start, so this is a prefix check
    // and the message may go on after it.
    EXPECT_EQ(text.rfind(std::string("it is not a record tolvex-dbprep writes: ") + c.says, 0), 0u) << text;
  }
  // A dash in place of the numbers and path stands for a role without a file; it still counts,
  // giving two entries, the second without an identity.
  std::ofstream(recordPath(), std::ios::binary | std::ios::trunc) << counts << owner << file << "taxonomy -\n";
  const record_reading reading = readPreparedRecord(half_);
  ASSERT_TRUE(reading.record.has_value()) << reading.why;
  EXPECT_EQ(reading.record->owner, (prepared_owner{"the yeast", "0 0 0 2 3 0 0"}));
  EXPECT_EQ(reading.record->files.size(), 2u);
  EXPECT_EQ(reading.record->files[0].path, "/a");
  EXPECT_FALSE(reading.record->files[1].identity.has_value());
}

// A file that cannot be examined is named as such, not as replaced.
TEST_F(PreparedFilesTest, AFileThatCannotBeExaminedIsNotCalledReplaced) {
  const prepared_files files = recorded();
  prepared_files deeper = files;
  // Looking below a plain file fails with "Not a directory", unlike a missing name, which is
  // reported as gone. Index 1 is the sequences role, hence the wording expected below.
  deeper[1].path = path("yeast.fasta") + "/below";  // a file where a folder should be
  const std::optional<file_change> change = changeSince(deeper);
  ASSERT_TRUE(change.has_value());
  EXPECT_FALSE(change->replaced);
  EXPECT_NE(change->what.find("the sequences file cannot be examined: Not a directory"), std::string::npos)
      << change->what;
}

}  // namespace
}  // namespace vendrax
