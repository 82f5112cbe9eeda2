// The master's thread for one node against a fake node on loopback: a whole
// result exchange lands in the node's contexts and the shared list, and a
// node that fails the secret, announces sizes beyond the master's, cuts a
// block short, sends histograms it cannot have counted or answers a poll
// with nonsense is given up, with nothing acknowledged and nothing merged.
// A node that refuses a line of the upload, or names other entries than it
// was sent when it has finished, has refused its share. An exception ends
// the node's thread with its status, not the process.
#include "nph_tolvex/run/cluster_master.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "common/cluster/m_socket.h"
#include "common/cluster/node_admin.h"
#include "common/cluster/node_auth.h"
#include "common/messages/error_numbers.h"
#include "common/messages/error_reporter.h"
#include "nph_tolvex/engine/records/result_set.h"
#include "nph_tolvex/model/engine_names.h"
#include "nph_tolvex/engine/scoring/tag_match_record.h"
#include "nph_tolvex/run/cluster_protocol.h"
#include "nph_tolvex/run/cluster_results.h"
#include "tests/common/reporter_fixture.h"
#include "tests/nph_tolvex/run/cluster_exchange_support.h"
#include "tests/nph_tolvex/run/fake_master_entries.h"
#include "tests/nph_tolvex/run/fake_match_rules.h"

namespace vendrax {
namespace {

using namespace cluster_exchange;

constexpr int kTestPollMs = 5;
const std::string kSecret = "the cluster secret";

// What the fake node does with a line after the upload; false ends it.
using responder = std::function<bool(m_socket&, const std::string&)>;

// The master's database: the entries the nodes' records name.
testing_support::fake_master_entries masterDatabase() {
  return testing_support::fake_master_entries({{0, {"YAL001C", "PEPTIDEK"}},
                                               {1, {"YBR002W", "PEPTIDEK"}},
                                               {2, {"YCL002W", "GGKAAAAAAAAAAA"}},
                                               {8, {"YHR008C", "MSTNPKPQRKTKRNTNR"}}});
}

// One match of query 1 with two proteins (entries 0 and 1), as a node's
// merged results.
std::vector<component_results> nodePeptides() {
  std::vector<component_results> r(1);
  r[0].matches.resize(kQueries + 1);
  r[0].compared.assign(kQueries + 1, 7);
  r[0].scores.resize(kQueries + 1);
  r[0].scores[1].scores[0] = 42.5;
  peptide_match match;
  match.sequence = "PEPTIDEK";
  match.mods.init(8, false);
  match.score = 42.5;
  std::int32_t entry = 0;
  for (const char* accession : {"YAL001C", "YBR002W"}) {
    protein_ref ref;
    ref.entry = entry++;
    ref.end = 7;
    ref.accession = accession;
    ref.count = 1;
    match.proteins.push_back(ref);
  }
  r[0].matches[1].push_back(match);
  return r;
}

class ClusterMasterTest : public testing_support::ReporterTest {
 protected:
  void SetUp() override {
    ReporterTest::SetUp();
    // The fake nodes answer at once: the master need not wait between polls.
    setNodePollMs(kTestPollMs);
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener_, 1), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    std::strcpy(node_.node.address, "127.0.0.1");
    node_.node.port = ntohs(address.sin_port);
    node_.firstEntry = 0;
    node_.lastEntry = 9;
    node_.expected = {10, 1000};
    node_.contexts.push_back(context());
    own_ = context();
    upload_.secret = kSecret;
    upload_.timeoutMs = 3000;
    upload_.start.job = 1;
    upload_.queryFile = "BEGIN IONS\nEND IONS\n";
    upload_.targetHits = &own_->resultSet(search_thread_context::kTarget)->hits();
    upload_.results = settings();
    database_identity database;
    database.name = "yeast";
    database.fileName = "small-yeast.fasta";
    database.entries = 56;
    upload_.databaseLine = databaseLine(database);
    upload_.options = {"MaxEtVarMods 2", "MinPepLenInSearch 3"};
    upload_.entries = &database_;
    upload_.matchRules = search_.rules();
  }
  void TearDown() override {
    ::close(listener_);
    setNodePollMs(kNodePollMs);
    ReporterTest::TearDown();
  }

  // Runs the master's thread against a node that proves nodeSecret, takes
  // the upload (answering each line with uploadAnswer) and then answers with
  // respond.
  void run(const std::string& nodeSecret, const responder& respond,
           const std::function<std::string(const std::string&)>& uploadAnswer = {}) {
    std::thread fake([&] {
      m_socket s;
      s.handle = ::accept(listener_, nullptr, nullptr);
      s.connected = true;
      s.timeoutMs = 3000;
      if (authenticateMaster(s, nodeSecret) && takeUpload(s, uploadAnswer)) {
        char line[1100];
        while (socketReadString(s, line, sizeof line) > 0) {
          {
            const std::lock_guard<std::mutex> lock(mutex_);
            received_.emplace_back(line);
          }
          if (!respond(s, line)) break;
        }
      }
      ::close(s.handle);
    });
    startClusterMasterThread(node_, upload_)->close();
    fake.join();
  }

  bool takeUpload(m_socket& s, const std::function<std::string(const std::string&)>& uploadAnswer) {
    char line[1100];
    while (socketReadString(s, line, sizeof line) > 0) {
      const std::string text = line;
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        received_.push_back(text);
      }
      const std::string answer = uploadAnswer ? uploadAnswer(text) : std::string(kNodeGreeting);
      send(s, answer);
      if (answer != kNodeGreeting) return false;
      if (text.starts_with(kCommandUploadData)) {
        std::vector<unsigned char> block;
        if (!readAnnouncedBlock(s, std::stoll(text.substr(text.rfind(' ') + 1)), block)) return false;
      }
      if (text.starts_with(kCommandEtProteinListSize)) {
        const std::int64_t entries = std::stoll(text.substr(text.rfind(' ') + 1));
        std::vector<unsigned char> block;
        if (entries > 0 && !readAnnouncedBlock(s, entries * 4, block)) return false;
      }
      if (text == kCommandUploadEnd) return true;
    }
    return false;
  }

  bool received(const char* line) {
    const std::lock_guard<std::mutex> lock(mutex_);
    return std::find(received_.begin(), received_.end(), line) != received_.end();
  }
  bool reported(int number) {
    for (const auto& r : reports())
      if (r.number == number) return true;
    return false;
  }
  void restart() {
    received_.clear();
    node_.refusal.clear();
    node_.failed.store(0);
    node_.status.store(search_thread_context::kMasterNotStarted);
  }
  void expectGivenUp() {
    EXPECT_EQ(node_.failed.load(), 1);
    EXPECT_FALSE(received(kCommandGotResults));
    EXPECT_EQ(upload_.targetHits->count(), 0);
  }

  int listener_ = -1;
  testing_support::fake_master_entries database_ = masterDatabase();
  testing_support::fake_match_rules search_;
  node_search node_;
  std::unique_ptr<search_thread_context> own_;
  master_upload upload_;
  std::mutex mutex_;
  std::vector<std::string> received_;
};

// "OK_FINISH" of a node that searched 10 entries, its share (0 to 9).
const std::string kFinished = std::string(kReplyFinished) + " 10 1000 9 0 9";

// A node that has finished at once and answers the result requests from
// the given blocks; sizeReply answers "GETSIZEOFRESULTS".
responder finishedNode(const std::string& sizeReply, const std::function<void(m_socket&)>& results) {
  return [=](m_socket& s, const std::string& line) {
    if (line == kCommandGetProgress) send(s, kFinished);
    if (line == kCommandGetSizeOfResults) send(s, sizeReply);
    if (line == kCommandGetResults) results(s);
    return line != kCommandGotResults;
  };
}

std::vector<unsigned char> histogramsWithBin(std::uint32_t value) {
  std::vector<unsigned char> area(kHistogramAreaSize, 0);
  std::memcpy(area.data() + 4 * 3, &value, sizeof value);  // level 0, bin 3 (little-endian host)
  return area;
}

// A node that has finished and hands over one protein record (of the
// entry given, 8 unless said) and the given peptide results, for the
// peptide length capacity m; beyondPeptideBlock is added to the size it
// gives for the peptide block.
responder wholeNode(const std::vector<component_results>& peptides, int m, std::int64_t beyondPeptideBlock = 0,
                    std::int32_t recordEntry = 8) {
  std::int64_t entries = 0;
  const std::vector<unsigned char> peptideBlock = flattenPeptideResults(peptides, m, {}, entries);
  const std::size_t accession = proteinEntryAccessionLength(peptides);
  const std::vector<unsigned char> proteinEntries = flattenProteinEntries(peptides, accession);
  hit_list nodeList;
  nodeList.init(1, true, 5, kQueries + 1);
  nodeList.spare().entry = recordEntry;
  nodeList.spare().scores[0] = 30;
  nodeList.insert();
  const protein_hit_layout layout = clusterHitLayout(m, {});
  std::vector<unsigned char> record(nodeList.flatHitSize(layout), 0);
  nodeList.flattenHit(0, layout, record);
  return [=](m_socket& s, const std::string& line) {
    if (line == kCommandGetProgress) send(s, kFinished);
    if (line == kCommandGetSizeOfResults) send(s, greeting("1 0 " + std::to_string(record.size()) + " " + std::to_string(m)));
    if (line == kCommandGetResults) {
      sendBlock(s, record);
      sendBlock(s, histogramsWithBin(5));
    }
    if (line == kCommandGetSizeOfPeptideResults)
      send(s, greeting(std::to_string(static_cast<std::int64_t>(peptideBlock.size()) + beyondPeptideBlock)));
    if (line == kCommandGetPeptideResults) sendBlock(s, peptideBlock);
    if (line == kCommandGetSizeOfProteins)
      send(s, greeting(std::to_string(proteinEntriesSize(entries, accession)) + " 1"));
    if (line == kCommandGetPeptideProteins) sendBlock(s, proteinEntries);
    if (line == kCommandGetBoundedQueries) {
      send(s, greeting("1"));
      sendBlock(s, flattenBoundedQueries({2}));
    }
    return line != kCommandGotResults;
  };
}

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
// is a node whose records differ from the master's: reported, and the node
// given up before the block is asked for.
TEST_F(ClusterMasterTest, APeptideResultsSizeOfNoWholeMatchGivesTheNodeUp) {
  const std::int64_t matchSize = static_cast<std::int64_t>(peptideMatchFlatSize(clusterMatchLayout(16, {})));
  for (std::int64_t beyond : {std::int64_t{1}, -matchSize + 1, -12 * matchSize}) {
    SCOPED_TRACE(beyond);
    restart();
    run(kSecret, wholeNode(nodePeptidesWithTies(), 16, beyond));
    expectGivenUp();
    EXPECT_FALSE(received(kCommandGetPeptideResults));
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

// A node that answers a line of the upload with anything but the greeting
// has refused its share, with its reason: the words after "Error", or the
// line that a node from before that line refused; the node is not polled.
TEST_F(ClusterMasterTest, ANodeThatRefusesALineOfTheUploadRefusesItsShare) {
  struct refusal {
    const char* refused;  // how the refused line begins
    const char* answer;
    const char* reason;
  };
  const refusal refusals[] = {
      {kCommandSearchDatabase, "Error database yeast holds 30 entries, not 56", "database yeast holds 30 entries, not 56"},
      {kCommandSearchDatabase, "Error", "it refused SEARCHDATABASE"},
      {kCommandSearchOption, "Error unknown option MinPepLenInSearch", "unknown option MinPepLenInSearch"},
      {kWorkerStartWord, "Error node busy", "node busy"},
  };
  for (const refusal& r : refusals) {
    SCOPED_TRACE(r.answer);
    restart();
    run(kSecret, [](m_socket&, const std::string&) { return true; },
        [&](const std::string& line) { return line.starts_with(r.refused) ? r.answer : kNodeGreeting; });
    EXPECT_EQ(node_.refusal, r.reason);
    expectGivenUp();
    EXPECT_FALSE(received(kCommandUploadEnd));
    EXPECT_FALSE(received(kCommandGetProgress));
  }
}

// A node that has finished names the entries it searched and their counts:
// one that names none (a node from before it named them), others than its
// share (0 to 9), or other counts than a walk of its share gives (10
// sequences of 1000 residues) did not search its share, and none of its
// results are asked for.
TEST_F(ClusterMasterTest, ANodeThatDoesNotNameItsShareWhenFinishedRefusedIt) {
  struct finish {
    const char* reply;
    const char* reason;
  };
  const finish finishes[] = {
      {"OK_FINISH 10 1000 9", "it did not report the entries it searched"},
      {"OK_FINISH 6 600 6 0 5", "it searched entries 0 to 5"},
      {"OK_FINISH 56 5600 56 0 55", "it searched entries 0 to 55"},
      {"OK_FINISH 10 1000 9 1 10", "it searched entries 1 to 10"},
      {"OK_FINISH 20 2000 18 0 9", "it counted 20 sequences in its part, not 10"},
      {"OK_FINISH 4 400 4 0 9", "it counted 4 sequences in its part, not 10"},
      {"OK_FINISH 10 1001 9 0 9", "it counted 1001 residues in its part, not 1000"},
      {"OK_FINISH 10 1000 11 0 9", "it counted more sequences after the taxonomy filter than it searched"},
  };
  for (const finish& f : finishes) {
    SCOPED_TRACE(f.reply);
    restart();
    run(kSecret, [&](m_socket& s, const std::string& line) {
      if (line == kCommandGetProgress) send(s, f.reply);
      return true;
    });
    EXPECT_EQ(node_.refusal, f.reason);
    expectGivenUp();
    EXPECT_FALSE(received(kCommandGetSizeOfResults));
  }
}

// The error-tolerant pass whose first pass kept no match has no entry to
// search: a node walks none of its share (0 to 9), and names none (its
// first entry, and the one before as its last) and no count. A node that
// says it walked entries of such a pass did not search as the pass asks;
// with entries to search, one that walked nothing did not search its share.
TEST_F(ClusterMasterTest, AnErrorTolerantPassWithNoEntryToSearchWalksNothing) {
  const struct {
    std::vector<std::int32_t> entries;  // those the pass searches
    const char* reply;
    const char* reason;  // empty: the finish is the share's
  } finishes[] = {
      {{}, "OK_FINISH 0 0 0 0 -1", ""},
      {{}, "OK_FINISH 1 100 1 0 0", "it searched entries 0 to 0"},
      {{}, "OK_FINISH 10 1000 9 0 9", "it searched entries 0 to 9"},
      {{}, "OK_FINISH 1 100 1 0 -1", "it counted 1 sequences in its part, not 0"},
      {{}, "OK_FINISH 0 100 0 0 -1", "it counted 100 residues in its part, not 0"},
      {{3, 40}, "OK_FINISH 10 1000 9 0 9", ""},
      {{3, 40}, "OK_FINISH 0 0 0 0 -1", "it searched entries 0 to -1"},
  };
  upload_.errorTolerantPass = true;
  for (const auto& f : finishes) {
    SCOPED_TRACE(std::string(f.reply) + (f.entries.empty() ? ", no entry to search" : ", entries to search"));
    restart();
    upload_.errorTolerantEntries = f.entries;
    upload_.walksNothing = f.entries.empty();
    run(kSecret, [&](m_socket& s, const std::string& line) {
      if (line == kCommandGetProgress) send(s, f.reply);
      return line == kCommandGetProgress;
    });
    EXPECT_EQ(node_.refusal, f.reason);
    EXPECT_EQ(received(kCommandGetSizeOfResults), std::string_view(f.reason).empty());
  }
}

// The counts of a walk are 64-bit wherever they are held to a share: a
// translated share of 400,000,000 entries in six frames counts more
// sequences than 32 bits hold, and a node that counted them as its walk
// gives is asked for its results.
TEST_F(ClusterMasterTest, ASequenceCountBeyond32BitsIsHeldToTheShareWhole) {
  node_.lastEntry = 399'999'999;
  node_.expected = {2'400'000'000, -1};
  for (const char* sequences : {"2400000000", "2399999999"}) {
    SCOPED_TRACE(sequences);
    restart();
    const std::string finish = std::string(kReplyFinished) + sequences + " 1000 9 0 399999999";
    run(kSecret, [&](m_socket& s, const std::string& line) {
      if (line == kCommandGetProgress) send(s, finish);
      return line == kCommandGetProgress;
    });
    const bool whole = std::string_view(sequences) == "2400000000";
    EXPECT_EQ(received(kCommandGetSizeOfResults), whole);
    EXPECT_EQ(node_.refusal, whole ? "" : "it counted 2399999999 sequences in its part, not 2400000000");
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

TEST_F(ClusterMasterTest, ANodeWithTheWrongSecretIsGivenUpBeforeAnyCommand) {
  run("another secret", [](m_socket&, const std::string&) { return true; });
  expectGivenUp();
  EXPECT_FALSE(received(kCommandGetProgress));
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

// The node has searched 10 entries (finishedNode), so no query group's bins
// add up to more than 10: a bin beyond that, and one that a signed counter
// would read as negative, are invalid replies.
TEST_F(ClusterMasterTest, HistogramsTheNodeCannotHaveCountedGiveItUp) {
  for (std::uint32_t bin : {0x7fffffffu, 0xfffffffeu, 11u}) {
    SCOPED_TRACE(bin);
    restart();
    run(kSecret, finishedNode(greeting("0 0 100 9"), [&](m_socket& s) { sendBlock(s, histogramsWithBin(bin)); }));
    expectGivenUp();
    EXPECT_TRUE(reported(ERR_INVALID_IPC_RESPONSE));
    EXPECT_FALSE(received(kCommandGetSizeOfPeptideResults));
    EXPECT_EQ(node_.contexts[0]->resultSet(search_thread_context::kTarget)->distribution(0)[3], 0u);
  }
}

// The job control's kill ends the node's thread as ended early; any other
// exception (memory running out while a result block is read, for one) is
// reported (394) and ends it as failed. Neither ends the process.
TEST_F(ClusterMasterTest, AnExceptionEndsTheNodesThreadWithItsStatus) {
  std::mutex mutex;
  std::vector<int> numbers;
  // 394 ends a search: here it is only recorded.
  error_reporter::setTestSink(
      [&](int number, int, const std::string&) {
        const std::lock_guard<std::mutex> lock(mutex);
        numbers.push_back(number);
      },
      false);
  struct ending {
    std::function<void()> jobControl;
    std::int32_t status;
    bool reported;
  };
  const ending endings[] = {
      {[] { throw CFinishThreadException(); }, search_thread_context::kFinishedEarly, false},
      {[] { throw std::bad_alloc(); }, search_thread_context::kFailed, true},
  };
  for (const ending& e : endings) {
    SCOPED_TRACE(e.status);
    restart();
    numbers.clear();
    upload_.jobControl = e.jobControl;
    run(kSecret, [](m_socket&, const std::string&) { return true; });
    EXPECT_EQ(node_.status.load(), e.status);
    expectGivenUp();
    EXPECT_EQ(std::count(numbers.begin(), numbers.end(), ERR_UNKNOWN), e.reported ? 1 : 0);
  }
}

TEST_F(ClusterMasterTest, AnUnknownReplyToAPollGivesTheNodeUp) {
  run(kSecret, [](m_socket& s, const std::string& line) {
    if (line == kCommandGetProgress) send(s, "NOT WHAT WAS ASKED");
    return true;
  });
  expectGivenUp();
  EXPECT_FALSE(received(kCommandGetSizeOfResults));
}

}  // namespace
}  // namespace vendrax
