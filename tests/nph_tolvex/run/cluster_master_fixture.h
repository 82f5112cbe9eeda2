// The master's thread for one node against a fake node on loopback: the
// fixture that runs the thread against a node that answers as a test says,
// and the fake nodes' answers that the cluster master tests share.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/cluster/m_socket.h"
#include "common/cluster/node_admin.h"
#include "common/cluster/node_auth.h"
#include "nph_tolvex/engine/records/result_set.h"
#include "nph_tolvex/model/engine_names.h"
#include "nph_tolvex/run/cluster_master.h"
#include "nph_tolvex/run/cluster_protocol.h"
#include "nph_tolvex/run/cluster_results.h"
#include "tests/common/reporter_fixture.h"
#include "tests/nph_tolvex/run/cluster_exchange_support.h"
#include "tests/nph_tolvex/run/fake_master_entries.h"
#include "tests/nph_tolvex/run/fake_match_rules.h"

namespace vendrax::cluster_exchange {

inline constexpr int kTestPollMs = 5;
inline const std::string kSecret = "the cluster secret";

// What the fake node does with a line after the upload; false ends it.
using responder = std::function<bool(m_socket&, const std::string&)>;

// The master's database: the entries the nodes' records name.
inline testing_support::fake_master_entries masterDatabase() {
  return testing_support::fake_master_entries({{0, {"YAL001C", "PEPTIDEK"}},
                                               {1, {"YBR002W", "PEPTIDEK"}},
                                               {2, {"YCL002W", "GGKAAAAAAAAAAA"}},
                                               {8, {"YHR008C", "MSTNPKPQRKTKRNTNR"}}});
}

// One match of query 1 with two proteins (entries 0 and 1), as a node's
// merged results.
inline std::vector<component_results> nodePeptides() {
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

  // As a node does, it reads on after a line it refused (the master sends
  // lines without waiting for each answer) until the master ends the
  // connection, and a block only after a line it took.
  bool takeUpload(m_socket& s, const std::function<std::string(const std::string&)>& uploadAnswer) {
    char line[1100];
    bool refused = false;
    bool first = true;
    std::vector<std::string> held;  // answers kept back (answersHeldUntil_)
    while (socketReadString(s, line, sizeof line) > 0) {
      const std::string text = line;
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        received_.push_back(text);
      }
      const std::string answer = uploadAnswer ? uploadAnswer(text) : std::string(kNodeGreeting);
      if (!first && !answersHeldUntil_.empty()) {
        held.push_back(answer);
        if (text.starts_with(answersHeldUntil_)) {
          for (const std::string& kept : held) send(s, kept);
          held.clear();
          answersHeldUntil_.clear();
        }
      } else {
        send(s, answer);
      }
      first = false;
      refused = refused || (answer != kNodeGreeting && answer != kReplySendDefinition);
      if (answer != kNodeGreeting) continue;
      if (text.starts_with(kCommandDefinitionBytes)) {
        std::vector<unsigned char> block;
        if (!readAnnouncedBlock(s, std::stoll(text.substr(text.rfind(' ') + 1)), block)) return false;
        send(s, kNodeGreeting);
      }
      if (text.starts_with(kCommandUploadData)) {
        std::vector<unsigned char> block;
        if (!readAnnouncedBlock(s, std::stoll(text.substr(text.rfind(' ') + 1)), block)) return false;
      }
      if (text.starts_with(kCommandEtProteinListSize)) {
        const std::int64_t entries = std::stoll(text.substr(text.rfind(' ') + 1));
        std::vector<unsigned char> block;
        if (entries > 0 && !readAnnouncedBlock(s, entries * 4, block)) return false;
      }
      if (text == kCommandUploadEnd) return !refused;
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
    node_.brokeOff.clear();
    node_.failed.store(0);
    node_.status.store(search_thread_context::kMasterNotStarted);
  }
  void expectGivenUp() {
    EXPECT_EQ(node_.failed.load(), 1);
    EXPECT_FALSE(received(kCommandGotResults));
    EXPECT_EQ(upload_.targetHits->count(), 0);
  }

  // When set, the node answers the lines after the first only once a line
  // that begins so has come, all together.
  std::string answersHeldUntil_;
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
inline const std::string kFinished = std::string(kReplyFinished) + " 10 1000 9 0 9";

// A node that has finished at once and answers the result requests from
// the given blocks; sizeReply answers "GETSIZEOFRESULTS".
inline responder finishedNode(const std::string& sizeReply, const std::function<void(m_socket&)>& results) {
  return [=](m_socket& s, const std::string& line) {
    if (line == kCommandGetProgress) send(s, kFinished);
    if (line == kCommandGetSizeOfResults) send(s, sizeReply);
    if (line == kCommandGetResults) results(s);
    return line != kCommandGotResults;
  };
}

inline std::vector<unsigned char> histogramsWithBin(std::int64_t value) {
  std::vector<unsigned char> area(kHistogramAreaSize, 0);
  std::memcpy(area.data() + 8 * 3, &value, sizeof value);  // level 0, bin 3 (little-endian host)
  return area;
}

// A node that has finished and hands over one protein record (of the
// entry given, 8 unless said) and the given peptide results, for the
// peptide length capacity m; beyondPeptideBlock is added to the size it
// gives for the peptide block.
inline responder wholeNode(const std::vector<component_results>& peptides, int m,
                           std::int64_t beyondPeptideBlock = 0, std::int32_t recordEntry = 8) {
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

}  // namespace vendrax::cluster_exchange
