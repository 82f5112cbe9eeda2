// Checks the IIS web site chosen in the installer's dialog against the
// metabase of this computer and derives the product's web address from its
// binding.
#include <locale>

#include "installer/atl_utils/com_runtime.h"
#include "installer/atl_utils/metabase.h"
#include "installer/model/com.h"
#include "installer/tolvex_msi_ca/action_helpers.h"
#include "installer/tolvex_msi_ca/actions.h"
#include "installer/msiu/custom_action.h"
#include "installer/msiu/session.h"
#include "installer/pal/string.h"

namespace tolvex_ca {

namespace {

// Checks the chosen IIS site in one shared routine, ValidateIISSettings, used by both a silent
// action and a dialog action. It starts COM, lets ProbeSite read the site's binding and Perl
// mapping, checks the virtual directory's name and sets the web address. The silent action lets an
// error end it and also stores the binding in properties; the dialog action turns an error into
// properties that the dialog can show.
constexpr char16_t kMetabaseHost[] = u"localhost";

struct SiteBinding {
  std::u16string address;
  std::u16string port;
  std::u16string hostHeader;
};

// Reads the binding and looks up the ".pl" mapping at the site's root, not at the product's
// virtual directory. A metabase error is logged in detail and replaced by a message for the user
// that still carries the original code. The test for a missing Perl mapping stands outside the try
// block, so its own message gets through unchanged.
SiteBinding ProbeSite(const std::u16string& site, bool ssl) {
  SiteBinding binding;
  std::u16string perl;
  try {
    atlutils::GetWebSiteBinding(atlutils::MakeIISPath(site, kMetabaseHost), binding.address, binding.port,
                                binding.hostHeader, ssl);
    atlutils::GetScriptMaps(perl, atlutils::MakeIISVirtualDirPath(site, u"", kMetabaseHost), u".pl");
  } catch (const msiu::MSIError& error) {
    msiu::LogMSIError(error, msiu::kLogInfo);
    msiu::ThrowError(PAL::kE_INVALIDARG,
                     u"The selected IIS web site is not accessible. Try choosing another one.  Error code: 0x%x",
                     error.GetCode());
  }
  if (perl.empty())
    throw msiu::MSIError(PAL::kE_INVALIDARG,
                         u"There doesn't appear to be a Perl mapping in the IIS server. You may need to repair or "
                         u"reinstall ActiveState Perl.");
  return binding;
}

void ValidateIISSettings(bool ui) {
  // COM must be running before ProbeSite reaches the metabase, and this object stays in scope
  // until the routine ends.
  const atlutils::ComRuntime com(installer_model::kCoInitApartmentThreaded);
  const std::u16string site = msiu::GetProperty(u"TOLVEX_IIS_WEB_SITE", !ui);
  if (site.empty()) throw msiu::MSIError(PAL::kE_INVALIDARG, u"The local IIS web site for Tolvex must be specified.");
  const bool ssl = msiu::GetIntProperty(u"TOLVEX_IIS_WEB_USE_SSL", false) != 0;
  const SiteBinding binding = ProbeSite(site, ssl);
  if (!ui) {
    msiu::SetProperty(u"TOLVEX_IIS_WEB_IPADDR", binding.address);
    msiu::SetProperty(u"TOLVEX_IIS_WEB_PORT", binding.port);
    msiu::SetProperty(u"TOLVEX_IIS_WEB_VHOST", binding.hostHeader);
  }
  const std::u16string virtualDir = msiu::GetProperty(u"TOLVEX_IIS_WEB_VDIR", !ui);
  ValidateVirtualDirName(virtualDir);
  // The site and directory name are checked even when the IISWeb feature will be absent, but the
  // web address is then left alone.
  if (msiu::GetFeatureState(u"IISWeb").WillBeAbsent()) return;
  // The host header comes first, then the binding's address, then the computer's full name. A
  // binding with just port 80 thus gives an address with the computer's name.
  std::u16string host = binding.hostHeader;
  if (host.empty()) host = binding.address;
  if (host.empty()) host = msiu::GetProperty(u"DNSComputerNameFQ", true);
  const auto port = PAL::FromString<unsigned short>(binding.port, 10, std::locale::classic());
  SetWebUrlProperty(host, port, virtualDir, ssl);
}

}  // namespace

unsigned CheckIISConfig(Handle handle) {
  return msiu::RunCustomAction(*handle, u"CheckIISConfig", false, [] { ValidateIISSettings(false); });
}

unsigned CheckIISConfigUI(Handle handle) {
  return msiu::RunCustomAction(*handle, u"CheckIISConfigUI", true, [] {
    // Cleared first, so that a failed earlier attempt does not mark corrected settings as invalid.
    msiu::ClearProperty(u"_InvalidIISConfig");
    try {
      ValidateIISSettings(true);
    } catch (const msiu::MSIError& error) {
      msiu::SetIntProperty(u"_InvalidIISConfig", 1);
      msiu::SetProperty(u"_NotifyUserDlgText", error.GetMessage());
    }
  });
}

}  // namespace tolvex_ca
