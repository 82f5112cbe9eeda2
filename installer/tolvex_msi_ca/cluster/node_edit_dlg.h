// The dialog in which the user enters or changes one cluster node: its UNC
// path, its local folder, optional host-name and address overrides, its
// port and processors. OK checks every entry (host names must resolve,
// addresses must be usable IPv4 addresses) and fills in the address and
// host name left to the UNC path.
#pragma once

#include <initializer_list>

#include "installer/tolvex_msi_ca/cluster/cluster_node.h"
#include "installer/tolvex_msi_ca/cluster/dialog.h"
#include "installer/pal/format.h"

namespace cluster {

// Control ids of the node dialog.
enum NodeEditControl {
  kUncPathEdit = 1009,
  kBrowseButton = 1010,
  kLocalPathEdit = 1011,
  kUseHostNameCheck = 1013,
  kHostNameEdit = 1014,
  kUseIPAddressCheck = 1015,
  kIPAddressEdit = 1016,
  kPortEdit = 1017,
  kCpuCountEdit = 1019,
  kCpuCountUpDown = 1020,
};

class NodeEditDlg : public DialogImpl {
 public:
  NodeEditDlg(ClusterNode* node, const std::locale& locale);

 protected:
  void OnInitDialog() override;
  bool OnCommand(int id, int notification) override;

 private:
  void OnOK();
  void OnBrowse();
  void OnLocalPathFocus();
  // Moves the focus to the control and throws the formatted entry.
  [[noreturn]] void Refuse(int focus, int entry, std::initializer_list<PAL::FormatArg> inserts = {});

  ClusterNode* node_;
};

// The user's default locale with the numbers of the classic locale.
std::locale NodeEditLocale();

}  // namespace cluster
