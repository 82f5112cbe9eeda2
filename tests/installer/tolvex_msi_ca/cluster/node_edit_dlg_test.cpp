/*
 * Drives the dialog that edits a single cluster node and checks its validation, the values it
 * derives and the node it leaves behind. The user's steps are queued on the shared DialogScript
 * before DoModal runs them, and Look steps copy the dialog's state out through references. If the
 * steps run out while the dialog is open, it ends with kIdCancel, which is how a refused OK shows
 * up in the results. DoModal runs inside InAction, in the frame of a custom action, as the dialog
 * does in the installer.
 */
#include <netdb.h>

#include "cluster_fixture.h"
#include "installer/tolvex_msi_ca/cluster/node_edit_dlg.h"

namespace {

using namespace cluster;

// The defaults make up a node that OK accepts, so a case sets just the fields it is about and its
// message can come from nothing else. The numeric address in the UNC path needs no name server.
// Designated initializers must follow the order of declaration, so moving a field here can break
// the cases below.
struct Entries {
  std::u16string unc = u"\\\\127.0.0.1\\c$\\TolvexNode";
  std::u16string local = u"C:\\TolvexNode";
  bool useHost = false;
  std::u16string host = u"";
  bool useAddress = false;
  std::u16string address = u"";
  std::u16string port = u"5001";
  std::u16string cpus = u"4";
};

class NodeEdit : public ClusterTest {
 protected:
  // Types the entries and presses OK; the dialog's result, with the focus
  // the dialog had after OK.
  int EnterAndOk(const Entries& e, ClusterNode& node, int& focus) {
    DialogScript& user = DialogScript::Instance();
    user.Type(kUncPathEdit, e.unc);
    user.Type(kLocalPathEdit, e.local);
    // For a new node the box starts unticked and its field disabled, so one click ticks it and
    // enables the field. The tick therefore has to come before the typing. The same holds for the
    // address below.
    if (e.useHost) user.Click(kUseHostNameCheck);
    user.Type(kHostNameEdit, e.host);
    if (e.useAddress) user.Click(kUseIPAddressCheck);
    user.Type(kIPAddressEdit, e.address);
    user.Type(kPortEdit, e.port);
    user.Type(kCpuCountEdit, e.cpus);
    user.Click(kIdOk);
    // Queued behind OK to see where a refusal puts the focus: on the field at fault.
    user.Look([&](const DialogView& view) { focus = view.Focus(); });
    int result = 0;
    InAction([&] { result = NodeEditDlg(&node, NodeEditLocale()).DoModal(0); });
    return result;
  }
};

// A refused OK shows one message, moves the focus to the field at fault and keeps the dialog open.
// The table also fixes which check answers: \\nodeA fails for its missing share and not for an
// unknown name, an empty port fails as a number before its range matters, and ::1 is recognised as
// IPv6 and gets its own message, while nodeA is no address at all. The numeric limits are probed
// from outside: 0 and 70000 for a port that ends at 65535, and 129 for at most 128 processors.
TEST_F(NodeEdit, OkRefusesEachBadEntryWithItsMessageAndFocus) {
  const std::string forbidden = "Cluster node paths may not contain spaces or any of these characters:  ,*?\"<>|";
  const struct {
    Entries entries;
    std::string message;
    int focus;
  } cases[] = {
      {{.unc = u""}, "The UNC path for the node cannot be empty.", kUncPathEdit},
      {{.unc = u"\\\\127.0.0.1\\my share"}, forbidden, kUncPathEdit},
      {{.unc = u"C:\\TolvexNode"}, "The path to the node must be a UNC path.", kUncPathEdit},
      {{.unc = u"\\\\nodeA"}, "The UNC path to the node must at least include a share name.", kUncPathEdit},
      {{.unc = u"\\\\0.1.2.3\\c$"}, "Not a usable IP address: 0.1.2.3", kUncPathEdit},
      {{.unc = u"\\\\255.1.1.1\\c$"}, "Not a usable IP address: 255.1.1.1", kUncPathEdit},
      {{.unc = u"\\\\224.0.0.1\\c$"}, "Not a usable IP address: 224.0.0.1", kUncPathEdit},
      {{.local = u""}, "The local path for the node cannot be empty.", kLocalPathEdit},
      {{.local = u"\\\\nodeA\\c$"}, "The local path for the node must specify a drive letter and cannot be a UNC path.",
       kLocalPathEdit},
      {{.local = u"C:\\Tolvex Node"}, forbidden, kLocalPathEdit},
      {{.useHost = true}, "Please enter a host name for the node (or unselect this option).", kHostNameEdit},
      {{.useHost = true, .host = u"node a"}, "The host name cannot contain spaces or commas.", kHostNameEdit},
      {{.useHost = true, .host = u"10.0.0.1"}, "The host name must not be an IP address.", kHostNameEdit},
      {{.useAddress = true}, "Please enter an IP address for the node (or unselect this option).", kIPAddressEdit},
      {{.useAddress = true, .address = u"1.2.3.4,5"}, "The IP address cannot contain spaces or commas.",
       kIPAddressEdit},
      {{.useAddress = true, .address = u"nodeA"}, "Not a valid IP address format: nodeA", kIPAddressEdit},
      {{.useAddress = true, .address = u"::1"},
       "Sorry, this version of Tolvex does not support IPv6. Use an IPv4 address or check with support if there is "
       "an update available.",
       kIPAddressEdit},
      {{.port = u"0"}, "The port number for the node is not within the valid TCP range.", kPortEdit},
      {{.port = u"70000"}, "The port number for the node is not within the valid TCP range.", kPortEdit},
      {{.port = u""}, "Not a valid integer", kPortEdit},
      {{.cpus = u"129"}, "The number of CPUs allocated to a node must be between 1 and 128", kCpuCountEdit},
  };
  for (const auto& c : cases) {
    // Message boxes add up on the shared desktop, and the comparison below expects exactly one, so
    // the earlier case's box has to go.
    installer_model::Desktop::Instance().Reset();
    ClusterNode node;
    int focus = 0;
    // kIdCancel is the result because no step follows the refusal.
    EXPECT_EQ(EnterAndOk(c.entries, node, focus), kIdCancel) << c.message;
    EXPECT_EQ(Boxes(), std::vector<std::string>{"Error: " + c.message});
    EXPECT_EQ(focus, c.focus) << c.message;
  }
}

// Machines without a reachable name server answer "try again" instead of
// "no such name", and there is nothing to check.
TEST_F(NodeEdit, OkRefusesNamesThatDoNotExist) {
  addrinfo* found = nullptr;
  // The .invalid domain is reserved and should not resolve. Some resolvers still answer with an
  // address; rc is then 0, so the test is skipped as well, and the result has to be freed.
  const int rc = getaddrinfo("no-such-host.invalid", nullptr, nullptr, &found);
  if (found != nullptr) freeaddrinfo(found);
  if (rc != EAI_NONAME) GTEST_SKIP() << "the resolver answers: " << gai_strerror(rc);
  ClusterNode node;
  int focus = 0;
  EXPECT_EQ(EnterAndOk({.unc = u"\\\\no-such-host.invalid\\c$"}, node, focus), kIdCancel);
  EXPECT_EQ(EnterAndOk({.useHost = true, .host = u"no-such-host.invalid"}, node, focus), kIdCancel);
  // The desktop is not reset between the two runs, so both messages are here in order. The first
  // is about the server in the UNC path, the second about the host name entered over a numeric
  // server.
  EXPECT_EQ(Boxes(), (std::vector<std::string>{
                         "Error: The UNC server name \"no-such-host.invalid\" does not appear to exist. Check that the "
                         "name is correct or try using an IP address.",
                         "Error: The host name \"no-such-host.invalid\" does not appear to exist."}));
}

// With neither box ticked, the server of the UNC path supplies both values: localhost becomes the
// host name, and the address is what it resolves to, 127.0.0.1.
TEST_F(NodeEdit, OkFillsTheAddressAndHostLeftToTheUncPath) {
  ClusterNode node;
  int focus = 0;
  ASSERT_EQ(EnterAndOk({.unc = u"\\\\localhost\\c$\\TolvexNode", .port = u"5005", .cpus = u"8"}, node, focus), kIdOk)
      << testing::PrintToString(Boxes());
  EXPECT_EQ(PAL::ToNarrow(node.hostName), "localhost");
  EXPECT_EQ(PAL::ToNarrow(node.ipAddress), "127.0.0.1");
  EXPECT_EQ(PAL::ToNarrow(node.uncPath), "\\\\localhost\\c$\\TolvexNode");
  EXPECT_EQ(node.port, 5005);
  EXPECT_EQ(node.cpuCount, 8);

  // Only the host-name override: the address is the one that name resolves to.
  ClusterNode overridden;
  ASSERT_EQ(EnterAndOk({.useHost = true, .host = u"localhost"}, overridden, focus), kIdOk);
  EXPECT_EQ(PAL::ToNarrow(overridden.hostName), "localhost");
  EXPECT_EQ(PAL::ToNarrow(overridden.ipAddress), "127.0.0.1");
}

TEST_F(NodeEdit, OverridesAndTheProcessorArrows) {
  ClusterNode node;
  node.uncPath = u"\\\\127.0.0.1\\c$\\n";
  node.localPath = u"C:\\n";
  // A host name already in the node opens the dialog with its box ticked. The address is left
  // empty, so that field starts disabled.
  node.hostName = u"localhost";
  node.cpuCount = 126;
  DialogScript& user = DialogScript::Instance();
  user.Look([](const DialogView& view) {
    EXPECT_TRUE(view.Checked(kUseHostNameCheck));
    EXPECT_TRUE(view.Enabled(kHostNameEdit));
    EXPECT_FALSE(view.Enabled(kIPAddressEdit));
    EXPECT_EQ(PAL::ToNarrow(view.Text(kCpuCountEdit)), "126");
  });
  // 126 + 5 would be 131, but the arrows stop at 128. Stepping down 200 from there would give -72
  // and stops at 1.
  user.Spin(kCpuCountUpDown, 5);
  user.Click(kUseHostNameCheck);  // unticked: the field is disabled and keeps its text
  user.Look([](const DialogView& view) {
    EXPECT_EQ(PAL::ToNarrow(view.Text(kCpuCountEdit)), "128");
    EXPECT_FALSE(view.Enabled(kHostNameEdit));
    EXPECT_EQ(PAL::ToNarrow(view.Text(kHostNameEdit)), "localhost");
  });
  user.Spin(kCpuCountUpDown, -200);
  user.Look([](const DialogView& view) { EXPECT_EQ(PAL::ToNarrow(view.Text(kCpuCountEdit)), "1"); });
  user.Type(kPortEdit, u"50x01");  // a number field takes digits only
  user.Click(kIdOk);
  int result = 0;
  InAction([&] { result = NodeEditDlg(&node, NodeEditLocale()).DoModal(0); });
  EXPECT_EQ(result, kIdOk) << testing::PrintToString(Boxes());
  // The x typed into the port was dropped, which leaves 5001.
  EXPECT_EQ(node.port, 5001);
  EXPECT_EQ(node.cpuCount, 1);
  // The host field still held "localhost" on OK, but its box was unticked, so the text does not
  // count.
  EXPECT_EQ(PAL::ToNarrow(node.hostName), "127.0.0.1");  // derived anew from the UNC server
  EXPECT_EQ(PAL::ToNarrow(node.ipAddress), "127.0.0.1");
}

// The dialog gets a pointer to the caller's node, yet what is typed must not reach the node before
// OK is accepted.
TEST_F(NodeEdit, CancelLeavesTheNodeAlone) {
  ClusterNode node;
  node.uncPath = u"\\\\nodeA\\c$";
  DialogScript::Instance().Type(kUncPathEdit, u"\\\\other\\c$");
  DialogScript::Instance().Click(kIdCancel);
  int result = 0;
  InAction([&] { result = NodeEditDlg(&node, NodeEditLocale()).DoModal(0); });
  EXPECT_EQ(result, kIdCancel);
  EXPECT_EQ(PAL::ToNarrow(node.uncPath), "\\\\nodeA\\c$");
}

// The drive comes from an administrative share such as c$ or D$ and keeps its case. Another share
// has no drive letter, so C: is used with the folders below the share, or with the share's own
// name if there are none. Without a share nothing can be derived and the field stays empty, and a
// path already entered is kept.
TEST_F(NodeEdit, EnteringAnEmptyLocalPathFillsItFromTheUncPath) {
  const struct {
    std::u16string unc, localBefore;
    std::string local;
  } cases[] = {
      {u"\\\\nodeA\\c$\\TolvexNode", u"", "c:\\TolvexNode"},
      {u"\\\\nodeA\\D$", u"", "D:\\"},
      {u"\\\\nodeA\\share\\work", u"", "C:\\work"},
      {u"\\\\nodeA\\share\\", u"", "C:\\share"},
      {u"\\\\nodeA", u"", ""},
      {u"\\\\nodeA\\c$\\x", u"E:\\kept", "E:\\kept"},
  };
  for (const auto& c : cases) {
    ClusterNode node;
    std::string local;
    DialogScript& user = DialogScript::Instance();
    user.Type(kUncPathEdit, c.unc);
    user.Type(kLocalPathEdit, c.localBefore);
    user.Focus(kLocalPathEdit);
    user.Look([&](const DialogView& view) { local = PAL::ToNarrow(view.Text(kLocalPathEdit)); });
    // No button is scripted, so the dialog ends by itself after the Look step. The result does not
    // matter here.
    InAction([&] { NodeEditDlg(&node, NodeEditLocale()).DoModal(0); });
    EXPECT_EQ(local, c.local) << PAL::ToNarrow(c.unc);
  }
}

TEST_F(NodeEdit, BrowsingChoosesTheUncPathAndMovesOn) {
  // The answer has to be scripted before the Browse click runs, as the folder dialog takes it from
  // the shared desktop.
  installer_model::Desktop::Instance().ScriptFolderAnswer({installer_model::BrowseAnswer::kChoose, u"\\\\nodeA\\e$\\n1", 0});
  ClusterNode node;
  std::string local;
  int focus = 0;
  DialogScript::Instance().Click(kBrowseButton);
  DialogScript::Instance().Look([&](const DialogView& view) {
    local = PAL::ToNarrow(view.Text(kLocalPathEdit));
    focus = view.Focus();
  });
  InAction([&] { NodeEditDlg(&node, NodeEditLocale()).DoModal(0); });
  // The local path was not typed: choosing a folder sets the UNC path and moves the focus on, and
  // entering the empty field derives e:\n1 from \\nodeA\e$\n1.
  EXPECT_EQ(local, "e:\\n1");
  EXPECT_EQ(focus, kLocalPathEdit);
  ASSERT_EQ(installer_model::Desktop::Instance().BrowseRequests().size(), 1u);
  EXPECT_EQ(PAL::ToNarrow(installer_model::Desktop::Instance().BrowseRequests()[0].title),
            "Choose a folder on the Tolvex node:");
}

}  // namespace
