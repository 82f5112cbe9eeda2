// Whether an existing installation runs the search program as a cluster
// master, from its main configuration file and its node list.
#include "installer/tolvex_msi_ca/action_helpers.h"
#include "installer/tolvex_msi_ca/cluster/cluster_actions.h"
#include "installer/msiu/custom_action.h"
#include "installer/msiu/session.h"
#include "installer/pal/utf.h"
#include "platform/files.h"
#include "quorlib/config/vx_datfile.h"

namespace cluster {

namespace {

// Anything at the name, or a name that cannot be looked at: a configuration
// that cannot be read is logged below, never taken for a missing one.
bool Exists(const std::u16string& path) {
  return platform::presence_of(PAL::ToNarrow(path)) != platform::path_presence::absent;
}

void DetectMode(bool ui) {
  if (ui && Exists(msiu::FormatString(u"[TolvexConfigDir]nodelist.txt")))
    msiu::SetIntProperty(u"TolvexClusterDefined", 1);
  const std::u16string path = msiu::FormatString(u"[TolvexConfigDir]tolvex.dat");
  if (!Exists(path)) return;
  vendrax::vx_datfile datfile(PAL::ToNarrow(path), 0, nullptr);
  tolvex_ca::LogConfigErrors(datfile);
  if (!datfile.isOk()) return;
  if (datfile.getClusterParams()->isEnabled())
    msiu::SetIntProperty(u"TOLVEX_USE_CLUSTER_MODE", 1);
  else
    msiu::ClearProperty(u"TOLVEX_USE_CLUSTER_MODE");
  msiu::SetIntProperty(u"TOLVEX_USE_CLUSTER_MODE_SET", 1);
}

}  // namespace

unsigned DetectClusterMode(installer_model::Session* handle) {
  return msiu::RunCustomAction(*handle, u"DetectClusterMode", false, [] { DetectMode(false); });
}

unsigned DetectClusterModeUI(installer_model::Session* handle) {
  return msiu::RunCustomAction(*handle, u"DetectClusterModeUI", true, [] { DetectMode(true); });
}

}  // namespace cluster
