// The search page's progress: no output for a search that ends within 2
// seconds, dots and percentage lines, the decoy halving, the cap at 100, a
// command-line run that prints nothing but still fills the job entry, and
// the end page's link and script.
#include "nph_tolvex/run/search_progress.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "common/jobs/control_file_layout.h"
#include "nph_tolvex/model/engine_options.h"

namespace vendrax {
namespace {

// A page in memory.
struct page {
  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* file = open_memstream(&buffer, &size);
  ~page() {
    std::fclose(file);
    std::free(buffer);
  }
  std::string text() {
    std::fflush(file);
    return std::string(buffer, size);
  }
};

progress_inputs database(std::int64_t entries) {
  progress_inputs in;
  in.databaseEntries = entries;
  return in;
}

TEST(SearchProgress, NothingWithinTwoSeconds) {
  page p;
  search_progress progress(p.file);
  const progress_inputs in = database(100);
  progress.report(0, in, 1000, nullptr);
  progress.report(5000, in, 1001, nullptr);
  EXPECT_EQ(p.text(), "");
}

TEST(SearchProgress, PercentageLinesAndDots) {
  page p;
  search_progress progress(p.file);
  const progress_inputs in = database(100);
  job_entry job{};
  progress.report(0, in, 1000, &job);
  progress.report(200, in, 1002, &job);    // 2 %: a dot
  progress.report(300, in, 1004, &job);    // 3 %: a dot
  progress.report(5200, in, 1006, &job);   // 52 %: rounded to 50
  progress.report(5200, in, 1007, &job);   // within 2 seconds: nothing
  progress.report(5300, in, 1008, &job);   // a dot (rose by 3, 2 seconds after the line)
  EXPECT_EQ(p.text(), "..50% complete<BR>\n.");
  EXPECT_EQ(job.percentComplete, 53);
  // Eight seconds after the last line any rise gives a line.
  progress.report(5400, in, 1014, &job);
  EXPECT_EQ(p.text(), "..50% complete<BR>\n...54% complete<BR>\n");
}

TEST(SearchProgress, DecoyHalvesAndPercentageIsCapped) {
  page p;
  search_progress progress(p.file);
  progress_inputs in = database(10);
  in.decoy = true;
  job_entry job{};
  progress.report(0, in, 0, &job);
  progress.report(1000, in, 2, &job);  // every entry once of twice: 50 %
  EXPECT_EQ(job.percentComplete, 50);
  progress.report(99999, in, 4, &job);
  EXPECT_EQ(job.percentComplete, 100);
}

TEST(SearchProgress, StageOneCountsTheErrorTolerantEntriesPerFrame) {
  page p;
  search_progress progress(p.file);
  progress_inputs in = database(1000);
  progress.report(0, in, 0, nullptr);
  in.stage = 1;
  in.nucleicAcid = true;
  in.errorTolerantEntries = 5;
  in.frames = 0x7;  // frames 1 to 3
  progress.report(0, in, 10, nullptr);
  EXPECT_EQ(progress.total(), 15);
  in.errorTolerantEntries = 0;  // no candidates: the database's entries
  search_progress empty(p.file);
  empty.report(0, in, 0, nullptr);
  EXPECT_EQ(empty.total(), 1000);
}

TEST(SearchProgress, CommandLineRunPrintsNothingButFillsTheJobEntry) {
  page p;
  search_progress progress(p.file);
  progress_inputs in = database(10);
  in.commandLine = true;
  job_entry job{};
  progress.report(0, in, 0, &job);
  progress.report(700, in, 3, &job);
  progress.report(800, in, 5, &job);
  EXPECT_EQ(p.text(), "");
  EXPECT_EQ(job.percentComplete, 80);
}

TEST(EndPage, LinkGoesToTheResultsOrNoResultsScriptScrambledOnRequest) {
  engine_options options;
  options.ResultsPerlScript = "results.pl";
  options.NoResultsScript = "none.pl";
  std::string link;
  ASSERT_TRUE(resultsLink("../data/20261213/F001234.dat", true, options, link));
  EXPECT_EQ(link, "results.pl?file=../data/20261213/F001234.dat");
  ASSERT_TRUE(resultsLink("../data/20261213/F001234.dat", false, options, link));
  EXPECT_EQ(link, "none.pl?file=../data/20261213/F001234.dat");
  options.EncryptURL = 1;
  ASSERT_TRUE(resultsLink("../data/20261213/F001234.dat", true, options, link));
  EXPECT_EQ(link.find("F001234"), std::string::npos);
  EXPECT_EQ(link.rfind("results.pl?file=../data/20261213/F", 0), 0u);
}

TEST(EndPage, CountsAndRedirectScript) {
  page p;
  printEndPage(p.file, 6049, 2936183, "r.pl?file=F1.dat");
  const std::string text = p.text();
  EXPECT_EQ(text.rfind("6049 sequences and 2936183 residues checked.<BR>\n<SCRIPT LANGUAGE=\"JavaScript\">\n", 0), 0u);
  EXPECT_NE(text.find("  window.location.assign(\"r.pl?file=F1.dat\");\n"), std::string::npos);
  EXPECT_NE(text.find("<A HREF=\"r.pl?file=F1.dat\">Click here to see Search Report</A>\n</NOSCRIPT>\n</BODY></HTML>\n"),
            std::string::npos);
}

}  // namespace
}  // namespace vendrax
