// The "Cluster Setup" dialog: the cluster's nodes, one row each, added,
// edited (in the node dialog) and deleted. OK requires at least one node
// and no two nodes with the same UNC path, address or host name (compared
// ignoring case, as host names and Windows paths are).
#pragma once

#include "installer/tolvex_msi_ca/cluster/cluster_node.h"
#include "installer/tolvex_msi_ca/cluster/dialog.h"

namespace cluster {

enum NodeListControl { kNodeList = 1003, kAddButton = 1004, kEditButton = 1005, kDeleteButton = 1006 };

class NodeListDlg : public DialogImpl {
 public:
  explicit NodeListDlg(std::vector<ClusterNode>* nodes);

  // The text fitted to the width in dialog units, cut and ended with "..."
  // when it is wider.
  std::u16string FitTextToWidth(std::u16string text, int width, bool withEllipsis) const;
  std::u16string FitColumnText(const std::u16string& text, std::size_t column) const;

 protected:
  void OnInitDialog() override;
  bool OnCommand(int id, int notification) override;

 private:
  void RefreshList();
  std::u16string Row(const ClusterNode& node) const;
  void EnableEditing(bool enabled);
  void OnAdd();
  void OnEdit();
  void OnDelete();
  void OnOK();

  std::vector<ClusterNode>* nodes_;
  std::vector<int> tabStops_{136, 164, 216, 320, 424};
};

}  // namespace cluster
