// The results file as a file: a write that fails, a file that cannot be
// created, an unfinished or failed search, its name and number, links at
// its path, a second claimant, and what a later stage adds after it.
#include <gtest/gtest.h>

#include <fcntl.h>

#include "tests/nph_tolvex/results/outfile_fixture.h"

namespace vendrax {
namespace {

using namespace outfile_testing;

TEST_F(OutfileTest, AWriteFailureIsReportedAndLeavesNoFileOfTheSearch) {
  synthetic_block block({line("one", 500.25), line("two", 612.8), line("three", 700.4)}, 0);
  for (int i = 0; i < 3; ++i) block.addMatch(static_cast<std::size_t>(i), "PEPTIDEK", 40, 3, "P12345");
  // In a child process whose files may not grow beyond 1500 bytes the
  // writes fail with EFBIG.
  EXPECT_EXIT(writeWithFileSizeLimit(block, 1500), ::testing::ExitedWithCode(0), "");
  EXPECT_FALSE(fs::exists(path()));
  EXPECT_FALSE(fs::exists(path() + ".part"));
  for (const char* suffix : {".flg", ".sumque", ".pepres", ".queries"})
    EXPECT_FALSE(fs::exists(path() + suffix)) << suffix;
}

TEST_F(OutfileTest, AFileThatCannotBeCreatedIsReportedAndNothingIsWritten) {
  const std::string blocker = folder.write("not_a_folder", "x");
  results_folder writerFolder;
  outfile writer{writerFolder};
  int job = 5;
  EXPECT_FALSE(writer.openResultsFile((blocker + "/F000005.dat").c_str(), 0, &job, options));
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0].first, 13);
  EXPECT_NE(reported[0].second.find("for \"w\""), std::string::npos);
  synthetic_block block({line("one", 500.25)}, 0);
  head.queries = &block.queries;
  writer.writeFileHead(head);
  writer.writeSearchResults(block.finish(0, 1));
  writer.finish();
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);
}

TEST_F(OutfileTest, AnUnfinishedSearchLeavesNoResultsFileAndNoFlagFile) {
  synthetic_block first({line("one", 500.25)}, 0);
  synthetic_block second({line("two", 600.25)}, 1);
  {
    results_folder writerFolder;
    outfile writer{writerFolder};
    ASSERT_NO_FATAL_FAILURE(openWithHead(writer, first));
    writer.writeSearchResults(first.finish(0, 2));
    // The search ends here; the destructor cleans up.
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 0);

  // Merged, but the program's entry never marked the search completed.
  results_folder writerFolder;
  outfile writer{writerFolder};
  ASSERT_NO_FATAL_FAILURE(openWithHead(writer, first));
  writer.writeSearchResults(first.finish(0, 1));
  EXPECT_TRUE(fs::exists(path()));
  writer.finish();
  EXPECT_FALSE(fs::exists(path()));
  EXPECT_FALSE(fs::exists(path() + ".flg"));
}

TEST_F(OutfileTest, AGivenPathThatIsALinkIsWrittenAtItsTarget) {
  fs::create_directory(folder.file("store"));
  const std::string target = folder.file("store/real.dat");
  folder.write("store/real.dat", "an older results file\n");
  fs::create_symlink(target, path());
  synthetic_block block({line("one", 500.25)}, 0);
  search({&block});
  EXPECT_TRUE(fs::is_symlink(path()));
  EXPECT_EQ(readText(target).rfind("MIME-Version: 1.0", 0), 0u);
}

// A second search given the results file another search is writing (by -f
// or by the job number) is refused and leaves everything of the first
// alone; the first completes its results file.
TEST_F(OutfileTest, ASecondClaimantOfAResultsFileIsRefusedAndTouchesNothing) {
  for (const bool byJobNumber : {false, true}) {
    synthetic_block block({line("one", 500.25)}, 0);
    block.addMatch(0, "PEPTIDEK", 40, 3, "P12345");
    results_folder firstFolder;
    outfile first{firstFolder};
    int job = 7;
    ASSERT_TRUE(first.openResultsFile(byJobNumber ? nullptr : path().c_str(), 0, &job, options));
    head.queries = &block.queries;
    first.writeFileHead(head);
    const std::string results = first.basePath();
    // The second search runs in a process of its own, as searches do.
    const pid_t child = ::fork();
    if (child == 0) {
      reported.clear();
      results_folder secondFolder;
      outfile second{secondFolder};
      int sameJob = 7;
      const bool refused = !second.openResultsFile(byJobNumber ? nullptr : path().c_str(), 0, &sameJob, options);
      second.finish();
      const bool clear = reported.size() == 1 && reported[0].first == 12 &&
                         reported[0].second.find("another search") != std::string::npos;
      std::_Exit(refused && clear ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << byJobNumber;
    for (const char* suffix : {".part", ".sumque", ".pepres", ".queries"})
      EXPECT_TRUE(fs::exists(results + suffix)) << suffix << " " << byJobNumber;
    first.writeSearchResults(block.finish(0, 1));
    first.completed = true;
    first.finish();
    results_reader reader;
    std::string error;
    EXPECT_TRUE(reader.read(results, &error)) << error;
    EXPECT_EQ(reader.check(), std::vector<std::string>());
    EXPECT_TRUE(fs::exists(results + ".flg"));
  }
}

// Choosing the number itself, the writer passes over a number another
// search holds and a name something already stands at.
TEST_F(OutfileTest, TheWriterChoosingTheNumberPassesOverNumbersInUse) {
  vx_tolvexoptions common;
  common.setTolvexJobIdFile(folder.file("jobid.txt"));
  common.setUniqueJobStartNumber(100);
  setCommonConfig(common, vx_clusterparams());
  results_folder writerFolder;
  outfile writer{writerFolder};
  int job = 0;
  ASSERT_TRUE(writer.openResultsFile(nullptr, 0, &job, options));  // 101
  const std::string dated = fs::path(writer.basePath()).parent_path().string();
  writer.finish();
  fs::create_symlink(folder.file("nowhere"), dated + "/F000102.dat");
  results_folder other;
  ASSERT_EQ(other.claim(dated + "/F000103.dat"), results_folder::kClaimed);
  job = 0;
  ASSERT_TRUE(writer.openResultsFile(nullptr, 0, &job, options));
  EXPECT_EQ(job, 104);
  EXPECT_EQ(writer.basePath(), dated + "/F000104.dat");
  writer.finish();
  setCommonConfig(vx_tolvexoptions(), vx_clusterparams());
}

// What a search killed with SIGKILL left in the results folder (its claim,
// no longer locked, its query and temporary files) goes when the next
// search opens its results file there; its upload copy stays, and so does
// everything of a search that still holds its claim, and every file whose
// name is not a results file's.
TEST_F(OutfileTest, TheNextSearchRemovesWhatAKilledSearchLeft) {
  results_folder writerFolder;
  outfile writer{writerFolder};
  int job = 300;
  ASSERT_TRUE(writer.openResultsFile(nullptr, 0, &job, options));
  const std::string dated = fs::path(writer.basePath()).parent_path().string();
  writer.finish();
  const std::vector<std::string> killed = {".part", ".que.0", ".que.12", ".tmp", ".tmp.unsort", ".sumque", ".rep"};
  for (const std::string& suffix : killed) std::ofstream(dated + "/F000301.dat" + suffix) << "";
  std::ofstream(dated + "/F000301.dat.inp") << "the request";
  results_folder running;
  ASSERT_EQ(running.claim(dated + "/F000302.dat"), results_folder::kClaimed);
  ASSERT_GE(running.createFile(".que.0", O_WRONLY), 0);
  for (const char* name : {"notes.part", "notes.tmp"}) std::ofstream(dated + "/" + name) << "";
  job = 303;
  ASSERT_TRUE(writer.openResultsFile(nullptr, 0, &job, options));
  writer.finish();
  for (const std::string& suffix : killed) EXPECT_FALSE(fs::exists(dated + "/F000301.dat" + suffix)) << suffix;
  EXPECT_EQ(readText(dated + "/F000301.dat.inp"), "the request");
  for (const char* name : {"F000302.dat.part", "F000302.dat.que.0", "notes.part", "notes.tmp"})
    EXPECT_TRUE(fs::exists(dated + "/" + name)) << name;
}

// A search that fails leaves the results file and flag file of an earlier
// search of that name as they were, whether -f named it or the job number.
TEST_F(OutfileTest, AFailedSearchLeavesAResultsFileItDidNotWrite) {
  for (const bool byJobNumber : {false, true}) {
    results_folder writerFolder;
    outfile writer{writerFolder};
    int job = 5;
    std::string results = path();
    if (byJobNumber) {
      ASSERT_TRUE(writer.openResultsFile(nullptr, 0, &job, options));
      results = writer.basePath();
      writer.finish();
    }
    std::ofstream(results) << "an earlier search's results\n";
    std::ofstream(results + ".flg") << "";
    synthetic_block block({line("one", 500.25)}, 0);
    if (byJobNumber) {
      // The number of a finished search is refused before anything is written.
      EXPECT_FALSE(writer.openResultsFile(nullptr, 0, &job, options));
    } else {
      ASSERT_TRUE(writer.openResultsFile(results.c_str(), 0, &job, options));
      head.queries = &block.queries;
      writer.writeFileHead(head);
      writer.finish();  // the search ended before its results were merged
    }
    EXPECT_EQ(readText(results), "an earlier search's results\n") << byJobNumber;
    EXPECT_TRUE(fs::exists(results + ".flg")) << byJobNumber;
    for (const char* suffix : {".part", ".sumque", ".pepres", ".queries"})
      EXPECT_FALSE(fs::exists(results + suffix)) << suffix << " " << byJobNumber;
  }
}

// Links put at the names of the search's files beforehand (the folder is
// shared by the product's group): no file is written through one, and a
// link at the results file's own name refuses the search.
TEST_F(OutfileTest, NoFileIsWrittenThroughALinkAtItsName) {
  const std::string victim = folder.write("victim", "precious");
  synthetic_block block({line("one", 500.25)}, 0);
  block.addMatch(0, "PEPTIDEK", 40, 3, "P12345");
  {
    results_folder writerFolder;
    outfile writer{writerFolder};
    int job = 9;
    ASSERT_TRUE(writer.openResultsFile(nullptr, 0, &job, options));
    const std::string results = writer.basePath();
    writer.finish();
    fs::create_symlink(victim, results);
    job = 9;
    // A link at the results file's name is a name in use: the search is
    // refused, and neither the link nor its target is touched.
    EXPECT_FALSE(writer.openResultsFile(nullptr, 0, &job, options));
    EXPECT_TRUE(fs::is_symlink(results));
    EXPECT_EQ(readText(victim), "precious");
    fs::remove(results);
    fs::remove(results + ".flg");
    for (const char* suffix : {".sumque", ".flg"}) fs::create_symlink(victim, results + suffix);
  }
  results_folder writerFolder;
  outfile writer{writerFolder};
  int job = 9;
  ASSERT_TRUE(writer.openResultsFile(nullptr, 0, &job, options));
  writer.writeFileHead(head);
  writer.writeSearchResults(block.finish(0, 1));
  writer.completed = true;
  writer.finish();
  EXPECT_EQ(readText(victim), "precious");
  // The section file is refused, which ends the search: no flag file is
  // made, and the link at its name stays as it is.
  int refused = 0;
  for (const auto& [number, text] : reported)
    refused += number == 13 && text.find(".sumque") != std::string::npos;
  EXPECT_EQ(refused, 1);
  EXPECT_TRUE(fs::is_symlink(writer.basePath() + ".flg"));
  EXPECT_FALSE(fs::exists(writer.basePath()));
}

TEST_F(OutfileTest, AnErrorTolerantSecondStageAddsItsSectionsAndItsAccessionsAfterTheFile) {
  params.twoPassErrorTolerant = true;
  synthetic_block first({line("one", 500.25), line("two", 612.8)}, 0);
  synthetic_block second({line("one", 500.25), line("two", 612.8)}, 0);
  first.addMatch(0, "PEPTIDEK", 42.5, 3, "P12345");
  second.addMatch(1, "SECONDK", 33, 8, "B\"2");
  second.addMatch(1, "SECONDR", 21, 3, "A1");
  results_folder writerFolder;
  outfile writer{writerFolder};
  ASSERT_NO_FATAL_FAILURE(openWithHead(writer, first));
  block_results& stage0 = first.finish(0, 1);
  stage0.stageCount = 2;
  stage0.entries = &entries;
  writer.writeSearchResults(stage0);
  block_results& stage1 = second.finish(0, 1);
  second.plan.stage = 1;
  stage1.stageCount = 2;
  stage1.entries = &entries;
  stage1.switches.keepErrorTolerantProteins = true;
  writer.writeSearchResults(stage1);
  writer.completed = true;
  writer.finish();

  results_reader reader;
  std::string error;
  ASSERT_TRUE(reader.read(path(), &error)) << error;
  EXPECT_EQ(reader.check(), std::vector<std::string>());
  EXPECT_EQ(reader.queryCount(), 2) << "the second stage writes no query sections";
  EXPECT_EQ(reader.value("et_summary", "qexp2"), "612.800000,2+");
  EXPECT_EQ(reader.value("et_summary", "num_hits"), "0");
  EXPECT_EQ(reader.value("et_peptides", "q1_p1"), "-1");
  EXPECT_NE(reader.value("et_peptides", "q2_p1").find("SECONDK"), std::string::npos);
  EXPECT_NE(reader.value("peptides", "q1_p1").find("PEPTIDEK"), std::string::npos);
  // The stage's accessions in text order, quotes inside left single.
  const std::string text = readText(path());
  const std::string closing = std::string("--") + outfile::kBoundary + "--\n";
  ASSERT_NE(text.find(closing), std::string::npos);
  EXPECT_EQ(text.substr(text.find(closing) + closing.size()), "\"A1\"\n\"B\"2\"\n");
}

}  // namespace
}  // namespace vendrax
