// Whole searches through the search driver: the demo spectra against the
// small yeast database prepared by the database preparation program. The
// spectra that a peer search program identified confidently must give the
// same peptides; 1, 2 and 8 threads give identical results; enzyme-free
// and semi-specific digestion, a nucleic-acid database written from yeast
// proteins, proteins with ambiguity codes inside the peptides and a decoy
// search find them too; job control pauses, reprioritises and kills a
// running search.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "common/jobs/control_file_layout.h"
#include "common/messages/error_numbers.h"
#include "common/seqdb/taxonomy.h"
#include "common/sys/sys_utils.h"
#include "nph_tolvex/run/search_driver.h"
#include "nph_tolvex/run/job_control.h"
#include "nph_tolvex/model/process_data.h"
#include "search_harness.h"
#include "tests/common/seq_test_support.h"
#include "tests/common/shared_state_support.h"
#include "tests/nph_tolvex/modification_test_support.h"
#include "tests/support/string_false_positives.h"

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
    REQUIRE_UNIMOD();
  }

  std::string fasta_;
  const test_folder testFolder_{"search_run"};
  const std::string folder_ = testFolder_.path();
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
    test::search_figures figures;
    ASSERT_TRUE(test::runOneSearch(settings, test::demoQueries, many, &figures));
    // Every thread's processor time and the end of its walk, within the
    // threads' wall time (the clocks count whole milliseconds).
    const thread_phase& phase = figures.threads;
    ASSERT_EQ(phase.cpuSeconds.size(), static_cast<std::size_t>(threads));
    ASSERT_EQ(phase.endSeconds.size(), static_cast<std::size_t>(threads));
    for (double end : phase.endSeconds) EXPECT_LE(end, phase.wallSeconds + 0.002);
    // The run record's table of the threads' contexts is empty again once
    // the threads have ended.
    const process_data& data = processData();
    EXPECT_EQ(data.threadContextCount.load(), 0);
    EXPECT_TRUE(std::all_of(data.threadContexts.begin(), data.threadContexts.end(),
                            [](const search_thread_context* c) { return c == nullptr; }));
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

// One codon per amino acid (the overrides' where given), and a stop at the end.
std::string backTranslate(const std::string& protein, const std::map<char, const char*>& overrides = {}) {
  static const std::map<char, const char*> codons = {
      {'A', "GCT"}, {'R', "CGT"}, {'N', "AAT"}, {'D', "GAT"}, {'C', "TGT"}, {'Q', "CAA"}, {'E', "GAA"},
      {'G', "GGT"}, {'H', "CAT"}, {'I', "ATT"}, {'L', "CTG"}, {'K', "AAA"}, {'M', "ATG"}, {'F', "TTT"},
      {'P', "CCT"}, {'S', "TCT"}, {'T', "ACT"}, {'W', "TGG"}, {'Y', "TAT"}, {'V', "GTT"}};
  std::string dna;
  for (char residue : protein) {
    const auto special = overrides.find(residue);
    const auto codon = codons.find(residue);
    dna += special != overrides.end() ? special->second : codon == codons.end() ? "NNN" : codon->second;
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

// A sequence query also tries every single-base substitution of a
// translated peptide. TRX1's LDVDELGDVAQK is written with its V codon GTT
// (third residue) read as ATT, so the frame says LDIDELGDVAQK (14 Da
// heavier): the peptide is found only through the substitution back to GTT.
TEST_F(SearchRunTest, ASequenceQueryFindsAPeptideThroughASingleBaseSubstitution) {
  constexpr const char* kPeptide = "LDVDELGDVAQK";
  const std::string dna =
      writeIdentifiedProteins(fasta_, folder_ + "/changed.fasta", [&](std::string protein, const std::string&) {
        std::string bases = backTranslate(protein);
        const std::size_t at = protein.find(kPeptide);
        if (at != std::string::npos) bases[3 * (at + 2)] = 'A';
        return bases;
      });
  test::prepared_database database(folder_, dna, "NA");
  ASSERT_TRUE(database.ready());
  std::set<std::pair<int, int>> scans;
  for (const test::identification& id : test::readIdentifications())
    if (id.peptide == kPeptide) scans.insert({id.scan, id.charge});
  ASSERT_FALSE(scans.empty());

  test::search_settings settings;
  settings.threads = 2;
  std::vector<test::query_result> plain;
  ASSERT_TRUE(test::runOneSearch(settings, test::demoQueries, plain));
  for (const test::query_result& r : plain) {
    if (!scans.count({r.scan, r.charge})) continue;
    EXPECT_NE(r.peptide, kPeptide) << "scan " << r.scan;
  }

  // The specific digest tries each candidate's substitutions; the
  // semi-specific scans those of the stretch from a fragment's start.
  settings.sequenceQuery = true;
  for (const char* enzyme : {"Trypsin", "semiTrypsin"}) {
    SCOPED_TRACE(enzyme);
    settings.enzyme = enzyme;
    std::vector<test::query_result> variants;
    ASSERT_TRUE(test::runOneSearch(settings, test::demoQueries, variants));
    int found = 0;
    for (const test::query_result& r : variants) {
      if (!scans.count({r.scan, r.charge})) continue;
      SCOPED_TRACE(r.scan);
      ++found;
      EXPECT_EQ(r.peptide, kPeptide);
      const codon_change& codon = r.match.codon;
      EXPECT_EQ(codon.kind, 0) << "a substitution";
      // The peptide's twelve codons and the window's one further base (the
      // A of the following N's AAT), as the database has them and mended.
      EXPECT_EQ(codon.codons, "CTGGATATTGATGAACTGGGTGATGTTGCTCAAAAAA");
      EXPECT_EQ(codon.nucleotides, "CTGGATGTTGATGAACTGGGTGATGTTGCTCAAAAAA");
      EXPECT_NEAR(static_cast<double>(codon.massChange) / 65536, 113.08406 - 99.06841, 1e-3) << "I less V";
      const auto& sites = r.match.mods.positions;
      ASSERT_GE(sites.size(), 14u);
      for (std::size_t k = 0; k < 14; ++k)
        EXPECT_EQ(sites[k] == mod_position_strings::kUnsuspectedSite, k == 3) << "site " << k;
    }
    EXPECT_EQ(found, static_cast<int>(scans.size()));
  }
}

// The enzyme-free sequence query also tries one-base insertions and
// deletions. TRX1 alone, written with an A put into LDVDELGDVAQK's seventh
// codon (the G's GGT as GAGT), reads LDVDELE and a stop from the L; leaving
// out the A again (GGT, a G) and reading on one base further puts the frame
// back. The frame one base on is open from the L (TGG ATG TTG ...).
TEST_F(SearchRunTest, AnEnzymeFreeSequenceQueryMendsAnExtraBase) {
  constexpr const char* kPeptide = "LDVDELGDVAQK";
  std::ofstream out(folder_ + "/shifted.fasta");
  for (const seq_test::fasta_entry& e : seq_test::readFasta(fasta_)) {
    const std::size_t at = e.residues.find(kPeptide);
    if (at == std::string::npos) continue;
    std::string bases = backTranslate(e.residues);
    TOLVEX_GCC12_STRING_FALSE_POSITIVE_BEGIN
    bases.insert(3 * (at + 6) + 1, "A");
    TOLVEX_GCC12_STRING_FALSE_POSITIVE_END
    out << '>' << e.title << '\n' << bases << '\n';
  }
  out.close();
  test::prepared_database database(folder_, folder_ + "/shifted.fasta", "NA");
  ASSERT_TRUE(database.ready());
  std::set<std::pair<int, int>> scans;
  for (const test::identification& id : test::readIdentifications())
    if (id.peptide == kPeptide) scans.insert({id.scan, id.charge});
  ASSERT_FALSE(scans.empty());
  // Only the peptide's spectra: they keep the longest peptide short.
  const auto queries = [&] {
    auto all = test::demoQueries();
    std::erase_if(all, [&](const auto& q) { return !scans.count({q.second, q.first->chargeMask & (1 << 10) ? 2 : 3}); });
    return all;
  };
  test::search_settings settings;
  settings.enzyme = "None";
  settings.sequenceQuery = true;
  std::vector<test::query_result> results;
  ASSERT_TRUE(test::runOneSearch(settings, queries, results));
  ASSERT_FALSE(results.empty());
  for (const test::query_result& r : results) {
    SCOPED_TRACE(r.scan);
    EXPECT_EQ(r.peptide, kPeptide);
    const codon_change& codon = r.match.codon;
    EXPECT_EQ(codon.kind, 1) << "a deletion";
    // The database's bases from the L on (40: four beyond the peptide's 36
    // in a deletion), and the same without the A: the peptide's own twelve
    // codons and the AATG that follows them.
    EXPECT_EQ(codon.codons, "CTGGATGTTGATGAACTGGAGTGATGTTGCTCAAAAAAAT");
    EXPECT_EQ(codon.nucleotides, "CTGGATGTTGATGAACTGGGTGATGTTGCTCAAAAAAATG");
    const auto& sites = r.match.mods.positions;
    ASSERT_GE(sites.size(), 14u);
    for (std::size_t k = 0; k < 14; ++k)
      EXPECT_EQ(sites[k] == mod_position_strings::kUnsuspectedSite, k == 7) << "site " << k;
  }
}

// The program's folders around a temporary root: the current folder is
// <root>/work, so "../taxonomy/" and "../config/taxonomy" are the root's.
// The taxonomy folder holds the NCBI names and nodes dumps of emboss-test
// (the human lineage and a few other primates); the choice file offers
// "Homo sapiens (human)". Both the preparation program and the search
// read them from there.
class taxonomy_folders {
 public:
  explicit taxonomy_folders(const std::string& root) : root_(root) {
    namespace fs = std::filesystem;
    for (const char* folder : {"work", "taxonomy", "config"}) fs::create_directories(root_ / folder);
    std::error_code error;
    for (const char* dump : {"names.dmp", "nodes.dmp"}) {
      fs::create_symlink(seq_test::kEmbossData + "taxonomy/" + dump, root_ / "taxonomy" / dump, error);
    }
    ready_ = fs::exists(root_ / "taxonomy" / "nodes.dmp") && fs::exists(root_ / "taxonomy" / "names.dmp");
    std::ofstream(root_ / "config" / "taxonomy") << "Title:Homo sapiens (human)\nInclude: 9606\n*\n";
    std::ofstream(root_ / "taxonomy" / "gencode.dmp") << test::mitochondrialGencodeLine();
    fs::current_path(root_ / "work");
  }
  ~taxonomy_folders() { std::filesystem::current_path(previous_); }
  taxonomy_folders(const taxonomy_folders&) = delete;
  taxonomy_folders& operator=(const taxonomy_folders&) = delete;

  bool ready() const { return ready_; }
  // The choice file's human entry.
  taxonomy_choice_entry humanChoice() const {
    taxonomy_choice choices{};
    loadTaxonomyFile(choices, true, (root_ / "config" / "taxonomy").c_str());
    return choices.entries[0];
  }

 private:
  std::filesystem::path root_;
  std::filesystem::path previous_ = std::filesystem::current_path();
  bool ready_ = false;
};

// Species names found by the taxonomy rule in square brackets of the title.
constexpr const char* kSpeciesRule =
    "Enabled\t1\nSpeciesFiles\tNCBI:names.dmp\nNodesFiles\tNCBI:nodes.dmp\nDefaultRule\tNCBI, CHOP:W \"\\[\\(.*\\)\\]\"\n";

TEST_F(SearchRunTest, TaxonomyChoiceSearchesOnlyTheChosenSpecies) {
  taxonomy_folders work(folder_);
  if (!work.ready()) GTEST_SKIP() << "emboss-test taxonomy dumps not found";
  // The identified proteins, alternately human and gorilla; the peptides of
  // each species.
  std::set<std::string> humanPeptides, gorillaPeptides;
  int human = 0, proteins = 0;
  {
    std::ofstream out(folder_ + "/species.fasta");
    const auto ids = test::readIdentifications();
    for (const seq_test::fasta_entry& e : seq_test::readFasta(fasta_)) {
      std::set<std::string> peptides;
      for (const test::identification& id : ids)
        if (e.residues.find(id.peptide) != std::string::npos) peptides.insert(id.peptide);
      if (peptides.empty()) continue;
      const bool isHuman = proteins++ % 2 == 0;
      human += isHuman;
      (isHuman ? humanPeptides : gorillaPeptides).insert(peptides.begin(), peptides.end());
      out << '>' << e.title.substr(0, e.title.find(' ')) << (isHuman ? " [Homo sapiens]" : " [Gorilla gorilla]")
          << '\n' << e.residues << '\n';
    }
  }
  ASSERT_FALSE(humanPeptides.empty());
  ASSERT_FALSE(gorillaPeptides.empty());
  test::prepared_database database(folder_, folder_ + "/species.fasta", "AA", kSpeciesRule);
  ASSERT_TRUE(database.ready());
  test::search_settings settings;
  settings.threads = 2;
  settings.taxonomy = work.humanChoice();
  std::vector<test::query_result> results;
  ASSERT_TRUE(test::runOneSearch(settings, test::demoQueries, results));
  EXPECT_EQ(test::lastSearchTotals().sequencesAfterTaxonomy, human);
  EXPECT_EQ(std::count(reports_.numbers.begin(), reports_.numbers.end(), ERR_NO_TAXONOMY_FOR_THIS_DB), 0);
  const auto best = bestPeptides(results);
  for (const test::identification& id : test::readIdentifications()) {
    SCOPED_TRACE(id.peptide);
    const std::string found = best.at({id.scan, id.charge});
    if (humanPeptides.count(id.peptide)) {
      EXPECT_EQ(found, id.peptide);
    } else {
      EXPECT_NE(found, id.peptide);
    }
  }
}

TEST_F(SearchRunTest, TaxonomyChoiceOnADatabaseWithoutTaxonomyIsDroppedWithAWarning) {
  taxonomy_folders work(folder_);
  if (!work.ready()) GTEST_SKIP() << "emboss-test taxonomy dumps not found";
  test::prepared_database database(folder_, writeIdentifiedProteins(fasta_, folder_ + "/identified.fasta"), "AA");
  ASSERT_TRUE(database.ready());
  test::search_settings settings;
  settings.taxonomy = work.humanChoice();
  expectPeerSearch(settings);
  ASSERT_EQ(std::count(reports_.numbers.begin(), reports_.numbers.end(), ERR_NO_TAXONOMY_FOR_THIS_DB), 1);
  EXPECT_NE(reports_.texts[std::find(reports_.numbers.begin(), reports_.numbers.end(), ERR_NO_TAXONOMY_FOR_THIS_DB) -
                           reports_.numbers.begin()]
                .find("Homo sapiens (human)"),
            std::string::npos);
}

TEST_F(SearchRunTest, NucleicAcidEntriesAreTranslatedWithTheirTaxonomysGeneticCode) {
  taxonomy_folders work(folder_);
  if (!work.ready()) GTEST_SKIP() << "emboss-test taxonomy dumps not found";
  // M written ATA and W written TGA: Met and Trp in the vertebrate
  // mitochondrial code, Ile and a stop in the standard one.
  const std::string dna =
      writeIdentifiedProteins(fasta_, folder_ + "/genes.fasta", [](std::string protein, const std::string&) {
        return backTranslate(protein, {{'M', "ATA"}, {'W', "TGA"}});
      });
  // Every entry is human (9606), whose mitochondrial code the nodes dump
  // gives as 2; the genetic code file of the rule defines code 2.
  const std::string humanMitochondria =
      "Enabled\t1\nTaxID\t9606\nMitochondrialTranslation\t1\nNodesFiles\tNCBI:nodes.dmp\n"
      "GencodeFiles\tNCBI:gencode.dmp\n";
  test::search_settings settings;
  settings.threads = 2;
  {
    test::prepared_database database(folder_ + "/mitochondrial", dna, "NA", humanMitochondria);
    ASSERT_TRUE(database.ready());
    expectPeerSearch(settings);
  }
  // Without the rule the standard code reads other peptides where M or W is.
  test::prepared_database database(folder_ + "/standard", dna, "NA");
  ASSERT_TRUE(database.ready());
  std::vector<test::query_result> results;
  ASSERT_TRUE(test::runOneSearch(settings, test::demoQueries, results));
  const auto best = bestPeptides(results);
  int changed = 0;
  for (const test::identification& id : test::readIdentifications()) {
    if (id.peptide.find_first_of("MW") == std::string::npos) continue;
    EXPECT_NE(best.at({id.scan, id.charge}), id.peptide);
    ++changed;
  }
  EXPECT_GT(changed, 0);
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
  for (const auto& matches : test::lastMergedBlock().decoyMatches) decoyMatched += !matches.empty();
  EXPECT_GT(decoyMatched, 0);
}

TEST_F(SearchRunTest, PausedSearchGoesOnWhenResumed) {
  test::prepared_database database(folder_, fasta_, "AA");
  ASSERT_TRUE(database.ready());
  test::search_settings settings;
  settings.threads = 2;
  std::vector<test::query_result> plain;
  ASSERT_TRUE(test::runOneSearch(settings, test::demoQueries, plain));
  // The search threads look at their entry every 5 ms while paused; the
  // search is resumed once they have waited three polls, and must not have
  // ended before that.
  setJobControlPollMs(5);
  std::thread resume;
  std::atomic<bool> resumed{false};
  std::vector<test::query_result> paused;
  const bool ran = test::runOneSearch(settings, test::demoQueries, paused, nullptr, [&](job_entry& entry) {
    std::atomic_ref<std::int32_t>(entry.jobControl).store(kJobPause);
    resume = std::thread([&entry, &resumed, target = jobControlPolls() + 3] {
      // The bound only keeps a search that never paused from hanging here.
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (jobControlPolls() < target && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      resumed.store(true);
      std::atomic_ref<std::int32_t>(entry.jobControl).store(kJobRun);
    });
  });
  const bool heldUntilResumed = resumed.load();
  if (resume.joinable()) resume.join();
  setJobControlPollMs(kJobControlPollMs);
  ASSERT_TRUE(ran);
  EXPECT_TRUE(heldUntilResumed);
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
  // The kill ends the child without unwinding its stack, so the temporary
  // folders it makes go inside this test's folder.
  const std::string childTemp = testFolder_.file("tmp");
  ASSERT_TRUE(std::filesystem::create_directory(childTemp));
  EXPECT_EXIT(
      {
        ::setenv("TMPDIR", childTemp.c_str(), 1);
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
