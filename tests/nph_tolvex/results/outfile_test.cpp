// The results file written from a small synthetic search, read back.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "common/bridge/common_config.h"
#include "common/messages/error_reporter.h"
#include "nph_tolvex/engine/records/peptide_match.h"
#include "nph_tolvex/model/engine_options.h"
#include "nph_tolvex/model/form_fields.h"
#include "nph_tolvex/model/form_items.h"
#include "nph_tolvex/model/mass_component.h"
#include "nph_tolvex/model/query.h"
#include "nph_tolvex/model/query_list.h"
#include "nph_tolvex/model/search_params.h"
#include "nph_tolvex/results/outfile.h"
#include "nph_tolvex/results/results_folder.h"
#include "quorlib/config/vx_clusterparams.h"
#include "quorlib/config/vx_tolvexoptions.h"
#include "quorlib/chemistry/vx_enzymes_file.h"
#include "quorlib/xml/vx_quantitation_file.h"
#include "tests/nph_tolvex/engine/engine_test_support.h"
#include "tests/nph_tolvex/stage_groups_support.h"
#include "tests/support/temp_folder.h"
#include "tools/results_reader/results_reader.h"

namespace vendrax {
namespace {

namespace fs = std::filesystem;

class map_entry_reader : public entry_reader {
 public:
  bool read(std::int32_t entry, int, entry_text& out) override {
    const auto at = entries.find(entry);
    if (at == entries.end()) return false;
    out = at->second;
    return true;
  }
  std::string description(const std::string& title) override {
    const std::size_t blank = title.find(' ');
    return blank == std::string::npos ? title : title.substr(blank + 1);
  }
  std::map<std::int32_t, entry_text> entries;
};

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A spectrum as the MS/MS query of one line.
struct spectrum_line {
  std::string title;
  double mz = 0;
  int charge = 2;
  std::vector<std::pair<double, double>> peaks;
};

// One block of the search: its queries, their results and the records
// writeSearchResults takes.
struct synthetic_block {
  query_list queries{100};
  level_results target;
  level_results decoy;
  std::vector<std::vector<peptide_match>> targetMatches;
  std::vector<std::vector<peptide_match>> decoyMatches;
  block_plan plan;
  block_results results;

  synthetic_block(const std::vector<spectrum_line>& lines, int earlierQueries) {
    queries.earlierQueries = earlierQueries;
    for (const spectrum_line& line : lines) {
      auto info = std::make_unique<query_info>();
      info->title = line.title;
      info->observedMz = line.mz;
      const int infoIndex = queries.addQueryInfo(std::move(info), query_list::kMaxQueries, 0);
      test::spectrum s{line.title, 0, line.mz, line.peaks};
      std::unique_ptr<query> q = test::queryOf(s, line.charge);
      q->number = infoIndex;
      queries.addQuery(std::move(q), query_list::kMaxQueries, 0);
    }
    const std::size_t n = lines.size();
    target.candidatesScored.assign(n, 0);
    target.thresholds.assign(n, 0);
    decoy.candidatesScored.assign(n, 0);
    decoy.thresholds.assign(n, 0);
    targetMatches.resize(n);
    decoyMatches.resize(n);
    results.plan = &plan;
    results.queries = &queries;
    results.target = &target;
  }

  // A match of the query (from 0) with one protein.
  peptide_match& addMatch(std::size_t i, const std::string& sequence, double score, std::int32_t entry,
                          const std::string& accession, bool decoySide = false) {
    peptide_match m;
    m.sequence = sequence;
    m.mass = static_cast<std::int64_t>(queries.queryAt(static_cast<int>(i) + 1)->value * 65536 - 3000);
    m.score = score;
    m.matchedIons = 7;
    m.mods.init(static_cast<int>(sequence.size()), false);
    protein_ref ref;
    ref.entry = entry;
    ref.accession = accession;
    ref.start = 10;
    ref.end = 10 + static_cast<int>(sequence.size()) - 1;
    ref.count = 1;
    ref.before = 'K';
    ref.after = 'A';
    m.proteins.push_back(ref);
    auto& list = decoySide ? decoyMatches[i] : targetMatches[i];
    list.push_back(m);
    return list.back();
  }

  block_results& finish(int blockIndex, int blockCount) {
    results.targetMatches = targetMatches;
    results.decoyMatches = decoyMatches;
    results.blockIndex = blockIndex;
    results.blockCount = blockCount;
    results.totals.startTime = std::time(nullptr);
    return results;
  }
};

spectrum_line line(const std::string& title, double mz) {
  return {title, mz, 2, {{175.119, 1200}, {262.151, 300.5}, {401.2, 88}, {500.25, 42}}};
}

class OutfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    error_reporter::resetForTest();
    error_reporter::setTestSink([this](int number, int, const std::string& text) {
      reported.emplace_back(number, text);
    });
    std::snprintf(options.InterFileBasePath, sizeof options.InterFileBasePath, "%s", folder.path().c_str());
    std::snprintf(options.InterFileRelPath, sizeof options.InterFileRelPath, "../data");
    params.fragRules.emplace_back();
    params.fragRules[0].setUsed(8, true);
    params.fragRules[0].setUsed(13, true);
    params.ionTables.emplace_back();
    // The request's records.
    fields.set(kFieldCOM, "a search");
    fields.set(kFieldDB, "SwissProt");
    fields.set(kFieldCLE, "Trypsin");
    fields.set(kFieldPEAK, "AUTO");
    fields.set(kFieldFILE, "");
    items.add("COM", "a search", false);
    items.add("_server", "here", false);
    head.fields = &fields;
    head.items = &items;
    head.progressDots = false;
    head.params = &params;
    head.maxHits = 10;
    entries.entries[3] = {"P12345", "P12345 Protein three of yeast\x01more", std::string(40, 'A')};
    entries.entries[8] = {"Q\"8\"", "Q8 Another\rline", std::string(40, 'G')};
  }
  void TearDown() override {
    error_reporter::resetForTest();
  }

  std::string path() const { return folder.file("F000001.dat"); }

  // Opens, writes the head and the blocks, finishes.
  void run(outfile& writer, std::vector<synthetic_block*> blocks) {
    int job = 1;
    ASSERT_TRUE(writer.openResultsFile(path().c_str(), 0, &job, options));
    head.queries = &blocks.front()->queries;
    writer.writeFileHead(head);
    for (std::size_t b = 0; b < blocks.size(); ++b) {
      block_results& r = blocks[b]->finish(static_cast<int>(b), static_cast<int>(blocks.size()));
      r.entries = &entries;
      writer.writeSearchResults(r);
    }
    writer.completed = true;
    writer.finish();
  }

  // Runs the search with files limited to limit bytes and ends the process:
  // 0 when the writer noticed its failure.
  void writeWithFileSizeLimit(synthetic_block& block, rlim_t limit) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit size{limit, limit};
    ::setrlimit(RLIMIT_FSIZE, &size);
    results_folder writerFolder;
    outfile writer{writerFolder};
    run(writer, {&block});
    std::_Exit(writer.failed() ? 0 : 1);
  }

  // The modification groups of the public unimod document: Carbamidomethyl
  // (C) fixed, Oxidation (M) and Acetyl (Protein N-term) variable, and the
  // method given.
  void buildGroups(model_test::stage_groups& stage, const std::string& method = "") {
    ASSERT_TRUE(stage.build(params, "Carbamidomethyl (C)", "Oxidation (M),Acetyl (Protein N-term)", method));
    head.groups = &stage.groups();
    head.unimod = &stage.unimod();
    head.quantitation = &stage.quantitation();
  }

  // Runs the search and reads its results file back, checking its index.
  results_reader search(std::vector<synthetic_block*> blocks) {
    results_folder writerFolder;
    outfile writer{writerFolder};
    run(writer, std::move(blocks));
    EXPECT_FALSE(writer.failed());
    results_reader reader;
    std::string error;
    EXPECT_TRUE(reader.read(path(), &error)) << error;
    EXPECT_EQ(reader.check(), std::vector<std::string>());
    return reader;
  }

  test_support::temp_folder folder{"outfile"};
  engine_options options;
  search_params params;
  form_fields fields;
  form_items items;
  results_head head;
  map_entry_reader entries;
  std::vector<std::pair<int, std::string>> reported;
};

TEST_F(OutfileTest, TwoBlocksWithDecoysWriteEverySectionWithItsLineInTheIndex) {
  head.decoy = true;
  synthetic_block first({line("spectrum one", 500.25), line("spectrum two", 612.8)}, 0);
  synthetic_block second({line("spectrum three", 700.4)}, 2);
  first.results.decoy = &first.decoy;
  second.results.decoy = &second.decoy;
  first.addMatch(0, "PEPTIDEK", 42.5, 3, "P12345");
  first.addMatch(0, "PEPTIDER", 30.25, 8, "Q\"8\"");
  first.addMatch(1, "SAMPLER", 12.0, 3, "P12345", true);
  second.addMatch(0, "LASTK", 55.0, 8, "Q\"8\"");
  first.target.candidatesScored = {120, 95};
  first.target.thresholds = {33.5, 0};
  second.target.histograms[0][0] = 4;
  second.target.histograms[0][3] = 2;
  const results_reader reader = search({&first, &second});
  for (const char* name : {"parameters", "masses", "header", "summary", "decoy_summary", "peptides",
                           "decoy_peptides", "proteins", "query1", "query2", "query3", "index"})
    EXPECT_NE(reader.section(name), nullptr) << name;
  for (const char* name : {"unimod", "enzyme", "mixture", "et_summary", "et_peptides"})
    EXPECT_EQ(reader.section(name), nullptr) << name;
  EXPECT_EQ(reader.queryCount(), 3);

  EXPECT_EQ(reader.value("parameters", "PEAK"), "4");
  EXPECT_EQ(reader.value("parameters", "FILE"), "");
  EXPECT_EQ(reader.value("parameters", "RULES"), "1,8,13");
  EXPECT_EQ(reader.value("parameters", "_server"), "here");
  EXPECT_EQ(reader.value("header", "distribution"), "4,0,0,2");
  EXPECT_EQ(reader.value("header", "distribution_decoy"), "0");
  EXPECT_EQ(reader.value("header", "queries"), "3");
  EXPECT_EQ(reader.value("header", "version"), "2.2.04");
  EXPECT_EQ(reader.value("summary", "qmatch1"), "120");
  EXPECT_EQ(reader.value("summary", "qplughole1"), "33.500000");
  EXPECT_EQ(reader.value("summary", "qexp3"), "700.400000,2+");
  EXPECT_EQ(reader.value("summary", "num_hits"), "0");

  // Query numbers run on across the blocks.
  // Missed cleavages, calculated mass, its difference to the query, ion
  // values, modification string, score, series digits; the proteins.
  const peptide_match& m = first.targetMatches[0][0];
  char masses[64];
  std::snprintf(masses, sizeof masses, "%.6f,%.6f", m.mass / 65536.0,
                first.queries.queryAt(1)->value - m.mass / 65536.0);
  EXPECT_EQ(reader.value("peptides", "q1_p1"), std::string("0,") + masses +
                                                   ",7,PEPTIDEK,0,0000000000,42.50,0000000000000000000,0,0;"
                                                   "\"P12345\":0:11:18:1");
  EXPECT_EQ(reader.value("peptides", "q1_p2"), std::string("0,") + masses +
                                                   ",7,PEPTIDER,0,0000000000,30.25,0000000000000000000,0,0;"
                                                   "\"Q\"\"8\"\"\":0:11:18:1");
  EXPECT_EQ(reader.value("peptides", "q2_p1"), "-1");
  EXPECT_NE(reader.value("peptides", "q3_p1").find("LASTK"), std::string::npos);
  EXPECT_EQ(reader.value("peptides", "q1_p2_terms"), "K,A");
  EXPECT_NE(reader.value("decoy_peptides", "q2_p1").find("SAMPLER"), std::string::npos);
  EXPECT_EQ(reader.value("query3", "title"), "spectrum three");
  EXPECT_EQ(reader.value("query1", "Ions1"), "175.119000:1200,262.151000:300.5,401.200000:88,500.250000:42");

  // Proteins of first matches longer than six residues are listed, with their
  // descriptions cut at Ctrl-A, CR or LF and quotes doubled.
  const results_section* proteins = reader.section("proteins");
  ASSERT_NE(proteins, nullptr);
  EXPECT_EQ(proteins->lines, (std::vector<std::string>{"\"P12345\"=0.00,\"Protein three of yeast\""}));

  const auto best = reader.bestPeptide(1);
  ASSERT_TRUE(best.has_value());
  EXPECT_EQ(best->sequence, "PEPTIDEK");
  EXPECT_DOUBLE_EQ(best->score, 42.5);
  EXPECT_EQ(best->accession, "P12345");
  EXPECT_EQ(best->title, "spectrum one");
  EXPECT_FALSE(reader.bestPeptide(2).has_value());

  // Nothing but the results file and its empty flag file stays behind.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder.path())) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"F000001.dat", "F000001.dat.flg"}));
  EXPECT_EQ(readText(path() + ".flg"), "");
  struct stat st {};
  ASSERT_EQ(::stat(path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07, 0u) << "no access for other users";
}

TEST_F(OutfileTest, ASearchWithoutMatchesHasNoPeptidesAndNoProteinsSection) {
  synthetic_block block({line("alone", 450.5)}, 0);
  const results_reader reader = search({&block});
  EXPECT_EQ(reader.section("peptides"), nullptr);
  EXPECT_EQ(reader.section("proteins"), nullptr);
  EXPECT_EQ(reader.section("decoy_summary"), nullptr) << "no decoy search";
  EXPECT_EQ(reader.value("index", "peptides"), "");
  EXPECT_EQ(reader.value("summary", "num_hits"), "0");
  EXPECT_EQ(reader.value("summary", "qmass1"), std::to_string((450.5 - test::kProton) * 2).substr(0, 10));
  EXPECT_EQ(reader.value("header", "distribution"), "0");
}

TEST_F(OutfileTest, LineBreaksInsideValuesAreEscapedSoEveryLineCountStaysExact) {
  fields.set(kFieldUSERNAME, "two\nlines");
  items.add("_note", "carriage\rreturn\r\n", true);
  synthetic_block block({line("title with\r\na break", 500.25), line("plain \"quoted\" title", 520.5)}, 0);
  block.addMatch(1, "QUOTEDK", 25, 8, "Q\"8\"");
  const results_reader reader = search({&block});
  EXPECT_EQ(reader.value("parameters", "USERNAME"), "two\\nlines");
  EXPECT_EQ(reader.value("parameters", "_note"), "carriage\\rreturn\\r\\n");
  EXPECT_EQ(reader.value("query1", "title"), "title with\\r\\na break");
  EXPECT_EQ(reader.value("query2", "title"), "plain \"quoted\" title") << "written unchanged";
  EXPECT_NE(reader.value("peptides", "q2_p1").find(";\"Q\"\"8\"\"\":"), std::string::npos);
}

TEST_F(OutfileTest, TextBlocksTurnEveryRunOfLineBreaksIntoOneCountedLineEnd) {
  line_file file;
  ASSERT_TRUE(file.create(folder.file("block.txt"), false));
  file.textBlock("<a>\r\n\r\n<b/>\n\r<c/>", true);
  file.textBlock("x\r\n", true);
  file.textBlock("no end", false);
  EXPECT_EQ(file.lines, 4);
  ASSERT_TRUE(file.close());
  EXPECT_EQ(readText(folder.file("block.txt")), "<a>\n<b/>\n<c/>\nx\nno end");
}

TEST_F(OutfileTest, AWriteFailureLeavesNoResultsFileAndTheFlagFileSaysWhy) {
  synthetic_block block({line("one", 500.25), line("two", 612.8), line("three", 700.4)}, 0);
  for (int i = 0; i < 3; ++i) block.addMatch(static_cast<std::size_t>(i), "PEPTIDEK", 40, 3, "P12345");
  // In a child process whose files may not grow beyond 1500 bytes the
  // writes fail with EFBIG.
  EXPECT_EXIT(writeWithFileSizeLimit(block, 1500), ::testing::ExitedWithCode(0), "");
  EXPECT_FALSE(fs::exists(path()));
  EXPECT_FALSE(fs::exists(path() + ".part"));
  const std::string flag = readText(path() + ".flg");
  EXPECT_NE(flag.find("File too large"), std::string::npos) << flag;
  for (const char* suffix : {".sumque", ".pepres", ".queries"}) EXPECT_FALSE(fs::exists(path() + suffix)) << suffix;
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
    int job = 1;
    ASSERT_TRUE(writer.openResultsFile(path().c_str(), 0, &job, options));
    head.queries = &first.queries;
    writer.writeFileHead(head);
    writer.writeSearchResults(first.finish(0, 2));
    // The search ends here; the destructor cleans up.
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 0);

  // Merged, but the program's entry never marked the search completed.
  results_folder writerFolder;
  outfile writer{writerFolder};
  int job = 1;
  ASSERT_TRUE(writer.openResultsFile(path().c_str(), 0, &job, options));
  writer.writeFileHead(head);
  writer.writeSearchResults(first.finish(0, 1));
  EXPECT_TRUE(fs::exists(path()));
  writer.finish();
  EXPECT_FALSE(fs::exists(path()));
  EXPECT_FALSE(fs::exists(path() + ".flg"));
}

TEST_F(OutfileTest, WithoutAPathTheFileIsNamedByTheJobNumberInADatedFolder) {
  results_folder writerFolder;
  outfile writer{writerFolder};
  int job = 42;
  ASSERT_TRUE(writer.openResultsFile(nullptr, 0, &job, options));
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char day[16];
  std::strftime(day, sizeof day, "%Y%m%d", &local);
  EXPECT_EQ(writer.relativeName(), std::string(day) + "/F000042.dat");
  EXPECT_EQ(writer.resultsPath(), std::string("../data/") + day + "/F000042.dat");
  EXPECT_EQ(writer.basePath(), folder.path() + "/" + day + "/F000042.dat");
  EXPECT_EQ(writer.flagPath(), writer.basePath() + ".flg");
  EXPECT_EQ(job, 42);
}

TEST_F(OutfileTest, PmfProteinHitsAreWrittenInTheSummaryAndKeptOutOfTheProteinsSection) {
  synthetic_block block({line("one", 500.25), line("two", 612.8)}, 0);
  hit_list hits;
  hits.init(1, true, 5, 3);  // protein records by query list index, entry 0 unused
  protein_hit& hit = hits.spare();
  hit.entry = 3;
  hit.mass = 4321.5;
  hit.scores[0] = 57.5;
  protein_hit_query& second = hit.touch(2);  // the block's second query
  second.matched = 2;
  second.start = 4;
  second.end = 9;
  second.count = 1;
  second.calculatedMass = static_cast<std::int64_t>(1223.5 * 65536);
  second.mods.init(6, false);
  hits.insert();
  mixture_list mixtures;
  mixture pair;
  pair.score = 61.0;
  pair.firstCount = 1;
  pair.secondCount = 2;
  pair.members = {0};
  mixtures.insert(pair);
  block.results.targetHits = &hits;
  block.results.targetMixtures = &mixtures;
  block.plan.keepProteins = true;
  block.plan.mixtures = true;
  const std::vector<int> levels = {1, 0};  // the second query is in the first intensity group
  block.results.queryLevels = levels;
  block.plan.levels = 2;
  block.addMatch(0, "PEPTIDEK", 42.5, 8, "Q\"8\"");
  const results_reader reader = search({&block});
  // The mixture's member follows as a second hit; the mixture section
  // stands behind the summary in the index.
  EXPECT_EQ(reader.value("summary", "num_hits"), "2");
  EXPECT_EQ(reader.value("summary", "h1"), "P12345,5.75e+01,0.50,4321.50");
  EXPECT_EQ(reader.value("summary", "h2"), reader.value("summary", "h1"));
  EXPECT_EQ(reader.value("mixture", "num_hits"), "1");
  EXPECT_EQ(reader.value("mixture", "h1_score"), "6.10e+01");
  EXPECT_EQ(reader.value("mixture", "h1_nummatch"), "3");
  EXPECT_EQ(reader.value("mixture", "h1_m1"), "P12345");
  EXPECT_EQ(reader.value("header", "pmf_num_queries_used"), "1");
  EXPECT_EQ(reader.value("header", "pmf_queries_used"), "2");
  EXPECT_EQ(reader.value("header", "pmf_hits_preserved"), std::to_string(hits.hitsPreserved(0)));
  EXPECT_EQ(reader.value("summary", "h1_text"), "Protein three of yeast");
  EXPECT_EQ(reader.value("summary", "h1_q1"), "-1");
  const std::string q2 = reader.value("summary", "h1_q2");
  EXPECT_EQ(q2.substr(0, q2.find(',')), "0");
  EXPECT_NE(q2.find(",5,10,0.00,AAAAAA,0,00000000,0.00,1,0000000000000000000,0,0,0.000000"), std::string::npos)
      << q2;
  EXPECT_EQ(reader.value("summary", "h1_q2_terms"), "A,A");
  // Only the peptide match's protein is listed.
  EXPECT_EQ(reader.section("proteins")->lines, (std::vector<std::string>{"\"Q\"\"8\"\"\"=0.00,\"Another\""}));
}

TEST_F(OutfileTest, TheDemoSpectraMakeAConsistentFile) {
  const std::vector<test::spectrum> spectra = test::readDemoSpectra();
  if (spectra.empty()) GTEST_SKIP() << "TOLVEX_SHARED_DATA/yeast/demo.mgf is not available";
  std::vector<spectrum_line> lines;
  for (const test::spectrum& s : spectra) lines.push_back({s.title, s.precursorMz, 2, s.peaks});
  const std::size_t half = lines.size() / 2;
  synthetic_block first({lines.begin(), lines.begin() + static_cast<long>(half)}, 0);
  synthetic_block second({lines.begin() + static_cast<long>(half), lines.end()}, static_cast<int>(half));
  first.addMatch(0, "PEPTIDEK", 42.5, 3, "P12345");
  const results_reader reader = search({&first, &second});
  EXPECT_EQ(reader.queryCount(), static_cast<int>(lines.size()));
  EXPECT_EQ(reader.value("query" + std::to_string(lines.size()), "title"), lines.back().title);
  EXPECT_EQ(reader.bestPeptide(1)->title, lines.front().title);
}

TEST_F(OutfileTest, HeadSectionsDescribeTheModificationsEnzymeAndTaxonomy) {
  REQUIRE_UNIMOD();
  model_test::stage_groups stage;
  buildGroups(stage);
  vx_enzymes_file enzymes;
  ASSERT_TRUE(enzymes.readFromText("Title:Trypsin\nCleavage:KR\nRestrict:P\nCterm\n*\n"));
  head.taxonomyFile = folder.write("taxonomy", "Title:All entries\nInclude:1\n*\n"
                                               "Title:Saccharomyces cerevisiae\nInclude:4932\n*\n");
  fields.set(kFieldTAXONOMY, "Saccharomyces cerevisiae");
  head.enzymes = &enzymes;
  synthetic_block block({line("one", 500.25)}, 0);
  const results_reader reader = search({&block});

  // Values every proteomics table lists.
  EXPECT_EQ(reader.value("masses", "C"), "160.030649");
  EXPECT_EQ(reader.value("masses", "M"), "131.040485");
  EXPECT_EQ(reader.value("masses", "Hydrogen"), "1.007825");
  EXPECT_EQ(reader.value("masses", "FixedMod1"), "57.021464,Carbamidomethyl (C)");
  EXPECT_EQ(reader.value("masses", "FixedModResidues1"), "C");
  EXPECT_EQ(reader.value("masses", "delta1"), "15.994915,Oxidation (M)");
  EXPECT_EQ(reader.value("masses", "delta2"), "42.010565,Acetyl (Protein N-term)");
  EXPECT_EQ(reader.value("masses", "NeutralLoss1"), "0.000000");

  // The unimod section holds the search's modifications only.
  const results_section* mods = reader.section("unimod");
  ASSERT_NE(mods, nullptr);
  int records = 0;
  for (const std::string& text : mods->lines) records += text.find("<umod:mod ") != std::string::npos;
  EXPECT_EQ(records, 3);
  EXPECT_EQ(reader.section("enzyme")->lines,
            (std::vector<std::string>{"Title:Trypsin", "Cleavage:KR", "Restrict:P", "Cterm", "*"}));
  EXPECT_EQ(reader.section("taxonomy")->lines,
            (std::vector<std::string>{"Title:Saccharomyces cerevisiae", "Include:4932", "*"}));
  EXPECT_EQ(reader.section("quantitation"), nullptr);
}

TEST_F(OutfileTest, AnErrorTolerantMatchNamesItsModification) {
  REQUIRE_UNIMOD();
  params.singlePassErrorTolerant = true;
  model_test::stage_groups stage;
  buildGroups(stage);
  const mass_component& component = stage.groups().component(0);
  const auto row = std::find_if(component.errorTolerantRecords.begin(), component.errorTolerantRecords.end(),
                                [](const auto& r) { return r->title == "Deamidated (NQ)"; });
  ASSERT_NE(row, component.errorTolerantRecords.end());
  synthetic_block block({line("one", 500.25)}, 0);
  block.results.groups = &stage.groups();
  peptide_match& match = block.addMatch(0, "PEPNIDEK", 40, 3, "P12345");
  match.mods.positions[4] = mod_position_strings::kUnsuspectedSite;
  match.mods.errorTolerantEntry = static_cast<std::int32_t>(row - component.errorTolerantRecords.begin());
  const results_reader reader = search({&block});
  EXPECT_EQ(reader.value("peptides", "q1_p1_et_mods"), "0.984016,0.000000,Deamidated (NQ)");
  EXPECT_NE(reader.value("peptides", "q1_p1").find(",0000X00000,"), std::string::npos);
  EXPECT_NE(reader.section("et_summary"), nullptr);
  EXPECT_EQ(reader.section("et_peptides"), nullptr) << "no match of the error-tolerant stage";
}

TEST_F(OutfileTest, ACodonChangeIsWrittenInPlaceOfAModificationWithItsBases) {
  // Written whatever the error-tolerant settings: only a translated entry's
  // match carries one.
  const std::vector<std::pair<int, std::string>> kinds = {
      {0, "NA_SUBSTITUTION"}, {1, "NA_DELETION"}, {2, "NA_INSERTION"}, {5, "NA_UNKNOWN"}};
  for (const auto& [kind, name] : kinds) {
    SCOPED_TRACE(name);
    synthetic_block block({line("one", 500.25)}, 0);
    peptide_match& match = block.addMatch(0, "PEPNIDEK", 40, 3, "P12345");
    match.mods.positions[4] = mod_position_strings::kUnsuspectedSite;
    match.codon = {kind, std::int64_t{1} << 16, "CCTGAACCTGATATTGATGAAAAATAA", "CCTGAACCTAATATTGATGAAAAATAA"};
    const results_reader reader = search({&block});
    EXPECT_EQ(reader.value("peptides", "q1_p1_et_mods"), "0.000000,0.000000," + name);
    EXPECT_EQ(reader.value("peptides", "q1_p1_na_diff"), "CCTGAACCTGATATTGATGAAAAATAA,CCTGAACCTAATATTGATGAAAAATAA");
    EXPECT_NE(reader.value("peptides", "q1_p1").find(",0000X00000,"), std::string::npos);
  }
}

TEST_F(OutfileTest, TheQueriesOfEveryBlockAreExportedInTheGenericPeakListFormat) {
  options.SaveLastQueryAsc = 1;
  std::snprintf(options.LastQueryAscFile, sizeof options.LastQueryAscFile, "%s", folder.file("last.query.txt").c_str());
  synthetic_block first({line("first%20title", 500.25)}, 0);
  synthetic_block second({line("second", 600.5)}, 1);
  search({&first, &second});
  const std::string block =
      "COM=a search\nDB=SwissProt\nCLE=Trypsin\nPEAK=AUTO\n\n"
      "BEGIN IONS\nPEPMASS=%s\nCHARGE=2+\nTITLE=%s\n175.119000 1200.000000\n262.151000 300.500000\n"
      "401.200000 88.000000\n500.250000 42.000000\nEND IONS\n\n";
  char expected[1024];
  std::snprintf(expected, sizeof expected, (block + block).c_str(), "500.250000", "first title", "600.500000",
                "second");
  EXPECT_EQ(readText(folder.file("last.query.tgf")), expected);
}

TEST_F(OutfileTest, TheChosenQuantitationMethodIsWrittenAsItsOwnDocument) {
  REQUIRE_UNIMOD();
  model_test::stage_groups stage;
  buildGroups(stage, "iTRAQ 4plex");
  synthetic_block block({line("one", 500.25)}, 0);
  const results_reader reader = search({&block});
  const results_section* section = reader.section("quantitation");
  ASSERT_NE(section, nullptr);
  int named = 0;
  for (const std::string& text : section->lines) {
    EXPECT_EQ(text.find('\r'), std::string::npos);
    named += text.find("name=\"iTRAQ 4plex\"") != std::string::npos;
  }
  EXPECT_EQ(named, 1);
  EXPECT_EQ(reader.value("index", "quantitation"), std::to_string(section->line));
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
  int refused = 0;
  for (const auto& [number, text] : reported)
    refused += number == 13 && (text.find(".sumque") != std::string::npos || text.find(".flg") != std::string::npos);
  EXPECT_EQ(refused, 2);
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
  int job = 1;
  ASSERT_TRUE(writer.openResultsFile(path().c_str(), 0, &job, options));
  head.queries = &first.queries;
  writer.writeFileHead(head);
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
