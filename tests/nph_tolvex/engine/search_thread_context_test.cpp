// A search thread's context over a real database: the walk to the end, the
// entry's residues and accession, the decoy switch and the result sets of
// each stage, and what is cleared between entries.
#include "nph_tolvex/engine/context/search_thread_context.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/messages/error_numbers.h"
#include "common/seqdb/genetic_code.h"
#include "common/seqdb/taxonomy.h"
#include "tests/common/seq_test_support.h"
#include "tests/common/shared_state_support.h"
#include "tests/nph_tolvex/engine/context_test_support.h"
#include "tests/nph_tolvex/engine/engine_test_support.h"

namespace vendrax {
namespace {

// A block's data with the plan it refers to; the plan keeps PMF proteins,
// five of them reported.
struct planned_block {
  block_plan plan{.rankLimit = 5, .keepProteins = true};
  search_block_data data{.plan = &plan};
};

context_setup setupFor(test::compressed_database& db, const planned_block& block, int queries,
                       bool decoys = false) {
  context_setup s;
  s.block = &block.data;
  s.iterator = db.args(decoys);
  s.results.plan = &block.plan;
  s.results.queryCount = queries;
  return s;
}

TEST(SearchThreadContext, WalksEveryEntryOfARealDatabaseAndStopsAtItsEnd) {
  const std::string fasta = seq_test::sharedDataFile("yeast/small-yeast.fasta");
  test::compressed_database db;
  if (!db.prepare(fasta)) GTEST_SKIP() << "shared test data not found: yeast/small-yeast.fasta";
  const auto expected = seq_test::readFasta(fasta);
  planned_block block;
  search_thread_context context;
  ASSERT_TRUE(context.setup(setupFor(db, block, 3)));
  std::set<int> seen;
  do {
    const int i = context.entryIndex();
    ASSERT_LT(i, static_cast<int>(expected.size()));
    ASSERT_EQ(std::string(context.residues(), static_cast<std::size_t>(context.length())), expected[i].residues);
    EXPECT_EQ(context.accession(), seq_test::firstWord(expected[i].title));
    seen.insert(i);
  } while (context.nextEntry());
  EXPECT_EQ(seen.size(), expected.size());
  EXPECT_TRUE(context.atEnd());
  EXPECT_FALSE(context.nextEntry());  // stays at the end
  EXPECT_EQ(context.sequencesSeen(), static_cast<int>(expected.size()));
}

TEST(SearchThreadContext, PeptideTextHasDashesAtTheEntryEnds) {
  test::compressed_database db;
  ASSERT_TRUE(db.prepareText(">P1 first\nMKWVTFISLLLLFSSAYSR\n"));
  planned_block block;
  search_thread_context context;
  ASSERT_TRUE(context.setup(setupFor(db, block, 1)));
  std::string text;
  char before = 0, after = 0;
  context.peptideText(0, 1, text, before, after);
  EXPECT_EQ(text, "MK");
  EXPECT_EQ(before, '-');
  EXPECT_EQ(after, 'W');
  context.peptideText(5, context.length() - 1, text, before, after);
  EXPECT_EQ(text, "FISLLLLFSSAYSR");
  EXPECT_EQ(before, 'T');
  EXPECT_EQ(after, '-');

  // The private copy may change; the iterator's residues do not, and the
  // next entry (or the same one read again) starts from them.
  char* copy = context.writableResidues();
  copy[0] = 'X';
  EXPECT_EQ(context.residues()[0], 'X');
  context.selectRealSequence(true);
  EXPECT_EQ(context.residues()[0], 'M');
}

TEST(SearchThreadContext, NucleicAcidEntriesAreTranslatedFrameByFrame) {
  test::compressed_database db;
  ASSERT_TRUE(db.prepareText(">N1\nATGGCTAAATGGGTTTAA\n", kNucleicAcid));
  planned_block block;
  block.plan.nucleicAcid = true;
  search_thread_context context;
  context_setup s = setupFor(db, block, 1);
  ASSERT_TRUE(context.setup(s));
  // Worked out by hand with the standard code; '@' marks a stop.
  const std::map<int, std::string> expected = {{1, "MAKWV@"}, {2, "WLNGF"}, {3, "G@MGL"},
                                               {4, "LNPFSH"}, {5, "@THLA"}, {6, "KPI@P"}};
  std::map<int, std::string> frames;
  do {
    frames[context.frame()] = std::string(context.residues(), static_cast<std::size_t>(context.length()));
    EXPECT_EQ(context.accession(), "N1");
  } while (context.nextEntry());
  EXPECT_EQ(frames, expected);
}

// The genetic codes as the program finds them: the current folder is
// <root>/work, so "../taxonomy/gencode.dmp" lies in <root>/taxonomy.
class gencode_folder {
 public:
  gencode_folder() {
    std::filesystem::create_directories(root_ / "work");
    std::filesystem::create_directories(root_ / "taxonomy");
    std::filesystem::current_path(root_ / "work");
  }
  ~gencode_folder() { std::filesystem::current_path(previous_); }
  gencode_folder(const gencode_folder&) = delete;
  gencode_folder& operator=(const gencode_folder&) = delete;

  // Writes gencode.dmp with the vertebrate mitochondrial code 2.
  void writeCode2() { std::ofstream(root_ / "taxonomy" / "gencode.dmp") << test::mitochondrialGencodeLine(); }

 private:
  test_support::temp_folder folder_{"engine_gencode"};
  std::filesystem::path root_ = folder_.path();
  std::filesystem::path previous_ = std::filesystem::current_path();
};

// The entry ATG TGA AGA TGG ATA TAA.
void prepareCodonEntry(test::compressed_database& db) {
  ASSERT_TRUE(db.prepareText(">N1\nATGTGAAGATGGATATAA\n", kNucleicAcid));
}

// The forward frame 1 of that entry when its taxonomy id is taxonomyId under
// a code map where id 9 uses code 2, id 8 code 7 and every other id code 1.
std::string frameOneUnder(test::compressed_database& db, const genetic_code_table& codes, std::int32_t taxonomyId,
                          bool withMap = true) {
  std::vector<taxonomy_node> codeMap(10, taxonomy_node{1, 1});
  codeMap[9].geneticCode = 2;
  codeMap[8].geneticCode = 7;
  planned_block block;
  block.plan.nucleicAcid = true;
  search_thread_context context;
  context_setup s = setupFor(db, block, 1);
  s.geneticCodes = &codes;
  s.iterator.taxonomyChoice = taxonomyId;
  if (withMap) {
    s.iterator.taxonomyTable = codeMap.data();
    s.iterator.taxonomySize = 9;
  }
  EXPECT_TRUE(context.setup(s));
  std::string frameOne;
  do {
    if (context.frame() != 1) continue;
    frameOne.assign(context.residues(), static_cast<std::size_t>(context.length()));
    // The peptide text comes from the same translation.
    std::string text;
    char before = 0, after = 0;
    context.peptideText(1, 2, text, before, after);
    EXPECT_EQ(before + text + after, frameOne.substr(0, 4));
  } while (context.nextEntry());
  return frameOne;
}

TEST(SearchThreadContext, NucleicAcidEntriesUseTheirTaxonomysGeneticCode) {
  gencode_folder folder;
  folder.writeCode2();
  test::compressed_database db;
  prepareCodonEntry(db);
  report_recorder recorder;
  auto codes = std::make_unique<genetic_code_table>();
  codes->load(nullptr);
  EXPECT_TRUE(recorder.numbers.empty());

  const struct {
    std::int32_t taxonomyId;
    bool withMap;
    const char* frameOne;
  } cases[] = {
      {9, true, "MW@WM@"},   // code 2
      {3, true, "M@RWI@"},   // code 1
      {9, false, "M@RWI@"},  // no code map: code 1
      {8, true, "M@RWI@"},   // code 7 is not defined: code 1, message 400
      {8, true, "M@RWI@"},   // ... reported once
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.taxonomyId);
    EXPECT_EQ(frameOneUnder(db, *codes, c.taxonomyId, c.withMap), c.frameOne);
  }
  EXPECT_EQ(recorder.numbers, std::vector<int>{ERR_MISSING_GENCODE_ID});
  EXPECT_NE(recorder.texts.at(0).find("Genetic code 7 is not defined - using the standard code"), std::string::npos);
}

TEST(SearchThreadContext, WithoutTheGencodeFileOnlyAnEntryNeedingAnotherCodeFails) {
  gencode_folder folder;
  test::compressed_database db;
  prepareCodonEntry(db);
  report_recorder recorder;
  auto codes = std::make_unique<genetic_code_table>();
  codes->load(nullptr);
  // A warning: the search goes on with the standard code.
  ASSERT_EQ(recorder.numbers, std::vector<int>{ERR_IN_CONFIGURATION_FILE_QUIET});
  EXPECT_NE(recorder.texts[0].find("gencode.dmp"), std::string::npos);

  EXPECT_EQ(frameOneUnder(db, *codes, 3), "M@RWI@");
  EXPECT_EQ(recorder.numbers.size(), 1u);

  // Code 2 may be in the missing file: the search ends with the file named.
  frameOneUnder(db, *codes, 9);
  ASSERT_GE(recorder.numbers.size(), 2u);
  EXPECT_EQ(recorder.numbers[1], ERR_OPEN_FILE);
  EXPECT_NE(recorder.texts[1].find("gencode.dmp"), std::string::npos);
  EXPECT_NE(recorder.texts[1].find("genetic code 2 is needed"), std::string::npos);
}

TEST(SearchThreadContext, DecoySwitchChangesResiduesAndResultSet) {
  test::compressed_database db;
  ASSERT_TRUE(db.prepareText(">P1\nMKWVTFISLLLLFSSAYSRGVFRR\n>P2\nPEPTIDEKAAGLLK\n"));
  planned_block block;
  block.plan.decoy = true;
  search_thread_context context;
  ASSERT_TRUE(context.setup(setupFor(db, block, 2, true)));
  ASSERT_NE(context.decoy(), nullptr);
  EXPECT_EQ(context.errorTolerant(), nullptr);
  const std::string real(context.residues(), static_cast<std::size_t>(context.length()));

  context.prepareEntry();
  EXPECT_EQ(&context.current(), context.target());
  context.selectDecoySequence(true);
  EXPECT_TRUE(context.decoyInUse());
  EXPECT_EQ(&context.current(), context.decoy());
  const std::string decoy(context.residues(), static_cast<std::size_t>(context.length()));
  EXPECT_EQ(decoy.size(), real.size());
  EXPECT_NE(decoy, real);
  context.selectRealSequence(true);
  EXPECT_EQ(&context.current(), context.target());
  EXPECT_EQ(std::string(context.residues(), static_cast<std::size_t>(context.length())), real);

  // A move to the next entry while the decoy is in use reads the real one.
  context.selectDecoySequence(true);
  ASSERT_TRUE(context.nextEntry());
  EXPECT_FALSE(context.decoyInUse());
  EXPECT_EQ(std::string(context.residues(), static_cast<std::size_t>(context.length())), "PEPTIDEKAAGLLK");
  context.finish();
  EXPECT_EQ(&context.current(), context.target());
}

TEST(SearchThreadContext, ErrorTolerantStageUsesItsOwnSetOnly) {
  test::compressed_database db;
  ASSERT_TRUE(db.prepareText(">P1\nMKWVTFISLLLLFSSAYSR\n"));
  planned_block block;
  block.plan.stage = 1;
  block.plan.decoy = true;
  search_thread_context context;
  ASSERT_TRUE(context.setup(setupFor(db, block, 2, true)));
  ASSERT_NE(context.errorTolerant(), nullptr);
  EXPECT_EQ(context.decoy(), nullptr);
  context.prepareEntry();
  EXPECT_EQ(&context.current(), context.errorTolerant());
  context.selectResultSet(search_thread_context::kTarget);
  EXPECT_EQ(&context.current(), context.target());
  context.restoreResultSet();
  EXPECT_EQ(&context.current(), context.errorTolerant());
}

// A context over a small database, at its first entry.
struct at_first_entry {
  test::compressed_database db;
  planned_block block;
  search_thread_context context;
  bool ready(const char* fasta, int queries) {
    if (!db.prepareText(fasta) || !context.setup(setupFor(db, block, queries))) return false;
    context.prepareEntry();
    return true;
  }
};

TEST(SearchThreadContext, PrepareEntryClearsOnlyThePerEntryData) {
  at_first_entry first;
  ASSERT_TRUE(first.ready(">P1\nMKWVTFISLLLLFSSAYSR\n>P2\nPEPTIDEK\n", 2));
  search_thread_context& context = first.context;
  result_set& set = context.current();
  set.countWithinTolerance(2);
  protein_hit_query& slot = set.entryProtein().touch(2);
  slot.matched = 2;
  slot.ionScore = 40;
  slot.bestError = 5;
  set.countCompared(2);
  context.flags().set(2);
  peptide_match match;
  match.sequence = "WVTFISLLLLFSSAYSR";
  match.score = 40;
  protein_ref ref;
  ref.accession = "P1";
  ASSERT_TRUE(set.peptides().keepPeptideMatch(2, match, ref, false));

  ASSERT_TRUE(context.nextEntry());
  context.prepareEntry();
  EXPECT_EQ(set.entryProtein().query(2).matched, 0);
  EXPECT_EQ(set.entryProtein().query(2).ionScore, 0);
  EXPECT_EQ(set.entryProtein().query(2).bestError, 0x7FFFFFFF);
  EXPECT_EQ(set.withinTolerance(2), 0);
  EXPECT_FALSE(context.flags().isSet(2));
  // What belongs to the whole search stays.
  EXPECT_EQ(set.compared(2), 1);
  EXPECT_EQ(set.peptides().matches(2).size(), 1u);
  EXPECT_EQ(context.longestPeptide(), 17);
}

// An entry whose record the hit list keeps hands the next entry a fresh
// record: what the kept entry counted and flagged is still cleared.
TEST(SearchThreadContext, AKeptEntryRecordLeavesTheNextEntryClean) {
  at_first_entry first;
  ASSERT_TRUE(first.ready(">P1\nMKWVTFISLLLLFSSAYSR\n>P2\nPEPTIDEK\n>P3\nSAMPLER\n", 3));
  search_thread_context& context = first.context;
  result_set& set = context.current();
  for (int q : {3, 1}) {
    set.countWithinTolerance(q);
    protein_hit_query& slot = set.entryProtein().touch(q);
    slot.matched = 2;
    slot.ionScore = 30 + q;
    context.flags().set(q);
  }
  protein_hit& kept = set.entryProtein();
  kept.scores[0] = 50;
  ASSERT_NE(&set.insertProtein(), &kept);

  ASSERT_TRUE(context.nextEntry());
  context.prepareEntry();
  for (int q : {1, 2, 3}) {
    EXPECT_EQ(set.withinTolerance(q), 0) << q;
    EXPECT_FALSE(context.flags().isSet(q)) << q;
    EXPECT_EQ(set.entryProtein().query(q).matched, 0) << q;
  }
  EXPECT_TRUE(context.flags().setQueries().empty());
  // The kept record holds its entry's matches.
  EXPECT_EQ(set.hits().hit(0).query(3).ionScore, 33);

  // A record that served as the spare before is cleared where it was touched.
  set.countWithinTolerance(2);
  set.entryProtein().touch(2).missedCleavages = 1;
  set.clearEntry();
  EXPECT_EQ(set.entryProtein().query(2).missedCleavages, 0);
  EXPECT_EQ(set.withinTolerance(2), 0);
}

TEST(SearchThreadContext, ResultSetCountsAndDistributions) {
  result_set set;
  const block_plan plan{.levels = 3};
  result_set_settings settings;
  settings.plan = &plan;
  settings.queryCount = 0;  // a search with no queries
  set.init(settings);
  query_flags flags;
  flags.attach(&set, 0);
  flags.reset();
  EXPECT_EQ(flags.queryCount(), 0);
  set.countUnmatchedEntry();
  set.entryProtein().scores = {12.5, 1030.2, -3};
  set.addToDistribution(3);
  EXPECT_EQ(set.distribution(0)[0], 1u);
  EXPECT_EQ(set.distribution(0)[12], 1u);
  EXPECT_EQ(set.distribution(1)[6], 1u);     // 1030 modulo 1024
  EXPECT_EQ(set.distribution(2)[1021], 1u);  // -3 wraps
  EXPECT_EQ(set.distribution(3)[0], 1u);     // beyond the levels only the unmatched count

  settings.queryCount = 1;
  set.init(settings);
  EXPECT_EQ(set.reportLevel(1), 0);
  for (int i = 0; i < 11; ++i) {
    peptide_match m;
    m.sequence = std::string(1, static_cast<char>('A' + i));
    m.score = 10 + i;
    set.peptides().keepPeptideMatch(1, m, {}, false);
  }
  EXPECT_EQ(set.reportLevel(1), 11);  // the tenth best of 10 ... 20
}

}  // namespace
}  // namespace vendrax
