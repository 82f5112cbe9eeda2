// The master side of node administration against stand-in node services on
// 127.0.0.1: commands and a node with the wrong secret, replication of
// changed files only, database copy with progress and division by usable
// processors, a node that stops answering mid-transfer or falls silent
// during replication, initialisation and unlock, file copies, and the
// numbers a node answers.
#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/cluster/node_admin.h"
#include "common/cluster/node_auth.h"
#include "common/cluster/node_division.h"
#include "common/jobs/control_file_layout.h"
#include "common/messages/error_numbers.h"
#include "common/sys/file_utils.h"
#include "quorlib/config/vx_datfile.h"
#include "tests/tools/node_test_support.h"

namespace vendrax {
namespace {

using namespace node_testing;

class NodeAdmin : public node_fixture {};

TEST_F(NodeAdmin, CommandsAndTheWrongSecret) {
  startNode(kSecret);
  startNode("a secret of another cluster");
  char reply[kNodeReplySize];
  EXPECT_TRUE(isNodeThere(cluster_, cluster_.nodes[0], -1));
  EXPECT_TRUE(sendNodeCommand(cluster_, cluster_.nodes[0], 7, "PAUSEJOB 7", reply));
  EXPECT_STREQ(reply, kNodeGreeting);
  // The node that cannot prove the secret is absent, and hears no command.
  EXPECT_FALSE(isNodeThere(cluster_, cluster_.nodes[1], -1));
  EXPECT_TRUE(reported(ERR_CLUSTER_NODE_NOT_ASKED,
                       "Cluster node node1 (127.0.0.1:" + std::to_string(cluster_.nodes[1].port) +
                           ") could not be asked ARE_YOU_THERE: its answer to the cluster handshake does not prove "
                           "the cluster secret"));
  EXPECT_EQ(count(ERR_INVALID_IPC_RESPONSE), 0);
  EXPECT_EQ(nodeLog(1), "");
  EXPECT_FALSE(areAllNodesThere(cluster_, -1));
  EXPECT_EQ(sendCommandToAllNodes(cluster_, 7, "RESUMEJOB 7"), 1);
  // Not yet initialised: reported as 330.
  clearReports();
  cluster_.nodeCount = 1;
  EXPECT_FALSE(areAllNodesInitialised(cluster_, -1));
  EXPECT_TRUE(reported(ERR_CLUSTER_NODE_NOT_INITIALISED, "node0"));
  EXPECT_EQ(nodeLog(0),
            "ARE_YOU_THERE\nGOODBYE\nPAUSEJOB\nGOODBYE\nARE_YOU_THERE\nGOODBYE\nRESUMEJOB\nGOODBYE\n"
            "IS_NODE_INITIALISED\nGOODBYE\n");
}

// A node whose places of work are all taken answers the master's first
// message, or its proof, with "Error node busy": the master says the node
// was busy, not that it failed authentication (which sends an
// administrator after the secret).
TEST_F(NodeAdmin, ABusyNodeIsToldAsBusyNotAsAFailedSecret) {
  for (const bool afterProof : {false, true}) {
    SCOPED_TRACE(afterProof ? "busy after the master's proof" : "busy at the first message");
    clearReports();
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    cluster_node& node = cluster_.nodes[0];
    setClusterNodeDefaults(node);
    std::snprintf(node.address, sizeof node.address, "127.0.0.1");
    std::snprintf(node.hostName, sizeof node.hostName, "busy0");
    node.port = bindLoopback(listener);
    cluster_.nodeCount = 1;
    ASSERT_EQ(::listen(listener, 1), 0);
    std::thread busy([&] {
      m_socket s;
      socketInit(s, -1, 0, 0, 0, 0);
      s.handle = ::accept(listener, nullptr, nullptr);
      s.connected = true;
      s.timeoutMs = 30000;
      char text[256] = {};
      if (afterProof) {
        master_challenge challenge(kSecret);
        socketReadString(s, text, sizeof text);
        socketWriteString(s, challenge.challenge(text).c_str());
      }
      socketReadString(s, text, sizeof text);
      socketWriteString(s, "Error node busy");
      socketClose(s);
    });
    char reply[kNodeReplySize];
    EXPECT_FALSE(sendNodeCommand(cluster_, node, 7, "NUM_SEQS_FOR_THIS_DB yeast 1", reply));
    busy.join();
    ::close(listener);
    EXPECT_TRUE(reported(ERR_CLUSTER_NODE_TURNED_AWAY,
                         "Cluster node busy0 turned away the connection for NUM_SEQS_FOR_THIS_DB yeast 1: node busy"));
    EXPECT_EQ(count(ERR_CLUSTER_NODE_NOT_ASKED), 0);
  }
}

// A loopback listener that treats every connection it accepts as given
// (the connection's descriptor; closed after it), until it goes.
class misbehaving_node {
 public:
  explicit misbehaving_node(std::function<void(int)> behave)
      : listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)), port_(bindLoopback(listener_)) {
    EXPECT_EQ(::listen(listener_, 16), 0);
    thread_ = std::thread([this, behave = std::move(behave)] {
      for (;;) {
        pollfd p{listener_, POLLIN, 0};
        if (::poll(&p, 1, 50) < 0 || stop_) return;
        if (p.revents == 0) continue;
        const int fd = ::accept(listener_, nullptr, nullptr);
        if (fd < 0) continue;
        behave(fd);
        ::close(fd);
      }
    });
  }
  misbehaving_node(const misbehaving_node&) = delete;
  misbehaving_node& operator=(const misbehaving_node&) = delete;
  ~misbehaving_node() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  int port() const { return port_; }

 private:
  int listener_;
  int port_;
  std::atomic<bool> stop_ = false;
  std::thread thread_;
};

// Each node that takes no part in an exchange is named, where it listens,
// with what it did: never the same words for a silent node, one that
// closes, one that answers something else and one whose port refuses.
TEST_F(NodeAdmin, ANodeThatTakesNoPartIsNamedWithWhatItDid) {
  cluster_.ipcTimeout = 1;
  const auto readRequest = [](int fd) { receiveText(fd); };
  held_port refusing;
  misbehaving_node silent([](int fd) {
    char c;
    while (::recv(fd, &c, 1, 0) > 0) {  // until the master gives up
    }
  });
  misbehaving_node closing([](int) {});
  misbehaving_node talking([&](int fd) {
    readRequest(fd);
    const char answer[] = "HTTP/1.0 400 Bad Request";
    ::send(fd, answer, sizeof answer, MSG_NOSIGNAL);
  });
  const struct {
    int port;
    const char* did;
  } cases[] = {
      {refusing.port(), "the connection to its port was refused"},
      {silent.port(), "it gave no answer to the cluster handshake within 1 s"},
      {closing.port(), "it closed the connection during the cluster handshake"},
      {talking.port(), "it answered the cluster handshake with \"HTTP/1.0 400 Bad Request\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.did);
    cluster_node& node = cluster_.nodes[0];
    setClusterNodeDefaults(node);
    std::snprintf(node.address, sizeof node.address, "127.0.0.1");
    std::snprintf(node.hostName, sizeof node.hostName, "odd0");
    node.port = c.port;
    cluster_.nodeCount = 1;
    clearReports();
    EXPECT_FALSE(isNodeThere(cluster_, node, -1, true));
    EXPECT_TRUE(reported(ERR_CLUSTER_NODE_NOT_ASKED, "Cluster node odd0 (127.0.0.1:" + std::to_string(c.port) +
                                                         ") could not be asked ARE_YOU_THERE: " + c.did));
    EXPECT_EQ(count(ERR_CLUSTER_NODE_NOT_ASKED), 1);
    EXPECT_EQ(count(ERR_INVALID_IPC_RESPONSE), 0);
  }
  // Asked whether it is there without naming an absent node, a node whose
  // port refuses is passed over quietly (a poll of a node starting up).
  clearReports();
  cluster_.nodes[0].port = refusing.port();
  EXPECT_FALSE(isNodeThere(cluster_, cluster_.nodes[0], -1));
  EXPECT_EQ(count(ERR_CLUSTER_NODE_NOT_ASKED), 0);
}

TEST_F(NodeAdmin, MasterWithoutAPrivateSecretTalksToNoNode) {
  startNode(kSecret);
  ::chmod((master_ + "/config/cluster.secret").c_str(), 0644);  // others may read it
  EXPECT_FALSE(isNodeThere(cluster_, cluster_.nodes[0], -1));
  EXPECT_TRUE(reported(ERR_INVALID_IPC_RESPONSE, "no cluster secret"));
  EXPECT_EQ(nodeLog(0), "");
}

TEST_F(NodeAdmin, ReplicatesChangedFilesOnly) {
  for (int i = 0; i < 3; ++i) startNode(kSecret);
  writeFile(master_ + "/config/enzymes", "Title:Trypsin\nCleavage:KR\nRestrict:P\nCterm\n*\n");
  writeFile(master_ + "/config/tolvex.dat", "Options\nend\n");
  writeFile(master_ + "/taxonomy/nodes.dmp", "1\t|\t1\t|\tno rank\t|\n");
  writeFile(master_ + "/cluster/Linux/nph-tolvex.exe", std::string(20000, 'x'));
  vx_datfile datfile;
  replicateFilesToNodes(datfile, cluster_, -1, nullptr);
  EXPECT_EQ(count(ERR_REMOTE_FILE_UPDATED), 3 * 3);
  EXPECT_EQ(count(ERR_REMOTE_FILE_NOT_UPDATED), 0);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(readFile(nodeHome(i) + "/config/enzymes"), readFile(master_ + "/config/enzymes"));
    EXPECT_EQ(getFileModificationTime((nodeHome(i) + "/taxonomy/nodes.dmp").c_str()),
              getFileModificationTime((master_ + "/taxonomy/nodes.dmp").c_str()));
    // A node's programs are its own: none is sent, none is asked about.
    EXPECT_FALSE(fs::exists(nodeHome(i) + "/bin/nph-tolvex.exe"));
    EXPECT_EQ(nodeLog(i).find("refused"), std::string::npos) << nodeLog(i);
  }
  // Missing product files are named, not sent; a file a search may lack
  // (the aliases, the taxonomy and quantitation files) is not looked for.
  EXPECT_TRUE(reported(ERR_CLUS_BINARY_MISSING, "../config/unimod.xml"));
  for (const char* lacked : {"../config/mod_aliases", "../config/quantitation.xml", "../taxonomy/usernodes.dmp"})
    EXPECT_FALSE(reported(ERR_CLUS_BINARY_MISSING, lacked)) << lacked;
  EXPECT_EQ(count(ERR_FAIL_STAT), 0);

  // Nothing changed: nothing is sent. An absent node is passed over.
  clearReports();
  cluster_node& absent = cluster_.nodes[cluster_.nodeCount++];
  setClusterNodeDefaults(absent);
  std::snprintf(absent.address, sizeof absent.address, "127.0.0.1");
  const held_port nobody;
  absent.port = nobody.port();
  replicateFilesToNodes(datfile, cluster_, -1, nullptr);
  EXPECT_EQ(count(ERR_REMOTE_FILE_UPDATED), 0);
  EXPECT_EQ(count(ERR_REMOTE_FILE_NOT_UPDATED), 0);
  --cluster_.nodeCount;

  // A copy is decided by its bytes: another date alone sends nothing; an
  // edit of the same length with the master's date (as an older search's
  // copy once went) is sent, dated as the master's bytes.
  const std::time_t date = getFileModificationTime((master_ + "/config/enzymes").c_str());
  setFileModificationTime((nodeHome(0) + "/config/enzymes").c_str(), date + 100);
  writeFile(nodeHome(1) + "/config/enzymes", "Title:Trypsin\nCleavage:KR\nRestrict:A\nCterm\n*\n");
  setFileModificationTime((nodeHome(1) + "/config/enzymes").c_str(), date);
  std::vector<std::string> held;
  clearReports();
  replicateFilesToNodes(datfile, cluster_, -1, nullptr, [&](int node, const std::string& path, const std::string&) {
    if (path == "../config/enzymes") held.push_back(std::to_string(node));
  });
  EXPECT_EQ(count(ERR_REMOTE_FILE_UPDATED), 1);
  EXPECT_TRUE(reported(ERR_REMOTE_FILE_UPDATED, "../config/enzymes on computer node1"));
  EXPECT_EQ(readFile(nodeHome(1) + "/config/enzymes"), readFile(master_ + "/config/enzymes"));
  EXPECT_EQ(getFileModificationTime((nodeHome(1) + "/config/enzymes").c_str()), date);
  EXPECT_EQ(held, (std::vector<std::string>{"0", "1", "2"}));

  // A changed file goes to every node.
  writeFile(master_ + "/config/tolvex.dat", "Options\nMaxConcurrentSearches 5\nend\n");
  clearReports();
  replicateFilesToNodes(datfile, cluster_, -1, nullptr);
  EXPECT_EQ(count(ERR_REMOTE_FILE_UPDATED), 3);
  EXPECT_EQ(readFile(nodeHome(2) + "/config/tolvex.dat"), "Options\nMaxConcurrentSearches 5\nend\n");
}

// A node that proves the secret and answers its first connection's command
// and "GOODBYE", then on each later connection proves the secret, reads the
// command and answers nothing: what each connection sent is recorded, and
// "(closed)" where the master closed it.
class silent_after_first {
 public:
  silent_after_first() : listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)), port_(bindLoopback(listener_)) {
    EXPECT_EQ(::listen(listener_, 8), 0);
    thread_ = std::thread([this] { serve(); });
  }
  ~silent_after_first() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  silent_after_first(const silent_after_first&) = delete;
  silent_after_first& operator=(const silent_after_first&) = delete;
  int port() const { return port_; }
  std::vector<std::string> heard() {
    std::lock_guard lock(mutex_);
    return heard_;
  }

 private:
  void serve() {
    for (int connection = 0; !stop_;) {
      pollfd p = {listener_, POLLIN, 0};
      if (::poll(&p, 1, 50) != 1) continue;
      m_socket s;
      socketInit(s, -1, 0, 0, 0, 0);
      s.handle = ::accept(listener_, nullptr, nullptr);
      s.state = 2;
      s.connected = s.handle >= 0;
      s.timeoutMs = 30000;
      if (s.connected && authenticateMaster(s, kSecret)) {
        const bool answers = connection++ == 0;
        for (int line = 0; line < 2; ++line) {
          char text[1200] = {};
          const bool got = socketReadString(s, text, sizeof text) > 0;
          {
            std::lock_guard lock(mutex_);
            heard_.push_back(got ? text : "(closed)");
          }
          if (!got || (answers && !socketWriteString(s, kNodeGreeting))) break;
        }
      }
      if (s.connected) socketClose(s);
    }
  }

  int listener_;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::string> heard_;
  std::thread thread_;
};

// Nodes that take the master's connection and its first message and never
// answer: each records whether, once all of them were reached, the master
// still held its connection (asked at once) or had given it up (asked in
// turn, each after the time-out of the one before). A deadline ends the
// wait for the others, not a measure.
class silent_together {
 public:
  explicit silent_together(int count) {
    for (int i = 0; i < count; ++i) {
      listeners_.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
      ports_.push_back(bindLoopback(listeners_.back()));
      EXPECT_EQ(::listen(listeners_.back(), 4), 0);
    }
    together_.assign(static_cast<std::size_t>(count), false);
    for (int i = 0; i < count; ++i) threads_.emplace_back([this, i] { hold(i); });
  }
  ~silent_together() {
    for (std::thread& thread : threads_) thread.join();
    for (int fd : listeners_) ::close(fd);
  }
  silent_together(const silent_together&) = delete;
  silent_together& operator=(const silent_together&) = delete;
  int port(int i) const { return ports_.at(static_cast<std::size_t>(i)); }
  // Each node's finding; call once every exchange has ended.
  std::vector<bool> heldTogether() {
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
    return together_;
  }

 private:
  void hold(int i) {
    pollfd p = {listeners_[static_cast<std::size_t>(i)], POLLIN, 0};
    if (::poll(&p, 1, 120000) != 1) return;
    const int fd = ::accept(p.fd, nullptr, nullptr);
    char first[64] = {};
    ::recv(fd, first, sizeof first, 0);
    std::unique_lock lock(mutex_);
    ++reached_;
    changed_.notify_all();
    changed_.wait_for(lock, std::chrono::seconds(60), [&] { return reached_ == static_cast<int>(listeners_.size()); });
    char byte = 0;
    const bool open = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) < 0 && errno == EAGAIN;
    together_[static_cast<std::size_t>(i)] = reached_ == static_cast<int>(listeners_.size()) && open;
    ::close(fd);
  }

  std::vector<int> listeners_, ports_;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int reached_ = 0;
  std::vector<bool> together_;
};

// A command to every node (job control's kill, say), the question whether
// all are there and the replication of the product's files ask every node
// at once: silent nodes cost one time-out together, not one each in turn.
TEST_F(NodeAdmin, EveryNodeIsAskedAtOnce) {
  constexpr int kSilent = 4;
  cluster_.ipcTimeout = 10;
  for (const char* command : {"KILLJOB 7", "ARE_YOU_THERE", "replication"}) {
    SCOPED_TRACE(command);
    silent_together silent(kSilent);
    cluster_.nodeCount = 0;
    for (int i = 0; i < kSilent; ++i) {
      cluster_node& node = cluster_.nodes[cluster_.nodeCount++];
      setClusterNodeDefaults(node);
      std::snprintf(node.address, sizeof node.address, "127.0.0.1");
      std::snprintf(node.hostName, sizeof node.hostName, "silent%d", i);
      node.port = silent.port(i);
    }
    vx_datfile datfile;
    if (std::string_view(command) == "ARE_YOU_THERE")
      EXPECT_FALSE(areAllNodesThere(cluster_, -1));
    else if (std::string_view(command) == "replication")
      EXPECT_TRUE(replicateFilesToNodes(datfile, cluster_, -1, nullptr).empty());
    else
      EXPECT_EQ(sendCommandToAllNodes(cluster_, 7, command), 0);
    EXPECT_EQ(silent.heldTogether(), std::vector<bool>(kSilent, true));
  }
}

// A node that answers its replication's first question without a digest
// is named and asked nothing more. The next node is served as ever.
TEST_F(NodeAdmin, ReplicationPassesASilentNodeOver) {
  silent_after_first silent;
  cluster_node& first = cluster_.nodes[cluster_.nodeCount++];
  setClusterNodeDefaults(first);
  std::snprintf(first.address, sizeof first.address, "127.0.0.1");
  std::snprintf(first.hostName, sizeof first.hostName, "node0");
  first.port = silent.port();
  first.osIndex = 6;  // Linux
  startNode(kSecret);
  cluster_.ipcTimeout = 1;
  writeFile(master_ + "/config/enzymes", "Title:Trypsin\nCleavage:KR\nRestrict:P\nCterm\n*\n");
  writeFile(master_ + "/config/tolvex.dat", "Options\nend\n");
  vx_datfile datfile;
  replicateFilesToNodes(datfile, cluster_, -1, nullptr);
  const std::vector<std::string> heard = silent.heard();
  ASSERT_FALSE(heard.empty());
  EXPECT_EQ(heard[0], "GETFILEDIGEST ../config/enzymes");
  EXPECT_TRUE(reported(ERR_NODE_PASSED_OVER_IN_REPLICATION, "node0 failed an exchange about GETFILEDIGEST"));
  EXPECT_EQ(count(ERR_NODE_PASSED_OVER_IN_REPLICATION), 1);
  EXPECT_TRUE(reported(ERR_REMOTE_FILE_UPDATED, "../config/enzymes on computer node1"));
  EXPECT_TRUE(reported(ERR_REMOTE_FILE_UPDATED, "../config/tolvex.dat on computer node1"));
}

// A database half of the control file with its compressed pieces.
struct test_database {
  std::unique_ptr<database_slot> half = std::make_unique<database_slot>();
  std::string folder;
};

test_database makeDatabase(const std::string& folder, std::size_t size) {
  test_database db;
  std::memset(db.half.get(), 0, sizeof(database_slot));
  db.folder = folder;
  std::snprintf(db.half->name, sizeof db.half->name, "testdb");
  std::snprintf(db.half->fileName, sizeof db.half->fileName, "testdb_1.fasta");
  std::snprintf(db.half->fullPath, sizeof db.half->fullPath, "%s/testdb_1.fasta", folder.c_str());
  std::snprintf(db.half->compressedFolder, sizeof db.half->compressedFolder, "%s", folder.c_str());
  for (char letter : {'i', 's', 'a'}) {
    std::string content(size, letter);
    for (std::size_t i = 0; i < size; i += 97) content[i] = static_cast<char>(i);
    writeFile(folder + "/testdb_1." + letter + "00", content);
  }
  writeFile(folder + "/divided.txt", "1\n");
  return db;
}

TEST_F(NodeAdmin, CopiesADatabaseWithProgress) {
  startNode(kSecret);
  startNode(kSecret);
  configureNodes(kTestDatabaseConfiguration);
  test_database db = makeDatabase(master_ + "/sequence/testdb/current", 300000);
  std::memset(reinterpret_cast<char*>(db.half.get()) + 47456, 0x7f, 4);
  copy_database_task task;
  task.cluster = &cluster_;
  task.job = 12;
  task.half = db.half.get();
  auto* thread = new vx_thread(copyDatabaseToNodes, &task, -1, 0, 131072);
  thread->wait();
  thread->close();
  delete thread;
  EXPECT_TRUE(task.done);
  EXPECT_TRUE(task.success);
  std::int32_t progress;
  std::memcpy(&progress, reinterpret_cast<char*>(db.half.get()) + 47456, 4);
  EXPECT_EQ(progress, 100);
  for (int n = 0; n < 2; ++n)
    for (char letter : {'i', 's', 'a'})
      EXPECT_EQ(readFile(nodeHome(n) + "/sequence/testdb/testdb_1." + letter + "00"),
                readFile(db.folder + "/testdb_1." + letter + "00"));
  EXPECT_FALSE(fs::exists(db.folder + "/divided.txt"));
  EXPECT_EQ(count(ERR_REMOTE_FILE_UPDATED), 6);

  // Up to date: nothing is sent again.
  clearReports();
  copy_database_task again;
  again.cluster = &cluster_;
  again.job = 12;
  again.half = db.half.get();
  thread = new vx_thread(copyDatabaseToNodes, &again, -1, 0, 131072);
  thread->wait();
  thread->close();
  delete thread;
  EXPECT_TRUE(again.success);
  EXPECT_EQ(count(ERR_REMOTE_FILE_UPDATED), 0);
}

// Nine entries 100 bytes apart in a sequence file of 1000 bytes.
test_database nineEntryDatabase(const std::string& master) {
  test_database db = makeDatabase(master + "/sequence/testdb/current", 10);
  std::string index(9 * 48, '\0');
  for (std::int64_t e = 0; e < 9; ++e) {
    std::int64_t offset = e * 100;
    std::memcpy(&index[static_cast<std::size_t>(e) * 48 + 16], &offset, sizeof offset);
  }
  writeFile(db.folder + "/testdb_1.i00", index);
  writeFile(db.folder + "/testdb_1.s00", std::string(1000, 'A'));
  db.half->entryCount = 9;
  return db;
}

TEST_F(NodeAdmin, DividesADatabaseByUsableCpus) {
  startNode(kSecret).usableCpus = 2;
  startNode(kSecret).usableCpus = 6;
  test_database db = nineEntryDatabase(master_);
  db.half->compressedTime = 1700000000;
  db.half->fastaTime = 1690000000;
  db.half->longestSequence = 321;
  db.half->skippedTooLong = 2;
  db.half->accessionRoom = 17;
  db.half->taxonomyCount = 7;
  cluster_.ipcLogging = 2;  // the commands show in the traffic log
  setStatsInfo(cluster_, db.half.get(), 3, std::vector<int>{0, 1});
  cluster_.ipcLogging = 0;
  // The first node's part ends at the first entry whose offset is at least
  // a quarter of the file (250): entry 3; the second takes the rest.
  EXPECT_NE(nodeLog(0).find("part testdb 0 3\n"), std::string::npos) << nodeLog(0);
  EXPECT_NE(nodeLog(1).find("part testdb 4 8\n"), std::string::npos) << nodeLog(1);
  // Each node is told the database's statistics in their fixed order.
  EXPECT_TRUE(reported(ERR_IPCLOG_ABOUT_TO_WRITE_TXT, "SET_STATS_INFO testdb 1700000000 1690000000 9 321 2 17 7 0 3"));
  EXPECT_TRUE(reported(ERR_IPCLOG_ABOUT_TO_WRITE_TXT, "SET_STATS_INFO testdb 1700000000 1690000000 9 321 2 17 7 4 8"));
  char reply[kNodeReplySize];
  ASSERT_TRUE(sendNodeCommand(cluster_, cluster_.nodes[1], 3, "NUM_SEQS_FOR_THIS_DB testdb 0", reply));
  EXPECT_EQ(std::string(reply + kNodeGreetingLength + 1).substr(0, 2), "5 ");  // the size, then its first and last entry
}

// A node that did not answer (switched off, with many processors, at the
// head of the list) takes no entries from those that did: they share the
// whole database.
TEST_F(NodeAdmin, DividesADatabaseAmongTheNodesThatAnswered) {
  startNode(kSecret).usableCpus = 1000;
  startNode(kSecret).usableCpus = 2;
  startNode(kSecret).usableCpus = 6;
  test_database db = nineEntryDatabase(master_);
  setStatsInfo(cluster_, db.half.get(), 3, std::vector<int>{1, 2});
  EXPECT_EQ(nodeLog(0).find("part testdb"), std::string::npos) << nodeLog(0);
  EXPECT_NE(nodeLog(1).find("part testdb 0 3\n"), std::string::npos) << nodeLog(1);
  EXPECT_NE(nodeLog(2).find("part testdb 4 8\n"), std::string::npos) << nodeLog(2);
}

TEST_F(NodeAdmin, NodeThatStopsAnsweringMidTransfer) {
  startNode(kSecret);
  startNode(kSecret, {"--stall-after", "16384"});
  cluster_.ipcTimeout = 1;
  configureNodes(kTestDatabaseConfiguration);
  test_database db = makeDatabase(master_ + "/sequence/testdb/current", 200000);
  copy_database_task task;
  task.cluster = &cluster_;
  task.job = 12;
  task.half = db.half.get();
  const auto start = std::chrono::steady_clock::now();
  auto* thread = new vx_thread(copyDatabaseToNodes, &task, -1, 0, 131072);
  thread->wait();
  thread->close();
  delete thread;
  EXPECT_TRUE(task.done);
  EXPECT_FALSE(task.success);
  EXPECT_TRUE(reported(ERR_REMOTE_FILE_NOT_UPDATED, "on computer node1"));
  EXPECT_TRUE(reported(ERR_CLUSTER_NODE_RETURNED, "node1"));
  // The healthy node got its copy; the other keeps no half file.
  EXPECT_EQ(readFile(nodeHome(0) + "/sequence/testdb/testdb_1.i00"), readFile(db.folder + "/testdb_1.i00"));
  EXPECT_FALSE(fs::exists(nodeHome(1) + "/sequence/testdb/testdb_1.i00"));
  // The failure is in the database's error file too.
  EXPECT_NE(readFile(db.folder + "/testdb_1.errors").find("Node node1 returned"), std::string::npos)
      << "error file missing";
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}

TEST_F(NodeAdmin, InitialisesAndUnlocksTheNodesOfASubCluster) {
  startNode(kSecret);
  startNode(kSecret);
  const std::string list = master_ + "/config/nodelist.txt";
  std::string text = "# nodes\n";
  for (int i = 0; i < 2; ++i)
    text += "Node 127.0.0.1:" + std::to_string(cluster_.nodes[i].port) + ",node" + std::to_string(i) + ",2,Linux," +
            nodeHome(i) + "," + nodeHome(i) + "\n";
  writeFile(list, text);
  writeFile(master_ + "/cluster/Linux/vx-tolvexnode.exe", "node program");
  writeFile(master_ + "/config/tolvex.dat", "Options\nend\n");
  cluster_.nodeListFile = list;
  cluster_.threadsPerSubCluster[0] = 100;
  cluster_.secsToWaitForNodeAtStartup = 5;
  vx_mutex mutex;
  EXPECT_EQ(initialiseNodes(cluster_, 0, mutex, true), 2);
  EXPECT_EQ(cluster_.nodeCount, 2);
  EXPECT_EQ(cluster_.totalThreads, 4);
  for (int i = 0; i < 2; ++i) {
    std::string log = nodeLog(i);
    EXPECT_NE(log.find("INITIALISE_NODE\nGOODBYE\nUNLOCK_ALL\nGOODBYE\n"), std::string::npos) << log;
    // The node program and the configuration went to the shared folder.
    EXPECT_EQ(readFile(nodeHome(i) + "/bin/vx-tolvexnode.exe"), "node program");
    EXPECT_EQ(readFile(nodeHome(i) + "/config/tolvex.dat"), "Options\nend\n");
  }
  EXPECT_TRUE(areAllNodesInitialised(cluster_, -1));
  EXPECT_NE(readFile(list).find(",0,0,4,2"), std::string::npos) << readFile(list);  // state "in use" written back
}

TEST_F(NodeAdmin, CopyFileIfChangedTellsUpToDateFromFailure) {
  const std::string source = root_ + "/src/vx-tolvexnode.exe";
  const std::string target = root_ + "/share/bin/vx-tolvexnode.exe";
  writeFile(source, "program v1");
  bool upToDate = true;
  EXPECT_TRUE(copyFileIfChanged(target.c_str(), source.c_str(), &upToDate));
  EXPECT_FALSE(upToDate);
  EXPECT_EQ(readFile(target), "program v1");
  EXPECT_EQ(getFileModificationTime(target.c_str()), getFileModificationTime(source.c_str()));
  EXPECT_FALSE(copyFileIfChanged(target.c_str(), source.c_str(), &upToDate));
  EXPECT_TRUE(upToDate);
  // An edit of the same length, dated as the copy, is copied: the bytes
  // decide, not the length and date.
  const std::time_t date = getFileModificationTime(source.c_str());
  writeFile(source, "program v2");
  setFileModificationTime(source.c_str(), date);
  EXPECT_TRUE(copyFileIfChanged(target.c_str(), source.c_str(), &upToDate));
  EXPECT_EQ(readFile(target), "program v2");
  EXPECT_EQ(getFileModificationTime(target.c_str()), date);
  EXPECT_FALSE(copyFileIfChanged(target.c_str(), (root_ + "/src/missing").c_str(), &upToDate));
  EXPECT_FALSE(upToDate);
  EXPECT_TRUE(reported(ERR_CLUS_BINARY_MISSING, "missing"));
  EXPECT_TRUE(reported(ERR_FILE_UPDATED, target));
}

// A node that proves the secret and answers the one command of each
// connection with the greeting and the next of its values.
class answering_node {
 public:
  explicit answering_node(std::vector<std::string> values) : values_(std::move(values)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 4) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &n) != 0)
      return;
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      for (const std::string& value : values_) {
        m_socket s;
        socketInit(s, -1, 0, 0, 0, 0);
        s.handle = ::accept(listener_, nullptr, nullptr);
        if (s.handle < 0) return;
        s.connected = true;
        timeval guard{30, 0};
        ::setsockopt(s.handle, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
        char command[kNodeReplySize * 20];
        if (authenticateMaster(s, kSecret) && socketReadString(s, command, sizeof command) > 0 &&
            socketWriteString(s, (std::string(kNodeGreeting) + " " + value).c_str()) &&
            socketReadString(s, command, sizeof command) > 0)
          socketWriteString(s, kNodeGreeting);
        socketClose(s);
      }
    });
  }
  ~answering_node() {
    ::shutdown(listener_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
  }
  int port() const { return port_; }

 private:
  std::vector<std::string> values_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

TEST_F(NodeAdmin, MasterTakesOnlyDecimalNumbersFromANode) {
  const std::vector<std::string> refused = {"0x10", "nan", "inf", "1e3", "-5", "12abc", " 7", "7.", "1125899906842625"};
  std::vector<std::string> values = refused;
  values.insert(values.end(), {"1234", "1234.000000"});
  answering_node fake(values);
  cluster_node node;
  setClusterNodeDefaults(node);
  std::snprintf(node.address, sizeof node.address, "127.0.0.1");
  node.port = fake.port();
  for (const std::string& value : refused) {
    std::int64_t length = -1;
    EXPECT_FALSE(getRemoteFileLength(cluster_, node, -1, "x", length)) << value;
    EXPECT_EQ(length, -1) << value;
  }
  for (int i = 0; i < 2; ++i) {
    std::int64_t length = -1;
    EXPECT_TRUE(getRemoteFileLength(cluster_, node, -1, "x", length));
    EXPECT_EQ(length, 1234);
  }
}

}  // namespace
}  // namespace vendrax
