// What the tests of node administration share: stand-in node services on
// 127.0.0.1 started by the test and ended with it, plain and authenticated
// connections made by hand, and the reports of the master side collected.
#pragma once

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/cluster/m_socket.h"
#include "common/cluster/node_admin.h"
#include "common/cluster/node_auth.h"
#include "common/messages/error_reporter.h"
#include "platform/process.h"
#include "tests/support/temp_folder.h"
#include "tests/support/build_paths.h"

namespace vendrax::node_testing {

namespace fs = std::filesystem;

inline const std::string kSecret = "correct horse battery staple";
inline const std::string kNodeProgramPath = test_support::binaryDir() + "/tools/vx-tolvexnode";
// A node's configuration of the test database "testdb", whose pieces a
// node takes in "sequence/testdb/" as "testdb_<anything>.i00" and so on.
inline const std::string kTestDatabaseConfiguration =
    "Databases\ntestdb\t../sequence/testdb/current/testdb_*.fasta\tAA\t1234\t1\t1\t1\t1\t0\t0\t2\t3\t0\nend\n";

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void writeFile(const std::string& path, const std::string& content, mode_t mode = 0644) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << content;
  ::chmod(path.c_str(), mode);
}

// Binds the socket to a port of the loopback address that the kernel
// chooses, and returns that port.
inline int bindLoopback(int fd) {
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  return ntohs(a.sin_port);
}

// A loopback port bound (and not listened on) for as long as it lives: a
// connection to it is refused, and no other program can take it meanwhile.
class held_port {
 public:
  held_port() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)), port_(bindLoopback(fd_)) {}
  held_port(const held_port&) = delete;
  held_port& operator=(const held_port&) = delete;
  ~held_port() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
};

// A loopback port that can be bound now, drawn at random outside the
// kernel's ephemeral range, where outgoing connections and listeners on port
// 0 take theirs: only another program started on a port drawn so may take
// it before the program it is meant for listens (startNode then draws
// again).
inline int freePort() {
  int low = 32768, high = 60999;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low >> high;
  // Below the range when there is room for it there, else above it.
  const bool below = low > 4096;
  std::random_device seed;
  std::mt19937 draw(seed());
  std::uniform_int_distribution<int> ports(below ? std::min(20000, low / 2) : high + 1, below ? low - 1 : 65535);
  for (int tries = 0; tries < 1000; ++tries) {
    const int port = ports(draw);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    if (bound) return port;
  }
  ADD_FAILURE() << "no free loopback port outside the ephemeral range";
  return 0;
}

// Whether process PID itself listens on loopback port PORT: a port open to
// a probe may be another program's.
inline bool listensOn(pid_t pid, int port) {
  std::vector<std::string> sockets;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, skipped, inode;
      fields >> slot >> local >> remote >> state;
      for (int i = 0; i < 5; ++i) fields >> skipped;
      fields >> inode;
      const std::size_t colon = local.rfind(':');
      if (state == "0A" && colon != std::string::npos && std::stoi(local.substr(colon + 1), nullptr, 16) == port)
        sockets.push_back("socket:[" + inode + "]");
    }
  }
  std::error_code error;
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    const fs::path target = fs::read_symlink(fd.path(), error);
    if (!error && std::find(sockets.begin(), sockets.end(), target.string()) != sockets.end()) return true;
  }
  return false;
}

// A plain connection to the port that sends nothing by itself; a read waits
// at most 30 seconds.
inline int connectTo(int port) {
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
inline std::string receiveText(int fd) {
  std::string text;
  for (char c = 0;;) {
    ssize_t n = ::recv(fd, &c, 1, 0);
    if (n < 0 && errno != ECONNRESET) return "(timed out)";
    if (n <= 0 || c == '\0') return text;
    text += c;
  }
}

inline bool listening(int port) {
  const int fd = connectTo(port);
  if (fd >= 0) ::close(fd);
  return fd >= 0;
}

inline std::string greetingWith(const std::string& value) { return std::string(kNodeGreeting) + " " + value; }

// Waits, at most 30 seconds, until the condition holds; whether it does.
inline bool eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 3000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

// A master's authenticated connection made by hand, for the commands that
// the master code never sends.
class hand_master {
 public:
  explicit hand_master(int port, const std::string& secret = kSecret) {
    socketInit(s_, -1, 0, 0, 0, 0);
    s_.timeoutMs = 30000;
    open_ = socketConnect(s_, false, "127.0.0.1", "", static_cast<unsigned>(port)) && authenticateNode(s_, secret);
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
  // Sends the command through the channel and reads a reply written on the
  // bare connection, as a stand-in worker of a shell script writes it.
  std::string askForPlainReply(const std::string& command) {
    if (!socketWriteString(s_, command.c_str())) return "(not sent)";
    std::string reply;
    for (char c = 1; c != '\0' && reply.size() < kNodeReplySize;) {
      if (::recv(s_.handle, &c, 1, 0) != 1) return "(no reply)";
      if (c != '\0') reply += c;
    }
    return reply;
  }

 private:
  m_socket s_;
  bool open_ = false;
};

// A master's folder with its cluster secret, the working folder its "bin";
// the stand-in nodes the test starts go into the cluster record, and the
// master side's reports are collected.
class node_fixture : public ::testing::Test {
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
    for (std::size_t i = 0; i < nodes_.size(); ++i) stopNode(static_cast<int>(i));
    error_reporter::setTestSink(nullptr);
    setClusterSecretFile("../config/cluster.secret");
    ASSERT_EQ(::chdir(previousDir_.c_str()), 0);
  }

  // Starts a stand-in node and adds it to the cluster record; with
  // filesBeneathHome it is told its home alone, and finds its secret and
  // settings store there.
  cluster_node& startNode(const std::string& secret, std::vector<std::string> extra = {},
                          bool filesBeneathHome = false) {
    const int index = cluster_.nodeCount;
    const std::string home = root_ + "/node" + std::to_string(index);
    fs::create_directories(home + "/bin");
    writeFile(home + "/config/cluster.secret", secret + "\n", 0600);
    // Started again on another port when the one drawn was taken before it
    // listened.
    int port = 0;
    const std::size_t started = nodes_.size();
    for (int tries = 0; tries < 5; ++tries) {
      port = freePort();
      std::vector<std::string> args = {kNodeProgramPath, "--port", std::to_string(port), "--home", home,
                                       "--bind", "127.0.0.1"};
      if (!filesBeneathHome)
        args.insert(args.end(), {"--secret", home + "/config/cluster.secret", "--store", home + "/registry.dat"});
      args.insert(args.end(), extra.begin(), extra.end());
      // Its output goes to its folder, and it ends with this test's process
      // however that ends.
      platform::spawn_options options;
      options.output = home + "/node.out";
      options.errors_to_output = true;
      options.parent_death_signal = SIGKILL;
      const pid_t pid = platform::spawn_process(args, options);
      EXPECT_GT(pid, 0);
      bool ended = false;
      for (int i = 0; i < 3000 && !ended && !listensOn(pid, port); ++i) {
        ended = ::waitpid(pid, nullptr, WNOHANG) == pid;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      if (!ended) {
        nodes_.push_back(pid);
        break;
      }
    }
    if (nodes_.size() == started) {
      ADD_FAILURE() << "the node service did not start: " << readFile(home + "/node.out");
      nodes_.push_back(-1);
    }
    cluster_node& node = cluster_.nodes[index];
    setClusterNodeDefaults(node);
    std::snprintf(node.address, sizeof node.address, "127.0.0.1");
    std::snprintf(node.hostName, sizeof node.hostName, "node%d", index);
    node.port = port;
    node.osIndex = 6;  // Linux
    node.homeDirectory = home;
    node.usableCpus = node.cpus = 2;
    ++cluster_.nodeCount;
    return node;
  }
  // Ends node i's service (SIGTERM) and waits for it; the programs it
  // started run on.
  void stopNode(int i) {
    pid_t& pid = nodes_.at(static_cast<std::size_t>(i));
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
  }
  std::string nodeHome(int i) const { return root_ + "/node" + std::to_string(i); }
  // Gives every node started the configuration.
  void configureNodes(const std::string& configuration) {
    for (int i = 0; i < cluster_.nodeCount; ++i) writeFile(nodeHome(i) + "/config/tolvex.dat", configuration);
  }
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
  std::vector<pid_t> nodes_;  // node i's service, -1 once stopped
  std::mutex mutex_;
  std::vector<int> numbers_;
  std::vector<std::string> texts_;
};

}  // namespace vendrax::node_testing
