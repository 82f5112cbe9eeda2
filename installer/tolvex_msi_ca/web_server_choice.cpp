// Behind the feature selection dialog: exactly one web server, IIS only when
// it is installed, and a supported Perl; at the end of the installation, the
// start of the monitor service.
#include "installer/tolvex_msi_ca/actions.h"
#include "installer/msiu/custom_action.h"
#include "installer/msiu/session.h"

namespace tolvex_ca {

namespace {

constexpr int kInstallStateLocal = 3;

// Records an objection for the dialog to show. There is one text property, so a second call would
// replace the first message.
void Object(const char16_t* text) {
  msiu::SetIntProperty(u"_InvalidFeatureStates", 1);
  msiu::SetProperty(u"_NotifyUserDlgText", text);
}

}  // namespace

// Reports at most one objection per pass: the web server tests form a single chain, and the Perl
// test runs only if that chain found nothing.
unsigned CheckFeatureStatesUI(Handle handle) {
  return msiu::RunCustomAction(*handle, u"CheckFeatureStatesUI", true, [] {
    // The dialog can run this check again after the user changes the selection, so the result of
    // the previous pass must go first.
    msiu::ClearProperty(u"_InvalidFeatureStates");
    const msiu::InstallState iis = msiu::GetFeatureState(u"IISWeb");
    const msiu::InstallState apache = msiu::GetFeatureState(u"ApacheWeb");
    const bool iisInstalled = msiu::IsPropertySet(u"IISVersion");
    if (iis.WillBePresent() && apache.WillBePresent()) {
      Object(u"Please choose either IIS or Apache, but not both.");
    } else if (iis.WillBeAbsent() && apache.WillBeAbsent() && !msiu::IsPropertySet(u"TOLVEX_ALLOW_NO_WEB_SERVER")) {
      Object(u"Either the IIS or Apache feature must be selected.");
    } else if (iis.WillBePresent() && !iisInstalled) {
      Object(u"The IIS feature can't be selected because IIS does not appear to be installed.");
    } else if (apache.action == kInstallStateLocal && !iisInstalled &&
               msiu::GetIntProperty(u"_WarnApacheDefaultDone", false) == 0) {
      // This is a notice and not a refusal: it blocks Next once, and the remembered property lets
      // the second click through with the same selection.
      msiu::SetIntProperty(u"_WarnApacheDefaultDone", 1);
      Object(u"Please Note: Apache was selected by default because IIS does not appear to be installed. If you want "
             u"to use IIS, then install it first before Tolvex. Otherwise, click the Next button again to use "
             u"Apache.");
    }
    // The Perl test waits until the web server choice raises no objection, so its message cannot
    // overwrite an earlier one. A version other than 5006 or 5008, or none at all, is refused.
    if (msiu::GetIntProperty(u"_InvalidFeatureStates", false) == 0 &&
        !msiu::EvaluateCondition(u"(PerlVersion = 5006) OR (PerlVersion = 5008)"))
      Object(u"Tolvex requires ActiveState Perl 5.6 or 5.8. You need to install Perl before installing Tolvex.");
  });
}

// Adds a temporary ServiceControl row, so the installer's own StartServices action starts the
// service and not this code.
unsigned SchedMonitorSvcStart(Handle handle) {
  return msiu::RunCustomAction(*handle, u"SchedMonitorSvcStart", false, [] {
    msiu::ViewHandle view;
    msiu::OpenExecuteView(u"SELECT * FROM `ServiceControl`", view);
    msiu::DBRecord record(7);
    record.Skip(1);
    // After the unused field 0 come the key, the service name and the event; event 1 means start
    // during installation.
    record << u"StartMonitorSvcAfterUpdate" << u"VendraxTolvexService" << 1;
    record.Skip(1);  // no arguments
    // A Wait of 0 lets the installer go on once the service is reported as starting, without
    // waiting for it to be fully up.
    record << 0 << u"CtlMonitorService";
    msiu::LogMessage(msiu::kLogInfo, u"Adding row to the ServiceControl table.", true);
    msiu::ModifyView(*view, installer_model::kModifyInsertTemporary, record);
  });
}

}  // namespace tolvex_ca
