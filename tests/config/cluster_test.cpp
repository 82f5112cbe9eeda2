/*
 * Checks how the Cluster section of a configuration file is read, corrected, changed and written
 * back. One group of tests feeds lines straight into a section object through a small fixture,
 * which stores a line as text and then has it interpreted, so values and message counts come from
 * the same input. The other group writes files into a temporary folder and lets a vx_datfile read
 * them, which brings in include lines and saving. Text and values are kept apart: a refused number
 * leaves the former setting in force, while its line stays in the section as it stood.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "io_test_support.h"
#include "quorlib/config/text_helpers.h"
#include "quorlib/config/vx_datfile.h"
#include "quorlib/config/vx_clusterparams.h"

using vendrax::vx_clusterparams;
using vendrax::vx_computeraddress;
using vendrax::vx_datfile;
using vendrax::vx_error_list;

namespace {

// Ties a section to the error list its reader reports to. read() does not clear the errors, so a
// test that reads several times counts messages over the whole of its reads.
struct cluster_fixture {
  vx_clusterparams cluster;
  vx_error_list errors;

  // The line is taken by value because trimRight() changes it. Its text is stored before it is
  // interpreted, so the property list holds refused lines too.
  void read(const std::vector<std::string>& lines) {
    cluster.beginRead();
    for (std::string line : lines) {
      vendrax::trimRight(line);
      cluster.addPropertyLine(line.c_str());
      cluster.readLine(line.c_str(), &errors, "tolvex.dat");
    }
  }
  // Repeated messages are folded into one entry, so an entry stands for itself plus its repeats:
  // an entry with 2 repeats counts as 3. Errors are numbered from 1, unlike the sub cluster sets
  // below.
  int count(int number) const {
    int n = 0;
    for (int i = 1; i <= errors.countErrors(); ++i)
      if (errors.getErrorNumber(i) == number) n += 1 + errors.getErrorRepeats(i);
    return n;
  }
  std::vector<std::pair<int, int>> pairs() const {
    std::vector<std::pair<int, int>> result;
    for (int i = 0; i < cluster.countSubClusterSets(); ++i)
      result.emplace_back(cluster.getSubClusterNumber(i), cluster.getSubClusterThreads(i));
    return result;
  }
};

using pair_list = std::vector<std::pair<int, int>>;

// The main file as its save writes it, into a copy beside the original.
std::string savedCopy(vx_datfile& dat, io_test::TempFolder& dir) {
  // The new file name stays set on dat, so a later save() would go to the copy as well. The file
  // the test wrote first keeps its content.
  dat.setFileName(dir.path() + "/copy.dat");
  if (!dat.save()) return "save failed: " + dat.lastErrorText();
  return dir.read("copy.dat");
}

}  // namespace

TEST(ClusterSection, Defaults) {
  vx_clusterparams c;
  EXPECT_FALSE(c.isSectionAvailable());
  EXPECT_FALSE(c.isEnabled());
  EXPECT_EQ(c.getMasterComputerName().getHostName(), "localhost");
  EXPECT_EQ(c.getMasterComputerName().getIpAddress(), "127.0.0.1");
  EXPECT_EQ(c.getMasterComputerName().getPort(), 0);
  EXPECT_EQ(c.getDefaultNodeOS(), 2);
  EXPECT_EQ(c.getDefaultNodeHomeDir(), "/TolvexNode");
  EXPECT_EQ(c.getDefaultPort(), 5001);
  EXPECT_EQ(c.getIPCTimeout(), 10);
  EXPECT_EQ(c.getIPCLogfile(), "../logs/IPC.log");
  EXPECT_EQ(c.getCheckNodesAliveFreq(), 30);
  EXPECT_EQ(c.getSecsToWaitForNodeAtStartup(), 60);
  EXPECT_EQ(c.getNodeIndex(), 0);
  // Before anything is read there is already one set, {0, 0}. It stands for "no sets given", so a
  // count of 1 does not prove that a line was accepted.
  cluster_fixture f;
  EXPECT_EQ(f.pairs(), (pair_list{{0, 0}}));
}

// A refused line leaves the placeholder {0, 0} and gives message 1543: no thread count, set number
// 50, or 0 threads. Too many threads are corrected instead: 70000 becomes 65536 with message 1544.
// The unreplaced ###THREADS### mark counts as 1 thread without a message.
TEST(ClusterSection, SubClusterSet) {
  struct row {
    std::vector<std::string> lines;
    pair_list expected;
    int messages1543, messages1544;
  } rows[] = {
      {{"# no sets"}, {{0, 0}}, 0, 0},
      {{"SubClusterSet 1 4", "SubClusterSet 2 8"}, {{1, 4}, {2, 8}}, 0, 0},
      {{"SubClusterSet 3 ###THREADS###"}, {{3, 1}}, 0, 0},
      {{"SubClusterSet 3"}, {{0, 0}}, 1, 0},
      {{"SubClusterSet 50 4"}, {{0, 0}}, 1, 0},
      {{"SubClusterSet 3 0"}, {{0, 0}}, 1, 0},
      {{"SubClusterSet 3 70000"}, {{3, 65536}}, 0, 1},
      {{"subclusterset\t4\t2"}, {{4, 2}}, 0, 0},
  };
  for (const row& r : rows) {
    cluster_fixture f;
    f.read(r.lines);
    EXPECT_EQ(f.pairs(), r.expected) << r.lines.back();
    EXPECT_EQ(f.count(1543), r.messages1543) << r.lines.back();
    EXPECT_EQ(f.count(1544), r.messages1544) << r.lines.back();
  }
  cluster_fixture f;
  f.read({"SubClusterSet 3 70000"});
  EXPECT_EQ(f.errors.lastErrorText(), "Too many cpus in sub cluster 3. Setting number of usable cpus to 65536");
}

// A refused number gives one 1543 and leaves the default. The limits are tested from both sides:
// for checkNodesAliveFreq 2 and 300 pass while 1 and 301 do not, and a startup wait of 0 passes
// while -1 does not. A bare "IPCTimeout" changes nothing and is not reported.
TEST(ClusterSection, NumbersAndCorrections) {
  struct row {
    std::vector<std::string> lines;
    int timeout, logging, alive, wait;
    int messages;
  } rows[] = {
      {{"IPCTimeout 0"}, 10, 0, 30, 60, 1},
      {{"IPCTimeout 20", "IPCLogging 5"}, 20, 0, 30, 60, 1},
      {{"IPCLogging 2"}, 10, 2, 30, 60, 0},
      {{"checkNodesAliveFreq 1"}, 10, 0, 30, 60, 1},
      {{"checkNodesAliveFreq 301"}, 10, 0, 30, 60, 1},
      {{"checkNodesAliveFreq 2"}, 10, 0, 2, 60, 0},
      {{"checkNodesAliveFreq 300"}, 10, 0, 300, 60, 0},
      {{"SecsToWaitForNodeAtStartup 0", "IPCTimeout"}, 10, 0, 30, 0, 0},
      {{"SecsToWaitForNodeAtStartup -1"}, 10, 0, 30, 60, 1},
      {{"IPCTimeout 99999999999"}, 10, 0, 30, 60, 1},
      // Read whole: named, never read as their leading digits.
      {{"IPCTimeout 20x"}, 10, 0, 30, 60, 1},
      {{"checkNodesAliveFreq 1e2"}, 10, 0, 30, 60, 1},
  };
  for (const row& r : rows) {
    cluster_fixture f;
    f.read(r.lines);
    EXPECT_EQ(f.cluster.getIPCTimeout(), r.timeout) << r.lines.back();
    EXPECT_EQ(f.cluster.getIPCLogging(), r.logging) << r.lines.back();
    EXPECT_EQ(f.cluster.getCheckNodesAliveFreq(), r.alive) << r.lines.back();
    EXPECT_EQ(f.cluster.getSecsToWaitForNodeAtStartup(), r.wait) << r.lines.back();
    EXPECT_EQ(f.count(1543), r.messages) << r.lines.back();
    // 1543 is a warning: the list still counts as ok after it, so a corrected number does not make
    // the section unusable.
    EXPECT_TRUE(f.errors.isOk());
  }
  cluster_fixture f;
  // The trailing blanks are gone from the message because read() trims the line before it is
  // interpreted.
  f.read({"IPCTimeout 0   "});
  EXPECT_EQ(f.errors.lastErrorText(),
            "Invalid entry in Cluster section of the configuration file tolvex.dat: IPCTimeout 0");
  // The timeout in force is the default 10, but the stored text is still the refused "0".
  EXPECT_EQ(f.cluster.getPropertyValue(0), "0");
}

TEST(ClusterSection, MasterComputerName) {
  struct row {
    std::vector<std::string> lines;
    const char* host;
    const char* ip;
    int port;
    const char* text;
    int messages;
  } rows[] = {
      {{"MasterComputerName master"}, "master", "", 0, "master", 0},
      {{"MasterComputerName master, 10.0.0.1:5001"}, "master", "10.0.0.1", 5001, "master, 10.0.0.1:5001", 0},
      {{"MasterComputerName master,10.0.0.1:5001", "MasterComputerName other,abc"},
       "other", "10.0.0.1", 5001, "other,abc", 1},
      {{"MasterComputerName master,10.0.0.1:70000"}, "master", "127.0.0.1", 0, "master,10.0.0.1:70000", 1},
      {{"MasterComputerName m 10.0.0.2#x"}, "m", "10.0.0.2", 0, "m 10.0.0.2#x", 0},
      {{"MasterComputerName m 10.0.0.2:5001#x"}, "m", "10.0.0.2", 5001, "m 10.0.0.2:5001#x", 0},
      {{"MasterComputerName m,10.0.0.1:5001x"}, "m", "127.0.0.1", 0, "m,10.0.0.1:5001x", 1},
  };
  for (const row& r : rows) {
    cluster_fixture f;
    f.read(r.lines);
    const vx_computeraddress& a = f.cluster.getMasterComputerName();
    EXPECT_EQ(a.getHostName(), r.host) << r.lines.back();
    EXPECT_EQ(a.getIpAddress(), r.ip) << r.lines.back();
    EXPECT_EQ(a.getPort(), r.port) << r.lines.back();
    EXPECT_EQ(a.getLineText(), r.text) << r.lines.back();
    EXPECT_EQ(f.count(1543), r.messages) << r.lines.back();
  }
}

TEST(ClusterSection, KeysInAnyCaseAndNames) {
  cluster_fixture f;
  f.read({"enabled 1", "DEFAULTNODEOS linux", "DefaultNodeHomeDirFromMaster //m/node", "DefaultNodeHomeDir",
          "TolvexNodeScript ../bin/node.pl x", "# Enabled 0", "DefaultPort 6000"});
  EXPECT_TRUE(f.cluster.isEnabled());
  EXPECT_TRUE(f.cluster.isSectionAvailable());
  EXPECT_EQ(f.cluster.getDefaultNodeOS(), 6);
  EXPECT_EQ(f.cluster.getDefaultNodeHomeDirFromMaster(), "//m/node");
  // The bare keyword empties this folder name, whose default is "/TolvexNode". That differs from
  // the numbers, where a bare keyword leaves the default.
  EXPECT_EQ(f.cluster.getDefaultNodeHomeDir(), "");
  // The first word is the script; the "x" after the blank is not part of it.
  EXPECT_EQ(f.cluster.getTolvexNodeScript(), "../bin/node.pl");
  EXPECT_EQ(f.cluster.getDefaultPort(), 6000);
  f.read({"DefaultNodeOS Plan9", "Enabled 2"});
  // Still 6, the value from the first read: the unknown system name changes nothing and gives no
  // message.
  EXPECT_EQ(f.cluster.getDefaultNodeOS(), 6);
  // Of the values tried, 1 alone switches the cluster on. 2 and a bare "Enabled" mean off without
  // a message, while "1x" further down is off and reported.
  EXPECT_FALSE(f.cluster.isEnabled());
  f.read({"Enabled"});
  EXPECT_FALSE(f.cluster.isEnabled());
  EXPECT_EQ(f.errors.countErrors(), 0);
  f.read({"Enabled 1x"});
  EXPECT_FALSE(f.cluster.isEnabled());
  EXPECT_EQ(f.count(1543), 1);
}

TEST(ClusterSection, Setters) {
  vx_clusterparams c;
  c.addPropertyLine("DefaultNodeOS Windows_NT");
  c.setDefaultNodeOS(8);
  EXPECT_EQ(c.getPropertyValue(0), "FreeBSD");
  // 9 is taken as the number, but the line keeps "FreeBSD", so number and text differ from here
  // on.
  c.setDefaultNodeOS(9);
  EXPECT_EQ(c.getDefaultNodeOS(), 9);
  EXPECT_EQ(c.getPropertyValue(0), "FreeBSD");
  c.setEnabled(true);
  c.setIPCTimeout(30);
  vx_computeraddress a;
  a.setHostName("head");
  a.setIpAddress("10.1.2.3");
  a.setPort(5002);
  c.setMasterComputerName(a);
  c.addSubClusterSet(1, 4);
  c.addSubClusterSet(2, 8);
  // The node index has no line in the section: the six expected lines below do not contain it.
  c.setNodeIndex(-1);
  // The line that was there first is changed in place; new lines follow in the order of the setter
  // calls. A sub cluster set adds a line of its own per call, though the name is the same.
  const char* expected[] = {"DefaultNodeOS FreeBSD", "Enabled 1", "IPCTimeout 30",
                            "MasterComputerName head,10.1.2.3:5002", "SubClusterSet 1 4", "SubClusterSet 2 8"};
  ASSERT_EQ(c.countProperties(), static_cast<int>(std::size(expected)));
  for (int i = 0; i < c.countProperties(); ++i)
    EXPECT_EQ(c.getPropertyName(i) + c.getPropertyDelimiter(i) + c.getPropertyValue(i), expected[i]);
  EXPECT_EQ(c.countSubClusterSets(), 2);
  EXPECT_EQ(c.getNodeIndex(), -1);

  vx_clusterparams copy;
  copy = c;
  EXPECT_EQ(copy.getMasterComputerName().getPort(), 5002);
  EXPECT_EQ(copy.countProperties(), c.countProperties());
  // Clearing removes the lines from the text and puts the {0, 0} placeholder back, hence a count
  // of 1 with 0 threads. The copy made before keeps its two sets.
  c.clearSubClusterSets();
  EXPECT_EQ(c.countSubClusterSets(), 1);
  EXPECT_EQ(c.getSubClusterThreads(0), 0);
  EXPECT_EQ(c.getIndexOfName("SubClusterSet"), -1);
  EXPECT_EQ(copy.countSubClusterSets(), 2);

  vx_computeraddress hostOnly;
  hostOnly.setHostName("solo");
  // The address must be emptied to get a line with the host alone, as it starts out as 127.0.0.1.
  // After setDefaults() that address is back, yet the line text is empty.
  hostOnly.setIpAddress("");
  EXPECT_EQ(hostOnly.getLineText(), "solo");
  hostOnly.setDefaults();
  EXPECT_EQ(hostOnly.getLineText(), "");
  EXPECT_EQ(hostOnly.getIpAddress(), "127.0.0.1");
}

TEST(ClusterSectionFile, IncludedLinesTakeThePlaceOfTheIncludeLine) {
  io_test::TempFolder dir;
  std::string extra = dir.write("nodes.txt",
                                "# from the include\n"
                                "SubClusterSet 1 4\n"
                                "@include elsewhere.txt\n"
                                "end\n"
                                "SubClusterSet 9 9\n");
  // A file without an end line returns to the main file at its end.
  std::string tail = dir.write("tail.txt", "IPCLogging 2\n");
  vx_datfile dat(dir.write("tolvex.dat",
                           "Cluster\n"
                           "Enabled 0\n"
                           "@include " + extra + "\n"
                           "IPCTimeout 0\n"
                           "@include\t" + tail + "  \n"
                           "end\n"),
                 0, nullptr);
  vx_clusterparams* c = dat.getClusterParams();
  // One set, from the included file. Its "end" line stops the include there, so "SubClusterSet 9
  // 9" is not read, and reading goes on in the main file.
  ASSERT_EQ(c->countSubClusterSets(), 1);
  EXPECT_EQ(c->getSubClusterNumber(0), 1);
  EXPECT_EQ(c->getIPCTimeout(), 10);
  EXPECT_TRUE(dat.isOk()) << dat.lastErrorText();
  // The nested include is kept as a line and reported, not followed.
  const vendrax::vx_error_list* errors = dat.getErrorHandler();
  int reported = 0;
  for (int i = 1; i <= errors->countErrors(); ++i)
    if (errors->getErrorNumber(i) == 1543) reported += 1 + errors->getErrorRepeats(i);
  // One message for the nested include and one for "IPCTimeout 0", which leaves the timeout at 10.
  EXPECT_EQ(reported, 2);
  // Saving writes the included lines in place of the two include lines, so the copy no longer
  // depends on those files. The nested "@include" stays as plain text.
  EXPECT_EQ(savedCopy(dat, dir),
            "Cluster\n"
            "Enabled 0\n"
            "# from the include\n"
            "SubClusterSet 1 4\n"
            "@include elsewhere.txt\n"
            "IPCTimeout 0\n"
            "IPCLogging 2\n"
            "end\n");
  EXPECT_EQ(c->getIPCLogging(), 2);
}

TEST(ClusterSectionFile, MissingIncludeMakesTheFileNotOk) {
  // A missing file, and a folder in place of a file.
  for (const char* name : {"/missing.txt", ""}) {
    io_test::TempFolder dir;
    vx_datfile dat(dir.write("tolvex.dat",
                             "Cluster\n"
                             "@include " + dir.path() + name + "\n"
                             "DefaultNodeOS Linux\n"
                             "end\n"),
                   0, nullptr);
    EXPECT_FALSE(dat.isOk());
    EXPECT_EQ(dat.getErrorHandler()->getErrorNumber(1), 260);
    // Reading goes on after the failed include: the line below it still sets the system to 6.
    EXPECT_EQ(dat.getClusterParams()->getDefaultNodeOS(), 6);
    // The include line stays, so that a save does not lose it.
    EXPECT_EQ(dat.getClusterParams()->getPropertyName(0), "@include");
  }
}

TEST(ClusterSectionFile, AnIncludeThatCannotBeReadNamesWhy) {
  // A link to a file that is gone is there: its open fails and says why,
  // where a missing name is "not found".
  io_test::TempFolder dir;
  // The link can be made although gone.txt does not exist. The name is then found but cannot be
  // opened, which gives 256 here rather than the 260 of a missing name.
  std::filesystem::create_symlink(dir.path() + "/gone.txt", dir.path() + "/nodes.txt");
  vx_datfile dat(dir.write("tolvex.dat", "Cluster\n@include " + dir.path() + "/nodes.txt\nend\n"), 0, nullptr);
  EXPECT_FALSE(dat.isOk());
  EXPECT_EQ(dat.getErrorHandler()->getErrorNumber(1), 256);
  EXPECT_NE(dat.lastErrorText().find("No such file or directory"), std::string::npos) << dat.lastErrorText();
}

TEST(ClusterSectionFile, IncludeIsRecognisedInLowerCaseOnly) {
  io_test::TempFolder dir;
  std::string extra = dir.write("nodes.txt", "SubClusterSet 1 4\n");
  vx_datfile dat(dir.write("tolvex.dat", "Cluster\n@INCLUDE " + extra + "\nend\n"), 0, nullptr);
  EXPECT_TRUE(dat.isOk());
  // The sub cluster set in nodes.txt was not read, so the placeholder's 0 threads remain. The
  // other keywords of the section are matched in any case.
  EXPECT_EQ(dat.getClusterParams()->getSubClusterThreads(0), 0);
  EXPECT_EQ(dat.getClusterParams()->getPropertyName(0), "@INCLUDE");
}

TEST(ClusterSectionFile, BlankLinesAreWrittenBackAsTheyStood) {
  // A blank line may hold tabs and end-of-file marks (26) with blanks after
  // them; only lines with content lose their trailing blanks.
  io_test::TempFolder dir;
  // In the literal, the blank after \x1a ends the hex escape. A hex digit in that place would
  // become part of the character's value.
  vx_datfile dat(dir.write("tolvex.dat",
                           "Cluster\n"
                           "\x1a  \n"
                           "IPCTimeout 20  \n"
                           "end\n"),
                 0, nullptr);
  EXPECT_EQ(dat.getClusterParams()->getIPCTimeout(), 20);
  EXPECT_EQ(savedCopy(dat, dir),
            "Cluster\n"
            "\x1a  \n"
            "IPCTimeout 20\n"
            "end\n");
}
