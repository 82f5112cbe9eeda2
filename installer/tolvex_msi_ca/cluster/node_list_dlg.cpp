/*
 * Shows the cluster nodes as rows of a list box and lets the user add, edit and delete them. The
 * vector belongs to the caller and is changed in place, so Cancel does not undo edits; the caller
 * has to drop the vector unless DoModal returns kIdOk. Rows are kept in the order of the vector,
 * which makes the selected row the index of its node. Each change is followed by RefreshList,
 * which rebuilds all rows and clears the selection, so a new selection is set after it.
 */
#include "installer/tolvex_msi_ca/cluster/node_list_dlg.h"

#include <algorithm>
#include <set>
#include <stdexcept>

#include "installer/tolvex_msi_ca/cluster/cluster_strings.h"
#include "installer/tolvex_msi_ca/cluster/node_edit_dlg.h"
#include "installer/pal/string.h"

namespace cluster {

namespace {

constexpr char16_t kEllipsis[] = u"...";

std::locale UserLocale() {
  try {
    return std::locale("");
  } catch (const std::runtime_error&) {
    return std::locale::classic();
  }
}

}  // namespace

// Edit and Delete start disabled because no row is selected yet; a selection or a successful Add
// enables them.
NodeListDlg::NodeListDlg(std::vector<ClusterNode>* nodes)
    : DialogImpl(u"Cluster Setup",
                 {{-1, ControlKind::kStatic, u"Node Address"},
                  {-1, ControlKind::kStatic, u"Port"},
                  {-1, ControlKind::kStatic, u"#Processors"},
                  {-1, ControlKind::kStatic, u"UNC Node Path"},
                  {-1, ControlKind::kStatic, u"Node Directory"},
                  {kNodeList, ControlKind::kListBox, u""},
                  {kAddButton, ControlKind::kButton, u"&Add"},
                  {kEditButton, ControlKind::kButton, u"&Edit", true},
                  {kDeleteButton, ControlKind::kButton, u"&Delete", true},
                  {kIdOk, ControlKind::kButton, u"OK"},
                  {kIdCancel, ControlKind::kButton, u"Cancel"}},
                 UserLocale()),
      nodes_(nodes) {}

void NodeListDlg::OnInitDialog() { RefreshList(); }

bool NodeListDlg::OnCommand(int id, int notification) {
  if (id == kNodeList && notification == kLbnSelChange) {
    EnableEditing(true);
    return true;
  }
  if (notification != kBnClicked) return false;
  switch (id) {
    case kAddButton: Guarded([this] { OnAdd(); }); return true;
    case kEditButton: Guarded([this] { OnEdit(); }); return true;
    case kDeleteButton: Guarded([this] { OnDelete(); }); return true;
    case kIdOk: Guarded([this] { OnOK(); }); return true;
    case kIdCancel: EndDialog(kIdCancel); return true;
    default: return false;
  }
}

void NodeListDlg::EnableEditing(bool enabled) {
  EnableControl(kEditButton, enabled);
  EnableControl(kDeleteButton, enabled);
}

void NodeListDlg::RefreshList() {
  EnableControl(kNodeList, true);
  ResetList(kNodeList);
  SetTabStops(kNodeList, tabStops_);
  for (const ClusterNode& node : *nodes_) AddRow(kNodeList, Row(node));
}

// Prefers the stored address with the host name in parentheses, then either one alone, then the
// server of the UNC path. Each of the five cells uses the tab stop of its own index, so tabStops_
// must have an entry for each.
std::u16string NodeListDlg::Row(const ClusterNode& node) const {
  std::u16string address;
  if (!node.ipAddress.empty() && !node.hostName.empty())
    address = node.ipAddress + u" (" + node.hostName + u")";
  else if (!node.ipAddress.empty())
    address = node.ipAddress;
  else if (!node.hostName.empty())
    address = node.hostName;
  else
    address = node.GetUNCServer(true);
  // The classic locale keeps digit grouping out of the port and processor cells.
  const std::locale& classic = std::locale::classic();
  const std::u16string cells[] = {address, PAL::ToString<unsigned short>(node.port, classic),
                                  PAL::ToString<unsigned short>(node.cpuCount, classic), node.uncPath,
                                  node.localPath};
  std::u16string row;
  for (std::size_t column = 0; column < std::size(cells); ++column) {
    if (column > 0) row += u'\t';
    row += FitColumnText(cells[column], column);
  }
  return row;
}

std::u16string NodeListDlg::FitColumnText(const std::u16string& text, std::size_t column) const {
  // A column runs from the previous tab stop to its own, less 4 units as a gap. Stops at 80 and
  // 110 would leave 110 - 80 - 4 = 26 units.
  const int width = tabStops_[column] - (column == 0 ? 0 : tabStops_[column - 1]) - 4;
  return FitTextToWidth(text, width < 1 ? 0 : width, true);
}

// Takes the width in dialog units. 26 units are 39 pixels, so "Processors" (60 pixels) is cut to
// the 21 pixels left beside the ellipsis and becomes "Pro...".
std::u16string NodeListDlg::FitTextToWidth(std::u16string text, int width, bool withEllipsis) const {
  if (text.empty()) return text;
  const int pixels = DialogUnitsToPixels(width);
  int textWidth = MeasureText(text);
  if (textWidth <= pixels) return text;
  const int ellipsisWidth = MeasureText(kEllipsis);
  // The ellipsis is dropped where it would take half the column or more, leaving the room to the
  // text.
  const bool ellipsis = withEllipsis && ellipsisWidth < pixels / 2;
  const int available = ellipsis ? pixels - ellipsisWidth : pixels;
  while (textWidth > available && !text.empty()) {
    const int average = static_cast<int>(static_cast<double>(textWidth) / static_cast<double>(text.size()) + 0.5);
    const int cut = average > 0 ? available / average : 0;
    // The limit of size() - 1 removes at least one character per pass, so the loop ends even if
    // the average width is misleading.
    const std::size_t length = std::min<std::size_t>(static_cast<std::size_t>(std::max(cut, 0)), text.size() - 1);
    text.resize(length);
    textWidth = MeasureText(text);
  }
  return ellipsis ? text + kEllipsis : text;
}

void NodeListDlg::OnAdd() {
  // A new node starts with the port and processor count of the last one, and joins the vector only
  // after OK.
  ClusterNode node;
  if (!nodes_->empty()) {
    node.port = nodes_->back().port;
    node.cpuCount = nodes_->back().cpuCount;
  }
  NodeEditDlg dialog(&node, NodeEditLocale());
  if (dialog.DoModal(Owner()) != kIdOk) return;
  nodes_->push_back(node);
  RefreshList();
  SetSelection(kNodeList, static_cast<int>(nodes_->size()) - 1);
  // SetSelection does not call OnCommand, so the buttons have to be enabled here.
  EnableEditing(true);
}

void NodeListDlg::OnEdit() {
  const int index = GetSelection(kNodeList);
  // The editor writes into its node while still checking, so it gets a copy, and a cancelled edit
  // leaves the list as it was.
  ClusterNode copy = (*nodes_)[static_cast<std::size_t>(index)];
  NodeEditDlg dialog(&copy, NodeEditLocale());
  if (dialog.DoModal(Owner()) != kIdOk) return;
  (*nodes_)[static_cast<std::size_t>(index)] = copy;
  RefreshList();
  SetSelection(kNodeList, index);
}

void NodeListDlg::OnDelete() {
  const int index = GetSelection(kNodeList);
  nodes_->erase(nodes_->begin() + index);
  RefreshList();
  if (nodes_->empty()) {
    EnableEditing(false);
    return;
  }
  // Selects the node that moved up into the gap, or the new last one: deleting row 2 of three
  // leaves two rows and selects row 1.
  SetSelection(kNodeList, index < static_cast<int>(nodes_->size()) ? index : index - 1);
}

void NodeListDlg::OnOK() {
  if (nodes_->empty()) ThrowString(131);
  // Host names and Windows paths do not tell letter case apart.
  std::set<std::u16string> seen[3];
  const std::locale& classic = std::locale::classic();
  for (const ClusterNode& node : *nodes_) {
    // Each kind of value has its own set, so values are compared with their like. Two nodes with
    // the same address are refused even if their UNC paths differ.
    const std::u16string* values[] = {&node.uncPath, &node.ipAddress, &node.hostName};
    for (std::size_t kind = 0; kind < 3; ++kind) {
      // Missing values are no duplicates of each other.
      if (values[kind]->empty()) continue;
      // insert reports false in second when the lowered value is already there; the message shows
      // the later node's own spelling.
      if (!seen[kind].insert(PAL::ToLower(*values[kind], classic)).second) ThrowString(129, {*values[kind]});
    }
  }
  EndDialog(kIdOk);
}

}  // namespace cluster
