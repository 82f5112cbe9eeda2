// The feature "AlwaysReinstall" is reinstalled with every installation,
// unless it (or everything) is being removed.
#include <set>

#include "installer/setupkit_ca/actions.h"
#include "installer/msiu/custom_action.h"
#include "installer/msiu/session.h"

namespace setupkit {

namespace {

constexpr char16_t kFeature[] = u"AlwaysReinstall";
// Set by the first action and read by the second, to tell it that REINSTALL was extended.
constexpr char16_t kDoneMarker[] = u"MarkAlwaysReinstallFeatDone";
constexpr int kStateLocal = 3;

}  // namespace

unsigned MarkAlwaysReinstallFeat(Session* handle) {
  return msiu::RunCustomAction(*handle, u"MarkAlwaysReinstallFeat", false, [] {
    std::set<std::u16string> removed;
    msiu::GetPropertyFieldSet(u"REMOVE", removed, false, false, u',');
    if (removed.count(u"ALL") || removed.count(kFeature)) {
      msiu::LogMessage(msiu::kLogInfo, u"Not setting REINSTALL because REMOVE is set.", true);
      return;
    }
    const std::u16string reinstall = msiu::GetProperty(u"REINSTALL", false);
    // "ALL" already covers the feature. The marker stays unset, so the later action does nothing
    // either.
    if (reinstall == u"ALL") return;
    // An empty list becomes "AlwaysReinstall", and "Docs" becomes "Docs,AlwaysReinstall", so the
    // features already chosen are kept.
    msiu::SetProperty(u"REINSTALL", reinstall.empty() ? std::u16string(kFeature) : reinstall + u',' + kFeature);
    msiu::SetIntProperty(kDoneMarker, 1);
  });
}

unsigned MarkAlwaysReinstallFeatPost(Session* handle) {
  return msiu::RunCustomAction(*handle, u"MarkAlwaysReinstallFeatPost", false, [] {
    // Without the marker the first action changed nothing, and the feature's state is left alone.
    if (!msiu::IsPropertySet(kDoneMarker)) return;
    const msiu::InstallState state = msiu::GetFeatureState(kFeature);
    // Only a feature with no planned action is switched to local; an action already chosen for it
    // is not overridden.
    if (!state.HasNoAction()) return;
    msiu::LogF(msiu::kLogInfo, u"Setting feature action state to \"local\".  (prev %d)", state.action);
    msiu::SetFeatureState(kFeature, kStateLocal);
  });
}

}  // namespace setupkit
