/*
 * Checks how a node list file is read into editable nodes and written back. Reading sorts lines
 * into nodes and kept lines, so that whatever the installer cannot edit returns to the file
 * unchanged. A host or address that merely repeats the server of the UNC path is held as empty,
 * and writing fills in the server when both are empty. The functions run inside a custom action,
 * so problems appear as message boxes, log lines or the action's result.
 */
#include "cluster_fixture.h"
#include "installer/tolvex_msi_ca/cluster/cluster_node.h"
#include "installer/msiu/msi_error.h"

namespace {

using cluster::ClusterNode;
using cluster::NodeList;

using NodeListFile = ClusterTest;

// A node list as the search program's administrators write it: six-field
// Windows nodes, some with the program's further fields, and lines the
// installer cannot edit.
const char kNodeList[] =
    "# cluster of the proteomics lab\r\n"
    "Node 10.0.0.5:5001,nodeA,4,Windows_NT,C:/nodes/first,\\\\nodeA\\c$\\nodes\\first\r\n"
    "Node 10.0.0.6:5002,,2,windows_nt,C:/x,\\\\10.0.0.6\\share\\x,1,ready,8\r\n"
    "  Node 127.0.0.1:6000 , localhost , 1 , Windows_NT , D:/t , \\\\localhost\\d$\\t \r\n"
    "node 10.0.0.9:5001,n9,1,Windows_NT,C:/n9,\\\\n9\\c$\r\n"
    "Node 10.0.0.7,h7,1,Windows_NT,C:/h7,\\\\h7\\c$\r\n"
    "Node 10.0.0.8:5001,h8,4x,Windows_NT,C:/h8,\\\\h8\\c$\r\n"
    "Node 10.0.0.10:5001,lin,8,Linux,/srv/node,/srv/node\r\n"
    "Node 10.0.0.11:5001,h11,1,Windows_NT\r\n";

TEST_F(NodeListFile, ReadsEditableNodesAndKeepsEveryOtherLine) {
  Write(root_ / "nodelist.txt", kNodeList);
  NodeList list;
  bool complete = true;
  // Not in UI mode, so the reasons for the skipped lines reach the log that is searched below. The
  // summary still comes as one message box.
  InAction([&] { complete = cluster::ReadNodeList(Wide(root_ / "nodelist.txt"), list); }, false);
  EXPECT_FALSE(complete);
  EXPECT_EQ(Boxes(), std::vector<std::string>{"Warning: One or more lines of unreadable node list data were skipped in: " +
                                              (root_ / "nodelist.txt").string()});
  ASSERT_EQ(list.nodes.size(), 3u);
  const ClusterNode& a = list.nodes[0];
  EXPECT_EQ(PAL::ToNarrow(a.ipAddress), "10.0.0.5");
  EXPECT_EQ(PAL::ToNarrow(a.hostName), "");  // the UNC path's server
  EXPECT_EQ(PAL::ToNarrow(a.localPath), "C:\\nodes\\first");
  EXPECT_EQ(a.port, 5001);
  EXPECT_EQ(a.cpuCount, 4);
  const ClusterNode& b = list.nodes[1];
  EXPECT_EQ(PAL::ToNarrow(b.ipAddress), "");  // the UNC path's server
  EXPECT_EQ(PAL::ToNarrow(b.localPath), "C:\\x");
  // The leading comma is part of the value, so the fields can go back behind the path as they
  // were.
  EXPECT_EQ(PAL::ToNarrow(b.furtherFields), ",1,ready,8");
  EXPECT_EQ(list.nodes[2].port, 6000);
  // The comment line and the five lines that could not be read as editable nodes.
  EXPECT_EQ(list.keptLines.size(), 6u);

  const std::string log = Log();
  for (const char* line : {"Unrecognised node line: node 10.0.0.9", "Port number is missing",
                           "CPU count not a number: Node 10.0.0.8", "Not a Windows node: Node 10.0.0.10",
                           "Incomplete node line: Node 10.0.0.11"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;

  // Written back, the kept lines come first and no node loses a field.
  InAction([&] { cluster::WriteNodeList(Wide(root_ / "out.txt"), list); });
  // Kept lines stay in their order and word for word, while nodes are written in one form: spaces
  // gone, "Windows_NT" in its usual case, slashes in the local path. The hosts nodeA and localhost
  // are left out, since they repeat the UNC server and an address is there.
  EXPECT_EQ(Read(root_ / "out.txt"),
            "# cluster of the proteomics lab\r\n"
            "node 10.0.0.9:5001,n9,1,Windows_NT,C:/n9,\\\\n9\\c$\r\n"
            "Node 10.0.0.7,h7,1,Windows_NT,C:/h7,\\\\h7\\c$\r\n"
            "Node 10.0.0.8:5001,h8,4x,Windows_NT,C:/h8,\\\\h8\\c$\r\n"
            "Node 10.0.0.10:5001,lin,8,Linux,/srv/node,/srv/node\r\n"
            "Node 10.0.0.11:5001,h11,1,Windows_NT\r\n"
            "Node 10.0.0.5:5001,,4,Windows_NT,C:/nodes/first,\\\\nodeA\\c$\\nodes\\first\r\n"
            "Node 10.0.0.6:5002,,2,Windows_NT,C:/x,\\\\10.0.0.6\\share\\x,1,ready,8\r\n"
            "Node 127.0.0.1:6000,,1,Windows_NT,D:/t,\\\\localhost\\d$\\t\r\n");
}

TEST_F(NodeListFile, WritesTheServerWhenNeitherHostNorAddressIsSet) {
  NodeList list;
  ClusterNode edited;  // as the node dialog leaves it: both set
  edited.uncPath = u"\\\\nodeA\\c$\\nodes\\first";
  edited.localPath = u"C:\\nodes\\first";
  edited.hostName = u"nodeA";
  edited.ipAddress = u"10.0.0.5";
  edited.cpuCount = 4;
  ClusterNode byAddress;
  byAddress.uncPath = u"\\\\10.1.2.3\\share";
  byAddress.localPath = u"C:\\share";
  ClusterNode byName = byAddress;
  byName.uncPath = u"\\\\nodeB\\share";
  byName.port = 0;
  list.nodes = {edited, byAddress, byName};
  InAction([&] { cluster::WriteNodeList(Wide(root_ / "out.txt"), list); });
  EXPECT_EQ(Read(root_ / "out.txt"),
            "Node 10.0.0.5:5001,nodeA,4,Windows_NT,C:/nodes/first,\\\\nodeA\\c$\\nodes\\first\r\n"
            "Node 10.1.2.3:5001,,1,Windows_NT,C:/share,\\\\10.1.2.3\\share\r\n"
            "Node ,nodeB,1,Windows_NT,C:/share,\\\\nodeB\\share\r\n");

  InAction([&] { cluster::WriteNodeList(Wide(root_ / "empty.txt"), NodeList()); });
  EXPECT_EQ(Read(root_ / "empty.txt"), "");
}

TEST_F(NodeListFile, RefusesWhatWouldBreakTheFile) {
  NodeList list;
  list.nodes.resize(1);
  // Written as it is, the line break in this path would end the line and start a second Node
  // entry.
  list.nodes[0].uncPath = u"\\\\nodeA\\c$\r\nNode 1.2.3.4:1,x,1,Windows_NT,C:/,\\\\x\\c$";
  Write(root_ / "out.txt", "Node 10.0.0.5:5001,,4,Windows_NT,C:/a,\\\\nodeA\\c$\r\n");
  // Called directly because InAction asserts a result of 0, and this action has to fail.
  EXPECT_EQ(msiu::RunCustomAction(session_, u"ClusterTest", false,
                                  [&] { cluster::WriteNodeList(Wide(root_ / "out.txt"), list); }),
            1603u);
  EXPECT_NE(Log().find("Failed to write node list to: " + (root_ / "out.txt").string()), std::string::npos);
  // The old content is intact, so the refusal must come before the file is replaced.
  EXPECT_EQ(Read(root_ / "out.txt"), "Node 10.0.0.5:5001,,4,Windows_NT,C:/a,\\\\nodeA\\c$\r\n");
}

TEST_F(NodeListFile, AMissingFileIsReported) {
  NodeList list;
  // Two nodes are put in beforehand to show that the list is emptied even if the file cannot be
  // opened.
  list.nodes.resize(2);
  bool complete = true;
  InAction([&] { complete = cluster::ReadNodeList(Wide(root_ / "none.txt"), list); });
  EXPECT_FALSE(complete);
  EXPECT_TRUE(list.nodes.empty());
  EXPECT_EQ(Boxes(), std::vector<std::string>{"Warning: Can't open node list for reading: " + (root_ / "none.txt").string()});
}

}  // namespace
