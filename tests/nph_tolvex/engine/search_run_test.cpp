// Whole searches through the search driver: the demo spectra against the
// small yeast database prepared by the database preparation program. The
// spectra that a peer search program identified confidently must give the
// same peptides; 1, 2 and 8 threads give identical results; enzyme-free
// and semi-specific digestion, a nucleic-acid database written from yeast
// proteins, proteins with ambiguity codes inside the peptides and a decoy
// search find them too; job control pauses, reprioritises and kills a
// running search.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "common/jobs/control_file_layout.h"
#include "common/sys/sys_utils.h"
#include "nph_tolvex/engine/search_driver.h"
#include "nph_tolvex/front/job_control.h"
#include "search_harness.h"
#include "tests/common/seq_test_support.h"
#include "tests/common/shared_state_support.h"

namespace vendrax {
namespace {

// The best peptide of every (scan, charge).
std::map<std::pair<int, int>, std::string> bestPeptides(const std::vector<test::query_result>& results) {
  std::map<std::pair<int, int>, std::string> out;
  for (const test::query_result& r : results) out[{r.scan, r.charge}] = r.peptide;
  return out;
}

// Expects the peer's peptide as the best match of every identified scan.
void expectPeerPeptides(const std::vector<test::query_result>& results) {
  const auto best = bestPeptides(results);
  for (const test::identification& id : test::readIdentifications()) {
    const auto found = best.find({id.scan, id.charge});
    ASSERT_NE(found, best.end()) << "scan " << id.scan;
    EXPECT_EQ(found->second, id.peptide) << "scan " << id.scan;
  }
}

// Searches the demo queries with the settings and expects the peer's
// peptides.
void expectPeerSearch(const test::search_settings& settings) {
  std::vector<test::query_result> results;
  ASSERT_TRUE(test::runOneSearch(settings, test::demoQueries, results));
  expectPeerPeptides(results);
}

class SearchRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fasta_ = seq_test::sharedDataFile("yeast/small-yeast.fasta");
    if (fasta_.empty() || test::readDemoSpectra().empty()) {
      GTEST_SKIP() << "shared test data not found: TOLVEX_SHARED_DATA/yeast/{small-yeast.fasta,demo.mgf}";
    }
    folder_ = makeTestFolder("search_run");
  }

  std::string fasta_;
  std::string folder_;
  report_recorder reports_;
};

TEST_F(SearchRunTest, DemoSpectraGiveThePeerProgramsConfidentPeptidesWithAnyThreadCount) {
  test::prepared_database database(folder_, fasta_, "AA");
  ASSERT_TRUE(database.ready());
  std::vector<test::query_result> one;
  test::search_settings settings;
  ASSERT_TRUE(test::runOneSearch(settings, test::demoQueries, one));
  EXPECT_TRUE(reports_.numbers.empty()) << reports_.texts.front();

  ASSERT_FALSE(test::readIdentifications().empty());
  expectPeerPeptides(one);

  for (int threads : {2, 8}) {
    SCOPED_TRACE(threads);
    settings.threads = threads;
    std::vector<test::query_result> many;
    ASSERT_TRUE(test::runOneSearch(settings, test::demoQueries, many));
    ASSERT_EQ(many.size(), one.size());
    for (std::size_t i = 0; i < one.size(); ++i) {
      EXPECT_EQ(many[i].peptide, one[i].peptide) << "scan " << one[i].scan;
      EXPECT_EQ(many[i].score, one[i].score) << "scan " << one[i].scan;
      EXPECT_EQ(many[i].entries, one[i].entries) << "scan " << one[i].scan;
    }
  }
}

// The proteins of small-yeast that hold a peer identification, as a FASTA
// file; with edit, each protein's sequence is changed first.
std::string writeIdentifiedProteins(const std::string& fasta, const std::string& path,
                                    const std::function<std::string(std::string, const std::string& peptide)>& edit = {}) {
  std::ofstream out(path);
  const auto ids = test::readIdentifications();
  for (const seq_test::fasta_entry& e : seq_test::readFasta(fasta)) {
    for (const test::identification& id : ids) {
      if (e.residues.find(id.peptide) == std::string::npos) continue;
      out << '>' << e.title << '\n' << (edit ? edit(e.residues, id.peptide) : e.residues) << '\n';
      break;
    }
  }
  return path;
}

TEST_F(SearchRunTest, NoEnzymeAndSemiSpecificSearchesFindThePeptides) {
  test::prepared_database database(folder_, writeIdentifiedProteins(fasta_, folder_ + "/identified.fasta"), "AA");
  ASSERT_TRUE(database.ready());
  for (const char* enzyme : {"None", "semiTrypsin"}) {
    SCOPED_TRACE(enzyme);
    test::search_settings settings;
    settings.enzyme = enzyme;
    settings.threads = 2;
    expectPeerSearch(settings);
  }
}

// One codon per amino acid, and a stop at the end.
std::string backTranslate(const std::string& protein) {
  static const std::map<char, const char*> codons = {
      {'A', "GCT"}, {'R', "CGT"}, {'N', "AAT"}, {'D', "GAT"}, {'C', "TGT"}, {'Q', "CAA"}, {'E', "GAA"},
      {'G', "GGT"}, {'H', "CAT"}, {'I', "ATT"}, {'L', "CTG"}, {'K', "AAA"}, {'M', "ATG"}, {'F', "TTT"},
      {'P', "CCT"}, {'S', "TCT"}, {'T', "ACT"}, {'W', "TGG"}, {'Y', "TAT"}, {'V', "GTT"}};
  std::string dna;
  for (char residue : protein) {
    const auto codon = codons.find(residue);
    dna += codon == codons.end() ? "NNN" : codon->second;
  }
  return dna + "TAA";
}

TEST_F(SearchRunTest, NucleicAcidDatabaseIsSearchedInItsTranslation) {
  const std::string dna = writeIdentifiedProteins(
      fasta_, folder_ + "/genes.fasta", [](std::string protein, const std::string&) { return backTranslate(protein); });
  test::prepared_database database(folder_, dna, "NA");
  ASSERT_TRUE(database.ready());
  test::search_settings settings;
  settings.threads = 2;
  expectPeerSearch(settings);
}

TEST_F(SearchRunTest, AmbiguousResiduesAreSearchedInEveryReading) {
  // In each identified peptide one residue becomes an ambiguity code: E as
  // Z, N or D as B, any other as X.
  const std::string edited = writeIdentifiedProteins(
      fasta_, folder_ + "/ambiguous.fasta", [](std::string protein, const std::string& peptide) {
        const std::size_t at = protein.find(peptide) + peptide.size() / 2;
        const char r = protein[at];
        protein[at] = r == 'E' || r == 'Q' ? 'Z' : r == 'N' || r == 'D' ? 'B' : 'X';
        return protein;
      });
  test::prepared_database database(folder_, edited, "AA");
  ASSERT_TRUE(database.ready());
  expectPeerSearch(test::search_settings{});
}

TEST_F(SearchRunTest, DecoySearchKeepsTheTargetPeptidesAndFindsDecoyMatches) {
  test::prepared_database database(folder_, fasta_, "AA");
  ASSERT_TRUE(database.ready());
  test::search_settings settings;
  settings.decoy = true;
  settings.threads = 2;
  expectPeerSearch(settings);
  int decoyMatched = 0;
  for (const auto& matches : lastMergedBlock().decoyMatches) decoyMatched += !matches.empty();
  EXPECT_GT(decoyMatched, 0);
}

TEST_F(SearchRunTest, PausedSearchGoesOnWhenResumed) {
  test::prepared_database database(folder_, fasta_, "AA");
  ASSERT_TRUE(database.ready());
  test::search_settings settings;
  settings.threads = 2;
  std::vector<test::query_result> plain;
  ASSERT_TRUE(test::runOneSearch(settings, test::demoQueries, plain));
  std::thread resume;
  std::vector<test::query_result> paused;
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(test::runOneSearch(settings, test::demoQueries, paused, nullptr, [&](job_entry& entry) {
    std::atomic_ref<std::int32_t>(entry.jobControl).store(kJobPause);
    resume = std::thread([&entry] {
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      std::atomic_ref<std::int32_t>(entry.jobControl).store(kJobRun);
    });
  }));
  resume.join();
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1500));
  ASSERT_EQ(paused.size(), plain.size());
  for (std::size_t i = 0; i < plain.size(); ++i) EXPECT_EQ(paused[i].peptide, plain[i].peptide);
}

TEST_F(SearchRunTest, PriorityChangeIsAppliedToTheSearch) {
  test::prepared_database database(folder_, fasta_, "AA");
  ASSERT_TRUE(database.ready());
  // In a child process: the lowered priority stays with the process.
  EXPECT_EXIT(
      {
        std::vector<test::query_result> results;
        test::runOneSearch(test::search_settings{}, test::demoQueries, results, nullptr,
                           [](job_entry& entry) { std::atomic_ref<std::int32_t>(entry.priority).store(7); });
        std::exit(::getpriority(PRIO_PROCESS, 0) == niceForPriority(7) ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(SearchRunTest, KilledSearchEndsTheProcess) {
  test::prepared_database database(folder_, fasta_, "AA");
  ASSERT_TRUE(database.ready());
  EXPECT_EXIT(
      {
        std::vector<test::query_result> results;
        test::search_settings settings;
        settings.threads = 2;
        test::runOneSearch(settings, test::demoQueries, results, nullptr,
                           [](job_entry& entry) { std::atomic_ref<std::int32_t>(entry.jobControl).store(kJobKill); });
        std::exit(0);
      },
      ::testing::ExitedWithCode(255), "");
}

}  // namespace
}  // namespace vendrax
