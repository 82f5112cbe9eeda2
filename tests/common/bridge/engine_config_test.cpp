// The engine configuration bridge: database and cluster records, the nodes
// of a sub-cluster from the node list, and iam.dat.
#include "common/bridge/engine_config.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "common/bridge/common_config.h"
#include "common/cluster/node_list.h"
#include "common/messages/error_numbers.h"
#include "quorlib/config/vx_clusterparams.h"
#include "quorlib/config/vx_databases.h"
#include "quorlib/config/vx_tolvexoptions.h"
#include "tests/common/work_folder_fixture.h"

namespace vendrax {
namespace {

// The config files written here lie in the "config" folder under the fixture's root, which is
// where the bridge looks for iam.dat and nodelist.txt. No test passes it a path.
class EngineConfigTest : public testing_support::WorkFolderTest {
 protected:
  void writeConfig(const char* name, const std::string& content) {
    writeFile(std::string("config/") + name, content);
  }
  std::string readConfig(const char* name) { return readFile(std::string("config/") + name); }

  // A node line: address 10.0.<i / 256>.<i % 256>, the given sub-cluster,
  // state and usable cpus.
  static std::string nodeLine(int i, int subCluster, int state, int usable) {
    char line[200];
    std::snprintf(line, sizeof line, "Node 10.0.%d.%d:5001,node%d,4,Linux,/opt/node,/mnt/node%d,%d,%d,%d,%d\r\n",
                  i / 256, i % 256, i, i, subCluster, i, state, usable);
    return line;
  }
};

TEST_F(EngineConfigTest, DatabaseOptionsAreCopied) {
  vx_databaseoptions options;
  // The name has a fixed room and is cut to its first 19 characters, A to S. The path further down
  // has no such limit.
  options.setName("ABCDEFGHIJKLMNOPQRSTUVWXY");
  options.setPath(std::string(300, 'p'));
  options.setType(1);
  options.setMemoryMapped(false);
  options.setBlastFormat(true);
  options.setThreads(6);
  options.setLockedInMemory(true);
  options.setReferenceFile(true);
  // Each rule gets a number of its own, so that two fields swapped in the copy would show.
  options.setAccessionRule(3);
  options.setDescriptionRule(4);
  options.setReferenceAccessionRule(5);
  options.setTaxonomyRule(7);
  database_config config;
  copyDatabaseOptions(config, options);
  EXPECT_STREQ(config.name, "ABCDEFGHIJKLMNOPQRS");
  EXPECT_EQ(config.path, std::string(300, 'p'));  // a path is taken whole
  EXPECT_EQ(config.type, 1);
  EXPECT_EQ(config.zero, 0);
  EXPECT_EQ(config.memoryMapped, 0);
  EXPECT_EQ(config.blastFormat, 1);
  EXPECT_EQ(config.threads, 6);
  EXPECT_EQ(config.lockInMemory, 1);
  EXPECT_EQ(config.referenceFile, 1);
  EXPECT_EQ(config.accessionRule, 3);
  EXPECT_EQ(config.descriptionRule, 4);
  EXPECT_EQ(config.referenceAccessionRule, 5);
  EXPECT_EQ(config.taxonomy, 7);
}

TEST_F(EngineConfigTest, IamDatRole) {
  // A line end after the number is accepted. Any content other than -1 or 0, be it another number,
  // a word or nothing, gives the role -2 for unknown.
  struct role_case {
    const char* content;
    int role;
  } cases[] = {{"-1", -1}, {"0\r\n", 0}, {"3", -2}, {"", -2}, {"master", -2}};
  for (const role_case& c : cases) {
    writeConfig("iam.dat", c.content);
    // 99 is no role, so the comparison also proves that readIamDat() sets its argument in the
    // unknown cases.
    int role = 99;
    readIamDat(role);
    EXPECT_EQ(role, c.role) << c.content;
  }
  std::filesystem::remove(root_ / "config" / "iam.dat");
  int role = 99;
  // A missing file gives the same unknown role as an unusable one.
  readIamDat(role);
  EXPECT_EQ(role, -2);

  writeIamDat(-1);
  EXPECT_EQ(readConfig("iam.dat"), "-1");
  writeConfig("iam.dat", "0\r\n");
  writeIamDat(0);
  // The line end shows that the file was left alone: writeIamDat() itself writes the bare number,
  // as the "-1" before and after this step does.
  EXPECT_EQ(readConfig("iam.dat"), "0\r\n");  // same value: not rewritten
  writeIamDat(-1);
  EXPECT_EQ(readConfig("iam.dat"), "-1");
}

// Only an enabled cluster's node (role 0) leaves a request's checks to its
// master: the master, an unknown role and a cluster that is off check it.
TEST_F(EngineConfigTest, OnlyANodeOfAnEnabledClusterIsANode) {
  // The record has room for 1024 nodes, so these tests keep it on the heap and not on the stack.
  auto cluster = std::make_unique<cluster_config>();
  const struct {
    int enabled;
    int role;
    bool node;
  } cases[] = {{1, 0, true}, {1, -1, false}, {1, -2, false}, {0, 0, false}, {0, -2, false}};
  for (const auto& c : cases) {
    cluster->enabled = c.enabled;
    cluster->role = c.role;
    EXPECT_EQ(isClusterNode(*cluster), c.node) << c.enabled << " " << c.role;
  }
}

TEST_F(EngineConfigTest, ClusterDefaultsAndCopyOfClusterSection) {
  // Written before the record is made, because a role of -1 is expected right after construction,
  // and without the file the role would read as unknown.
  writeConfig("iam.dat", "-1");
  auto cluster = std::make_unique<cluster_config>();
  EXPECT_EQ(cluster->enabled, 0);
  EXPECT_EQ(cluster->role, -1);
  EXPECT_EQ(cluster->ipcTimeout, 10);
  EXPECT_EQ(cluster->ipcLogFile, "..\\logs\\IPC.log");
  EXPECT_EQ(cluster->secsToWaitForNodeAtStartup, 60);
  EXPECT_EQ(cluster->defaultNodeOS, 2);
  EXPECT_EQ(cluster->defaultPort, 5001);
  EXPECT_EQ(cluster->defaultNodeHomeDir, "/TolvexNode");
  EXPECT_EQ(cluster->checkNodesAliveFreq, 30);
  EXPECT_EQ(cluster->threadsPerProcessor, 1);
  EXPECT_EQ(cluster->nodeListFile, "..\\config\\nodelist.txt");
  EXPECT_EQ(cluster->subClusterSetCount, 1);
  // The master and the two ends of the node array stand for all entries: a loop that stops short
  // would leave nodes[1023] without its defaults.
  for (const cluster_node* node : {&cluster->master, &cluster->nodes[0], &cluster->nodes[1023]}) {
    EXPECT_EQ(node->cpus, 0);
    EXPECT_STREQ(node->address, "127.0.0.1");
    EXPECT_STREQ(node->hostName, "localhost");
    EXPECT_EQ(node->port, 0);
    EXPECT_EQ(node->osIndex, 1);
    EXPECT_FALSE(node->osNotGiven);
    EXPECT_EQ(node->subCluster, 0);
    EXPECT_EQ(node->usableCpus, 0);
  }

  vx_clusterparams params;
  params.setEnabled(true);
  vx_computeraddress master;
  master.setHostName("headnode");
  master.setIpAddress("192.168.1.5");
  master.setPort(5002);
  params.setMasterComputerName(master);
  params.setIPCTimeout(25);
  params.setIPCLogging(2);
  params.setIPCLogfile("../logs/cluster.log");
  params.setDefaultNodeHomeDir("/srv/node");
  params.setDefaultNodeHomeDirFromMaster("\\\\<host_name>\\node");
  params.setTolvexNodeScript(std::string(300, 's'));
  // The sets are numbered with gaps. Each thread count goes to the index of its own set, so entry
  // 3 holds 16 and entry 1, which was not given, stays 0.
  params.addSubClusterSet(0, 8);
  params.addSubClusterSet(3, 16);
  params.addSubClusterSet(60, 4);
  params.setNodeIndex(3);
  // The role follows this file and not the parameters: it changes from -1 to 0 with the copy,
  // while the remaining values come from params.
  writeConfig("iam.dat", "0");
  cluster->setFromClusterParams(params);
  EXPECT_EQ(cluster->enabled, 1);
  EXPECT_EQ(cluster->role, 0);
  EXPECT_STREQ(cluster->master.hostName, "headnode");
  EXPECT_STREQ(cluster->master.address, "192.168.1.5");
  EXPECT_EQ(cluster->master.port, 5002);
  EXPECT_EQ(cluster->ipcTimeout, 25);
  EXPECT_EQ(cluster->ipcLogging, 2);
  EXPECT_EQ(cluster->ipcLogFile, "../logs/cluster.log");
  EXPECT_EQ(cluster->defaultNodeHomeDir, "/srv/node");
  EXPECT_EQ(cluster->defaultNodeHomeDirFromMaster, "\\\\<host_name>\\node");
  EXPECT_EQ(cluster->nodeScript, std::string(300, 's'));  // a path is taken whole
  EXPECT_EQ(cluster->subClusterSetCount, params.countSubClusterSets());
  EXPECT_EQ(cluster->threadsPerSubCluster[0], 8);
  EXPECT_EQ(cluster->threadsPerSubCluster[3], 16);
  EXPECT_EQ(cluster->threadsPerSubCluster[1], 0);
  // The node index of the parameters becomes the number of the sub-cluster in use.
  EXPECT_EQ(cluster->subClusterNumber, 3);
}

TEST_F(EngineConfigTest, HandOverFillsTheLibrarysClusterRecord) {
  vx_clusterparams params;
  params.setEnabled(true);
  params.setIPCTimeout(42);
  setCommonConfig(vx_tolvexoptions(), params);
  EXPECT_EQ(getCommonClusterConfig().enabled, 1);
  EXPECT_EQ(getCommonClusterConfig().ipcTimeout, 42);
  // A second hand-over replaces the first. It also leaves the shared record switched off for
  // whatever runs later in the same process.
  setCommonConfig(vx_tolvexoptions(), vx_clusterparams());
  EXPECT_EQ(getCommonClusterConfig().enabled, 0);
}

TEST_F(EngineConfigTest, NodesOfTheSubClusterInUseAreCopied) {
  std::string list = "# cluster nodes\r\n";
  list += nodeLine(0, 2, kNodeInUse, 3);
  list += nodeLine(1, 1, kNodeInUse, 5);     // another sub-cluster
  list += nodeLine(2, 2, kNodeFree, 7);      // not in use
  list += nodeLine(3, 2, kNodeInUse, 2);
  writeConfig("nodelist.txt", list);
  auto cluster = std::make_unique<cluster_config>();
  cluster->enabled = 1;
  database_config databases[2];
  // Both databases start at 1 so that the change shows: an enabled cluster gives each of them the
  // total of the copied nodes, 3 + 2 = 5.
  databases[0].threads = 1;
  databases[1].threads = 1;
  ASSERT_TRUE(loadNodeList(*cluster, 2, databases, 2));
  EXPECT_EQ(cluster->subClusterNumber, 2);
  ASSERT_EQ(cluster->nodeCount, 2);
  EXPECT_STREQ(cluster->nodes[0].hostName, "node0");
  // The copied nodes lie next to each other: node3, the fourth line of the list, takes index 1
  // because node1 and node2 were skipped.
  EXPECT_STREQ(cluster->nodes[1].hostName, "node3");
  EXPECT_EQ(cluster->nodes[1].usableCpus, 2);
  EXPECT_EQ(cluster->totalThreads, 5);
  EXPECT_EQ(databases[0].threads, 5);
  EXPECT_EQ(databases[1].threads, 5);
}

TEST_F(EngineConfigTest, SubClusterBeyondCapacityIsReported) {
  std::string list;
  // 1030 nodes for 1024 places: the first 1024 are kept in list order, and the remaining six are
  // reported one by one.
  for (int i = 0; i < 1030; ++i) list += nodeLine(i, 0, kNodeInUse, 1);
  writeConfig("nodelist.txt", list);
  auto cluster = std::make_unique<cluster_config>();
  cluster->enabled = 1;
  // Too many nodes do not make the load fail; it returns true with a full array. A null database
  // pointer goes with a count of 0.
  ASSERT_TRUE(loadNodeList(*cluster, 0, nullptr, 0));
  EXPECT_EQ(cluster->nodeCount, 1024);
  EXPECT_EQ(cluster->totalThreads, 1024);
  EXPECT_STREQ(cluster->nodes[1023].hostName, "node1023");
  int tooMany = 0;
  // The comparison adds 1 or 0, so reports with other numbers do not count.
  for (const auto& report : reports()) tooMany += report.number == ERR_TOO_MANY_NODES_IN_SUB_CLUSTER;
  EXPECT_EQ(tooMany, 6);
}

TEST_F(EngineConfigTest, DisabledClusterLeavesThreadsAlone) {
  writeConfig("nodelist.txt", nodeLine(0, 0, kNodeInUse, 3));
  auto cluster = std::make_unique<cluster_config>();
  database_config database;
  database.threads = 4;
  // The cluster is off by default. The load still succeeds, but the node in the list is not copied
  // and its 3 usable cpus do not replace the database's 4 threads.
  EXPECT_TRUE(loadNodeList(*cluster, 0, &database, 1));
  EXPECT_EQ(cluster->nodeCount, 0);
  EXPECT_EQ(cluster->totalThreads, 0);
  EXPECT_EQ(database.threads, 4);
}

}  // namespace
}  // namespace vendrax
