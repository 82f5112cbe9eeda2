// Taxonomy while compressing and iterating, driven by the NCBI dumps of
// emboss-test (taxonomy/names.dmp and nodes.dmp: the human lineage and a few
// other primates, some of whose parents the dump leaves out).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "common/bridge/engine_config.h"
#include "common/jobs/control_file.h"
#include "common/messages/error_numbers.h"
#include "common/seqdb/accession_rules.h"
#include "common/seqdb/db_compress.h"
#include "common/seqdb/db_compress_taxonomy.h"
#include "common/seqdb/db_mapping.h"
#include "common/seqdb/seq_iter.h"
#include "quorlib/config/vx_taxonomyrules.h"
#include "tests/common/seq_test_support.h"
#include "tests/common/shared_state_support.h"

namespace vendrax {
namespace {

// Opens in binary mode so that sizes and offsets match the bytes on disk. A file that cannot be
// opened reads as an empty string, which shows up as a failed comparison in the caller.
std::string readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Serves both the species and the nodes file classes, which share these two setters. The name is
// given without a folder, since the folder comes from the compress options.
template <typename File>
std::unique_ptr<File> taxonomyFile(const char* name) {
  auto file = std::make_unique<File>();
  file->setFormat(VX_TAX_NCBI);
  file->setFileName(name);
  return file;
}

// Prepares five entries whose species cover the cases of the lookup: a plain match (H1), a species
// whose path up the tree is broken (G1), an unknown name (N1), a three-word name with an id of its
// own (A1) and a subspecies found under its species (H2). SetUp does not compress, so that a test
// can change the rule or the options first. The options point to rule_, so later changes to the
// rule take effect. testFolder_ must stay declared before folder_, which is initialised from it.
class DbTaxonomy : public ::testing::Test {
 protected:
  void SetUp() override {
    std::strcpy(accessionRule_.text, ">\\([^ ]*\\)");
    ASSERT_TRUE(compileParseRule(accessionRule_));
    // Species in square brackets, looked up in names.dmp; W drops last words.
    std::strcpy(rule_.defaultRule.rule.text, "\\[\\(.*\\)\\]");
    ASSERT_TRUE(compileParseRule(rule_.defaultRule.rule));
    // With this flag "Homo sapiens neanderthalensis" is found as "Homo sapiens", so H2 gets 9606
    // just as H1 does.
    rule_.defaultRule.chopFlags = 4;
    rule_.speciesFiles[0] = taxonomyFile<vx_taxspeciesfiles>("names.dmp");
    rule_.speciesFileCount = 1;
    rule_.nodesFiles[0] = taxonomyFile<vx_taxnodesfiles>("nodes.dmp");
    rule_.nodesFileCount = 1;
    rule_.enabled = 1;

    // Each choice is a title with its include and exclude ids, closed by a line with '*'. The
    // title is also the key under which counts are stored and looked up later.
    std::ofstream(folder_ + "/taxonomy") << "# choices\nTitle:Homo sapiens (human)\nInclude: 9606\n*\n"
                                         << "Title:Hominidae without Homo\nInclude: 9604\nExclude: 9605\n*\n";
    const std::string fasta = folder_ + "/primates.fasta";
    std::ofstream(fasta) << ">H1 hemoglobin [Homo sapiens]\nMVLS\n"
                         << ">G1 gorilla protein [Gorilla gorilla]\nMKK\n"
                         << ">N1 nothing known [Unknown beast]\nMAA\n"
                         << ">A1 altai [Homo sp. Altai]\nMGG\n"
                         << ">H2 subspecies [Homo sapiens neanderthalensis]\nMWW\n";
    half_ = seq_test::makeHalf("Primates", fasta, folder_ + "/compressed");
    half_->taxonomyColumn = 1;
    options_.maxSequenceLength = 1000;
    options_.taxonomyRule = &rule_;
    options_.taxonomyFolder = seq_test::kEmbossData + "taxonomy/";
    options_.taxonomyChoiceFile = folder_ + "/taxonomy";
  }

  const test_folder testFolder_{"taxonomy_"};
  const std::string folder_ = testFolder_.path();
  parse_rule_config accessionRule_;
  taxonomy_rule_config rule_;
  compress_options options_;
  std::unique_ptr<database_slot> half_;
};

TEST_F(DbTaxonomy, IdsCountsAndProblemsOfTheEntries) {
  report_recorder recorder;
  database_statistics stats;
  ASSERT_TRUE(compressDatabase(half_.get(), -1, accessionRule_, options_, &stats));

  // H1 and H2 share 9606, G1 has 9593 and A1 has 741158. N1 has no id and so appears in no count.
  EXPECT_EQ(stats.taxonomyIdCounts, (std::map<std::int64_t, std::int64_t>{{9593, 1}, {9606, 2}, {741158, 1}}));
  // Gorilla's parent 9592 is missing from the dump: its path ends early.
  EXPECT_EQ(stats.invalidTaxonomyCount, 1);
  // The second choice stays at 0: the gorilla's path stops at the missing 9592 before it reaches
  // 9604, and the Altai entry falls under the excluded 9605.
  EXPECT_EQ(stats.taxonomyChoiceCounts,
            (std::vector<std::pair<std::string, std::int64_t>>{{"Homo sapiens (human)", 2}, {"Hominidae without Homo", 0}}));
  auto count = [&](int number) { return std::count(recorder.numbers.begin(), recorder.numbers.end(), number); };
  EXPECT_EQ(count(ERR_TAXONOMY_NAME_CLASS), 2);  // "authority" lines, the first two reported
  EXPECT_EQ(count(ERR_INVALID_TAX_NODE_TREE), 1);
  ASSERT_EQ(count(ERR_NUM_INVALID_TAX_NODES), 1);
  // numbers and texts run in parallel, so the position of a number is also the position of its
  // text.
  const auto summary = std::find(recorder.numbers.begin(), recorder.numbers.end(), ERR_NUM_INVALID_TAX_NODES);
  // One broken path among five entries is 20 percent.
  EXPECT_NE(recorder.texts[summary - recorder.numbers.begin()].find("1 (20.000 percent)"), std::string::npos);
  EXPECT_NE(recorder.texts[summary - recorder.numbers.begin()].find("SHOULD NOT be ignored"), std::string::npos);

  std::string name;
  EXPECT_EQ(readWhole(getNoTaxonomyMatchFileName(half_.get(), name)), "Accession: N1               Unknown beast\n");
  EXPECT_NE(readWhole(getStatsFileName(half_.get(), name)).find("Num sequences for taxonomy  :\tHomo sapiens (human)=2\n"),
            std::string::npos);
  // The taxonomy piece: a count and the ids for each entry.
  const std::string piece = readWhole(getDatabaseFileName(kTaxonomyFile, name, half_.get()));
  // Nine 32-bit values, 36 bytes in all. N1 is the lone 0, a count with no ids after it, so
  // records differ in length and cannot be found by multiplying the entry number.
  const std::int32_t expected[] = {1, 9606, 1, 9593, 0, 1, 741158, 1, 9606};
  ASSERT_EQ(piece.size(), sizeof expected);
  EXPECT_EQ(std::memcmp(piece.data(), expected, sizeof expected), 0);
}

TEST_F(DbTaxonomy, SummariesFollowTheClosingOfThePieces) {
  // Only H1 with its four residues (MVLS) is over the limit. G1 has three and stays, so the broken
  // path is still there to be summarised.
  options_.maxSequenceLength = 3;  // H1 is left out
  report_recorder recorder;
  ASSERT_TRUE(compressDatabase(half_.get(), -1, accessionRule_, options_));
  std::string name;
  const std::string errors = readWhole(getErrorsFileName(half_.get(), name));
  const std::size_t tooLong = errors.find("1 sequences with more than 3 residues ignored");
  const std::size_t invalidTree = errors.find("with a missing link up to 'all species' in primates.fasta");
  ASSERT_NE(tooLong, std::string::npos);
  ASSERT_NE(invalidTree, std::string::npos);
  // Both summaries go to the same errors file, and the one on length has to come first.
  EXPECT_LT(tooLong, invalidTree);
}

TEST_F(DbTaxonomy, TheIteratorPassesOnlyEntriesOfTheChoice) {
  ASSERT_TRUE(compressDatabase(half_.get(), -1, accessionRule_, options_));
  // compressDatabase is called without statistics here, and makeHalf leaves the count at 0 and the
  // last entry at -1. The portion is therefore set by hand, as the iterator would otherwise have
  // no entries to walk.
  half_->entryCount = 5;
  half_->lastEntry = 4;
  half_->longestSequence = 4;
  taxonomy_tree tree;
  std::string errors;
  const taxonomy_node* table = tree.load(-1, {"nodes.dmp"}, true, errors, options_.taxonomyFolder);
  ASSERT_NE(table, nullptr);
  taxonomy_choice choice{};
  loadTaxonomyFile(choice, true, options_.taxonomyChoiceFile.c_str());
  ASSERT_EQ(choice.count, 2);

  // The iterator gets this counter by address. It is put back to -1 before each later open, as the
  // walk before has moved it on.
  std::int32_t counter = -1;
  seq_iter iter;
  seq_iter::open_args args;
  args.half = half_.get();
  args.options = kIterReadResidues | kIterReadTaxonomy | kIterReadAccessions;
  args.useCounter = true;
  args.counter = &counter;
  // The filter and the name must belong to the same choice: entries[0] is the first block of the
  // choice file, and its title is the name passed.
  args.taxonomyFilter = &choice.entries[0];
  args.taxonomyName = "Homo sapiens (human)";
  args.taxonomyTable = table;
  args.taxonomySize = tree.size();
  std::int64_t taxonomyCount = 0;
  ASSERT_TRUE(iter.open(args, &taxonomyCount));
  // The count is known once open returns, before the walk, and equals the one in the statistics
  // file for this title.
  EXPECT_EQ(taxonomyCount, 2);
  std::vector<std::string> passing;
  // A successful open already stands on the first entry, so the body runs before next(). A plain
  // while loop would miss H1.
  do {
    std::vector<std::string> accessions;
    iter.getAccessions(accessions);
    if (iter.passesTaxonomy()) passing.push_back(accessions[0]);
  } while (iter.next());
  EXPECT_EQ(passing, (std::vector<std::string>{"H1", "H2"}));
  EXPECT_EQ(iter.getEntriesPassingTaxonomy(), 2);
  // All five entries are walked. The filter does not make next() skip any, so a caller has to ask
  // passesTaxonomy for each entry.
  EXPECT_EQ(iter.getEntriesSeen(), 5);

  // Taxonomy records cut off after preparation are reported, never read as
  // an entry of no species.
  {
    std::string name;
    getDatabaseFileName(kTaxonomyFile, name, half_.get());
    const std::string kept = name + ".kept";
    std::filesystem::copy_file(name, kept);
    // Two bytes are less than the four-byte count of the first record, so open itself fails. The
    // full copy is kept aside and renamed back afterwards, because the next open needs the whole
    // piece.
    std::filesystem::resize_file(name, 2);
    report_recorder recorder;
    counter = -1;
    EXPECT_FALSE(iter.open(args));
    ASSERT_EQ(recorder.numbers, std::vector<int>{ERR_DATABASE_ENTRY_UNREADABLE});
    EXPECT_NE(recorder.texts[0].find("cannot be read from " + name + ": its taxonomy ids lie beyond"), std::string::npos)
        << recorder.texts[0];
    std::filesystem::rename(kept, name);
  }

  // A rule's TaxID gives every entry that id.
  rule_.taxId = 9606;
  rule_.taxIdPresent = 1;
  counter = -1;
  args.options = kIterReadResidues;
  args.taxonomyRule = &rule_;
  ASSERT_TRUE(iter.open(args));
  // The empty body is enough, because entries are counted during the walk and not by
  // passesTaxonomy. The entry that open stands on is the fifth in the count.
  while (iter.next()) {
  }
  EXPECT_EQ(iter.getEntriesPassingTaxonomy(), 5);
}

// The owner that locks the half's portion locks its taxonomy records too.
TEST_F(DbTaxonomy, PortionLockCoversTheTaxonomyRecordsOfItsEntries) {
  report_recorder recorder;
  ASSERT_TRUE(compressDatabase(half_.get(), -1, accessionRule_, options_));
  half_->entryCount = 5;
  half_->lockInMemory = 1;
  // Where each record starts, walked through the piece: a count, then the ids.
  std::string name;
  const std::string piece = readWhole(getDatabaseFileName(kTaxonomyFile, name, half_.get()));
  std::vector<std::uint64_t> starts{0};
  // The guard keeps the four-byte read inside the piece. For this data the starts are 0, 8, 16,
  // 20, 28 and 36; the last is the end of the piece, so an entry's length is the next start minus
  // its own, for the last entry too.
  while (starts.back() + 4 <= piece.size()) {
    std::uint32_t n = 0;
    std::memcpy(&n, piece.data() + starts.back(), 4);
    starts.push_back(starts.back() + 4 + 4ull * n);
  }
  ASSERT_EQ(starts.size(), 6u);
  ASSERT_EQ(starts.back(), piece.size());
  // Entries 1 to 3 begin at 8 and take 28 - 8 = 20 bytes, with the short record of N1 in the
  // middle. Entry 4 alone begins at 28 and takes 8, which checks the end of the piece.
  for (auto [first, last] : {std::pair{1, 3}, std::pair{4, 4}}) {
    SCOPED_TRACE(std::to_string(first) + ".." + std::to_string(last));
    half_->firstEntry = first;
    half_->lastEntry = last;
    mmapfile owner[4];
    ASSERT_TRUE(openDatabaseFiles(half_.get(), owner, 1 | 2));
    EXPECT_EQ(half_->lockState[0], 2);
    EXPECT_EQ(owner[kTaxonomyFile].getLockState(), mmapfile::kLockedHere);
    // Both arrays have one place for each piece and are indexed by the same constants.
    std::array<file_range, 4> ranges;
    ASSERT_TRUE(getDatabasePortion(*half_, owner, ranges));
    EXPECT_EQ(ranges[kTaxonomyFile].offset, starts[first]);
    EXPECT_EQ(ranges[kTaxonomyFile].length, starts[last + 1] - starts[first]);
  }
}

TEST_F(DbTaxonomy, MissingSpeciesFileIsReportedAndEntriesGoUnmatched) {
  rule_.speciesFiles[0]->setFileName("absent.dmp");
  report_recorder recorder;
  // The missing file does not stop the compression: it is reported once, noted in the errors file,
  // and all five entries end up in the list of unmatched ones.
  ASSERT_TRUE(compressDatabase(half_.get(), -1, accessionRule_, options_));
  EXPECT_EQ(std::count(recorder.numbers.begin(), recorder.numbers.end(), ERR_MISSING_NODE_FILE), 1);
  std::string name;
  EXPECT_NE(readWhole(getErrorsFileName(half_.get(), name)).find("absent.dmp"), std::string::npos);
  const std::string unmatched = readWhole(getNoTaxonomyMatchFileName(half_.get(), name));
  EXPECT_EQ(std::count(unmatched.begin(), unmatched.end(), '\n'), 5);
  // Without a taxonomy rule such a database is not prepared.
  options_.taxonomyRule = nullptr;
  EXPECT_FALSE(compressDatabase(half_.get(), -1, accessionRule_, options_));
}

}  // namespace
}  // namespace vendrax

namespace vendrax {
namespace {

// The rule's lists own their texts as character arrays, so a literal has to be copied, with one
// byte more for the terminating null.
std::unique_ptr<char[]> ownedText(const char* text) {
  auto owned = std::make_unique<char[]>(std::strlen(text) + 1);
  std::strcpy(owned.get(), text);
  return owned;
}

// Title parts, chop flags and a SwissProt species list (a small fixture in
// the species list's layout).
TEST(EntryTaxonomy, PartsChopsAndSwissProtNames) {
  const test_folder testFolder{"entry_taxonomy_"};
  const std::string& folder = testFolder.path();
  // Both layouts: the colon at 14 (six-digit node field) and at 15.
  // A name of 256 characters, the longest a rule's expression takes.
  const std::string longName = "LONG" + std::string(252, 'N');
  // Only MOUSE has its colon at 15; the other entries have it at 14. RAT has no "N=" name, so it
  // can be found by its code alone, and its short line checks that nothing is read beyond the end.
  std::ofstream(folder + "/speclist.txt") << "HUMAN E   9606: N=Homo sapiens\n"
                                          << "                C=Human\n"
                                          << "MOUSE E   10090: N=Mus musculus\n"
                                          << "RAT   E  10116:X\n"  // 16 characters
                                          << "LONGN E  12345: N=" << longName << "\n";
  taxonomy_rule_config rule;
  rule.speciesFiles[0] = std::make_unique<vx_taxspeciesfiles>();
  rule.speciesFiles[0]->setFormat(VX_TAX_SWISSPROT);
  rule.speciesFiles[0]->setFileName("speclist.txt");
  rule.speciesFileCount = 1;
  rule.defaultRule.format = VX_TAX_SWISSPROT;
  std::strcpy(rule.defaultRule.rule.text, "OS=\\(.*\\)");
  ASSERT_TRUE(compileParseRule(rule.defaultRule.rule));
  rule.defaultRule.chopFlags = 1 | 2;  // P and S
  rule.prefixRemoves[0] = ownedText("STRAIN ");
  // The text is cut where the suffix starts, so "homo sapiens (cell line)" is looked up as "homo
  // sapiens".
  rule.suffixRemoves[0] = ownedText(" (");
  rule.descriptionLineSep = ';';
  // The text is compared with what follows the separator, so its leading blank matters: "; var"
  // does not split, "; OS" does.
  rule.noBreakDescLineIf[0] = ownedText(" var");
  entry_taxonomy finder(rule);
  std::vector<std::string> errors;
  ASSERT_TRUE(finder.load(folder + "/", -1, errors));

  struct taxonomy_case {
    std::string title;
    std::vector<std::int32_t> ids;
  };
  // In the two cases that are not split, the greedy group takes everything after the first "OS=",
  // for example "MOUSE; var OS=HUMAN". That is no species name, so the result is empty and not the
  // id of one of the two.
  const taxonomy_case cases[] = {
      {">P1 OS=RAT", {10116}},
      {">P1 OS=" + longName, {12345}},
      {">P1 OS=Homo sapiens", {9606}},
      {">P1 OS=homo sapiens (cell line)", {9606}},               // upper-cased, cut at the suffix
      {">P1 OS=STRAIN STRAIN Mus musculus", {10090}},            // prefixes removed repeatedly
      {">P1 OS=HUMAN; OS=MOUSE", {9606, 10090}},                 // two parts, one id each
      {">P1 OS=(MOUSE; OS=HUMAN)", {}},                          // the separator inside parentheses
      {">P1 OS=MOUSE; var OS=HUMAN", {}},                        // no break before "var": one part
      {">P1 nothing here", {}},
  };
  for (const auto& c : cases) {
    std::string searched;
    // The ids follow the order of the title parts. Two accessions are passed each time, yet a
    // title with one part still gives a single id.
    EXPECT_EQ(finder.find(c.title, {"P1", "P2"}, searched), c.ids) << c.title;
  }
}

}  // namespace
}  // namespace vendrax
