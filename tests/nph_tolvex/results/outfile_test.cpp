// The results file written from a small synthetic search, read back: its
// sections, their lines in the index, and what each kind of search writes.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/nph_tolvex/results/outfile_fixture.h"
#include "tools/results_reader/results_report.h"

namespace vendrax {
namespace {

using namespace outfile_testing;

// Follows one search through the whole file: query 1 has two target matches, query 2 only a decoy
// match, and query 3 sits in a second block. Differences between the three show which rows,
// sections and numbers the writer derives from which input.
TEST_F(OutfileTest, TwoBlocksWithDecoysWriteEverySectionWithItsLineInTheIndex) {
  head.decoy = true;
  synthetic_block first({line("spectrum one", 500.25), line("spectrum two", 612.8)}, 0);
  // The two queries before this block make its only spectrum query 3.
  synthetic_block second({line("spectrum three", 700.4)}, 2);
  first.results.decoy = &first.decoy;
  second.results.decoy = &second.decoy;
  first.addMatch(0, "PEPTIDEK", 42.5, 3, "P12345");
  first.addMatch(0, "PEPTIDER", 30.25, 8, "Q\"8\"");
  // Goes to the decoy side only, so query 2 still counts as having no match in the peptides
  // section.
  first.addMatch(1, "SAMPLER", 12.0, 3, "P12345", true);
  second.addMatch(0, "LASTK", 55.0, 8, "Q\"8\"");
  first.target.candidatesScored = {120, 95};
  first.target.thresholds = {33.5, 0};
  // Bins 0 and 3 are filled and the bins between them stay zero. The header lists the bins up to
  // the last filled one, "4,0,0,2", and an empty histogram, like the decoy one here, as a single
  // "0".
  second.target.histograms[0][0] = 4;
  second.target.histograms[0][3] = 2;
  const results_reader reader = search({&first, &second});
  for (const char* name : {"parameters", "masses", "header", "summary", "decoy_summary", "peptides",
                           "decoy_peptides", "proteins", "query1", "query2", "query3", "index"})
    EXPECT_NE(reader.section(name), nullptr) << name;
  // Sections for which the search gave nothing are left out altogether: no modification document,
  // enzyme file, mixtures or error-tolerant setting was handed to the writer.
  for (const char* name : {"unimod", "enzyme", "mixture", "et_summary", "et_peptides"})
    EXPECT_EQ(reader.section(name), nullptr) << name;
  EXPECT_EQ(reader.queryCount(), 3);

  // The request said AUTO; the file holds a number in its place.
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
  // The observed m/z and charge of the second block's query, found under its number in the whole
  // search.
  EXPECT_EQ(reader.value("summary", "qexp3"), "700.400000,2+");
  // Protein hits were not given to the writer, so none are counted, although peptides were
  // matched.
  EXPECT_EQ(reader.value("summary", "num_hits"), "0");

  // Query numbers run on across the blocks.
  // Missed cleavages, calculated mass, its difference to the query, ion
  // values, modification string, score, series digits; the proteins.
  const peptide_match& m = first.targetMatches[0][0];
  char masses[64];
  // addMatch derives the mass from the query alone, so both matches of query 1 share it and this
  // text serves for both rows below.
  std::snprintf(masses, sizeof masses, "%.6f,%.6f", m.mass / 65536.0,
                first.queries.queryAt(1)->value - m.mass / 65536.0);
  // The ten zeros of the modification string are the eight residues and the two ends of the
  // peptide. In the protein's part, 11:18 is the span 10 to 17 counted from 1, and the last 1 is
  // the count.
  EXPECT_EQ(reader.value("peptides", "q1_p1"), std::string("0,") + masses +
                                                   ",7,PEPTIDEK,0,0000000000,42.50,0000000000000000000,0,0;"
                                                   "\"P12345\":0:11:18:1");
  // Accessions are quoted, and a quote inside one is doubled: Q"8" becomes "Q""8""".
  EXPECT_EQ(reader.value("peptides", "q1_p2"), std::string("0,") + masses +
                                                   ",7,PEPTIDER,0,0000000000,30.25,0000000000000000000,0,0;"
                                                   "\"Q\"\"8\"\"\":0:11:18:1");
  // A query without a target match keeps its row, with -1 in place of a match.
  EXPECT_EQ(reader.value("peptides", "q2_p1"), "-1");
  EXPECT_NE(reader.value("peptides", "q3_p1").find("LASTK"), std::string::npos);
  EXPECT_EQ(reader.value("peptides", "q1_p2_terms"), "K,A");
  EXPECT_NE(reader.value("decoy_peptides", "q2_p1").find("SAMPLER"), std::string::npos);
  EXPECT_EQ(reader.value("query3", "title"), "spectrum three");
  // m/z values have six decimals, while intensities are written without trailing zeros: 1200 and
  // 300.5.
  EXPECT_EQ(reader.value("query1", "Ions1"), "175.119000:1200,262.151000:300.5,401.200000:88,500.250000:42");

  // Proteins of first matches longer than six residues are listed, with their
  // descriptions cut at Ctrl-A, CR or LF and quotes doubled.
  const results_section* proteins = reader.section("proteins");
  ASSERT_NE(proteins, nullptr);
  // Only PEPTIDEK brings its protein in. PEPTIDER is a second match, LASTK has five residues, and
  // SAMPLER is a decoy match.
  EXPECT_EQ(proteins->lines, (std::vector<std::string>{"\"P12345\"=0.00,\"Protein three of yeast\""}));

  const auto best = reader.bestPeptide(1);
  ASSERT_TRUE(best.has_value());
  EXPECT_EQ(best->sequence, "PEPTIDEK");
  EXPECT_DOUBLE_EQ(best->score, 42.5);
  EXPECT_EQ(best->accession, "P12345");
  EXPECT_EQ(best->title, "spectrum one");
  // The decoy match of query 2 does not count as its best peptide.
  EXPECT_FALSE(reader.bestPeptide(2).has_value());

  // Nothing but the results file and its empty flag file stays behind.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder.path())) names.push_back(entry.path().filename());
  // A directory lists its files in no fixed order, so the names are sorted before they are
  // compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"F000001.dat", "F000001.dat.flg"}));
  EXPECT_EQ(readText(path() + ".flg"), "");
  struct stat st {};
  ASSERT_EQ(::stat(path().c_str(), &st), 0);
  // The last three permission bits are those for users outside the owner and the group.
  EXPECT_EQ(st.st_mode & 07, 0u) << "no access for other users";
}

// With no match in the whole search the peptides section is missing, unlike the search above,
// where a single query without matches gets a -1 row.
TEST_F(OutfileTest, ASearchWithoutMatchesHasNoPeptidesAndNoProteinsSection) {
  synthetic_block block({line("alone", 450.5)}, 0);
  const results_reader reader = search({&block});
  EXPECT_EQ(reader.section("peptides"), nullptr);
  EXPECT_EQ(reader.section("proteins"), nullptr);
  EXPECT_EQ(reader.section("decoy_summary"), nullptr) << "no decoy search";
  // The reader gives empty text for a key that is not there, so this says that the index has no
  // line for the section.
  EXPECT_EQ(reader.value("index", "peptides"), "");
  EXPECT_EQ(reader.value("summary", "num_hits"), "0");
  // The neutral mass is worked out from m/z and charge: (450.5 - 1.00728) * 2 is about 898.985.
  // Three digits, the point and six decimals make ten characters, so the cut keeps the whole
  // number.
  EXPECT_EQ(reader.value("summary", "qmass1"), std::to_string((450.5 - test::kProton) * 2).substr(0, 10));
  EXPECT_EQ(reader.value("header", "distribution"), "0");
}

// A no-enzyme search of a large database compares billions of candidates
// with a query: every count is written whole, past 2^31 (where 32 bits read
// it as negative) and past 2^32 (where they read a small positive count),
// and the file reads as sound with the identity threshold of the whole
// count.
TEST_F(OutfileTest, CountsPastThirtyTwoBitsAreWrittenWholeAndReadSo) {
  synthetic_block block({line("one", 350.2), line("two", 420.7)}, 0);
  // This is 2^32 + 1, which 32 bits would turn into a believable count of 1.
  block.addMatch(0, "PEPTIDEK", 60.0, 3, "P12345").proteins[0].count = 4'294'967'297;
  // In 32 bits the first count would read as -1908767445 and the second as 705032704, one for each
  // way of going wrong.
  block.target.candidatesScored = {2'386'199'851, 5'000'000'000};
  // The histogram's bins and the residue total need the same width as the counts by query.
  block.target.histograms[0][0] = 6'000'000'000;
  block.target.histograms[0][2] = 4'294'967'297;
  block.results.totals.sequences = 1'900'000;
  block.results.totals.sequencesAfterTaxonomy = 1'900'000;
  block.results.totals.residues = 9'550'000'000;
  const results_reader reader = search({&block});
  EXPECT_EQ(reader.value("summary", "qmatch1"), "2386199851");
  EXPECT_EQ(reader.value("summary", "qmatch2"), "5000000000");
  EXPECT_TRUE(reader.value("peptides", "q1_p1").ends_with("\"P12345\":0:11:18:4294967297"));
  EXPECT_EQ(reader.value("header", "distribution"), "6000000000,0,4294967297");
  EXPECT_EQ(reader.value("header", "residues"), "9550000000");
  const std::vector<match_row> rows = bestMatches(reader, match_kind::target);
  // Each query gets a row, also the second one, which has candidates but no match.
  ASSERT_EQ(rows.size(), 2u);
  // The threshold is the score at which a match has a chance of 0.05 among all candidates: 10 *
  // log10(2386199851 / 0.05) is about 106.79. For the second query, 5000000000 / 0.05 is 10^11,
  // which gives 110.
  EXPECT_NEAR(rows[0].identityThreshold, 10 * std::log10(2'386'199'851 / 0.05), 1e-9);
  // The expectation is the number of candidates times 10^(-score / 10). For a score of 60 that is
  // 2386199851 * 10^-6, about 2386.2.
  EXPECT_NEAR(rows[0].expectation, 2'386'199'851 * std::pow(10.0, -6.0), 1e-6);
  EXPECT_NEAR(rows[1].identityThreshold, 10 * std::log10(5'000'000'000 / 0.05), 1e-9);
}

// A peptide held by very many database entries (170,000 of 189-character
// accessions would make a match line of 34,340,095 bytes): its match line
// names as many of them as the longest line of a results file holds, in
// entry order, and the file is read whole and sound. The search says how
// many it left out (message 593, among the header's warnings), and the
// entries left out are named nowhere in the file.
TEST_F(OutfileTest, AMatchOfMoreEntriesThanALineHoldsNamesThoseThatFit) {
  // Makes accessions that differ but are all equally long: the number has seven digits for every
  // entry used here, and the padding brings each to 189 characters. The size of a line can
  // therefore be worked out from the number of entries.
  const auto accessionOf = [](int entry) {
    std::string accession = "E" + std::to_string(1'000'000 + entry);
    accession.resize(189, 'x');
    return accession;
  };
  constexpr int kEntries = 170'000;
  synthetic_block block({line("one", 350.2)}, 0);
  peptide_match& match = block.addMatch(0, "PEPTIDEK", 60.0, 0, accessionOf(0));
  for (int entry = 1; entry < kEntries; ++entry) {
    // The record is copied before the list grows, so the growth cannot pull it away from under the
    // copy.
    protein_ref ref = match.proteins[0];
    ref.entry = entry;
    ref.accession = accessionOf(entry);
    match.proteins.push_back(std::move(ref));
  }
  const results_reader reader = search({&block});
  const std::string value = reader.value("peptides", "q1_p1");
  // The limit is for the whole line, so the six characters of "q1_p1=" count too.
  const std::size_t written = std::string("q1_p1=").size() + value.size();
  // Each entry after the first takes 202 bytes: ',', the quoted accession
  // and ":0:11:18:1".
  EXPECT_LE(written, kLongestResultsLine);
  // Together with the check above this pins the count from both sides: the line fits, and it could
  // not hold one entry more. At 202 bytes an entry, about 166,000 of the 170,000 find room.
  EXPECT_GT(written + 202, kLongestResultsLine) << "one more entry would fit";
  const std::optional<peptide_line> named = reader.peptideLine("peptides", 1, 1);
  ASSERT_TRUE(named);
  const int count = static_cast<int>(named->accessions.size());
  EXPECT_EQ(named->accessions.front(), accessionOf(0));
  // The last name is that of entry count - 1, so the names come from the start of the list and the
  // left-out ones from its end.
  EXPECT_EQ(named->accessions.back(), accessionOf(count - 1));
  // Each entry takes the three characters of "K,A" and a separator, and the last has no separator:
  // 4 * count - 1.
  EXPECT_EQ(reader.value("peptides", "q1_p1_terms").size(), 4u * count - 1) << "a K,A pair for each entry named";
  ASSERT_NE(reader.section("proteins"), nullptr);
  // One protein line for each entry named, even though the map can describe only entries 3 and 8;
  // an entry that cannot be read still gets its line.
  EXPECT_EQ(reader.section("proteins")->lines.size(), static_cast<std::size_t>(count));
  const std::string said = "Match 1 of query 1 in the peptides section is found in 170000 database entries: its "
                           "line of the results file names the first " + std::to_string(count) +
                           " of them, as many as a line of the results file holds (33554432 bytes)";
  // The same sentence must reach both the error reporter and the file's header, so someone who
  // sees only the file learns of the cut as well.
  EXPECT_NE(std::find(reported.begin(), reported.end(), std::pair<int, std::string>(593, said)), reported.end());
  EXPECT_EQ(reader.value("header", "Warn0"), said);
}

// The index stores line numbers, so one raw line break inside a value would shift every section
// behind it. CR and LF are written as a backslash and a letter instead, and search checks the
// index against the file.
TEST_F(OutfileTest, LineBreaksInsideValuesAreEscapedSoEveryLineCountStaysExact) {
  fields.set(kFieldUSERNAME, "two\nlines");
  // Holds a CR alone and a CR LF pair; each character is escaped on its own, so the pair becomes
  // "\\r\\n".
  items.add("_note", "carriage\rreturn\r\n", true);
  synthetic_block block({line("title with\r\na break", 500.25), line("plain \"quoted\" title", 520.5)}, 0);
  block.addMatch(1, "QUOTEDK", 25, 8, "Q\"8\"");
  const results_reader reader = search({&block});
  EXPECT_EQ(reader.value("parameters", "USERNAME"), "two\\nlines");
  EXPECT_EQ(reader.value("parameters", "_note"), "carriage\\rreturn\\r\\n");
  EXPECT_EQ(reader.value("query1", "title"), "title with\\r\\na break");
  EXPECT_EQ(reader.value("query2", "title"), "plain \"quoted\" title") << "written unchanged";
  // Accessions double their quotes, whereas the title above keeps them single.
  EXPECT_NE(reader.value("peptides", "q2_p1").find(";\"Q\"\"8\"\"\":"), std::string::npos);
}

// Works on the line file directly, because its line count is what the index of a results file
// relies on.
TEST_F(OutfileTest, TextBlocksTurnEveryRunOfLineBreaksIntoOneCountedLineEnd) {
  line_file file;
  ASSERT_TRUE(file.create(folder.file("block.txt"), false));
  // Three lines: the doubled CR LF and the LF CR each shrink to one line end, and the end missing
  // after "<c/>" is added because the last argument is true.
  file.textBlock("<a>\r\n\r\n<b/>\n\r<c/>", true);
  // The text already ends its line, so no second line end is added.
  file.textBlock("x\r\n", true);
  // With false the text stays open at its end. It adds no line to the count, which stays at 3 + 1
  // = 4.
  file.textBlock("no end", false);
  EXPECT_EQ(file.lines, 4);
  // Closed before it is read back, so that what was still buffered is in the file.
  ASSERT_TRUE(file.close());
  EXPECT_EQ(readText(folder.file("block.txt")), "<a>\n<b/>\n<c/>\nx\nno end");
}

// The job number is padded to six digits, 42 giving F000042.dat, and the folder is named after the
// local date. The same relative name is then joined to two roots: the base path, where the file
// really is, and the relative path from the options.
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
  // The caller's job number was accepted as it was, so it is left unchanged.
  EXPECT_EQ(job, 42);
}

// Protein hits, a mixture of proteins and a peptide match go into one block, with different
// proteins for the hits and the peptide, so that it shows which part of the file each of them
// reaches.
TEST_F(OutfileTest, PmfProteinHitsAreWrittenInTheSummaryAndKeptOutOfTheProteinsSection) {
  synthetic_block block({line("one", 500.25), line("two", 612.8)}, 0);
  hit_list hits;
  // The last argument is 3 for two queries, because their list index starts at 1.
  hits.init(1, true, 5, 3);  // protein records by query list index, entry 0 unused
  // The spare record is filled in place and becomes a hit only with the insert call below, so
  // everything has to be set before that.
  protein_hit& hit = hits.spare();
  hit.entry = 3;
  hit.mass = 4321.5;
  hit.scores[0] = 57.5;
  protein_hit_query& second = hit.touch(2);  // the block's second query
  second.matched = 2;
  // Residues 4 to 9 counted from 0, written as 5 and 10. Entry 3 is forty times A, so the peptide
  // reads AAAAAA and both of its neighbours are A.
  second.start = 4;
  second.end = 9;
  second.count = 4'294'967'297;  // candidates of the entry, past 32 bits
  second.calculatedMass = static_cast<std::int64_t>(1223.5 * 65536);
  // Six residues and the two ends give the eight zeros expected in the row below.
  second.mods.init(6, false);
  hits.insert();
  mixture_list mixtures;
  mixture pair;
  pair.score = 61.0;
  pair.firstCount = 1;
  pair.secondCount = 2;
  // The member is the index of a hit in the list above, here its only one.
  pair.members = {0};
  mixtures.insert(pair);
  // The block keeps pointers to both lists, so they have to live until the search is written.
  block.results.targetHits = &hits;
  block.results.targetMixtures = &mixtures;
  block.plan.keepProteins = true;
  block.plan.mixtures = true;
  const std::vector<int> levels = {1, 0};  // the second query is in the first intensity group
  block.results.queryLevels = levels;
  block.plan.levels = 2;
  // Belongs to the entry that is not a protein hit, which tells the two sources of proteins apart
  // at the end of the test.
  block.addMatch(0, "PEPTIDEK", 42.5, 8, "Q\"8\"");
  const results_reader reader = search({&block});
  // The mixture's member follows as a second hit; the mixture section
  // stands behind the summary in the index.
  EXPECT_EQ(reader.value("summary", "num_hits"), "2");
  EXPECT_EQ(reader.value("summary", "h1"), "P12345,5.75e+01,0.50,4321.50");
  // The mixture's member is hit 1 itself, so the added hit repeats its line.
  EXPECT_EQ(reader.value("summary", "h2"), reader.value("summary", "h1"));
  EXPECT_EQ(reader.value("mixture", "num_hits"), "1");
  EXPECT_EQ(reader.value("mixture", "h1_score"), "6.10e+01");
  // The two counts of the mixture added up: 1 + 2.
  EXPECT_EQ(reader.value("mixture", "h1_nummatch"), "3");
  EXPECT_EQ(reader.value("mixture", "h1_m1"), "P12345");
  EXPECT_EQ(reader.value("header", "pmf_num_queries_used"), "1");
  // Only the query at level 0 is listed, by its number from 1.
  EXPECT_EQ(reader.value("header", "pmf_queries_used"), "2");
  EXPECT_EQ(reader.value("header", "pmf_hits_preserved"), std::to_string(hits.hitsPreserved(0)));
  EXPECT_EQ(reader.value("summary", "h1_text"), "Protein three of yeast");
  // The hit was never touched for query 1, so that row is -1.
  EXPECT_EQ(reader.value("summary", "h1_q1"), "-1");
  const std::string q2 = reader.value("summary", "h1_q2");
  EXPECT_EQ(q2.substr(0, q2.find(',')), "0");
  EXPECT_NE(q2.find(",5,10,0.00,AAAAAA,0,00000000,0.00,4294967297,0000000000000000000,0,0,0.000000"), std::string::npos)
      << q2;
  EXPECT_EQ(reader.value("summary", "h1_q2_terms"), "A,A");
  // Only the peptide match's protein is listed.
  EXPECT_EQ(reader.section("proteins")->lines, (std::vector<std::string>{"\"Q\"\"8\"\"\"=0.00,\"Another\""}));
}

// Runs real spectra through the same path, to meet titles and peak lists that the synthetic lines
// do not have. Without the shared data it is skipped, not failed.
TEST_F(OutfileTest, TheDemoSpectraMakeAConsistentFile) {
  const std::vector<test::spectrum> spectra = test::readDemoSpectra();
  if (spectra.empty()) GTEST_SKIP() << "TOLVEX_SHARED_DATA/yeast/demo.mgf is not available";
  std::vector<spectrum_line> lines;
  for (const test::spectrum& s : spectra) lines.push_back({s.title, s.precursorMz, 2, s.peaks});
  // Split into two blocks so that the numbering has to continue; the second block is told that
  // half the queries came before it.
  const std::size_t half = lines.size() / 2;
  synthetic_block first({lines.begin(), lines.begin() + static_cast<long>(half)}, 0);
  synthetic_block second({lines.begin() + static_cast<long>(half), lines.end()}, static_cast<int>(half));
  first.addMatch(0, "PEPTIDEK", 42.5, 3, "P12345");
  const results_reader reader = search({&first, &second});
  EXPECT_EQ(reader.queryCount(), static_cast<int>(lines.size()));
  // The last spectrum must stand under the total number of spectra, which holds only if no query
  // was dropped or numbered twice on the way.
  EXPECT_EQ(reader.value("query" + std::to_string(lines.size()), "title"), lines.back().title);
  EXPECT_EQ(reader.bestPeptide(1)->title, lines.front().title);
}

TEST_F(OutfileTest, HeadSectionsDescribeTheModificationsEnzymeAndTaxonomy) {
  REQUIRE_UNIMOD();
  model_test::stage_groups stage;
  buildGroups(stage);
  vx_enzymes_file enzymes;
  // Supplies the definition of the enzyme that the fixture's request names, Trypsin.
  ASSERT_TRUE(enzymes.readFromText("Title:Trypsin\nCleavage:KR\nRestrict:P\nCterm\n*\n"));
  // Two definitions are on file and the request chooses the second by its title, so copying the
  // whole file or just its first record would be noticed.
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
  // The blank after "umod:mod" keeps longer element names that begin the same way from being
  // counted.
  for (const std::string& text : mods->lines) records += text.find("<umod:mod ") != std::string::npos;
  // One fixed and two variable modifications.
  EXPECT_EQ(records, 3);
  EXPECT_EQ(reader.section("enzyme")->lines,
            (std::vector<std::string>{"Title:Trypsin", "Cleavage:KR", "Restrict:P", "Cterm", "*"}));
  EXPECT_EQ(reader.section("taxonomy")->lines,
            (std::vector<std::string>{"Title:Saccharomyces cerevisiae", "Include:4932", "*"}));
  // The head does have the quantitation document, but no method was chosen from it.
  EXPECT_EQ(reader.section("quantitation"), nullptr);
}

TEST_F(OutfileTest, AnErrorTolerantMatchNamesItsModification) {
  REQUIRE_UNIMOD();
  // Set before the groups are built, since the build works from these parameters.
  params.singlePassErrorTolerant = true;
  model_test::stage_groups stage;
  buildGroups(stage);
  const mass_component& component = stage.groups().component(0);
  const auto row = std::find_if(component.errorTolerantRecords.begin(), component.errorTolerantRecords.end(),
                                [](const auto& r) { return r->title == "Deamidated (NQ)"; });
  // The index taken from row below has a meaning only if the modification was found, so the test
  // stops here otherwise.
  ASSERT_NE(row, component.errorTolerantRecords.end());
  synthetic_block block({line("one", 500.25)}, 0);
  block.results.groups = &stage.groups();
  peptide_match& match = block.addMatch(0, "PEPNIDEK", 40, 3, "P12345");
  // Position 0 is the peptide's N-terminal end, so position 4 is its fourth residue, the N of
  // PEPNIDEK. The file marks it with an X: 0000X00000.
  match.mods.positions[4] = mod_position_strings::kUnsuspectedSite;
  // The match names its modification by the row in the component's list, and the writer looks up
  // the title and mass there, which is why the block was given the groups above.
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
    // Every kind writes its own complete file to the same path, one after the other, and reads it
    // before the next round.
    synthetic_block block({line("one", 500.25)}, 0);
    peptide_match& match = block.addMatch(0, "PEPNIDEK", 40, 3, "P12345");
    match.mods.positions[4] = mod_position_strings::kUnsuspectedSite;
    // The two sequences differ in the first base of the fourth codon, GAT against AAT, which turns
    // D into N and gives the matched PEPNIDEK. The same bases serve for every kind, as the writer
    // copies them and takes only the name from the kind.
    match.codon = {kind, std::int64_t{1} << 16, "CCTGAACCTGATATTGATGAAAAATAA", "CCTGAACCTAATATTGATGAAAAATAA"};
    const results_reader reader = search({&block});
    EXPECT_EQ(reader.value("peptides", "q1_p1_et_mods"), "0.000000,0.000000," + name);
    EXPECT_EQ(reader.value("peptides", "q1_p1_na_diff"), "CCTGAACCTGATATTGATGAAAAATAA,CCTGAACCTAATATTGATGAAAAATAA");
    EXPECT_NE(reader.value("peptides", "q1_p1").find(",0000X00000,"), std::string::npos);
  }
}

TEST_F(OutfileTest, TheQueriesOfEveryBlockAreExportedInTheGenericPeakListFormat) {
  options.SaveLastQueryAsc = 1;
  // The name ends in .txt, yet the export read below is last.query.tgf: the extension is replaced
  // by that of the format.
  options.LastQueryAscFile = folder.file("last.query.txt");
  // The escaped blank is decoded in the export, where the title reads "first title".
  synthetic_block first({line("first%20title", 500.25)}, 0);
  synthetic_block second({line("second", 600.5)}, 1);
  search({&first, &second});
  // What one block adds to the export: the request's fields, then its query. The empty FILE field
  // has no line, and the request is repeated for the second block.
  const std::string block =
      "COM=a search\nDB=SwissProt\nCLE=Trypsin\nPEAK=AUTO\n\n"
      "BEGIN IONS\nPEPMASS=%s\nCHARGE=2+\nTITLE=%s\n175.119000 1200.000000\n262.151000 300.500000\n"
      "401.200000 88.000000\n500.250000 42.000000\nEND IONS\n\n";
  char expected[1024];
  // The doubled text has four places to fill, the m/z and title of each block in turn.
  std::snprintf(expected, sizeof expected, (block + block).c_str(), "500.250000", "first title", "600.500000",
                "second");
  EXPECT_EQ(readText(folder.file("last.query.tgf")), expected);
}

// The query sections as a search writes them: started for each block on a
// thread of their own with the block's queries and plan alone (a record that
// is gone before they are written), then the block's results. Each query's
// section holds its own title, charge and ions, numbered on across the
// blocks, once.
TEST_F(OutfileTest, QuerySectionsWrittenBesideTheSearchHoldEachQueryOnce) {
  // Charges 2, 3 and 1 and peak lists of different lengths make each section recognisable, so a
  // swapped or repeated query would show.
  synthetic_block first({{"one", 500.25, 2, {{175.119, 1200}, {262.151, 300.5}}}, {"two", 612.8, 3, {{300.5, 10}}}},
                        0);
  synthetic_block second({{"three", 700.4, 1, {{401.2, 88}, {500.25, 42}}}}, 2);
  const std::vector<synthetic_block*> blocks = {&first, &second};
  {
    results_folder writerFolder;
    outfile writer{writerFolder};
    ASSERT_NO_FATAL_FAILURE(openWithHead(writer, first));
    for (std::size_t b = 0; b < blocks.size(); ++b) {
      {
        // Only this small record ends with the scope. The queries and the plan it points to belong
        // to the block and must last until the writing is done.
        block_results sections;
        sections.queries = &blocks[b]->queries;
        sections.plan = &blocks[b]->plan;
        writer.startQuerySections(sections);
      }
      block_results& r = blocks[b]->finish(static_cast<int>(b), static_cast<int>(blocks.size()));
      r.entries = &entries;
      // Comes after startQuerySections for the same block; the results must not bring the query
      // sections into the file a second time.
      writer.writeSearchResults(r);
    }
    writer.completed = true;
    writer.finish();
    EXPECT_FALSE(writer.failed());
  }
  // The reader starts only after the scope above has closed and the writer is destroyed.
  results_reader reader;
  std::string error;
  ASSERT_TRUE(reader.read(path(), &error)) << error;
  EXPECT_EQ(reader.check(), std::vector<std::string>());
  EXPECT_EQ(reader.queryCount(), 3);
  struct expected_query {
    const char* title;
    const char* charge;
    const char* ions;
  };
  const expected_query expected[] = {{"one", "2+", "175.119000:1200,262.151000:300.5"},
                                     {"two", "3+", "300.500000:10"},
                                     {"three", "1+", "401.200000:88,500.250000:42"}};
  for (int n = 1; n <= 3; ++n) {
    SCOPED_TRACE(n);
    const std::string section = "query" + std::to_string(n);
    EXPECT_EQ(reader.value(section, "title"), expected[n - 1].title);
    EXPECT_EQ(reader.value(section, "charge"), expected[n - 1].charge);
    EXPECT_EQ(reader.value(section, "Ions1"), expected[n - 1].ions);
  }
  // Three queries in all, so a section numbered 4 would mean that one was written again.
  EXPECT_EQ(reader.section("query4"), nullptr);
}

TEST_F(OutfileTest, TheChosenQuantitationMethodIsWrittenAsItsOwnDocument) {
  REQUIRE_UNIMOD();
  model_test::stage_groups stage;
  // Naming a method is what brings the section into the file; the modifications test above builds
  // its groups without one and finds none.
  buildGroups(stage, "iTRAQ 4plex");
  synthetic_block block({line("one", 500.25)}, 0);
  const results_reader reader = search({&block});
  const results_section* section = reader.section("quantitation");
  ASSERT_NE(section, nullptr);
  int named = 0;
  for (const std::string& text : section->lines) {
    // A CR left in the text would mean that line ends of the source document were copied
    // unconverted.
    EXPECT_EQ(text.find('\r'), std::string::npos);
    named += text.find("name=\"iTRAQ 4plex\"") != std::string::npos;
  }
  // The method appears by its name exactly once.
  EXPECT_EQ(named, 1);
  // The index gives the line on which the section really starts, as the reader found it.
  EXPECT_EQ(reader.value("index", "quantitation"), std::to_string(section->line));
}

}  // namespace
}  // namespace vendrax
