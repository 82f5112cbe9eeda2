/*
 * Checks how NCBI node dumps become a table indexed by taxonomy id, how that table filters ids
 * against include and exclude lists, and how a choice file yields those lists. Most tests write
 * small dumps into the fixture's folder, load them through taxonomy_tree, and pass its table and
 * size on to taxonomyPasses with a choice record built by hand. One test walks real dumps instead
 * and is skipped where they are not installed. Problems are followed through two channels: the
 * errors text that load extends, and the reports the fixture collects, which are counted by
 * message number.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "common/bridge/engine_config.h"
#include "common/messages/error_numbers.h"
#include "common/seqdb/taxonomy.h"
#include "quorlib/config/vx_taxonomyrules.h"
#include "tests/common/reporter_fixture.h"

using namespace vendrax;

namespace {

// The NCBI taxonomy dumps of the Debian emboss-test package.
const std::string kEmbossTaxonomy = "/usr/share/EMBOSS/test/data/taxonomy/";

class TaxonomyTest : public testing_support::ReporterTest {
 protected:
  // The stream is a temporary that closes at the end of its statement, so the file is complete
  // before a test loads it. Writing the same name again replaces the content.
  std::string write(const std::string& name, const std::string& text) {
    std::ofstream(root_ / name, std::ios::binary) << text;
    return (root_ / name).string();
  }
  // Ends in a slash because load joins folder and file name as they are, which the expected error
  // texts show.
  std::string folder() const { return root_.string() + "/"; }
  // Takes in all the reports the fixture holds, so after several loads the result is their total.
  int count(int number) {
    int n = 0;
    for (const auto& r : reports())
      if (r.number == number) ++n;
    return n;
  }
  static taxonomy_choice_entry entry(std::vector<std::int32_t> include,
                                     std::vector<std::int32_t> exclude) {
    // Value-initialised so that both counts start at 0 and serve as the next free slot. The lists
    // must not be longer than the arrays of the record.
    taxonomy_choice_entry e{};
    for (std::int32_t id : include) e.include[e.includeCount++] = id;
    for (std::int32_t id : exclude) e.exclude[e.excludeCount++] = id;
    return e;
  }
  // A nodes.dmp line: id, parent, rank and codes as the NCBI dump writes them.
  static std::string nodeLine(int id, int parent, int code = 1, int mitoCode = 2) {
    // The code stands in the seventh field and the mitochondrial code in the ninth. The fields
    // next to the ninth hold 1, so with the default of 2 a read one column off would show.
    return std::to_string(id) + "\t|\t" + std::to_string(parent) + "\t|\tspecies\t|\t\t|\t1\t|\t1\t|\t" +
           std::to_string(code) + "\t|\t1\t|\t" + std::to_string(mitoCode) + "\t|\t1\t|\t0\t|\t0\t|\t\t|\n";
  }
};

bool haveEmbossTaxonomy() { return std::filesystem::exists(kEmbossTaxonomy + "nodes.dmp"); }

// The scientific names of names.dmp by id.
std::map<int, std::string> scientificNames() {
  std::map<int, std::string> names;
  std::ifstream in(kEmbossTaxonomy + "names.dmp");
  std::string line;
  while (std::getline(in, line)) {
    // An id has a line for each of its names; only the scientific one may fill the map, or a
    // synonym further down would replace it.
    if (line.find("\t|\tscientific name\t|") == std::string::npos) continue;
    std::size_t first = line.find("\t|\t");
    std::size_t second = line.find("\t|\t", first + 3);
    // The separator is three characters long. For "9606", tab, bar, tab, "Homo sapiens", first is
    // 4 and second is 19, so the name starts at 7 and has 19 - 4 - 3 = 12 characters. stoi stops
    // at the tab after the id.
    names[std::stoi(line)] = line.substr(first + 3, second - first - 3);
  }
  return names;
}

}  // namespace

TEST_F(TaxonomyTest, HumanLineageFromTheNcbiDumps) {
  if (!haveEmbossTaxonomy()) GTEST_SKIP() << "emboss-test taxonomy dumps not installed";
  taxonomy_tree tree;
  std::string errors;
  // The -1 is the job number that reports carry. The true selects the standard genetic code; the
  // second tree below passes false for the mitochondrial one.
  const taxonomy_node* table = tree.load(-1, {"nodes.dmp"}, true, errors, kEmbossTaxonomy);
  ASSERT_NE(table, nullptr) << errors;
  EXPECT_EQ(errors, "");
  EXPECT_EQ(count(ERR_TAX_CONFLICT_PARENTS), 0);
  // The size is itself a usable index, as the growth test shows by reading entry 15 at size 15, so
  // reaching 741158 is enough for the rows below.
  ASSERT_GE(tree.size(), 741158);

  // Homo sapiens up to the root, as the NCBI taxonomy lists its lineage.
  const std::vector<std::string> lineage = {
      "Homo sapiens", "Homo", "Homininae", "Hominidae", "Hominoidea", "Catarrhini", "Simiiformes",
      "Haplorrhini", "Primates", "Euarchontoglires", "Eutheria", "Theria", "Mammalia", "Amniota",
      "Tetrapoda", "Sarcopterygii", "Euteleostomi", "Teleostomi", "Gnathostomata", "Vertebrata",
      "Craniata", "Chordata", "Deuterostomia", "Coelomata", "Bilateria", "Eumetazoa", "Metazoa",
      "Fungi/Metazoa group", "Eukaryota", "cellular organisms", "root"};
  std::map<int, std::string> names = scientificNames();
  std::vector<std::string> walked;
  // The limit of 64 ends the loop should the parents never lead to 1; the expected lineage has 31
  // names. The test for 1 comes after the push so that the root is included.
  for (int id = 9606; walked.size() < 64; id = table[id].parent) {
    walked.push_back(names[id]);
    if (id == 1) break;
  }
  EXPECT_EQ(walked, lineage);
  EXPECT_EQ(table[9606].geneticCode, 1);
  EXPECT_EQ(table[9596].parent, 0);  // named as a parent only
  EXPECT_EQ(table[9596].geneticCode, 1);

  // Vertebrates use the vertebrate mitochondrial code 2.
  taxonomy_tree mito;
  table = mito.load(-1, {"nodes.dmp"}, false, errors, kEmbossTaxonomy);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table[9606].geneticCode, 2);
  EXPECT_EQ(table[6072].geneticCode, 5);
  EXPECT_EQ(table[1].geneticCode, 1);  // 0 in the file

  // Back to the first tree, so that table and size describe the same load.
  table = tree.table();
  const int size = tree.size();
  // An id passes when it or one of its ancestors is included and none of them is excluded.
  struct row {
    std::vector<std::int32_t> include, exclude;
    std::int32_t id;
    bool passes;
  } rows[] = {
      {{40674}, {}, 9606, true},          // Mammalia
      {{40674}, {9443}, 9606, false},     // without the primates
      {{40674}, {9443}, 9347, true},      // Eutheria lies above the primates
      {{9604}, {9605}, 207598, true},     // Homininae
      {{9604}, {9605}, 741158, false},    // Homo sp. Altai
      {{9604}, {9606}, 9606, false},
      {{9443}, {}, 9598, false},          // Pan troglodytes: its parent is not in the dump
      {{2759}, {}, 33208, true},
      {{1}, {}, 9606, true},
      {{7742}, {40674}, 8287, true},      // Sarcopterygii: vertebrate, not a mammal
      {{9606}, {}, 9605, false},          // an include below the id
  };
  for (const row& x : rows) {
    taxonomy_choice_entry choice = entry(x.include, x.exclude);
    EXPECT_EQ(taxonomyPasses(x.id, &choice, table, size), x.passes) << x.id;
  }
}

TEST_F(TaxonomyTest, FilterEdges) {
  // 2 Bacteria, 1224 Proteobacteria, 562 under 1224, 1239 Firmicutes;
  // 50 and 51 form a cycle; 60 leads into the cycle 61, 62, 63.
  write("nodes.dmp", nodeLine(1, 1) + nodeLine(2, 131567) + nodeLine(131567, 1) + nodeLine(1224, 2) +
                         nodeLine(562, 1224) + nodeLine(1239, 2) + nodeLine(50, 51) + nodeLine(51, 50) +
                         nodeLine(60, 61) + nodeLine(61, 62) + nodeLine(62, 63) + nodeLine(63, 61));
  taxonomy_tree tree;
  std::string errors;
  const taxonomy_node* table = tree.load(-1, {"nodes.dmp"}, true, errors, folder());
  ASSERT_NE(table, nullptr) << errors;
  const int size = tree.size();
  // 1239 climbs straight to 2 and passes, 562 meets the excluded 1224 on its way, and 131567 lies
  // above 2 and so never meets the include.
  taxonomy_choice_entry bacteria = entry({2}, {1224});
  EXPECT_TRUE(taxonomyPasses(1239, &bacteria, table, size));
  EXPECT_FALSE(taxonomyPasses(562, &bacteria, table, size));
  EXPECT_FALSE(taxonomyPasses(1224, &bacteria, table, size));
  EXPECT_FALSE(taxonomyPasses(131567, &bacteria, table, size));
  EXPECT_FALSE(taxonomyPasses(50, &bacteria, table, size));  // the cycle ends the walk
  // The walk goes 60, 61, 62 and finds the include before the cycle closes.
  taxonomy_choice_entry inCycle = entry({62}, {});
  EXPECT_TRUE(taxonomyPasses(60, &inCycle, table, size));
  // 60 is included itself, yet the walk goes on to 63: an exclude further up outweighs a nearer
  // include.
  taxonomy_choice_entry excludedInCycle = entry({60}, {63});
  EXPECT_FALSE(taxonomyPasses(60, &excludedInCycle, table, size));

  // Ids that pass without a walk.
  for (std::int32_t id : {0, 1, -7, size + 1})
    EXPECT_TRUE(taxonomyPasses(id, &bacteria, table, size)) << id;
  // The same 562 is refused above; without a choice or without a table there is nothing to filter
  // by, so it passes.
  EXPECT_TRUE(taxonomyPasses(562, nullptr, table, size));
  EXPECT_TRUE(taxonomyPasses(562, &bacteria, nullptr, size));
}

TEST_F(TaxonomyTest, TableGrowthAndParentConflicts) {
  // The sizes follow the series 0, 15, 37, 70, 120 and on to 12891, each one and a half times the
  // last plus 15, rounded down. The table takes the first that is not below the id: 15 still fits,
  // while 16 needs 37.
  struct row {
    int id;
    int size;
  } rows[] = {{0, 0}, {15, 15}, {16, 37}, {70, 70}, {71, 120}, {9606, 12891}};
  for (const row& x : rows) {
    write("grow.dmp", nodeLine(x.id, 1));
    // A new tree for each row, so that growth starts from an empty table.
    taxonomy_tree tree;
    std::string errors;
    ASSERT_NE(tree.load(-1, {"grow.dmp"}, true, errors, folder()), nullptr);
    EXPECT_EQ(tree.size(), x.size) << x.id;
    EXPECT_EQ(tree.table()[x.id].parent, 1);
  }

  // Id 5 changes its parent from 2 to 3 and its code from 11 to 0, while id 6 is repeated
  // unchanged. The later file wins, and only id 5 counts as a conflict.
  write("a.dmp", nodeLine(5, 2, 11) + nodeLine(6, 2));
  write("b.dmp", nodeLine(5, 3, 0) + nodeLine(6, 2));
  taxonomy_tree tree;
  std::string errors;
  const taxonomy_node* table = tree.load(7, {"a.dmp", "b.dmp"}, true, errors, folder());
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table[5].parent, 3);
  EXPECT_EQ(table[5].geneticCode, 1);  // 0 becomes 1
  EXPECT_EQ(count(ERR_TAX_CONFLICT_PARENTS), 1);
  ASSERT_FALSE(reports().empty());
  EXPECT_EQ(reports().back().job, 7);
  EXPECT_EQ(reports().back().text,
            "The parent for taxonomy id: 5 in " + folder() + "b.dmp conflicts with another file");
  EXPECT_EQ(errors, "");  // a conflict does not fail the load
}

TEST_F(TaxonomyTest, FailedLoads) {
  write("good.dmp", nodeLine(5, 1));
  // The header and node 6 are accepted, so the error has to name the third line.
  write("bad.dmp", "# header\n" + nodeLine(6, 1) + "7\t|\tunknown\t|\n");
  struct row {
    std::vector<std::string> files;
    int number;
    std::string errors;
  } rows[] = {
      {{"good.dmp", "none.dmp"}, ERR_MISSING_NODE_FILE,
       "The taxonomy node file [" + folder() + "none.dmp] is missing\n"},
      {{"bad.dmp", "good.dmp"}, ERR_INVALID_NODE_FILE,
       "Invalid line [7\t|\tunknown\t|] in the file [" + folder() + "bad.dmp]\n"},
  };
  for (const row& x : rows) {
    taxonomy_tree tree;
    // Text already present must survive, since load appends its errors.
    std::string errors = "before\n";
    EXPECT_EQ(tree.load(-1, x.files, true, errors, folder()), nullptr);
    // In the first row good.dmp comes before the missing file, yet no partial table remains.
    EXPECT_EQ(tree.table(), nullptr);
    EXPECT_EQ(errors, "before\n" + x.errors);
    EXPECT_EQ(count(x.number), 1);
  }
}

TEST_F(TaxonomyTest, ChoiceFile) {
  std::string path = write("taxonomy",
                           "# choices\n"
                           "Title:All entries\n"
                           "Include: 1\n"
                           "*\n"
                           "TITLE:. . . . Homo sapiens (human)\n"
                           "include: 9606, 63221,0 x 5\n"
                           "EXCLUDE:\t741158\n"
                           "Species: ignored\n"
                           "end\n"
                           "Title:-| > Mus musculus\n"
                           "Include: 10090\n"
                           "*\n"
                           "Title:Unfinished\n");
  taxonomy_choice choice;
  // The true strips the leading dots, bars and other marks that indent a title; the load with
  // false further down keeps them.
  EXPECT_EQ(loadTaxonomyFile(choice, true, path.c_str()), 0);
  // "end" closes an entry as "*" does; the last entry has neither after it.
  EXPECT_EQ(choice.count, 3);
  EXPECT_STREQ(choice.entries[0].title, "All entries");
  EXPECT_STREQ(choice.entries[1].title, "Homo sapiens (human)");
  // Of "9606, 63221,0 x 5" the 0 and the x are dropped.
  ASSERT_EQ(choice.entries[1].includeCount, 3);
  EXPECT_EQ(choice.entries[1].include[0], 9606);
  EXPECT_EQ(choice.entries[1].include[1], 63221);
  EXPECT_EQ(choice.entries[1].include[2], 5);
  ASSERT_EQ(choice.entries[1].excludeCount, 1);
  EXPECT_EQ(choice.entries[1].exclude[0], 741158);
  EXPECT_STREQ(choice.entries[2].title, "Mus musculus");
  EXPECT_EQ(choice.entries[2].include[0], 10090);
  // The unclosed entry already fills its slot, but count stays at 3, so code that goes by count
  // does not see it.
  EXPECT_STREQ(choice.entries[3].title, "Unfinished");

  loadTaxonomyFile(choice, false, path.c_str());
  EXPECT_STREQ(choice.entries[1].title, ". . . . Homo sapiens (human)");
  // Neither the unknown Species line nor the dropped words in the id list cause a report.
  EXPECT_TRUE(reports().empty());

  // A file that cannot be opened is told from one without choices.
  EXPECT_EQ(loadTaxonomyFile(choice, true, (folder() + "none").c_str()), ENOENT);
  // The failed open also clears the 3 entries of the load before it.
  EXPECT_EQ(choice.count, 0);
}

TEST_F(TaxonomyTest, ChoiceRecordLimits) {
  std::string ids;
  for (int i = 1; i <= 22; ++i) ids += std::to_string(i) + ",";
  // The record without a title still takes slot 0, which moves the long one to slot 1. Its 130
  // letters are cut to 127, and its 22 ids exceed the limit but are reported once, not per id.
  std::string text = "Include: 3\n*\nTitle:" + std::string(130, 'T') + "\nInclude: " + ids + "\n*\n";
  // With two records ahead of them, kMaxEntries more leave two without a slot. The Title and
  // Include lines of both are reported, which gives the 4 below.
  for (int i = 0; i < taxonomy_choice::kMaxEntries; ++i) text += "Title:E\nInclude: 9\n*\n";
  std::string path = write("taxonomy", text);
  taxonomy_choice choice;
  loadTaxonomyFile(choice, true, path.c_str());
  EXPECT_EQ(choice.count, taxonomy_choice::kMaxEntries);
  EXPECT_EQ(choice.entries[0].includeCount, 0);  // ids before any title
  EXPECT_EQ(std::strlen(choice.entries[1].title), 127u);
  EXPECT_EQ(choice.entries[1].includeCount, taxonomy_choice_entry::kMaxIds);
  EXPECT_EQ(choice.entries[1].include[19], 20);
  EXPECT_EQ(count(ERR_TOO_MANY_TAX_IDS), 1);
  // The first include line, the long title and the last two entries' lines.
  EXPECT_EQ(count(ERR_INVALID_NODE_FILE), 1 + 1 + 4);
}

TEST_F(TaxonomyTest, LoadsTheNodesFilesOfATaxonomyRule) {
  // The two codes differ, so the value read for 9606 shows which one the rule's flag selected.
  write("first.dmp", nodeLine(9606, 9605, 1, 2));
  write("second.dmp", nodeLine(9605, 1, 1, 2));
  vx_taxonomyrules section;
  for (const char* name : {"first.dmp", "second.dmp"}) {
    vx_taxnodesfiles nodes;
    nodes.setFileName(name);
    section.addNodesFile(nodes);
  }
  section.setMitochondrialTranslation(true);
  taxonomy_rule_config rule;
  rule.setFromTaxonomyRules(&section);

  taxonomy_tree tree;
  std::string errors;
  const taxonomy_node* table = tree.load(-1, &rule, errors, folder());
  ASSERT_NE(table, nullptr) << errors;
  EXPECT_EQ(table[9606].parent, 9605);
  EXPECT_EQ(table[9605].parent, 1);
  EXPECT_EQ(table[9606].geneticCode, 2);  // the mitochondrial code

  // Without a rule there is nothing to read: every id lies above the table.
  table = tree.load(-1, nullptr, errors, folder());
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(tree.size(), 0);
  taxonomy_choice_entry human = entry({9606}, {});
  EXPECT_TRUE(taxonomyPasses(9606, &human, table, tree.size()));
}
