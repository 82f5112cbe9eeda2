/*
 * Checks how a text file of cluster nodes is parsed, how nodes are reserved, released and given a
 * state, and how each change is written back. The tests put exact bytes in a file, load a list
 * from it, change the list and compare the file's new bytes or a second list loaded from it. The
 * file is the state that lists and processes share, so a change counts only once it can be read
 * there. Message numbers reported on the way are collected and compared too.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "common/cluster/node_list.h"
#include "common/messages/error_reporter.h"
#include "platform/files.h"
#include "tests/common/shared_state_support.h"

namespace vendrax {
namespace {

// A test must call write() before make(), because the list loads the file when it is constructed.
// Members are declared in the order they depend on each other: dir_ is taken from folder_, and
// reported_ refers into recorder_.
class NodeList : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_ + "/nodelist.txt";
  }

  // The temporary stream closes at the end of the statement, so the bytes are in the file before a
  // list loads it. Binary mode keeps the CR and LF bytes exactly as the test gives them.
  void write(const std::string& content) { std::ofstream(path_, std::ios::binary) << content; }
  std::string read() {
    std::ifstream in(path_, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
  nodelist make(const std::string& unc = "\\\\<host_name>\\tolvex") {
    return nodelist(path_, false, "C:/tolvex", unc, 2, mutex_);
  }

  const test_folder folder_{"vxnodes"};
  const std::string dir_ = folder_.path();
  std::string path_;
  vx_mutex mutex_;
  report_recorder recorder_;
  std::vector<int>& reported_ = recorder_.numbers;
};

// The fields after the address are host name, cpus, system, home folder, shared folder,
// sub-cluster, ordinal, state and usable cpus. The second node's empty fields get defaults in
// memory, with <host_name> replaced by "beta", but are written back empty, so a default is not
// frozen into the file. Reserving the first node for sub-cluster 0 as ordinal 0 turns its last
// four fields into 0,0,1,4.
TEST_F(NodeList, InstallerLinesReadWithDefaultsAndComeBackInFull) {
  write("# Cluster nodes\r\n\r\n"
        "Node 10.0.0.1:5001,alpha,4,Linux,/opt/tolvex,//alpha/tolvex\r\n"
        "NODE 10.0.0.2:5002,beta,2,,,\r\n");
  nodelist list = make();
  ASSERT_TRUE(list.isLoaded());
  ASSERT_EQ(list.countNodes(), 2);
  const cluster_node& a = list.getNode(0);
  EXPECT_STREQ(a.address, "10.0.0.1");
  EXPECT_EQ(a.port, 5001);
  EXPECT_STREQ(a.hostName, "alpha");
  EXPECT_EQ(a.cpus, 4);
  EXPECT_EQ(a.osIndex, 6);
  EXPECT_EQ(a.state, 0);
  EXPECT_EQ(a.subCluster, -1);
  EXPECT_EQ(a.ordinal, -1);
  EXPECT_EQ(a.usableCpus, 4);
  const cluster_node& b = list.getNode(1);
  EXPECT_TRUE(b.osNotGiven);
  EXPECT_EQ(b.osIndex, 2);
  EXPECT_EQ(b.homeDirectory, "C:/tolvex");
  EXPECT_EQ(b.uncPath, "\\\\beta\\tolvex");
  EXPECT_TRUE(reported_.empty());

  cluster_node taken;
  ASSERT_TRUE(list.reserveNode(taken, 0, 0, 100));
  EXPECT_EQ(read(),
            "# Cluster nodes\r\n\r\n"
            "Node 10.0.0.1:5001,alpha,4,Linux,/opt/tolvex,//alpha/tolvex,0,0,1,4\r\n"
            "Node 10.0.0.2:5002,beta,2,,,,-1,-1,0,2\r\n");
}

// A node's folders are read whole and written back whole, however deep they
// lie: a reservation rewrites the list and must not cut them.
TEST_F(NodeList, LongFoldersAreReadAndWrittenWhole) {
  const std::string home = "/srv/" + std::string(600, 'h');
  const std::string shared = "//alpha/" + std::string(600, 'u');
  write("Node 10.0.0.1:5001,alpha,4,Linux," + home + "," + shared + "\n");
  nodelist list = make();
  ASSERT_EQ(list.countNodes(), 1);
  EXPECT_EQ(list.getNode(0).homeDirectory, home);
  EXPECT_EQ(list.getNode(0).uncPath, shared);
  cluster_node taken;
  ASSERT_TRUE(list.reserveNode(taken, 0, 0, 100));
  EXPECT_EQ(taken.homeDirectory, home);
  // The line came in with a bare LF; a node line is written back with CR LF.
  EXPECT_EQ(read(), "Node 10.0.0.1:5001,alpha,4,Linux," + home + "," + shared + ",0,0,1,4\r\n");
}

// An empty or blank port becomes 5001, an empty state 0, and empty usable cpus the node's cpus. In
// the last case the given 4 and 6 stay, and the two empty fields after them become 0 and 3.
TEST_F(NodeList, EmptyFieldsTakeTheirDefaults) {
  // Each line and how it is written back.
  const std::pair<const char*, const char*> cases[] = {
      {"Node 10.0.0.7:,h,2", "Node 10.0.0.7:5001,h,2,,,,-1,-1,0,2"},
      {"Node 10.0.0.8: ,i,3,,,,,,,", "Node 10.0.0.8:5001,i,3,,,,-1,-1,0,3"},
      {"Node 10.0.0.9:5003,j,3,,,,4,6,,", "Node 10.0.0.9:5003,j,3,,,,4,6,0,3"},
  };
  std::string content;
  for (const auto& c : cases) content += std::string(c.first) + "\r\n";
  write(content);
  nodelist list = make("");
  ASSERT_EQ(list.countNodes(), static_cast<int>(std::size(cases)));
  for (int i = 0; i < list.countNodes(); ++i) EXPECT_EQ(nodelist::formatNode(list.getNode(i)), cases[i].second);
  EXPECT_TRUE(reported_.empty());
}

// A refused line does not reserve its address: alpha with 0 cpus is dropped, yet the next line
// with the same address and port is accepted. Node indexes count accepted lines only, so gamma,
// the fifth Node line, is node 1.
TEST_F(NodeList, BadAndDuplicateLinesAreReportedButNothingIsLost) {
  const std::string original =
      "# header\n"
      "Node 10.0.0.1:5001,alpha,0\n"                          // cpus 0
      "Node 10.0.0.1:5001,alpha,2\n"                          // first good one
      "# a comment between nodes\r\n"
      "Node 10.0.0.1:5001,again,2\n"                          // duplicate address and port
      "Node 123456789012345678901:1,x,1\n"                    // address too long
      "Something else\n"
      "Node 10.0.0.3:5001,gamma,8,Windows_NT,D:\\p\\,,2,5,4,6,extra,fields\n";
  write(original);
  nodelist list = make();
  ASSERT_EQ(list.countNodes(), 2);
  EXPECT_EQ(std::count(reported_.begin(), reported_.end(), 206), 2);
  EXPECT_EQ(std::count(reported_.begin(), reported_.end(), 347), 1);
  const cluster_node& g = list.getNode(1);
  // The trailing backslash of the folder is dropped, and the fields after the usable cpus are
  // ignored.
  EXPECT_EQ(g.homeDirectory, "D:\\p");
  EXPECT_EQ(g.subCluster, 2);
  EXPECT_EQ(g.ordinal, 5);
  EXPECT_EQ(g.state, 4);
  EXPECT_EQ(g.usableCpus, 6);
  // Usable cpus are counted, not the 8 the node has; alpha is free and adds nothing.
  EXPECT_EQ(list.cpusInUse(), 6);
  EXPECT_EQ(list.countNodesInUse(2), 1);

  // Lines that were not accepted come back byte for byte, with their own line ends. Releasing sets
  // gamma's state to 0 and its usable cpus from 6 back to 8, but leaves sub-cluster 2 and ordinal
  // 5 in place.
  ASSERT_TRUE(list.releaseNodes(2));
  const std::string after = read();
  EXPECT_EQ(after.substr(0, after.find("Node 10.0.0.3")),
            "# header\n"
            "Node 10.0.0.1:5001,alpha,0\n"
            "Node 10.0.0.1:5001,alpha,2,,,,-1,-1,0,2\r\n"
            "# a comment between nodes\r\n"
            "Node 10.0.0.1:5001,again,2\n"
            "Node 123456789012345678901:1,x,1\n"
            "Something else\n");
  EXPECT_NE(after.find("Node 10.0.0.3:5001,gamma,8,Windows_NT,D:\\p,,2,5,0,8\r\n"), std::string::npos) << after;
  EXPECT_GE(after.size(), original.size());
}

TEST_F(NodeList, ShorterListLeavesCommentFill) {
  std::string original = "Node 10.0.0.1:5001,alpha,2,Linux,/home/tolvex/product/folder/with/a/long/name," +
                         std::string(200, 'u') + ",3,1,4,2\r\n";
  write(original);
  nodelist list = make("");
  ASSERT_TRUE(list.releaseNodes(3));
  const std::string after = read();
  ASSERT_EQ(after.size(), original.size());
  const std::string written = "Node 10.0.0.1:5001,alpha,2,Linux,/home/tolvex/product/folder/with/a/long/name," +
                              std::string(200, 'u') + ",3,1,0,2\r\n";
  EXPECT_EQ(after.substr(0, written.size()), written);
  // Same length: nothing to fill. Now a line that is written shorter.
  write("Node 10.0.0.1:5001,alpha,2,Linux,,,3,1,4," + std::string(120, '0') + "2\r\n");
  // The 120 leading zeros vanish when the number is written as 2, so the new line is 120 bytes
  // shorter and the file needs that many bytes of fill.
  const long long before = static_cast<long long>(read().size());
  nodelist other(path_, false, "/home", "", 2, mutex_);
  ASSERT_TRUE(other.releaseNodes(3));
  const std::string shrunk = read();
  ASSERT_EQ(static_cast<long long>(shrunk.size()), before);
  const std::string line = "Node 10.0.0.1:5001,alpha,2,Linux,,,3,1,0,2\r\n";
  EXPECT_EQ(shrunk.substr(0, line.size()), line);
  const std::string fill = shrunk.substr(line.size());
  // The 120 bytes are 79 '#', a line feed and 40 '#'. Each piece starts with '#', so a later load
  // skips it.
  EXPECT_EQ(fill[79], '\n');
  EXPECT_EQ(std::count(fill.begin(), fill.end(), '\n'), static_cast<long>(fill.size() / 80));
  EXPECT_EQ(std::count(fill.begin(), fill.end(), '#') + std::count(fill.begin(), fill.end(), '\n'),
            static_cast<long>(fill.size()));
  // The fill reads back as comments.
  nodelist again(path_, false, "", "", 2, mutex_);
  EXPECT_EQ(again.countNodes(), 1);
}

// The first node is free but belongs to sub-cluster 3, so a reservation for sub-cluster 2 passes
// over it.
TEST_F(NodeList, ReservationSkipsOtherSubClustersAndReportsOldOs) {
  write("Node 10.0.0.1:5001,a,4,,,,3,0,0,4\n"
        "Node 10.0.0.2:5001,,2,Unknown_OS,,,-1,-1,0,2\n"
        "Node 10.0.0.3:5001,c,2\n");
  nodelist list = make();
  EXPECT_EQ(std::count(reported_.begin(), reported_.end(), 324), 1);
  EXPECT_EQ(std::count(reported_.begin(), reported_.end(), 325), 1);  // <host_name> without a host name
  EXPECT_EQ(list.getNode(1).uncPath, "");
  cluster_node taken;
  ASSERT_TRUE(list.reserveNode(taken, 2, 0, 3));
  EXPECT_STREQ(taken.address, "10.0.0.2");
  EXPECT_EQ(taken.state, kNodeAboutToBeUsed);
  // The budget is 3 cpus and the node before took 2, so this one, with 2 cpus, may use only 1.
  ASSERT_TRUE(list.reserveNode(taken, 2, 1, 3));
  EXPECT_STREQ(taken.address, "10.0.0.3");
  EXPECT_EQ(taken.usableCpus, 1);  // over budget by one: serves the excess
  EXPECT_FALSE(list.reserveNode(taken, 2, 2, 3));
  EXPECT_FALSE(list.reserveNode(taken, 5, 1024, 100));
  EXPECT_EQ(reported_.back(), 341);
  // A copy, so the edit leaves the list alone. With another host name it no longer matches the
  // entry at its address, and the change is refused.
  cluster_node gone = list.getNode(0);
  std::strcpy(gone.hostName, "zeta");
  EXPECT_FALSE(list.setNodeState(gone));
  EXPECT_EQ(reported_.back(), 340);
  cluster_node first = list.getNode(0);
  first.state = kNodeNoPing;
  EXPECT_TRUE(list.setNodeState(first));
  // A fresh load shows that the state reached the file. Sub-cluster 2 holds 2 + 1 cpus.
  nodelist reread = make();
  EXPECT_EQ(reread.getNode(0).state, kNodeNoPing);
  EXPECT_EQ(reread.cpusInUse(2), 3);
  EXPECT_STREQ(nodelist::getStateText(4), "In use");
  EXPECT_STREQ(nodelist::getStateText(7), "Invalid status");
}

TEST_F(NodeList, MissingOrEmptyFileIsReported) {
  nodelist missing = make();
  EXPECT_FALSE(missing.isLoaded());
  EXPECT_EQ(reported_, std::vector<int>{298});
  write("");
  nodelist empty = make();
  EXPECT_FALSE(empty.isLoaded());
  EXPECT_EQ(reported_.back(), 298);
}

// Four processes take three nodes each, exactly the 12 in the file. If one process wrote back an
// outdated list, another's reservation would be lost and a count below would fall short of 3.
TEST_F(NodeList, ChangesFromManyProcessesAreAllKept) {
  std::string content;
  for (int i = 0; i < 12; ++i) content += "Node 10.0.0." + std::to_string(i) + ":5001,n" + std::to_string(i) + ",1\r\n";
  write(content);
  std::vector<pid_t> pids;
  for (int p = 0; p < 4; ++p) {
    pid_t pid = ::fork();
    if (pid == 0) {
      // Each child has its own mutex object and loads its own list, so what it shares with the
      // others goes through the file. It leaves by _exit, which skips the fixture's destructors
      // and the test runner's exit work, and tells its result by the exit status.
      vx_mutex m;
      nodelist list(path_, false, "C:/tolvex", "", 2, m);
      int taken = 0;
      cluster_node node;
      for (int i = 0; i < 3; ++i) taken += list.reserveNode(node, p, i, 100) ? 1 : 0;
      ::_exit(taken == 3 ? 0 : 1);
    }
    pids.push_back(pid);
  }
  for (pid_t pid : pids) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  nodelist list = make();
  for (int p = 0; p < 4; ++p) EXPECT_EQ(list.countNodesInUse(p), 3);
}

}  // namespace
}  // namespace vendrax

namespace vendrax {
namespace {

// CR, LF, CR LF and LF CR each end one line: the "\n\r" after the first node leaves no empty line
// behind. The line with \x1a and blanks is no node and is kept as it is. The last node has no line
// end and gets one when written.
TEST_F(NodeList, EveryLineEndIsAccepted) {
  write("#\rNode 10.0.0.1:5001,a,1\n\rNode 10.0.0.2:5001,b,2\r\x1a \t\r\nNode 10.0.0.3:5001,c,3");
  nodelist list = make("");
  ASSERT_EQ(list.countNodes(), 3);
  EXPECT_EQ(list.getNode(2).cpus, 3);
  cluster_node n;
  ASSERT_TRUE(list.reserveNode(n, 1, 0, 10));
  EXPECT_EQ(read(),
            "#\rNode 10.0.0.1:5001,a,1,,,,1,0,1,1\r\nNode 10.0.0.2:5001,b,2,,,,-1,-1,0,2\r\n\x1a \t\r\n"
            "Node 10.0.0.3:5001,c,3,,,,-1,-1,0,3\r\n");
}

}  // namespace
}  // namespace vendrax
