// The entries an ACCESSION list selects, looked up before the walk: the
// search is refused when no entry carries a listed accession, and each
// listed accession that no entry carries is named in a warning, so the
// look-up must find exactly the accessions the walk's own test would search.
#include "nph_tolvex/engine/context/search_thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "common/bridge/parse_rule_config.h"
#include "common/jobs/control_file_layout.h"
#include "common/seqdb/db_mapping.h"
#include "tests/common/seq_test_support.h"
#include "tests/nph_tolvex/engine/context_test_support.h"
#include "tests/support/string_false_positives.h"

namespace vendrax {
namespace {

// How many entries the walk searches with the list: those whose accessions
// the walk's test takes.
int entriesTheWalkSelects(test::compressed_database& db, const std::vector<std::string>& listed) {
  seq_iter iterator;
  if (!iterator.open(db.args())) return 0;
  int selected = 0;
  std::vector<std::string> accessions;
  do {
    iterator.getAccessions(accessions, true);
    if (isAccessionListed(accessions, accession_set(listed.begin(), listed.end()))) ++selected;
  } while (iterator.next());
  return selected;
}

// The listed accessions (each once, in the list's order) with which the
// walk's test, given each alone, selects no entry.
std::vector<std::string> unnamedByTheWalk(const std::vector<std::string>& listed,
                                          const std::function<int(const std::vector<std::string>&)>& walkSelects) {
  std::vector<std::string> unnamed;
  for (const std::string& accession : listed) {
    if (walkSelects({accession}) == 0 && std::find(unnamed.begin(), unnamed.end(), accession) == unnamed.end())
      unnamed.push_back(accession);
  }
  return unnamed;
}

// Checks the look-up against the walk for each list, with the database's
// files mapped and read.
void expectTheWalksSelection(test::compressed_database& db, const std::vector<std::vector<std::string>>& lists,
                             const std::vector<int>& selected) {
  for (int mapped : {1, 0}) {
    SCOPED_TRACE(mapped ? "mapped" : "read");
    mmapfile owner[4];
    if (mapped) {
      ASSERT_TRUE(openDatabaseFiles(db.half(), owner, 1));
    }
    db.half()->filesMapped[0] = mapped;
    for (std::size_t i = 0; i < lists.size(); ++i) {
      std::string label;
      for (const std::string& a : lists[i]) label += "[" + a + "]";
      EXPECT_EQ(entriesTheWalkSelects(db, lists[i]), selected[i]) << label;
      const auto walk = [&](const std::vector<std::string>& listed) { return entriesTheWalkSelects(db, listed); };
      EXPECT_EQ(accessionsNamingNoEntry(*db.half(), lists[i], nullptr, 0, 1), unnamedByTheWalk(lists[i], walk))
          << label;
    }
  }
}

TEST(AccessionSelection, TheLookUpFindsWhatTheWalkSelects) {
  test::compressed_database db;
  ASSERT_TRUE(db.prepareText(">P1 first\x01P1B alias\nMKV\n>P2 second\nGGHH\n>P3_X third\nW\n"));
  expectTheWalksSelection(db,
                          {{"P2"},
                           {"P9", "P3_X"},
                           {"P1B"},
                           {"P1", "P2", "P1B"},
                           {"P2", "P9", "P2", "P8", "P9"},
                           {"p2"},
                           {"P3 X"},
                           {"P9"},
                           {"P"},
                           {""}},
                          {1, 1, 1, 2, 1, 0, 0, 0, 0, 0});
}

TEST(AccessionSelection, RealYeastAccessions) {
  test::compressed_database db;
  if (!db.prepare(seq_test::sharedDataFile("yeast/small-yeast.fasta"))) {
    GTEST_SKIP() << "shared test data not found: yeast/small-yeast.fasta";
  }
  expectTheWalksSelection(db,
                          {{"YBL030C"},
                           {"ybl030c"},
                           {"sp|P00924|ENO1 YEAST", "YBL030C"},
                           {"sp|P00924|ENO1 YEAST"},
                           {"YLR043C", "YGL153W", "YGL135W"}},
                          {1, 0, 1, 0, 2});
}

// A BLAST-format database's entries are named by what the accession rule
// takes from their headers (the nine proteins of Debian's emboss-test): the
// look-up finds exactly the entries the walk's own test selects, whatever
// the list's length, order and near misses.
TEST(AccessionSelection, BlastHeadersUnderTheAccessionRule) {
  const std::string base = seq_test::kEmbossData + "swnew";
  if (!std::ifstream(base + ".pin")) GTEST_SKIP() << "emboss-test is not installed";
  auto half = seq_test::makeBlastHalf(base, 0, 9);
  parse_rule_config rule;
  std::snprintf(rule.text, sizeof rule.text, "%s", ">gnl|BL_ORD_ID|[0-9]* \\([^ ]*\\)");
  ASSERT_TRUE(compileParseRule(rule));
  // Many names that no entry carries before the one the last entry does.
  std::vector<std::string> longList;
  TOLVEX_GCC12_STRING_FALSE_POSITIVE_BEGIN
  for (int i = 0; i < 2000; ++i) longList.push_back("P" + std::to_string(i) + "_FUGRU");
  TOLVEX_GCC12_STRING_FALSE_POSITIVE_END
  longList.push_back("NEUV_FUGRU");
  const std::vector<std::vector<std::string>> lists = {{"NEUV_FUGRU"},
                                                       {"P9", "ODO2_FUGRU"},
                                                       {"ODO2_FUGRU", "NEUV_FUGRU", "FOS_FUGRU"},
                                                       {"FOS_FUGRU", "FOS_FUGRU"},
                                                       longList,
                                                       {"Q90512"},
                                                       {"neuv_fugru"},
                                                       {"NEUV"},
                                                       {"NEUV_FUGRUX"},
                                                       {"NEUV_FUGRU "},
                                                       {""}};
  const std::vector<int> selected = {1, 1, 3, 1, 1, 0, 0, 0, 0, 0, 0};
  // The entries the walk's own test selects with a list.
  const auto walk = [&](const std::vector<std::string>& listed) {
    seq_iter::open_args args;
    args.half = half.get();
    args.options = kIterReadAccessions | kIterSingleThread;
    args.accessionRule = &rule;
    seq_iter iterator;
    if (!iterator.open(args)) return -1;
    int found = 0;
    std::vector<std::string> accessions;
    do {
      if (!iterator.getAccessions(accessions, true)) return -1;
      if (isAccessionListed(accessions, accession_set(listed.begin(), listed.end()))) ++found;
    } while (iterator.next());
    return found;
  };
  for (std::size_t i = 0; i < lists.size(); ++i) {
    const std::string label = lists[i].size() > 3 ? "the long list" : testing::PrintToString(lists[i]);
    EXPECT_EQ(walk(lists[i]), selected[i]) << label;
    EXPECT_EQ(accessionsNamingNoEntry(*half, lists[i], &rule, 0, 1), unnamedByTheWalk(lists[i], walk)) << label;
  }
  const std::vector<std::string> neuv = {"NEUV_FUGRU"};
  EXPECT_EQ(accessionsNamingNoEntry(*half, neuv, nullptr, 0, 1), neuv);
  // A part of the database that holds none of the listed entries.
  half->firstEntry = 0;
  half->lastEntry = 7;
  EXPECT_EQ(accessionsNamingNoEntry(*half, neuv, &rule, 0, 1), neuv);
}

}  // namespace
}  // namespace vendrax
