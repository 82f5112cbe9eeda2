// The node service against what a master, or anyone, sends it: names that
// lead out of its home, silent and trickling connections, too many
// connections, a stranger holding more connections than the node has
// places, over-long command lines, symbolic links out of its home, numbers
// that are not numbers, its log's mode and a probe of whether it listens.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/cluster/node_admin.h"
#include "common/messages/error_numbers.h"
#include "tests/tools/node_test_support.h"

namespace vendrax {
namespace {

using namespace node_testing;

class NodeService : public node_fixture {};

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
  ASSERT_TRUE(sendFileToNode(cluster_, node, -1, "../config/kept.txt", data.data(),
                             static_cast<std::int64_t>(data.size()), 0, error));
  std::int64_t length = -1;
  EXPECT_TRUE(getRemoteFileLength(cluster_, node, -1, nodeHome(0) + "/config/kept.txt", length));
  EXPECT_EQ(length, static_cast<std::int64_t>(data.size()));
}

TEST_F(NodeService, NodeRefusesWhatIsNotADecimalNumber) {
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
  fs::create_directories(master_ + "/logs");  // the node runs in master/bin: its log is ../logs/errorlog.txt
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
  const std::string log = readFile(master_ + "/logs/errorlog.txt");
  EXPECT_EQ(log.find("M00198"), std::string::npos) << log;
  EXPECT_NE(log.find("Failed handshakes from 127.0.0.1: 2 in "), std::string::npos) << log;
}

}  // namespace
}  // namespace vendrax
