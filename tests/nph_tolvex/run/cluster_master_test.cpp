// The master's thread for one node against a fake node on loopback: a whole
// result exchange lands in the node's contexts and the shared list, and a
// node whose results are not its share's, announces sizes beyond the
// master's or beyond what its queries hold, cuts a block short, lacks the
// tag records of a tag block, names bounded queries outside its block or
// sends histograms it cannot have counted is given up, with nothing
// acknowledged and nothing merged.
#include "nph_tolvex/run/cluster_master.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common/messages/error_numbers.h"
#include "nph_tolvex/engine/scoring/tag_match_record.h"
#include "tests/nph_tolvex/run/cluster_master_fixture.h"

namespace vendrax {
namespace {

using namespace cluster_exchange;

TEST_F(ClusterMasterTest, AWholeExchangeFillsTheNodesContextsAndTheSharedList) {
  run(kSecret, wholeNode(nodePeptides(), 9));
  EXPECT_EQ(node_.failed.load(), 0);
  EXPECT_TRUE(node_.refusal.empty()) << node_.refusal;
  EXPECT_TRUE(received(kCommandGotResults));
  EXPECT_EQ(node_.boundedQueries, std::vector<std::int32_t>{2});
  // The node was named the database, the option values and its share.
  const std::lock_guard<std::mutex> lock(mutex_);
  const auto at = [&](const std::string& line) { return std::find(received_.begin(), received_.end(), line); };
  EXPECT_LT(at(upload_.databaseLine), at("SEARCHOPTION MaxEtVarMods 2"));
  EXPECT_LT(at("SEARCHOPTION MaxEtVarMods 2"), at("SEARCHOPTION MinPepLenInSearch 3"));
  EXPECT_LT(at("SEARCHOPTION MinPepLenInSearch 3"), at("SEARCHENTRIES 0 9"));
  EXPECT_NE(at("SEARCHENTRIES 0 9"), received_.end());
  EXPECT_EQ(node_.sequences, 10);
  EXPECT_EQ(node_.sequencesAfterTaxonomy, 9);
  ASSERT_EQ(upload_.targetHits->count(), 1);
  EXPECT_EQ(upload_.targetHits->hit(0).entry, 8);
  result_set& set = *node_.contexts[0]->resultSet(search_thread_context::kTarget);
  EXPECT_EQ(set.distribution(0)[3], 5u);
  EXPECT_EQ(set.compared(1), 7);
  EXPECT_EQ(set.topScores()[1].scores[0], 42.5);
  ASSERT_EQ(set.peptides().matches(1).size(), 1u);
  const peptide_match& match = set.peptides().matches(1)[0];
  EXPECT_EQ(match.sequence, "PEPTIDEK");
  ASSERT_EQ(match.proteins.size(), 2u);
  EXPECT_EQ(match.proteins[1].accession, "YBR002W");
  EXPECT_TRUE(set.peptides().matches(2).empty());
}

// The master sends the upload's lines without waiting for each answer: a
// node that answers none of those after the worker's start until the
// database line has come is given the whole upload and searches.
TEST_F(ClusterMasterTest, TheUploadsLinesGoWithoutWaitingForEachAnswer) {
  answersHeldUntil_ = kCommandSearchDatabase;
  run(kSecret, wholeNode(nodePeptides(), 9));
  EXPECT_EQ(node_.failed.load(), 0) << node_.refusal;
  EXPECT_TRUE(received(kCommandGotResults));
}

// A node judges the tree files a taxonomy rule names by the search's rule:
// their lines reach it only once it holds the search's bytes of the main
// configuration it asked for (its own rule differs).
TEST_F(ClusterMasterTest, TheTreeFilesLinesFollowTheConfigurationTheNodeAskedFor) {
  const std::string configuration = "Taxonomy_1\nEnabled\t1\nNodesFiles\tNCBI:nodesB.dmp\nend\n";
  std::filesystem::create_directories(root_ / "cgi");
  std::filesystem::create_directories(root_ / "config");
  std::ofstream(root_ / "config" / "tolvex.dat", std::ios::binary) << configuration;
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(root_ / "cgi");
  const std::string rule = "SEARCHDEFINITION " + std::string(64, 'a') + " ../config/tolvex.dat TAXONOMY";
  const std::string tree = "SEARCHDEFINITION " + std::string(64, 'b') + " ../taxonomy/nodesB.dmp";
  upload_.digestLines = {rule, tree};
  run(kSecret, wholeNode(nodePeptides(), 9), [&](const std::string& line) {
    return std::string(line == rule ? kReplySendDefinition : kNodeGreeting);
  });
  std::filesystem::current_path(previous);
  EXPECT_EQ(node_.failed.load(), 0) << node_.refusal;
  const std::lock_guard<std::mutex> lock(mutex_);
  const auto at = [&](const std::string& line) { return std::find(received_.begin(), received_.end(), line); };
  const auto bytes = at("DEFINITIONBYTES " + std::to_string(configuration.size()));
  ASSERT_NE(bytes, received_.end());
  EXPECT_LT(at(rule), bytes);
  EXPECT_LT(bytes, at(tree));
  EXPECT_NE(at(tree), received_.end());
}

// nodePeptides with more matches of query 1 that tie at 30, each with a
// protein.
std::vector<component_results> nodePeptidesWithTies(int ties = 11) {
  std::vector<component_results> peptides = nodePeptides();
  auto& kept = peptides[0].matches[1];
  for (int i = 0; i < ties; ++i) {
    peptide_match tie = kept[0];
    tie.sequence = "GGK" + std::string(static_cast<std::size_t>(i) + 1, 'A');
    tie.mods.init(static_cast<int>(tie.sequence.size()), false);
    tie.score = 30;
    tie.proteins.resize(1);
    tie.proteins[0].entry = 2;
    tie.proteins[0].end = i + 3;
    tie.proteins[0].after = i < 10 ? 'A' : '-';
    tie.proteins[0].accession = "YCL002W";
    kept.push_back(tie);
  }
  return peptides;
}

// An ordinary query's list holds ten matches: a node's list of twelve gives
// the node up, one of ten reaches the master whole.
TEST_F(ClusterMasterTest, AListOfMoreMatchesThanItsQueryKeepsGivesTheNodeUp) {
  run(kSecret, wholeNode(nodePeptidesWithTies(), 16));
  expectGivenUp();
  restart();
  run(kSecret, wholeNode(nodePeptidesWithTies(9), 16));
  EXPECT_EQ(node_.failed.load(), 0);
  EXPECT_TRUE(received(kCommandGotResults));
  const auto matches = node_.contexts[0]->resultSet(search_thread_context::kTarget)->peptides().matches(1);
  ASSERT_EQ(matches.size(), 10u);
  EXPECT_EQ(matches[0].proteins.size(), 2u);
  EXPECT_EQ(matches[9].sequence, "GGKAAAAAAAAA");
}

// A peptide results size other than the smallest block and whole matches
// is a node whose records differ from the master's: reported, and the node's
// share refused, naming the size and what the capacity it announced gives,
// before the block is asked for.
TEST_F(ClusterMasterTest, APeptideResultsSizeOfNoWholeMatchGivesTheNodeUp) {
  const std::int64_t matchSize = static_cast<std::int64_t>(peptideMatchFlatSize(clusterMatchLayout(16, {})));
  std::int64_t entries = 0;
  const auto block =
      static_cast<std::int64_t>(flattenPeptideResults(nodePeptidesWithTies(), 16, {}, entries).size());
  for (std::int64_t beyond : {std::int64_t{1}, -matchSize + 1, -12 * matchSize}) {
    SCOPED_TRACE(beyond);
    restart();
    run(kSecret, wholeNode(nodePeptidesWithTies(), 16, beyond));
    expectGivenUp();
    EXPECT_FALSE(received(kCommandGetPeptideResults));
    EXPECT_NE(node_.refusal.find("it announced a peptide results block of " + std::to_string(block + beyond) +
                                 " bytes, where its room for peptides of 15 residues gives"),
              std::string::npos)
        << node_.refusal;
  }
  std::size_t differing = 0;
  for (const auto& r : reports()) differing += r.number == ERR_IPC_DIFF_RES_SIZE;
  EXPECT_EQ(differing, 3u);
}

// A peptide results block is no larger than the lists of the block's
// queries hold (ten matches for an ordinary query): a node that announces
// more, by one match or up to the gibibyte the protocol's numbers reach, is
// refused before the block is asked for, so not a byte of it is read.
TEST_F(ClusterMasterTest, APeptideResultsSizeBeyondWhatTheQueriesHoldIsRefusedUnread) {
  const std::int64_t matchSize = static_cast<std::int64_t>(peptideMatchFlatSize(clusterMatchLayout(16, {})));
  std::int64_t entries = 0;
  const auto block = static_cast<std::int64_t>(flattenPeptideResults(nodePeptidesWithTies(9), 16, {}, entries).size());
  for (std::int64_t beyond : {matchSize, (kMaxResultsSize - block) / matchSize * matchSize}) {
    SCOPED_TRACE(beyond);
    restart();
    run(kSecret, wholeNode(nodePeptidesWithTies(9), 16, beyond));
    expectGivenUp();
    EXPECT_TRUE(received(kCommandGetSizeOfPeptideResults));
    EXPECT_FALSE(received(kCommandGetPeptideResults));
    EXPECT_NE(node_.refusal.find("announced a peptide results block of " + std::to_string(block + beyond) +
                                 " bytes, more than the lists of its queries hold (" + std::to_string(block) + ")"),
              std::string::npos)
        << node_.refusal;
  }
}

// A block of tag queries: a node flattens its records for tags (or, in
// nodeTags false, without them, as from a query file without tags).
struct tag_exchange {
  static constexpr int kCapacity = 9;
  std::vector<unsigned char> tagRecord = std::vector<unsigned char>(tagMatchRecordSize);
  std::vector<component_results> peptides = nodePeptides();
  std::vector<unsigned char> proteinRecord, peptideBlock, proteinEntries;
  std::int64_t entries = 0;

  // The answer to "GETBOUNDEDQUERIES".
  std::function<void(m_socket&)> bounded = [](m_socket& s) { send(s, greeting("0")); };

  explicit tag_exchange(bool nodeTags) {
    for (std::size_t i = 0; i < tagRecord.size(); ++i) tagRecord[i] = static_cast<unsigned char>(i % 251 + 1);
    const cluster_record_extras extras{false, nodeTags};
    // Query 1's match has a tag record, query 2's (a query without tags)
    // none.
    peptides[0].matches[1][0].tagRecord = tagRecord;
    peptide_match plain = peptides[0].matches[1][0];
    plain.tagRecord.clear();
    plain.proteins.resize(1);
    peptides[0].matches[2].push_back(plain);
    peptideBlock = flattenPeptideResults(peptides, kCapacity, extras, entries);
    proteinEntries = flattenProteinEntries(peptides, proteinEntryAccessionLength(peptides));
    hit_list list;
    list.init(1, true, 5, kQueries + 1);
    list.spare().entry = 8;
    list.spare().scores[0] = 30;
    list.spare().touch(1).matched = 2;
    list.spare().tagRecords.assign(kQueries + 1, {});
    list.spare().tagRecords[1] = tagRecord;
    list.insert();
    const protein_hit_layout layout = clusterHitLayout(kCapacity, extras);
    proteinRecord.assign(list.flatHitSize(layout), 0);
    list.flattenHit(0, layout, proteinRecord);
  }

  responder node() const {
    return [this](m_socket& s, const std::string& line) {
      if (line == kCommandGetProgress) send(s, kFinished);
      if (line == kCommandGetSizeOfResults)
        send(s, greeting("1 0 " + std::to_string(proteinRecord.size()) + " " + std::to_string(kCapacity)));
      if (line == kCommandGetResults) {
        sendBlock(s, proteinRecord);
        sendBlock(s, histogramsWithBin(5));
      }
      if (line == kCommandGetSizeOfPeptideResults) send(s, greeting(std::to_string(peptideBlock.size())));
      if (line == kCommandGetPeptideResults) sendBlock(s, peptideBlock);
      if (line == kCommandGetSizeOfProteins) send(s, greeting(std::to_string(proteinEntries.size()) + " 1"));
      if (line == kCommandGetPeptideProteins) sendBlock(s, proteinEntries);
      if (line == kCommandGetBoundedQueries) bounded(s);
      return line != kCommandGotResults;
    };
  }
};

TEST_F(ClusterMasterTest, TheTagRecordsOfATagBlockReachTheMaster) {
  upload_.results = settings(true);
  node_.contexts.front() = context(true);
  const tag_exchange exchange(true);
  run(kSecret, exchange.node());
  EXPECT_EQ(node_.failed.load(), 0);
  EXPECT_FALSE(reported(ERR_IPC_DIFF_RES_SIZE));
  ASSERT_EQ(upload_.targetHits->count(), 1);
  const protein_hit& hit = upload_.targetHits->hit(0);
  ASSERT_EQ(hit.tagRecords.size(), std::size_t{kQueries} + 1);
  EXPECT_EQ(hit.tagRecords[1], exchange.tagRecord);
  EXPECT_TRUE(hit.tagRecords[2].empty());
  result_set& set = *node_.contexts[0]->resultSet(search_thread_context::kTarget);
  ASSERT_EQ(set.peptides().matches(1).size(), 1u);
  ASSERT_EQ(set.peptides().matches(2).size(), 1u);
  EXPECT_EQ(set.peptides().matches(1)[0].tagRecord, exchange.tagRecord);
  // A match without a tag record stays without one, as the results writer
  // expects of a match found on one computer.
  EXPECT_TRUE(set.peptides().matches(2)[0].tagRecord.empty());
  ASSERT_EQ(set.peptides().matches(2)[0].proteins.size(), 1u);
}

TEST_F(ClusterMasterTest, ANodeWhoseRecordsLackTheTagRecordsIsReportedAndGivenUp) {
  upload_.results = settings(true);
  upload_.timeoutMs = 500;
  const tag_exchange exchange(false);
  run(kSecret, exchange.node());
  EXPECT_TRUE(reported(ERR_IPC_DIFF_RES_SIZE));
  expectGivenUp();
  // Its share is refused, the size that disagrees named; none of its
  // records is read by a size it did not announce.
  EXPECT_TRUE(node_.refusal.starts_with("it announced protein records of " +
                                        std::to_string(exchange.proteinRecord.size()) + " bytes"))
      << node_.refusal;
  EXPECT_FALSE(received(kCommandGetResults));
}

// The queries a node names as cut by the work bound must be queries of the
// block, each once and in order; anything else gives the node up.
TEST_F(ClusterMasterTest, BoundedQueriesBeyondTheBlocksQueriesGiveTheNodeUp) {
  upload_.results = settings(true);
  node_.contexts.front() = context(true);
  struct answer {
    const char* name;
    const char* count;
    std::vector<std::int32_t> queries;
  };
  const answer answers[] = {{"more than the block holds", "3", {}},
                            {"beyond the last query", "1", {3}},
                            {"query 0", "1", {0}},
                            {"out of order", "2", {2, 1}},
                            {"twice", "2", {1, 1}}};
  for (const answer& a : answers) {
    SCOPED_TRACE(a.name);
    restart();
    tag_exchange exchange(true);
    exchange.bounded = [&](m_socket& s) {
      send(s, greeting(a.count));
      if (!a.queries.empty()) sendBlock(s, flattenBoundedQueries(a.queries));
    };
    run(kSecret, exchange.node());
    expectGivenUp();
    EXPECT_TRUE(reported(ERR_INVALID_IPC_RESPONSE));
  }
}

// A node's results must be those of its share (0 to 9): a protein record,
// a match or a match's protein of another entry (one whose description
// would be another protein's, or no entry at all) means that it did not
// search its share, and nothing of it is acknowledged or merged.
TEST_F(ClusterMasterTest, ResultsOfEntriesOutsideTheShareRefuseIt) {
  struct outside {
    const char* name;
    std::int32_t record, match, protein;
  };
  const outside cases[] = {{"protein record", 12, 0, 0},    {"match", 8, 10, 0},
                           {"match's protein", 8, 0, 12},   {"negative protein", 8, 0, -5},
                           {"protein beyond any", 8, 0, 2000000000}};
  for (const outside& c : cases) {
    SCOPED_TRACE(c.name);
    restart();
    std::vector<component_results> peptides = nodePeptides();
    peptides[0].matches[1][0].entryIndex = c.match;
    peptides[0].matches[1][0].proteins[1].entry = c.protein;
    run(kSecret, wholeNode(peptides, 9, 0, c.record));
    EXPECT_EQ(node_.refusal, "its results are not those of entries 0 to 9");
    expectGivenUp();
  }
}

TEST_F(ClusterMasterTest, SizesBeyondTheMastersAreRefusedBeforeAnythingIsRead) {
  // Protein counts above the list's room, a record size beyond any block, a
  // capacity below 1, and a missing number.
  for (const char* numbers : {"2147483647 0 100 9", "1 5 100 9", "0 0 99999999999 9", "0 0 100 0", "0 0"}) {
    SCOPED_TRACE(numbers);
    restart();
    run(kSecret, finishedNode(greeting(numbers), [](m_socket&) {}));
    expectGivenUp();
    EXPECT_FALSE(received(kCommandGetResults));
    EXPECT_TRUE(reported(ERR_INVALID_IPC_RESPONSE));
  }
}

// The peptide length capacity a node announces sizes every block it sends
// after it: the master holds it to the longest peptide its own block can
// match (kLongestPeptide), not to the largest the protocol allows, and
// reads nothing more of a node that announces more.
TEST_F(ClusterMasterTest, ACapacityBeyondTheBlocksLongestPeptideRefusesTheShare) {
  for (int m : {kLongestPeptide + 2, 1001}) {
    SCOPED_TRACE(m);
    restart();
    run(kSecret, wholeNode(nodePeptides(), m));
    EXPECT_EQ(node_.refusal, "it announced room for peptides of " + std::to_string(m - 1) +
                                 " residues, longer than the search can match (" + std::to_string(kLongestPeptide) + ")");
    expectGivenUp();
    EXPECT_FALSE(received(kCommandGetResults));
  }
  restart();
  run(kSecret, wholeNode(nodePeptides(), kLongestPeptide + 1));
  EXPECT_TRUE(node_.refusal.empty()) << node_.refusal;
  EXPECT_TRUE(received(kCommandGotResults));
}

TEST_F(ClusterMasterTest, AResultsBlockCutShortIsReportedAndNotAcknowledged) {
  // The rest of the block never comes: the read times out.
  upload_.timeoutMs = 500;
  run(kSecret, finishedNode(greeting("0 0 100 9"), [](m_socket& s) {
        std::vector<unsigned char> part(1000, 0);
        sendBlock(s, part);
      }));
  expectGivenUp();
  EXPECT_TRUE(reported(ERR_IPC_READ_DATA_FAIL));
  EXPECT_FALSE(received(kCommandGetSizeOfPeptideResults));
}

// A node that breaks off after taking the upload has failed, not refused,
// and what it did is kept for the end of a search no node searched: it
// closed the connection, or it fell silent until the master's time ran out
// (it reads on until the master ends the connection).
TEST_F(ClusterMasterTest, ANodeThatBreaksOffIsToldWithWhatItDid) {
  upload_.timeoutMs = 1000;
  run(kSecret, [](m_socket&, const std::string&) { return false; });
  expectGivenUp();
  EXPECT_EQ(node_.refusal, "");
  EXPECT_EQ(node_.brokeOff, "it closed the connection");
  restart();
  run(kSecret, [](m_socket& s, const std::string&) {
    char rest[1100];
    while (socketReadString(s, rest, sizeof rest) > 0) {
    }
    return false;
  });
  expectGivenUp();
  EXPECT_EQ(node_.refusal, "");
  EXPECT_EQ(node_.brokeOff, "it gave no answer within 1 s");
}

// The node has searched 10 entries (finishedNode), so no query group's bins
// add up to more than 10: a bin beyond that, and a negative one, are
// invalid replies.
TEST_F(ClusterMasterTest, HistogramsTheNodeCannotHaveCountedGiveItUp) {
  for (std::int64_t bin : {INT64_MAX, std::int64_t{0xfffffffe}, std::int64_t{-2}, std::int64_t{11}}) {
    SCOPED_TRACE(bin);
    restart();
    run(kSecret, finishedNode(greeting("0 0 100 9"), [&](m_socket& s) { sendBlock(s, histogramsWithBin(bin)); }));
    expectGivenUp();
    EXPECT_TRUE(reported(ERR_INVALID_IPC_RESPONSE));
    EXPECT_FALSE(received(kCommandGetSizeOfPeptideResults));
    EXPECT_EQ(node_.contexts[0]->resultSet(search_thread_context::kTarget)->distribution(0)[3], 0u);
  }
}

}  // namespace
}  // namespace vendrax
