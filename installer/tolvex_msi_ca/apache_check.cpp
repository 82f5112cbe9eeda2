// Checks the Apache answers of the installer's dialog (host, SSL, virtual
// directory) and derives the product's web address from them.
#include "installer/tolvex_msi_ca/action_helpers.h"
#include "installer/tolvex_msi_ca/actions.h"
#include "installer/msiu/command.h"
#include "installer/msiu/custom_action.h"
#include "installer/msiu/network.h"
#include "installer/msiu/session.h"

namespace tolvex_ca {

namespace {

// Unspecified, broadcast and multicast addresses are refused; loopback is
// accepted.
constexpr int kAddressExclusions = msiu::kExcludeUnspecified | msiu::kExcludeBroadcast | msiu::kExcludeMulticast;

// Throws at the first answer that fails, so TOLVEX_WEB_URL is set only after all checks have
// passed.
void ValidateApacheSettings(bool ui) {
  const std::u16string hostText = msiu::GetProperty(u"TOLVEX_APACHE_WEB_HOST", !ui);
  if (hostText.empty())
    throw msiu::MSIError(PAL::kE_INVALIDARG, u"The local Apache web site host name for Tolvex must be specified.");
  const bool ssl = msiu::GetIntProperty(u"TOLVEX_APACHE_WEB_USE_SSL", false) != 0;
  std::u16string host;
  std::uint16_t port = 0;
  msiu::ParseHostPort(hostText, host, true, port, false, kAddressExclusions);
  // Tested before the probe, so no connection is tried to another computer.
  if (!msiu::IsLocalAddress(host))
    msiu::ThrowError(PAL::kE_INVALIDARG,
                     u"The host name or address \"%s\" is not local. The Apache web server must be installed on "
                     u"this computer.",
                     host);
  // A port of 0 means that the text named none. The default is filled in here because the probe,
  // its error message and the web address all use the number.
  if (port == 0) port = ssl ? 443 : 80;
  // A nonzero value skips only the connection; the directory name is still checked.
  if (msiu::GetIntProperty(u"TOLVEX_SKIP_APACHE_CONNECT_TEST", false) == 0) {
    try {
      msiu::ProbeHttpServer(host, port, ssl);
    } catch (const msiu::MSIError& error) {
      // The detailed cause goes to the log, and the new exception carries its code in a message
      // meant for the user.
      msiu::LogMSIError(error, msiu::kLogInfo);
      msiu::ThrowError(PAL::kE_INVALIDARG,
                       u"The Apache web server \"%s:%hu\" is not accessible. Check your firewall settings and that "
                       u"the server is running.  Error code: 0x%x",
                       host, port, error.GetCode());
    }
  }
  const std::u16string virtualDir = msiu::GetProperty(u"TOLVEX_APACHE_WEB_VDIR", !ui);
  ValidateVirtualDirName(virtualDir);
  // The answers are checked even when the feature will be absent, but the address property is then
  // left as it was.
  if (!msiu::GetFeatureState(u"ApacheWeb").WillBeAbsent()) SetWebUrlProperty(host, port, virtualDir, ssl);
}

}  // namespace

unsigned CheckApacheConfig(Handle handle) {
  return msiu::RunCustomAction(*handle, u"CheckApacheConfig", false, [] { ValidateApacheSettings(false); });
}

unsigned CheckApacheConfigUI(Handle handle) {
  return msiu::RunCustomAction(*handle, u"CheckApacheConfigUI", true, [] {
    // Cleared first, so that a mark from an earlier try does not outlast corrected answers.
    msiu::ClearProperty(u"_InvalidApacheConfig");
    try {
      ValidateApacheSettings(true);
    } catch (const msiu::MSIError& error) {
      // The lambda ends normally, and these two properties carry the failure to the dialog.
      // Exceptions of other types still leave it.
      msiu::SetIntProperty(u"_InvalidApacheConfig", 1);
      msiu::SetProperty(u"_NotifyUserDlgText", error.GetMessage());
    }
  });
}

}  // namespace tolvex_ca
