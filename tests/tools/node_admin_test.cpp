// The master side of node administration against stand-in node services on
// 127.0.0.1: replication of changed files only, database copy with progress,
// initialisation and unlock, a node with the wrong secret, a node that stops
// answering mid-transfer, the node script and file copies. Then the node
// service against hostile clients: silent and trickling connections, too
// many connections, over-long command lines, symbolic links out of its home
// and numbers that are not numbers.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/cluster/node_admin.h"
#include "common/cluster/m_socket.h"
#include "common/cluster/node_auth.h"
#include "common/jobs/control_file_layout.h"
#include "common/messages/error_numbers.h"
#include "common/messages/error_reporter.h"
#include "common/sys/file_utils.h"
#include "platform/process.h"
#include "quorlib/config/vx_datfile.h"
#include "tests/support/temp_folder.h"

namespace vendrax {
namespace {

namespace fs = std::filesystem;

const std::string kSecret = "correct horse battery staple";
const std::string kNodeProgramPath = std::string(TOLVEX_BINARY_DIR) + "/tools/vx-tolvexnode";

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeFile(const std::string& path, const std::string& content, mode_t mode = 0644) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << content;
  ::chmod(path.c_str(), mode);
}

int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  ::close(fd);
  return ntohs(a.sin_port);
}

// A plain connection to the port that sends nothing by itself; a read waits
// at most 30 seconds.
int connectTo(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval guard{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// What the peer sends up to its NUL or the end of the connection; "(timed
// out)" when the read guard expired first.
std::string receiveText(int fd) {
  std::string text;
  for (char c = 0;;) {
    ssize_t n = ::recv(fd, &c, 1, 0);
    if (n < 0 && errno != ECONNRESET) return "(timed out)";
    if (n <= 0 || c == '\0') return text;
    text += c;
  }
}

// A master's authenticated connection made by hand, for the commands that
// the master code never sends.
class hand_master {
 public:
  explicit hand_master(int port) {
    socketInit(s_, -1, 0, 0, 0, 0);
    s_.timeoutMs = 30000;
    open_ = socketConnect(s_, false, "127.0.0.1", "", static_cast<unsigned>(port)) && authenticateNode(s_, kSecret);
  }
  ~hand_master() { socketClose(s_); }
  hand_master(const hand_master&) = delete;
  hand_master& operator=(const hand_master&) = delete;

  bool isOpen() const { return open_; }
  std::string ask(const std::string& command) {
    if (!socketWriteString(s_, command.c_str())) return "(not sent)";
    char reply[kNodeReplySize] = {};
    if (socketReadString(s_, reply, sizeof reply) <= 0) return "(no reply)";
    return reply;
  }

 private:
  m_socket s_;
  bool open_ = false;
};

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

bool listening(int port) {
  const int fd = connectTo(port);
  if (fd >= 0) ::close(fd);
  return fd >= 0;
}

std::string greetingWith(const std::string& value) { return std::string(kNodeGreeting) + " " + value; }

class NodeAdmin : public ::testing::Test {
 protected:
  void SetUp() override {
    master_ = root_ + "/master";
    fs::create_directories(master_ + "/bin");
    writeFile(master_ + "/config/cluster.secret", kSecret + "\n", 0600);
    setClusterSecretFile(master_ + "/config/cluster.secret");
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    previousDir_ = cwd;
    ASSERT_EQ(::chdir((master_ + "/bin").c_str()), 0);
    error_reporter::setTestSink([this](int number, int, const std::string& text) {
      std::lock_guard lock(mutex_);
      numbers_.push_back(number);
      texts_.push_back(text);
    });
    cluster_.enabled = 1;
    cluster_.ipcTimeout = 5;
    cluster_.nodeCount = 0;
  }
  void TearDown() override {
    for (pid_t pid : nodes_) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
    error_reporter::setTestSink(nullptr);
    setClusterSecretFile("../config/cluster.secret");
    ASSERT_EQ(::chdir(previousDir_.c_str()), 0);
  }

  // Starts a stand-in node and adds it to the cluster record.
  cluster_node& startNode(const std::string& secret, std::vector<std::string> extra = {}) {
    const int index = cluster_.nodeCount;
    const std::string home = root_ + "/node" + std::to_string(index);
    fs::create_directories(home + "/bin");
    writeFile(home + "/config/cluster.secret", secret + "\n", 0600);
    const int port = freePort();
    std::vector<std::string> args = {kNodeProgramPath, "--port", std::to_string(port), "--home", home,
                                     "--secret", home + "/config/cluster.secret", "--store", home + "/registry.dat",
                                     "--bind", "127.0.0.1"};
    args.insert(args.end(), extra.begin(), extra.end());
    // Its output goes to its folder, and it ends with this test's process
    // however that ends.
    platform::spawn_options options;
    options.output = home + "/node.out";
    options.errors_to_output = true;
    options.parent_death_signal = SIGKILL;
    const pid_t pid = platform::spawn_process(args, options);
    EXPECT_GT(pid, 0);
    nodes_.push_back(pid);
    for (int i = 0; i < 500 && !listening(port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    cluster_node& node = cluster_.nodes[index];
    setClusterNodeDefaults(node);
    std::snprintf(node.address, sizeof node.address, "127.0.0.1");
    std::snprintf(node.hostName, sizeof node.hostName, "node%d", index);
    node.port = port;
    node.osIndex = 6;  // Linux
    std::snprintf(node.homeDirectory, sizeof node.homeDirectory, "%s", home.c_str());
    node.usableCpus = node.cpus = 2;
    ++cluster_.nodeCount;
    return node;
  }
  std::string nodeHome(int i) const { return root_ + "/node" + std::to_string(i); }
  std::string nodeLog(int i) const { return readFile(nodeHome(i) + "/node.log"); }
  int count(int number) {
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::count(numbers_.begin(), numbers_.end(), number));
  }
  void clearReports() {
    std::lock_guard lock(mutex_);
    numbers_.clear();
    texts_.clear();
  }
  bool reported(int number, const std::string& text) {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < numbers_.size(); ++i)
      if (numbers_[i] == number && texts_[i].find(text) != std::string::npos) return true;
    return false;
  }

  test_support::temp_folder folder_{"tolvex_nodeadmin"};
  std::string root_ = folder_.path(), master_, previousDir_;
  cluster_config cluster_;
  std::vector<pid_t> nodes_;
  std::mutex mutex_;
  std::vector<int> numbers_;
  std::vector<std::string> texts_;
};

TEST_F(NodeAdmin, CommandsAndTheWrongSecret) {
  startNode(kSecret);
  startNode("a secret of another cluster");
  char reply[kNodeReplySize];
  EXPECT_TRUE(isNodeThere(cluster_, cluster_.nodes[0], -1));
  EXPECT_TRUE(sendNodeCommand(cluster_, cluster_.nodes[0], 7, "PAUSEJOB 7", reply));
  EXPECT_STREQ(reply, kNodeGreeting);
  // The node that cannot prove the secret is absent, and hears no command.
  EXPECT_FALSE(isNodeThere(cluster_, cluster_.nodes[1], -1));
  EXPECT_TRUE(reported(ERR_INVALID_IPC_RESPONSE, "node failed authentication"));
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
  EXPECT_EQ(count(ERR_REMOTE_FILE_UPDATED), 4 * 3);
  EXPECT_EQ(count(ERR_REMOTE_FILE_NOT_UPDATED), 0);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(readFile(nodeHome(i) + "/config/enzymes"), readFile(master_ + "/config/enzymes"));
    EXPECT_EQ(readFile(nodeHome(i) + "/bin/nph-tolvex.exe"), std::string(20000, 'x'));
    EXPECT_EQ(getFileModificationTime((nodeHome(i) + "/taxonomy/nodes.dmp").c_str()),
              getFileModificationTime((master_ + "/taxonomy/nodes.dmp").c_str()));
  }
  // Missing product files are named, not sent.
  EXPECT_TRUE(reported(ERR_CLUS_BINARY_MISSING, "../config/unimod.xml"));

  // Nothing changed: nothing is sent. An absent node is passed over.
  clearReports();
  cluster_node& absent = cluster_.nodes[cluster_.nodeCount++];
  setClusterNodeDefaults(absent);
  std::snprintf(absent.address, sizeof absent.address, "127.0.0.1");
  absent.port = freePort();
  replicateFilesToNodes(datfile, cluster_, -1, nullptr);
  EXPECT_EQ(count(ERR_REMOTE_FILE_UPDATED), 0);
  EXPECT_EQ(count(ERR_REMOTE_FILE_NOT_UPDATED), 0);
  --cluster_.nodeCount;

  // Dates 1 second apart count as equal; 2 seconds apart do not.
  const std::time_t date = getFileModificationTime((master_ + "/config/enzymes").c_str());
  setFileModificationTime((nodeHome(0) + "/config/enzymes").c_str(), date + 1);
  setFileModificationTime((nodeHome(1) + "/config/enzymes").c_str(), date + 2);
  clearReports();
  replicateFilesToNodes(datfile, cluster_, -1, nullptr);
  EXPECT_EQ(count(ERR_REMOTE_FILE_UPDATED), 1);
  EXPECT_TRUE(reported(ERR_REMOTE_FILE_UPDATED, "../config/enzymes on computer node1"));

  // A changed file goes to every node.
  writeFile(master_ + "/config/tolvex.dat", "Options\nMaxConcurrentSearches 5\nend\n");
  clearReports();
  replicateFilesToNodes(datfile, cluster_, -1, nullptr);
  EXPECT_EQ(count(ERR_REMOTE_FILE_UPDATED), 3);
  EXPECT_EQ(readFile(nodeHome(2) + "/config/tolvex.dat"), "Options\nMaxConcurrentSearches 5\nend\n");
}

TEST_F(NodeAdmin, NodeKeepsFilesInsideItsFolder) {
  startNode(kSecret);
  std::string error;
  const std::string data = "not for you";
  EXPECT_FALSE(sendFileToNode(cluster_, cluster_.nodes[0], -1, "../../../escaped.txt", data.data(),
                              static_cast<std::int64_t>(data.size()), 0, error));
  EXPECT_FALSE(fs::exists(root_ + "/escaped.txt"));
  EXPECT_TRUE(reported(ERR_INVALID_IPC_RESPONSE, "Error file name outside the node folder"));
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
      EXPECT_EQ(readFile(nodeHome(n) + "/testdb/testdb_1." + letter + "00"),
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

TEST_F(NodeAdmin, DividesADatabaseByUsableCpus) {
  startNode(kSecret).usableCpus = 2;
  startNode(kSecret).usableCpus = 6;
  test_database db = makeDatabase(master_ + "/sequence/testdb/current", 10);
  // Nine entries 100 bytes apart in a sequence file of 1000 bytes.
  std::string index(9 * 48, '\0');
  for (std::int64_t e = 0; e < 9; ++e) {
    std::int64_t offset = e * 100;
    std::memcpy(&index[static_cast<std::size_t>(e) * 48 + 16], &offset, sizeof offset);
  }
  writeFile(db.folder + "/testdb_1.i00", index);
  writeFile(db.folder + "/testdb_1.s00", std::string(1000, 'A'));
  db.half->entryCount = 9;
  db.half->compressedTime = 1700000000;
  db.half->fastaTime = 1690000000;
  db.half->longestSequence = 321;
  db.half->skippedTooLong = 2;
  db.half->accessionRoom = 17;
  db.half->taxonomyCount = 7;
  cluster_.ipcLogging = 2;  // the commands show in the traffic log
  setStatsInfo(cluster_, db.half.get(), 3);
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

TEST_F(NodeAdmin, NodeThatStopsAnsweringMidTransfer) {
  startNode(kSecret);
  startNode(kSecret, {"--stall-after", "16384"});
  cluster_.ipcTimeout = 1;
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
  EXPECT_EQ(readFile(nodeHome(0) + "/testdb/testdb_1.i00"), readFile(db.folder + "/testdb_1.i00"));
  EXPECT_FALSE(fs::exists(nodeHome(1) + "/testdb/testdb_1.i00"));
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
  std::snprintf(cluster_.nodeListFile, sizeof cluster_.nodeListFile, "%s", list.c_str());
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

TEST_F(NodeAdmin, NodeScriptRunsWithAnArgumentVector) {
  const std::string out = root_ + "/script.out";
  const std::string script = root_ + "/node_script.sh";
  writeFile(script, "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > '" + out + "'\nexit 0\n", 0755);
  std::snprintf(cluster_.nodeScript, sizeof cluster_.nodeScript, "%s", script.c_str());
  cluster_node node;
  setClusterNodeDefaults(node);
  std::snprintf(node.address, sizeof node.address, "10.1.2.3");
  node.port = 5002;
  node.osIndex = 6;
  std::snprintf(node.homeDirectory, sizeof node.homeDirectory, "/srv/node; touch /tmp/x");
  EXPECT_TRUE(runNodeScript(cluster_, node, "StartNode"));
  const std::string expected = "-i\n10.1.2.3\n-r\n5002\n-t\nStartNode\n-f\n/srv/node; touch /tmp/x\n-o\nLinux\n-s\n" +
                               master_ + "\n";
  EXPECT_EQ(readFile(out), expected);  // the folder with ";" stayed one argument
  EXPECT_TRUE(reported(ERR_RAN_SYSTEM_COMMAND, "return code was 0"));

  // A node name that is not a plain host name or address never reaches a
  // command line.
  fs::remove(out);
  std::snprintf(node.address, sizeof node.address, "-x;reboot");
  EXPECT_FALSE(runNodeScript(cluster_, node, "StopNode"));
  EXPECT_FALSE(fs::exists(out));
}

TEST_F(NodeAdmin, RebootUnderTheAddressWhenThereIsNoHostName) {
  const std::string out = root_ + "/reboot.out";
  const std::string script = root_ + "/reboot.sh";
  writeFile(script, "#!/bin/sh\necho \"$1\" > '" + out + "'\n", 0755);
  std::snprintf(cluster_.nodeRebootScript, sizeof cluster_.nodeRebootScript, "%s", script.c_str());
  cluster_.nodeCount = 1;
  setClusterNodeDefaults(cluster_.nodes[0]);
  std::snprintf(cluster_.nodes[0].address, sizeof cluster_.nodes[0].address, "10.1.2.4");
  cluster_.nodes[0].hostName[0] = '\0';
  rebootNode(cluster_, 0, -1);
  EXPECT_EQ(readFile(out), "10.1.2.4\n");
  EXPECT_TRUE(reported(ERR_REBOOT_NODE, "Reboot request on 10.1.2.4 computer sent"));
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
  EXPECT_FALSE(copyFileIfChanged(target.c_str(), (root_ + "/src/missing").c_str(), &upToDate));
  EXPECT_FALSE(upToDate);
  EXPECT_TRUE(reported(ERR_CLUS_BINARY_MISSING, "missing"));
  EXPECT_TRUE(reported(ERR_FILE_UPDATED, target));
}

TEST_F(NodeAdmin, SilentAndTricklingClientsBlockNobody) {
  // The handshake's deadline shortened to a second, so that the test does
  // not sit out the ten seconds of the running service.
  const cluster_node& node = startNode(kSecret, {"--timeout", "1000"});
  const int silent = connectTo(node.port);
  ASSERT_GE(silent, 0);
  // A byte every half second: never quiet for long, never done.
  std::atomic<bool> trickleEnded{false};
  std::thread trickle([&] {
    const int fd = connectTo(node.port);
    timeval wait{0, 500000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    char c = 0;
    for (int i = 0; i < 60 && !trickleEnded; ++i)
      trickleEnded = ::send(fd, "A", 1, MSG_NOSIGNAL) != 1 || ::recv(fd, &c, 1, 0) == 0;
    ::close(fd);
  });
  // Served while both hold their connections.
  EXPECT_TRUE(isNodeThere(cluster_, node, -1));
  // The node ends both by itself.
  EXPECT_EQ(receiveText(silent), "");
  ::close(silent);
  trickle.join();
  EXPECT_TRUE(trickleEnded);
  EXPECT_TRUE(isNodeThere(cluster_, node, -1));
}

TEST_F(NodeAdmin, NodeServesSixteenConnectionsAndRefusesMore) {
  const cluster_node& node = startNode(kSecret);
  std::vector<int> held;
  for (int i = 0; i < 16; ++i) held.push_back(connectTo(node.port));
  const int extra = connectTo(node.port);
  EXPECT_EQ(receiveText(extra), "Error node busy");
  ::close(extra);
  for (int fd : held) ::close(fd);
  // Their threads end with them (on a busy machine that may take a while);
  // the node serves again.
  bool there = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!there && std::chrono::steady_clock::now() < deadline) {
    there = isNodeThere(cluster_, node, -1);
    if (!there) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(there);
}

TEST_F(NodeAdmin, OverlongCommandLineIsRefusedWhole) {
  const cluster_node& node = startNode(kSecret);
  hand_master master(node.port);
  ASSERT_TRUE(master.isOpen());
  EXPECT_EQ(master.ask("INITIALISE_NODE"), kNodeGreeting);
  // Cut at 1199 characters, the tail would run as a command of its own.
  EXPECT_EQ(master.ask("ARE_YOU_THERE" + std::string(1186, 'A') + "SHUTDOWN_NODE"), "Error command too long");
  EXPECT_EQ(master.ask("IS_NODE_INITIALISED"), kNodeGreeting);
  EXPECT_EQ(master.ask("ARE_YOU_THERE " + std::string(1185, 'A')), kNodeGreeting);  // 1199: the longest
  EXPECT_EQ(master.ask("GOODBYE"), kNodeGreeting);
  EXPECT_EQ(nodeLog(0), "INITIALISE_NODE\nIS_NODE_INITIALISED\nARE_YOU_THERE\nGOODBYE\n");
}

TEST_F(NodeAdmin, SymbolicLinksDoNotLeadOutOfTheHome) {
  const cluster_node& node = startNode(kSecret);
  const std::string outside = root_ + "/outside";
  writeFile(outside + "/secret.txt", std::string(1234, 's'));
  fs::create_directory_symlink(outside, nodeHome(0) + "/bin/up");
  fs::create_directory_symlink("../outside", nodeHome(0) + "/rel");
  fs::create_symlink(outside + "/secret.txt", nodeHome(0) + "/bin/secret.txt");
  const std::string data = "planted";
  std::string error;
  for (const char* name : {"up/planted.txt", "../rel/planted.txt", "up/deeper/planted.txt"})
    EXPECT_FALSE(sendFileToNode(cluster_, node, -1, name, data.data(), static_cast<std::int64_t>(data.size()), 0, error))
        << name;
  EXPECT_EQ(fs::directory_iterator(outside)->path().filename(), "secret.txt");
  EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
  for (const char* name : {"up/secret.txt", "../rel/secret.txt", "secret.txt"}) {
    std::int64_t length = -1;
    EXPECT_TRUE(getRemoteFileLength(cluster_, node, -1, name, length)) << name;
    EXPECT_EQ(length, 0) << name;  // as for a file the node does not have
  }
  // Files of the home itself are still reached.
  ASSERT_TRUE(sendFileToNode(cluster_, node, -1, "../config/kept.txt", data.data(),
                             static_cast<std::int64_t>(data.size()), 0, error));
  std::int64_t length = -1;
  EXPECT_TRUE(getRemoteFileLength(cluster_, node, -1, nodeHome(0) + "/config/kept.txt", length));
  EXPECT_EQ(length, static_cast<std::int64_t>(data.size()));
}

TEST_F(NodeAdmin, NodeRefusesWhatIsNotADecimalNumber) {
  const cluster_node& node = startNode(kSecret);
  hand_master master(node.port);
  ASSERT_TRUE(master.isOpen());
  for (const char* length : {"abc", "0x10", "-1", "+5", "1e3", "", "1099511627777"})
    EXPECT_EQ(master.ask(std::string("SEND_FILE_START a.txt ") + length + " 0"), "Error bad file length") << length;
  EXPECT_EQ(master.ask("SEND_FILE_START a.txt 5 0x10"), "Error bad file date");
  EXPECT_FALSE(fs::exists(nodeHome(0) + "/bin/a.txt"));
  for (const char* entries : {"-9223372036854775808 9223372036854775807", "0 9223372036854775807", "0 abc",
                              "5 3", "2147483648 2147483648"})
    EXPECT_EQ(master.ask(std::string("SET_STATS_INFO db 1 2 3 4 5 6 7 ") + entries), "Error bad SET_STATS_INFO")
        << entries;
  EXPECT_EQ(master.ask("NUM_SEQS_FOR_THIS_DB db"), greetingWith("0"));
  EXPECT_EQ(master.ask("SET_STATS_INFO db 1 2 3 4 5 6 7 0 2147483647"), kNodeGreeting);
  EXPECT_EQ(master.ask("NUM_SEQS_FOR_THIS_DB db"), greetingWith("2147483648 0 2147483647"));
  EXPECT_EQ(master.ask("SET_STATS_INFO db 1 2 3 4 5 6 7 0 -1"), kNodeGreeting);  // an empty part
  EXPECT_EQ(master.ask("NUM_SEQS_FOR_THIS_DB db"), greetingWith("0"));
}

TEST_F(NodeAdmin, NodeLogIsNotOpenToAllWhateverTheUmask) {
  const mode_t previous = ::umask(0);
  const cluster_node& node = startNode(kSecret);
  ::umask(previous);
  EXPECT_TRUE(isNodeThere(cluster_, node, -1));
  struct stat st = {};
  ASSERT_EQ(::stat((nodeHome(0) + "/node.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777 & ~0660u, 0u) << std::oct << (st.st_mode & 0777);
}

// A connection closed before its first byte, as a probe of whether the
// node listens, is no fault and leaves nothing in the node's error log; one
// that ends in the middle of the handshake is logged.
TEST_F(NodeAdmin, ProbeOfTheNodeLeavesNoErrorInItsLog) {
  fs::create_directories(master_ + "/logs");  // the node runs in master/bin: its log is ../logs/errorlog.txt
  const cluster_node& node = startNode(kSecret);
  ::close(connectTo(node.port));
  EXPECT_TRUE(isNodeThere(cluster_, node, -1));
  const int halfway = connectTo(node.port);
  ASSERT_EQ(::send(halfway, "X", 1, MSG_NOSIGNAL), 1);
  ::close(halfway);
  std::string log;
  for (int i = 0; i < 3000 && (log = readFile(master_ + "/logs/errorlog.txt")).find("M00198") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::size_t readFailures = 0;
  for (std::size_t at = log.find("M00198"); at != std::string::npos; at = log.find("M00198", at + 1)) ++readFailures;
  EXPECT_EQ(readFailures, 1u) << log;
}

// A worker that ends without a step of its own (SIGKILL, as the
// out-of-memory killer sends it) leaves no job folder with the master's
// query file on the node: the service removes it once the worker has ended.
// The folders of other jobs stay.
TEST_F(NodeAdmin, JobFolderGoesWhenItsWorkerIsKilled) {
  const std::string home = nodeHome(0);
  const std::string job = home + "/tmp/job7_Ab3xYz";
  const std::string other = home + "/tmp/job8_Cd4wVu";
  writeFile(other + "/F8.dat.que.0", "another job's spectra");
  writeFile(home + "/cgi/worker",
            "#!/bin/sh\nmkdir ../tmp/job7_Ab3xYz && echo spectra > ../tmp/job7_Ab3xYz/F7.dat.que.0\nkill -KILL $$\n",
            0755);
  const cluster_node& node = startNode(kSecret, {"--worker", home + "/cgi/worker"});
  {
    hand_master master(node.port);
    ASSERT_TRUE(master.isOpen());
    // The connection ends with the worker, once it has made its folder.
    EXPECT_EQ(master.ask("TOLVEX 0 4097 7"), "(no reply)");
  }
  EXPECT_NE(nodeLog(0).find("worker 7"), std::string::npos);
  for (int i = 0; i < 3000 && fs::exists(job); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(fs::exists(job));
  EXPECT_EQ(readFile(other + "/F8.dat.que.0"), "another job's spectra");
}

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
