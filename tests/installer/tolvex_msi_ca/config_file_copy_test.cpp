/*
 * Exercises the action that installs the temporary node list as nodelist.txt in the configuration
 * folder. The immediate CopyConfigFiles packs the folder and the list's path into one string,
 * separated by "|", and schedules rollback, exec and commit with it. The deferred steps work from
 * that string: exec replaces the list, then rollback restores the former state or commit keeps the
 * old list as a backup. Several tests pass the string directly to run one step at a time.
 */
#include <sys/stat.h>

#include "action_fixture.h"

namespace tolvex_ca_test {
namespace {

class ConfigFileCopy : public ActionTest {
 protected:
  void SetUp() override {
    ActionTest::SetUp();
    Bind("CopyConfigFiles", true);
    ::mkdir(folder_.file("config").c_str(), 0755);
    ::mkdir(folder_.file("private").c_str(), 0700);
    // The list lies in a folder with mode 0700, open to its owner alone, as exec demands of its
    // source.
    nodes_ = folder_.write("private/vdx123456.tmp", "node1\n");
  }
  std::string nodes_;
};

TEST_F(ConfigFileCopy, SchedulesThreeBindingsWithTheTwoFields) {
  EXPECT_EQ(Run("CopyConfigFiles"), 1603u);  // the configuration folder is required
  EXPECT_TRUE(Logged("Property \"TolvexConfigDir\" does not exist"));

  // TOLVEX_NODELIST_TXT_TMP is not set, so the second field is empty, but its separator must still
  // be there.
  Set("TolvexConfigDir", "C:\\Tolvex\\config\\");
  EXPECT_EQ(Run("CopyConfigFiles"), 0u);
  for (const char* binding : {"CopyConfigFilesRollback", "CopyConfigFilesExec", "CopyConfigFilesCommit"})
    EXPECT_EQ(Data(binding), "C:\\Tolvex\\config\\|") << binding;
}

TEST_F(ConfigFileCopy, InstallsTheNodeListAndUndoesItOnRollback) {
  // The action has to put the separator in itself, or the list would not end up inside the folder.
  Set("TolvexConfigDir", folder_.file("config"));  // no trailing separator
  Set("TOLVEX_NODELIST_TXT_TMP", nodes_);
  ASSERT_EQ(Run("CopyConfigFiles"), 0u);
  EXPECT_EQ(session_.RunScript(), 0u);
  EXPECT_EQ(folder_.read("config/nodelist.txt"), "node1\n");
  EXPECT_FALSE(std::ifstream(folder_.file("config/nodelist.txt.new")).good());

  // An existing list is replaced; the rollback of a failed installation
  // puts it back, and a fresh list is removed again.
  const std::string data = folder_.path() + "/config/|" + nodes_;
  folder_.write("config/nodelist.txt", "old\n");
  // Different text from the first run, so that the checks can tell a new copy from the one already
  // installed.
  folder_.write("private/vdx123456.tmp", "node2\n");
  EXPECT_EQ(RunDeferred("CopyConfigFiles", data, ActionKind::kExec), 0u);
  EXPECT_EQ(folder_.read("config/nodelist.txt"), "node2\n");
  EXPECT_EQ(RunDeferred("CopyConfigFiles", data, ActionKind::kRollback), 0u);
  EXPECT_EQ(folder_.read("config/nodelist.txt"), "old\n");

  // With no list in place before exec, rollback has nothing to restore and has to remove the new
  // one.
  std::remove(folder_.file("config/nodelist.txt").c_str());
  EXPECT_EQ(RunDeferred("CopyConfigFiles", data, ActionKind::kExec), 0u);
  EXPECT_EQ(RunDeferred("CopyConfigFiles", data, ActionKind::kRollback), 0u);
  EXPECT_FALSE(std::ifstream(folder_.file("config/nodelist.txt")).good());
  EXPECT_FALSE(std::ifstream(folder_.file("config/nodelist.txt.new")).good());
}

TEST_F(ConfigFileCopy, CommitKeepsTheOldListAsBackup) {
  const std::string data = folder_.path() + "/config|" + nodes_;
  folder_.write("config/nodelist.txt", "old\n");
  EXPECT_EQ(RunDeferred("CopyConfigFiles", data, ActionKind::kExec), 0u);
  EXPECT_EQ(RunDeferred("CopyConfigFiles", data, ActionKind::kCommit), 0u);
  EXPECT_EQ(folder_.read("config/nodelist.txt"), "node1\n");
  EXPECT_EQ(folder_.read("config/nodelist.txt.bak"), "old\n");
  // Exec's copy of the old list is gone after the commit; its content lives on in the .bak file.
  EXPECT_FALSE(std::ifstream(folder_.file("config/nodelist.txt.tmp")).good());
}

// An empty second field means no list was handed over. The three steps then succeed and create
// nothing.
TEST_F(ConfigFileCopy, EmptyNodeListCopiesNothing) {
  const std::string data = folder_.path() + "/config|";
  for (auto kind : {ActionKind::kExec, ActionKind::kCommit, ActionKind::kRollback})
    EXPECT_EQ(RunDeferred("CopyConfigFiles", data, kind), 0u);
  EXPECT_FALSE(std::ifstream(folder_.file("config/nodelist.txt")).good());
}

// Exec refuses a file in a folder that others can write to, a file that others can write to, a
// symbolic link and a missing file. The modes are set with chmod because the umask can take bits
// away from mkdir and new files.
TEST_F(ConfigFileCopy, RefusesANodeListThatIsNotTheInstallersOwn) {
  ::mkdir(folder_.file("shared").c_str(), 0777);
  ::chmod(folder_.file("shared").c_str(), 01777);
  folder_.write("shared/nodes.txt", "evil\n");
  ::chmod(folder_.file("private/vdx123456.tmp").c_str(), 0666);
  ::symlink(nodes_.c_str(), folder_.file("private/link.tmp").c_str());
  for (const std::string& source : {folder_.file("shared/nodes.txt"), nodes_, folder_.file("private/link.tmp"),
                                   folder_.file("private/missing.tmp")}) {
    EXPECT_EQ(RunDeferred("CopyConfigFiles", folder_.path() + "/config|" + source, ActionKind::kExec), 1603u)
        << source;
    EXPECT_TRUE(Logged("The node list is not the installer's own temporary file: " + source));
  }
  EXPECT_FALSE(std::ifstream(folder_.file("config/nodelist.txt")).good());
}

TEST_F(ConfigFileCopy, WrongFieldCountFails) {
  // Exactly two fields are accepted; these strings split into one and three.
  for (const std::string& data : {std::string("one"), std::string("a|b|c")}) {
    EXPECT_EQ(RunDeferred("CopyConfigFiles", data, ActionKind::kExec), 1603u);
    EXPECT_TRUE(Logged("Missing or incomplete CA data"));
  }
}

}  // namespace
}  // namespace tolvex_ca_test
