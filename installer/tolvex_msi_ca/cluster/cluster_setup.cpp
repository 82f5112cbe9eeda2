// The cluster setup action: the node list of this installation (the one
// chosen earlier in it, else the installed one) edited in the dialog and,
// after OK, handed on in a temporary file.
#include "installer/atl_utils/com_runtime.h"
#include "installer/model/com.h"
#include "installer/tolvex_msi_ca/cluster/cluster_actions.h"
#include "installer/tolvex_msi_ca/cluster/node_list_dlg.h"
#include "installer/msiu/custom_action.h"
#include "installer/msiu/files.h"
#include "installer/msiu/session.h"
#include "installer/pal/utf.h"
#include "platform/files.h"

namespace cluster {

namespace {

void ShowClusterSetup() {
  atlutils::ComRuntime com(installer_model::kCoInitApartmentThreaded);
  NodeList list;
  std::u16string temp = msiu::GetProperty(u"TOLVEX_NODELIST_TXT_TMP", false);
  if (!temp.empty()) {
    ReadNodeList(temp, list);
  } else {
    const std::u16string installed = msiu::FormatString(u"[TolvexConfigDir]nodelist.txt");
    // A node list that is there but cannot be read is warned of, not shown
    // as an empty list that would then replace it.
    if (!installed.empty() && platform::presence_of(PAL::ToNarrow(installed)) != platform::path_presence::absent)
      ReadNodeList(installed, list);
  }
  NodeListDlg dialog(&list.nodes);
  const int result = dialog.DoModal(msiu::FindParentDialogWindow());
  msiu::SetIntProperty(u"_DialogResponse", result);
  if (result == -1) throw msiu::MSIError(PAL::kE_FAIL, u"Failed to show the cluster setup dialog");
  if (result != kIdOk) return;
  if (temp.empty()) temp = msiu::GetTempFileName();
  WriteNodeList(temp, list);
  msiu::SetProperty(u"TOLVEX_NODELIST_TXT_TMP", temp);
}

}  // namespace

unsigned ShowClusterSetupDlgUI(installer_model::Session* handle) {
  return msiu::RunCustomAction(*handle, u"ShowClusterSetupDlgUI", true, ShowClusterSetup);
}

}  // namespace cluster
