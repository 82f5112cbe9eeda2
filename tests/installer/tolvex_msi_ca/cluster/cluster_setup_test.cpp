/*
 * Plays a user's steps through the cluster setup dialog and checks the rows shown, the message
 * boxes, the session properties and the node list written. Steps are queued on the shared
 * DialogScript first and run when Show() opens the dialog, so what a Look step captures is filled
 * in only then. The action reads nodelist.txt from TolvexConfigDir, or the list named by
 * TOLVEX_NODELIST_TXT_TMP once an earlier run has set it. On OK it writes the edited list to that
 * temporary file and leaves the installed one as it was.
 */
#include "cluster_fixture.h"
#include "installer/model/action_library.h"
#include "installer/tolvex_msi_ca/cluster/cluster_actions.h"
#include "installer/tolvex_msi_ca/cluster/node_edit_dlg.h"
#include "installer/tolvex_msi_ca/cluster/node_list_dlg.h"

namespace {

using namespace cluster;

// The comment line has to survive editing. The second node has a host equal to its UNC server and
// two further fields after the path.
const char kInstalled[] =
    "# nodes\r\n"
    "Node 127.0.0.1:5001,,4,Windows_NT,C:/n1,\\\\127.0.0.1\\c$\\n1\r\n"
    "Node 127.0.0.2:5002,localhost,2,Windows_NT,C:/n2,\\\\localhost\\c$\\n2,1,ready\r\n";

class ClusterSetup : public ClusterTest {
 protected:
  void SetUp() override {
    ClusterTest::SetUp();
    session_.SetProperty(u"TolvexConfigDir", Wide(root_) + u"/");
  }
  unsigned Show() { return ShowClusterSetupDlgUI(&session_); }
  // Captures the list's rows and the enabled states of Edit and Delete.
  void LookAtList(std::vector<std::string>& rows, bool& editing) {
    // The step runs later, inside Show(), and writes through the references, so rows and editing
    // must outlive that call. Rows are cleared first because the same vector may be captured into
    // again.
    DialogScript::Instance().Look([&rows, &editing](const DialogView& view) {
      rows.clear();
      for (const auto& row : view.Get(kNodeList).rows) rows.push_back(PAL::ToNarrow(row));
      editing = view.Enabled(kEditButton) && view.Enabled(kDeleteButton);
    });
  }
};

TEST_F(ClusterSetup, EditsTheInstalledListAndHandsItOnInATemporaryFile) {
  Write(root_ / "nodelist.txt", kInstalled);
  DialogScript& user = DialogScript::Instance();
  std::vector<std::string> before, afterAdd, afterEdit, afterDelete;
  bool editing = true;
  LookAtList(before, editing);
  user.Click(kAddButton);  // the node dialog opens with the last node's port and processors
  user.Look([](const DialogView& view) {
    EXPECT_EQ(PAL::ToNarrow(view.Text(kPortEdit)), "5002");
    EXPECT_EQ(PAL::ToNarrow(view.Text(kCpuCountEdit)), "2");
  });
  user.Type(kUncPathEdit, u"\\\\127.0.0.3\\d$\\n3");
  user.Focus(kLocalPathEdit);
  user.Click(kIdOk);
  LookAtList(afterAdd, editing);
  user.Select(kNodeList, 0);
  user.Click(kEditButton);
  user.Type(kPortEdit, u"0");
  user.Click(kIdOk);  // refused: the node dialog stays open
  user.Type(kPortEdit, u"6000");
  user.Click(kIdOk);
  LookAtList(afterEdit, editing);
  user.Select(kNodeList, 1);
  user.Click(kDeleteButton);
  LookAtList(afterDelete, editing);
  user.Click(kIdOk);

  ASSERT_EQ(Show(), 0u) << Log();
  // The three Look steps share this flag, so it holds the state seen by the last one, after the
  // deletion.
  EXPECT_TRUE(editing);  // the row after the deleted one is selected
  EXPECT_EQ(before, (std::vector<std::string>{"127.0.0.1\t5001\t4\t\\\\127.0.0.1\\c$\\n1\tC:\\n1",
                                              "127.0.0.2\t5002\t2\t\\\\localhost\\c$\\n2\tC:\\n2"}));
  ASSERT_EQ(afterAdd.size(), 3u);
  EXPECT_EQ(afterAdd[2], "127.0.0.3 (127.0.0.3)\t5002\t2\t\\\\127.0.0.3\\d$\\n3\td:\\n3");
  EXPECT_EQ(afterEdit[0], "127.0.0.1 (127.0.0.1)\t6000\t4\t\\\\127.0.0.1\\c$\\n1\tC:\\n1");
  EXPECT_EQ(afterDelete.size(), 2u);
  EXPECT_EQ(Boxes(), std::vector<std::string>{"Error: The port number for the node is not within the valid TCP range."});

  EXPECT_EQ(Property(u"_DialogResponse"), "1");
  const std::string temp = Property(u"TOLVEX_NODELIST_TXT_TMP");
  ASSERT_FALSE(temp.empty());
  // The comment line comes first, local paths are written with forward slashes, and the port is
  // the 6000 entered after 0 was refused.
  EXPECT_EQ(Read(temp),
            "# nodes\r\n"
            "Node 127.0.0.1:6000,127.0.0.1,4,Windows_NT,C:/n1,\\\\127.0.0.1\\c$\\n1\r\n"
            "Node 127.0.0.3:5002,127.0.0.3,2,Windows_NT,d:/n3,\\\\127.0.0.3\\d$\\n3\r\n");
  EXPECT_EQ(Read(root_ / "nodelist.txt"), kInstalled);  // the installed list is not touched

  // A second run reads the list of the first, and rewrites the same file.
  std::vector<std::string> second;
  LookAtList(second, editing);
  DialogScript::Instance().Click(kIdOk);
  ASSERT_EQ(Show(), 0u);
  EXPECT_EQ(second.size(), 2u);
  EXPECT_EQ(Property(u"TOLVEX_NODELIST_TXT_TMP"), temp);
  // The action leaves its temporary file behind for the later copy, so the test removes it.
  std::remove(temp.c_str());
}

// There is no nodelist.txt here, so the list starts empty. OK is refused with a message and the
// dialog stays open for the Cancel click, which gives the response "2".
TEST_F(ClusterSetup, OkNeedsNodesAndCancelWritesNothing) {
  std::vector<std::string> rows;
  bool editing = true;
  LookAtList(rows, editing);
  DialogScript::Instance().Click(kIdOk);
  DialogScript::Instance().Click(kIdCancel);
  ASSERT_EQ(Show(), 0u);
  EXPECT_TRUE(rows.empty());
  EXPECT_FALSE(editing);
  EXPECT_EQ(Boxes(), std::vector<std::string>{"Error: There must be at least one cluster node defined."});
  EXPECT_EQ(Property(u"_DialogResponse"), "2");
  EXPECT_EQ(Property(u"TOLVEX_NODELIST_TXT_TMP"), "");
}

// Each case repeats one thing and keeps the other two different: the path in another case, the
// address with another port, the host in another case. The message names the value as the second
// node spells it, such as HOSTA after hostA.
TEST_F(ClusterSetup, NodesMustDifferInPathAddressAndHostIgnoringCase) {
  const struct {
    std::string lines;
    std::string repeated;
  } cases[] = {
      {"Node 10.0.0.1:1,a,1,Windows_NT,C:/a,\\\\nodeA\\c$\\x\r\nNode 10.0.0.2:1,b,1,Windows_NT,C:/a,\\\\NODEA\\C$\\X\r\n",
       "\\\\NODEA\\C$\\X"},
      {"Node 10.0.0.1:1,a,1,Windows_NT,C:/a,\\\\x\\c$\\a\r\nNode 10.0.0.1:2,b,1,Windows_NT,C:/a,\\\\y\\c$\\b\r\n",
       "10.0.0.1"},
      {"Node 10.0.0.1:1,hostA,1,Windows_NT,C:/a,\\\\x\\c$\\a\r\nNode 10.0.0.2:1,HOSTA,1,Windows_NT,C:/a,\\\\y\\c$\\b\r\n",
       "HOSTA"},
  };
  for (const auto& c : cases) {
    installer_model::Desktop::Instance().Reset();
    Write(root_ / "nodelist.txt", c.lines);
    // With this property empty the action reads the nodelist.txt just written.
    session_.SetProperty(u"TOLVEX_NODELIST_TXT_TMP", u"");
    DialogScript::Instance().Click(kIdOk);
    ASSERT_EQ(Show(), 0u);
    EXPECT_EQ(Boxes(), std::vector<std::string>{"Error: Two or more nodes have the same address or UNC path - each "
                                                "node must be unique: " + c.repeated});
    // No Cancel is scripted: after the refused OK the steps run out, and the dialog ends as if
    // cancelled.
    EXPECT_EQ(Property(u"_DialogResponse"), "2");
  }
}

// Deleting row 2 of three leaves no row at that index, so the selection falls back to 1, then to
// 0, and to -1 once the list is empty. With nothing selected, Edit and Delete are disabled.
TEST_F(ClusterSetup, DeletingSelectsTheNextRowOrDisablesEditing) {
  Write(root_ / "nodelist.txt",
        "Node 10.0.0.1:1,,1,Windows_NT,C:/a,\\\\10.0.0.1\\c$\r\nNode 10.0.0.2:1,,1,Windows_NT,C:/a,\\\\10.0.0.2\\c$\r\n"
        "Node 10.0.0.3:1,,1,Windows_NT,C:/a,\\\\10.0.0.3\\c$\r\n");
  DialogScript& user = DialogScript::Instance();
  std::vector<int> selections;
  auto look = [&] { user.Look([&](const DialogView& view) { selections.push_back(view.Get(kNodeList).selection); }); };
  user.Select(kNodeList, 2);
  user.Click(kDeleteButton);
  look();
  user.Click(kDeleteButton);
  look();
  user.Click(kDeleteButton);
  look();
  bool editing = true;
  std::vector<std::string> rows;
  LookAtList(rows, editing);
  user.Click(kEditButton);  // disabled: nothing happens
  ASSERT_EQ(Show(), 0u);
  EXPECT_EQ(selections, (std::vector<int>{1, 0, -1}));
  EXPECT_FALSE(editing);
  EXPECT_TRUE(Boxes().empty()) << testing::PrintToString(Boxes());
}

TEST_F(ClusterSetup, ADialogThatCannotBeCreatedFailsTheAction) {
  DialogScript::Instance().FailNextCreation();
  // 1603 is Windows Installer's code for a failed installation. The response "-1" tells this case
  // from a Cancel, which gives "2".
  EXPECT_EQ(Show(), 1603u);
  EXPECT_EQ(Property(u"_DialogResponse"), "-1");
  EXPECT_EQ(Property(u"TOLVEX_NODELIST_TXT_TMP"), "");
}

// The dialog is not opened here, as the fitting functions work on the object alone. The first path
// has 16 characters and fits. The long one is cut to 22 characters plus three dots, 25 in 150
// pixels, which makes 6 pixels a character.
TEST_F(ClusterSetup, LongCellsAreCutToTheirColumn) {
  std::vector<ClusterNode> nodes;
  NodeListDlg dialog(&nodes);
  const std::u16string fits = u"\\\\nodeA\\c$\\nodes";
  EXPECT_EQ(dialog.FitColumnText(fits, 3), fits);
  const std::u16string longPath = u"\\\\nodeA\\c$\\a-very-long-folder-name\\below-it\\and-below";
  const std::string cut = PAL::ToNarrow(dialog.FitColumnText(longPath, 3));
  EXPECT_EQ(cut, PAL::ToNarrow(longPath.substr(0, 22)) + "...");  // 100 units are 150 pixels: 22 characters and "..."
  EXPECT_EQ(PAL::ToNarrow(dialog.FitTextToWidth(u"abcdef", 4, true)), "a");  // no room for the ellipsis
}

// Opens the built module and looks the actions up by name, which the direct calls in the tests
// above do not exercise. The leading underscore and "@4" are the 32-bit stdcall decoration for a
// function with four bytes of arguments, here the one session handle.
TEST_F(ClusterSetup, TheModuleExportsTheClusterActions) {
  std::string error;
  const auto library = installer_model::ActionLibrary::Open(TOLVEX_MSI_CA_PATH, error);
  ASSERT_NE(library, nullptr) << error;
  for (const char* name : {"_DetectClusterMode@4", "_DetectClusterModeUI@4", "_ShowClusterSetupDlgUI@4"})
    EXPECT_NE(library->Find(name), nullptr) << name;
}

}  // namespace
