// The node service against what a master, or anyone, sends it: names that
// lead out of its home or to files no master replicates, silent and trickling connections, too many
// connections, a stranger holding more connections than the node has
// places, over-long command lines, symbolic links out of its home, numbers
// that are not numbers, its log's mode and a probe of whether it listens.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/cluster/node_admin.h"
#include "common/sys/content_digest.h"
#include "common/cluster/node_auth.h"
#include "common/messages/error_numbers.h"
#include "tests/tools/node_test_support.h"

namespace vendrax {
namespace {

using namespace node_testing;

class NodeService : public node_fixture {};

// A node's configuration of one database, prepared from
// "small-yeast.fasta", whose taxonomy rule names "names.dmp" and
// "nodes.dmp".
const std::string kNodeConfiguration =
    "Databases\nyeast\t../sequence/yeast/small-yeast.fasta\tAA\t1234\t1\t1\t1\t1\t0\t0\t2\t3\t0\t2\nend\n"
    "PARSE\nRULE_2\t\">\\([^ ]*\\)\"\nRULE_3\t\">[^ ]* \\(.*\\)\"\nend\n"
    "Taxonomy_2\nEnabled\t1\nSpeciesFiles\tNCBI:names.dmp\nNodesFiles\tNCBI:nodes.dmp\nend\n";

// The configuration with its database's path made the given one.
std::string withDatabasePath(std::string text, const std::string& path) {
  const std::string from = "../sequence/yeast/small-yeast.fasta";
  return text.replace(text.find(from), from.size(), path);
}

// What a command line prints on standard output, and its exit status.
std::string outputOf(const std::string& command, int& status) {
  std::string said;
  std::FILE* program = ::popen(command.c_str(), "r");
  if (program == nullptr) return said;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, program)) said += buffer;
  status = ::pclose(program);
  return said;
}

TEST_F(NodeService, NodeKeepsFilesInsideItsFolder) {
  startNode(kSecret);
  std::string error;
  const std::string data = "not for you";
  EXPECT_FALSE(sendFileToNode(cluster_, cluster_.nodes[0], -1, "../../../escaped.txt", data.data(),
                              static_cast<std::int64_t>(data.size()), 0, error));
  EXPECT_FALSE(fs::exists(root_ + "/escaped.txt"));
  EXPECT_TRUE(reported(ERR_INVALID_IPC_RESPONSE, "Error file name outside the node folder"));
}

TEST_F(NodeService, SilentAndTricklingClientsBlockNobody) {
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

// The service serves 16 connections at once and refuses the next one while
// they last. Which connection the kernel hands the service first is not its
// to choose, so the 16 are first known served (each finished the handshake
// and was answered a command, which the service does only once the
// connection holds a place of work, for the two minutes the service now
// waits for the next command), and only then is the 17th made.
TEST_F(NodeService, NodeServesSixteenConnectionsAndRefusesMore) {
  const cluster_node& node = startNode(kSecret, {"--timeout", "120000"});
  std::vector<std::unique_ptr<hand_master>> held;
  for (int i = 0; i < 16; ++i) {
    held.push_back(std::make_unique<hand_master>(node.port));
    ASSERT_TRUE(held.back()->isOpen()) << "connection " << i;
    ASSERT_EQ(held.back()->ask("ARE_YOU_THERE"), kNodeGreeting) << "connection " << i;
  }
  const int extra = connectTo(node.port);
  EXPECT_EQ(receiveText(extra), "Error node busy");
  ::close(extra);
  // Each of the 16 is still served.
  for (auto& master : held) EXPECT_EQ(master->ask("ARE_YOU_THERE"), kNodeGreeting);
  held.clear();
  // Their threads end with them (on a busy machine that may take a while);
  // the node serves again.
  EXPECT_TRUE(eventually([&] { return isNodeThere(cluster_, node, -1); }));
}

// A peer without the secret that holds more silent connections than the
// node has places, and opens a new one for each the node closes, costs the
// master nothing: neither its handshake nor the places of its work. The
// peer's connections are all made (and so queued before the master's)
// before each of the master's, so that what is counted does not depend on
// how fast either side runs.
TEST_F(NodeService, StrangersHoldingConnectionsNeverTurnTheMasterAway) {
  const cluster_node& node = startNode(kSecret);
  std::vector<int> stranger(100);
  for (int& fd : stranger) fd = connectTo(node.port);
  // Opens a new connection for each one the node has closed (or answered).
  const auto reopenClosed = [&] {
    for (int& fd : stranger) {
      pollfd p = {fd, POLLIN, 0};
      if (fd >= 0 && ::poll(&p, 1, 0) == 0) continue;
      if (fd >= 0) ::close(fd);
      fd = connectTo(node.port);
    }
  };
  int served = 0;
  for (int round = 0; round < 10; ++round) {
    reopenClosed();
    if (isNodeThere(cluster_, node, -1)) ++served;
  }
  EXPECT_EQ(served, 10);
  // Sixteen masters hold the places of work, whatever the stranger holds.
  std::vector<std::unique_ptr<hand_master>> held;
  for (int i = 0; i < 16; ++i) {
    reopenClosed();
    held.push_back(std::make_unique<hand_master>(node.port));
    EXPECT_TRUE(held.back()->isOpen()) << "master " << i;
  }
  for (auto& master : held) EXPECT_EQ(master->ask("ARE_YOU_THERE"), kNodeGreeting);
  for (int fd : stranger)
    if (fd >= 0) ::close(fd);
}

// A connection from the loopback address source to the port that sends a
// master's whole first message, "AUTH" and a nonce of its own, and then
// nothing; -1 when it could not be made.
int wholeFirstMessageFrom(const std::string& source, int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  ::inet_pton(AF_INET, source.c_str(), &a.sin_addr);
  sockaddr_in to = a;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  const std::string request = "AUTH " + std::string(32, 'a' + static_cast<char>(fd % 6)) + std::string(1, '\0');
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 ||
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A stranger without the secret that holds 150 connections to the port from
// the addresses given by turns, each of which sent a whole first message,
// and reopens each one the node closes at once, in a thread of its own,
// until it goes.
class whole_message_flood {
 public:
  whole_message_flood(std::vector<std::string> sources, int port)
      : sources_(std::move(sources)), port_(port), held_(150, -1) {
    for (std::size_t i = 0; i < held_.size(); ++i) held_[i] = wholeFirstMessageFrom(source(i), port_);
    thread_ = std::thread([this] { reopen(); });
  }
  ~whole_message_flood() {
    ending_ = true;
    thread_.join();
    for (int fd : held_)
      if (fd >= 0) ::close(fd);
  }
  int reopened() const { return reopened_; }

 private:
  const std::string& source(std::size_t i) const { return sources_[i % sources_.size()]; }
  void reopen() {
    std::vector<pollfd> polled(held_.size());
    char challenge[256];
    while (!ending_) {
      for (std::size_t i = 0; i < held_.size(); ++i) polled[i] = {held_[i], POLLIN, 0};
      ::poll(polled.data(), polled.size(), 10);
      for (std::size_t i = 0; i < held_.size(); ++i) {
        if (held_[i] >= 0 && polled[i].revents == 0) continue;
        // The node's challenge is read and left unanswered.
        if (held_[i] >= 0 && ::recv(held_[i], challenge, sizeof challenge, MSG_DONTWAIT) > 0) continue;
        if (held_[i] >= 0) ::close(held_[i]);
        held_[i] = wholeFirstMessageFrom(source(i), port_);
        ++reopened_;
      }
    }
  }

  const std::vector<std::string> sources_;
  const int port_;
  std::vector<int> held_;
  std::atomic<bool> ending_{false};
  std::atomic<int> reopened_{0};
  std::thread thread_;
};

// A stranger that floods the node with whole first messages, from one
// address or from twenty, and reopens every connection the node closes,
// never keeps a master from its handshake: each of twenty exchanges of the
// master's own code succeeds while it goes on, and the node's log tells no
// failed handshake of the master's address.
TEST_F(NodeService, WholeFirstMessagesOfStrangersNeverTurnTheMasterAway) {
  fs::create_directories(nodeHome(0) + "/logs");  // the node's error log is <home>/logs/errorlog.txt
  const std::vector<std::string> one = {"127.0.0.2"};
  std::vector<std::string> twenty;
  for (int i = 2; i < 22; ++i) twenty.push_back("127.0.0." + std::to_string(i));
  for (const auto& sources : {one, twenty}) {
    SCOPED_TRACE(sources.size());
    const int index = cluster_.nodeCount;
    const cluster_node& node = startNode(kSecret);
    int served = 0;
    {
      whole_message_flood flood(sources, node.port);
      for (int i = 0; i < 20; ++i) served += isNodeThere(cluster_, node, -1);
      EXPECT_GT(flood.reopened(), 0) << "the node closed none of the stranger's connections";
    }
    EXPECT_EQ(served, 20);
    stopNode(index);
  }
  const std::string log = readFile(nodeHome(0) + "/logs/errorlog.txt");
  EXPECT_NE(log.find("Failed handshakes from 127.0.0.2: "), std::string::npos) << log;
  EXPECT_EQ(log.find("Failed handshakes from 127.0.0.1: "), std::string::npos) << log;
}

// The node service stopped (SIGTERM) as soon as a master has sent its
// proof, while the service hands the connection to a thread of its own: the
// service ends cleanly, its threads using nothing that went before them
// (the sanitized build tells any use of what is gone), whichever moment of
// the hand-over the stop meets, over thirty stops.
TEST_F(NodeService, AStopJustAfterAHandshakeEndsTheServiceCleanly) {
  for (int i = 0; i < 30; ++i) {
    const cluster_node& node = startNode(kSecret);
    const pid_t pid = nodes_.back();
    const int fd = connectTo(node.port);
    ASSERT_GE(fd, 0);
    const std::string masterNonce(32, 'b');
    const std::string request = "AUTH " + masterNonce;
    ASSERT_EQ(::send(fd, request.c_str(), request.size() + 1, MSG_NOSIGNAL), static_cast<ssize_t>(request.size() + 1));
    // "<greeting> <node nonce> <proof>"
    const std::string challenge = receiveText(fd);
    ASSERT_EQ(challenge.rfind(kNodeGreeting, 0), 0u) << challenge;
    const std::string nodeNonce = challenge.substr(kNodeGreetingLength + 1, 32);
    const std::string answer = "AUTH_OK " + hmacSha256Hex(kSecret, "master:" + masterNonce + ":" + nodeNonce);
    ASSERT_EQ(::send(fd, answer.c_str(), answer.size() + 1, MSG_NOSIGNAL), static_cast<ssize_t>(answer.size() + 1));
    ::kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    nodes_.back() = -1;
    ::close(fd);
    const std::string output = readFile(nodeHome(i) + "/node.out");
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "stop " << i << ": " << status << "\n" << output;
    ASSERT_EQ(output.find("Sanitizer"), std::string::npos) << "stop " << i << ":\n" << output;
  }
}

TEST_F(NodeService, OverlongCommandLineIsRefusedWhole) {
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

TEST_F(NodeService, SymbolicLinksDoNotLeadOutOfTheHome) {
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
  ASSERT_TRUE(sendFileToNode(cluster_, node, -1, "../taxonomy/nodes.dmp", data.data(),
                             static_cast<std::int64_t>(data.size()), 0, error));
  std::int64_t length = -1;
  EXPECT_TRUE(getRemoteFileLength(cluster_, node, -1, nodeHome(0) + "/taxonomy/nodes.dmp", length));
  EXPECT_EQ(length, static_cast<std::int64_t>(data.size()));
  // A digest is of a regular file of the home alone; anything else is "-".
  hand_master master(node.port);
  ASSERT_TRUE(master.isOpen());
  EXPECT_EQ(master.ask("GETFILEDIGEST ../taxonomy/nodes.dmp"),
            std::string(kNodeGreeting) + " " + hexText(textDigest(data)));
  for (const char* name : {"up/secret.txt", "../rel/secret.txt", "secret.txt", "../config", "../config/none.txt"})
    EXPECT_EQ(master.ask(std::string("GETFILEDIGEST ") + name), std::string(kNodeGreeting) + " -") << name;
}

// Every node holds the cluster secret, so a peer that proved it may be any
// node: the service takes only what a master replicates, and never its
// programs, its secret, its settings store or its security files, whatever
// name leads there, naming the peer that sent them.
TEST_F(NodeService, NodeTakesOnlyWhatAMasterReplicates) {
  const cluster_node& node = startNode(kSecret);
  const std::string home = nodeHome(0);
  writeFile(home + "/config/tolvex.dat", kNodeConfiguration);
  writeFile(home + "/cgi/nph-tolvex1", "program", 0755);
  writeFile(home + "/config/registry.dat", "store", 0600);
  const std::string data = "planted";
  std::string error;
  for (const char* name : {"../cgi/nph-tolvex1", "../bin/vx-tolvexnode.exe", "vx-tolvexnode.exe",
                           "../config/cluster.secret", "../config/./cluster.secret", "../config/registry.dat",
                           "../config/users.xml", "../config/nodelist.txt", "../registry.dat", "../node.log",
                           "../cluster/Linux/vx-tolvexnode.exe", "../taxonomy.dmp", "../taxonomy/p",
                           "../taxonomy/ncbi/nodes.dmp", "../taxonomy/sub/dir/names.dmp", "../taxonomy/other.dmp",
                           "../sequence/yeast/small-yeast.fasta", "../sequence/yeast/small-yeast.s00.tolvex-tmp.1",
                           "../sequence/yeast/x.s00", "../sequence/yeast/small-yeast.nam",
                           "../sequence/yeast/sub/small-yeast.s00", "../sequence/other/small-yeast.s00",
                           "../sequence/yeast/small-yeast.s01", "../html/xmlns/schema/other.xsd",
                           "../yeast/small-yeast.s00"}) {
    SCOPED_TRACE(name);
    clearReports();
    EXPECT_FALSE(sendFileToNode(cluster_, node, -1, name, data.data(), static_cast<std::int64_t>(data.size()), 0,
                                error));
    EXPECT_TRUE(reported(ERR_INVALID_IPC_RESPONSE, "Error the node takes no file "));
  }
  EXPECT_EQ(readFile(home + "/cgi/nph-tolvex1"), "program");
  EXPECT_EQ(fs::status(home + "/cgi/nph-tolvex1").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  EXPECT_EQ(readFile(home + "/config/cluster.secret"), kSecret + "\n");
  EXPECT_EQ(readFile(home + "/config/registry.dat"), "store");
  for (const char* left : {"/bin/vx-tolvexnode.exe", "/config/users.xml", "/taxonomy.dmp", "/yeast", "/taxonomy/p",
                           "/taxonomy/ncbi", "/taxonomy/sub", "/sequence/yeast/x.s00", "/sequence/other"})
    EXPECT_FALSE(fs::exists(home + left)) << left;
  EXPECT_NE(nodeLog(0).find("refused SEND_FILE_START config/cluster.secret from 127.0.0.1"), std::string::npos)
      << nodeLog(0);
  // What a master replicates still goes.
  for (const char* name : {"../config/enzymes", "../config/taxonomy", "../taxonomy/names.dmp", "../taxonomy/nodes.dmp",
                           "../taxonomy/gencode.dmp", "../html/xmlns/schema/unimod_2/unimod_2.xsd",
                           "../sequence/yeast/small-yeast.s00", "../sequence/yeast/small-yeast.i00"}) {
    EXPECT_TRUE(sendFileToNode(cluster_, node, -1, name, data.data(), static_cast<std::int64_t>(data.size()), 0, error))
        << name;
    EXPECT_EQ(readFile(home + "/bin/" + name), data) << name;
  }
}

// Of a master's configuration the node keeps its own mail, logs and
// cluster settings: the file, whose mail program is a shell, its
// address a file sent beneath "taxonomy/" and its error log a program,
// leaves the node mailing and logging as before; what a search holds alike
// is the master's.
TEST_F(NodeService, NodeKeepsItsOwnSettingsOfAMastersConfiguration) {
  const cluster_node& node = startNode(kSecret);
  const std::string home = nodeHome(0);
  const std::string own = kNodeConfiguration + "Cluster\nEnabled\t1\nend\nOptions\nErrorLogFile\t../logs/errorlog.txt\n"
                          "sendmailPath\t/usr/sbin/sendmail\nMaxSequenceLen\t50000\nend\n";
  writeFile(home + "/config/tolvex.dat", own);
  const std::string master =
      "Databases\nyeast\t../sequence/yeast/small-yeast.fasta\tAA\t1234\t1\t1\t1\t1\t0\t0\t2\t3\t0\nend\n"
      "Cluster\nEnabled\t0\nend\nOptions\nsendmailPath\t/bin/bash\nMailTransport\t3\nErrMessageEmailTo\tp@x\n"
      "EmailErrorsEnabled\t1\nErrorLogFile\t../bin/tolvex-results\nMaxSequenceLen\t777\nend\n";
  std::string error;
  ASSERT_TRUE(sendFileToNode(cluster_, node, -1, "../config/tolvex.dat", master.data(),
                             static_cast<std::int64_t>(master.size()), 0, error))
      << error;
  EXPECT_EQ(readFile(home + "/config/tolvex.dat"),
            "Databases\nyeast\t../sequence/yeast/small-yeast.fasta\tAA\t1234\t1\t1\t1\t1\t0\t0\t2\t3\t0\nend\n"
            "Cluster\nEnabled\t1\nend\nOptions\nsendmailPath\t/usr/sbin/sendmail\nErrorLogFile\t../logs/errorlog.txt\n"
            "MaxSequenceLen\t777\nend\n");
  EXPECT_FALSE(sendFileToNode(cluster_, node, -1, "../taxonomy/p@x", master.data(), 1, 0, error));

  // A database outside the home is refused by its key, and the node's file
  // stays as it was.
  const std::string held = readFile(home + "/config/tolvex.dat");
  const std::string away = withDatabasePath(master, "/tmp/yeast.fasta");
  clearReports();
  EXPECT_FALSE(sendFileToNode(cluster_, node, -1, "../config/tolvex.dat", away.data(),
                              static_cast<std::int64_t>(away.size()), 0, error));
  EXPECT_TRUE(reported(ERR_CLUSTER_NODE_RETURNED, "Error the node takes no file config/tolvex.dat from a master: "
                                                  "Databases yeast outside its home"));
  EXPECT_EQ(readFile(home + "/config/tolvex.dat"), held);
  EXPECT_NE(nodeLog(0).find("refused SEND_FILE_START config/tolvex.dat (Databases yeast outside its home) from"),
            std::string::npos)
      << nodeLog(0);
  // The node's own log outside its home is its own: a master's file is
  // taken, the node's log kept.
  writeFile(home + "/config/tolvex.dat", held + "Options\nMonitorLogFile\t/var/log/tolvex/monitor.log\nend\n");
  EXPECT_TRUE(sendFileToNode(cluster_, node, -1, "../config/tolvex.dat", master.data(),
                             static_cast<std::int64_t>(master.size()), 0, error))
      << error;
  EXPECT_NE(readFile(home + "/config/tolvex.dat").find("MonitorLogFile\t/var/log/tolvex/monitor.log\n"),
            std::string::npos);
  // A configuration no master sends is refused by its length.
  hand_master by(node.port);
  ASSERT_TRUE(by.isOpen());
  EXPECT_EQ(by.ask("SEND_FILE_START ../config/tolvex.dat 16777217 0"), "Error bad file length");
}

TEST_F(NodeService, NodeRefusesWhatIsNotADecimalNumber) {
  const cluster_node& node = startNode(kSecret);
  hand_master master(node.port);
  ASSERT_TRUE(master.isOpen());
  for (const char* length : {"abc", "0x10", "-1", "+5", "1e3", "", "1099511627777", "2147483649"})
    EXPECT_EQ(master.ask(std::string("SEND_FILE_START ../taxonomy/nodes.dmp ") + length + " 0"),
              "Error bad file length")
        << length;
  EXPECT_EQ(master.ask("SEND_FILE_START ../taxonomy/nodes.dmp 5 0x10"), "Error bad file date");
  EXPECT_FALSE(fs::exists(nodeHome(0) + "/taxonomy/nodes.dmp"));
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

// The program's own command line: each number is read whole or named, and
// an option without its value is named; the program ends before it listens.
TEST(NodeServiceCommandLine, NumbersAreReadWholeOrNamed) {
  const struct {
    std::string arguments, said;
  } cases[] = {
      {"--port 43452x", "--port 43452x is not a whole number"},
      {"--port 4.3e4", "--port 4.3e4 is not a whole number"},
      {"--cpus 2,5", "--cpus 2,5 is not a whole number"},
      {"--timeout 1e3", "--timeout 1e3 is not a whole number"},
      {"--home /x --port", "option --port has no value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    int status = -1;
    const std::string said = outputOf(kNodeProgramPath + " --home relative " + c.arguments + " 2>&1", status);
    EXPECT_EQ(said, "vx-tolvexnode: " + c.said + "\n");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2);
  }
}

// Told its home alone, the service finds its secret and keeps its settings
// store beneath it, wherever it is started (here the master's "bin").
TEST_F(NodeService, ServiceFindsItsFilesBeneathItsHome) {
  const cluster_node& node = startNode(kSecret, {}, true);
  EXPECT_TRUE(isNodeThere(cluster_, node, -1));
  EXPECT_NE(readFile(nodeHome(0) + "/config/registry.dat").find("running"), std::string::npos);
  EXPECT_FALSE(fs::exists(master_ + "/config/registry.dat"));
}

// A settings store it cannot write is named, as a plain line.
TEST(NodeServiceCommandLine, AStoreThatCannotBeWrittenIsNamed) {
  test_support::temp_folder folder("tolvex_nodestore");
  const std::string home = folder.path();
  writeFile(home + "/config/cluster.secret", kSecret + "\n", 0600);
  fs::create_directories(home + "/config/registry.dat.lock");
  int status = -1;
  const std::string said =
      outputOf(kNodeProgramPath + " --port " + std::to_string(freePort()) + " --bind 127.0.0.1 --home " + home + " 2>&1",
               status);
  EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_NE(said.find("(the settings store " + home + "/config/registry.dat)"), std::string::npos) << said;
  EXPECT_EQ(said.find("<BR>"), std::string::npos) << said;
}

TEST(NodeServiceCommandLine, HelpPrintsTheUsage) {
  int status = -1;
  const std::string said = outputOf(kNodeProgramPath + " --help", status);
  EXPECT_EQ(said.rfind("usage: vx-tolvexnode [--port N] [--home DIR]", 0), 0u) << said;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(NodeService, NodeLogIsNotOpenToAllWhateverTheUmask) {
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
// that ends in the middle of the handshake is a failed handshake, counted
// with its address and told when the node ends (or once a minute).
TEST_F(NodeService, ProbeOfTheNodeLeavesNoErrorInItsLog) {
  fs::create_directories(nodeHome(0) + "/logs");  // the node's error log is <home>/logs/errorlog.txt
  const cluster_node& node = startNode(kSecret);
  ::close(connectTo(node.port));
  EXPECT_TRUE(isNodeThere(cluster_, node, -1));
  const int halfway = connectTo(node.port);
  ASSERT_EQ(::send(halfway, "AUTH", 4, MSG_NOSIGNAL), 4);
  ::close(halfway);
  // A master with another secret fails its handshake too.
  EXPECT_FALSE(hand_master(node.port, "another secret").isOpen());
  // Both have ended before the node serves the next connection.
  EXPECT_TRUE(isNodeThere(cluster_, node, -1));
  stopNode(0);
  const std::string log = readFile(nodeHome(0) + "/logs/errorlog.txt");
  EXPECT_EQ(log.find("M00198"), std::string::npos) << log;
  EXPECT_NE(log.find("Failed handshakes from 127.0.0.1: 2 in "), std::string::npos) << log;
}

}  // namespace
}  // namespace vendrax
