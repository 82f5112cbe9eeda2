// Configures IIS for the product: the CGI time-out of its virtual directory
// and, from IIS 6 on, its programs and the Perl interpreter as allowed web
// service extensions; on removal the extension records go again.
#include <locale>

#include "installer/atl_utils/com_runtime.h"
#include "installer/atl_utils/metabase.h"
#include "installer/model/com.h"
#include "installer/tolvex_msi_ca/action_helpers.h"
#include "installer/tolvex_msi_ca/actions.h"
#include "installer/msiu/custom_action.h"
#include "installer/msiu/session.h"
#include "installer/pal/exception.h"
#include "installer/pal/string.h"

namespace tolvex_ca {

namespace {

// Configures IIS through a pair of actions: the first works out whether the web site component is
// being removed and packs that with the version, the virtual directory's path and the two program
// folders. The deferred half unpacks them, raises the CGI time-out unless removing, and then
// updates the web service extension records. These two steps fail independently, and a metabase
// error in either becomes a warning, so the installation can go on.
constexpr char16_t kMetabaseHost[] = u"localhost";
constexpr int kMinimumCgiTimeout = 86400;  // one day: long enough for a search
// Compared with the "IISVersion" property as a whole number: 600 and above get extension records,
// 501 does not.
constexpr unsigned short kExtensionsFromVersion = 600;
// The cast is needed because the literal is above the range of a signed 32-bit number; failure
// codes are negative, which the "< 0" tests rely on.
constexpr PAL::HRESULT kPropertyNotSupported = static_cast<PAL::HRESULT>(0x80005006);

struct ExtensionFile {
  bool xcgi;  // in the extra CGI folder, else in the CGI folder
  const char16_t* name;
};
// The folder flag also picks the group and description under which a program is registered. A
// program added here is both registered on installation and deleted on removal.
constexpr ExtensionFile kExtensionFiles[] = {
    {false, u"htsearch.exe"},   {false, u"vx-geterror.exe"}, {false, u"nph-tolvex.exe"},
    {true, u"vx-config.exe"},   {true, u"vx-getseq.exe"},    {true, u"vx-gettaxonomy.exe"},
    {true, u"vx-review.exe"},   {true, u"vx-status.exe"},
};

// Whether the value read is below the minimum, compared as numbers.
bool BelowMinimum(const installer_model::AdsValue& value) {
  // The value may arrive as a number or as text. The text "300" is parsed and counts as below
  // 86400, "90000" does not; text that isn't a number, or a value of another type, counts as below
  // and so gets replaced.
  if (const int* number = std::get_if<int>(&value)) return *number < kMinimumCgiTimeout;
  if (const std::u16string* text = std::get_if<std::u16string>(&value)) {
    try {
      return PAL::FromString<int>(*text, 10, std::locale::classic()) < kMinimumCgiTimeout;
    } catch (const PAL::StrCvtError&) {
      return true;
    }
  }
  return true;
}

// Raises the time-out but does not lower it: 300 becomes 86400, while 100000 is kept.
void EnsureCgiTimeout(const std::u16string& virtualDirPath) {
  msiu::LogF(msiu::kLogInfo, u"Checking that CGITimeout has a minimum value of: %d", kMinimumCgiTimeout);
  atlutils::AdsObject virtualDir = atlutils::GetADsObject(virtualDirPath);
  installer_model::AdsValue value;
  const PAL::HRESULT read = virtualDir.Get(u"CGITimeout", value);
  // A property that was not found is no error here: it goes on to be written as if it were too
  // low.
  if (read < 0 && read != PAL::kE_ADS_PROPERTY_NOT_FOUND)
    msiu::ThrowError(read, u"Failed to get \"%s\" property at: %s", u"CGITimeout", virtualDirPath);
  if (read >= 0 && !BelowMinimum(value)) return;
  // A missing value or one held as text is logged as 0, since just a number can be shown with
  // "%d".
  const int* previous = std::get_if<int>(&value);
  msiu::LogF(msiu::kLogInfo, u"Replacing previous CGITimeout value: %d", previous ? *previous : 0);
  if (const PAL::HRESULT written = virtualDir.Put(u"CGITimeout", kMinimumCgiTimeout); written < 0)
    msiu::ThrowError(written, u"Failed to set \"%s\" property at: %s", u"CGITimeout", virtualDirPath);
}

// Deletes the file's record and, unless removing, adds it again as allowed.
// A failure is logged, as a warning naming the file and the reason, and
// gives false.
bool RegisterIISExtensionFile(atlutils::AdsObject& service, const std::u16string& path,
                              const std::u16string& groupId, const std::u16string& description, bool removing) {
  // The old record goes first in both directions, so a repeated installation replaces it instead
  // of adding to it.
  service.DeleteExtensionFileRecord(path);
  if (removing) return true;
  try {
    atlutils::IISAddExtensionFile(service, path, groupId, description, true, false);
  } catch (const msiu::MSIError& error) {
    msiu::LogMSIError(error, msiu::kLogWarning);
    return false;
  }
  return true;
}

// The interpreter's path is taken from the ".pl" mapping of the virtual directory, so what gets
// enabled is the program IIS would really run for the scripts. With no mapping there is nothing to
// enable and the error goes to the caller, which logs a warning.
void EnablePerlExtension(atlutils::AdsObject& service, const std::u16string& virtualDirPath) {
  std::u16string perl;
  atlutils::GetScriptMaps(perl, virtualDirPath, u".pl");
  if (perl.empty()) msiu::ThrowError(PAL::kE_INVALIDARG, u"No Perl CGI script mapping found at: %s", virtualDirPath);
  msiu::LogF(msiu::kLogInfo, u"Enabling Perl CGI script mapping extension: %s", perl);
  atlutils::IISEnableExtensionFile(service, perl);
}

void ConfigureExtensions(bool removing, unsigned short iisVersion, const std::u16string& virtualDirPath,
                         const std::u16string& cgiFolder, const std::u16string& xcgiFolder) {
  const std::u16string servicePath = atlutils::MakeIISServicePath(kMetabaseHost);
  atlutils::AdsObject service = atlutils::GetADsObject(servicePath);
  installer_model::AdsValue restrictions;
  const PAL::HRESULT read = service.Get(u"WebSvcExtRestrictionList", restrictions);
  // Three cases end quietly because there is no extension list to keep: the property is unknown to
  // this server, it is not set, or it was read but the version is below 600. Any other read
  // failure is thrown just below, so this test has to come first.
  if (read == kPropertyNotSupported || read == PAL::kE_ADS_PROPERTY_NOT_FOUND ||
      (read >= 0 && iisVersion < kExtensionsFromVersion)) {
    msiu::LogF(msiu::kLogInfo, u"No \"%s\" property found - not configuring any IIS service extensions.",
               u"WebSvcExtRestrictionList");
    return;
  }
  if (read < 0)
    msiu::ThrowError(read, u"Failed to get \"%s\" property at: %s", u"WebSvcExtRestrictionList", servicePath);
  msiu::LogF(msiu::kLogInfo, u"%s IIS web service extensions.", removing ? u"Removing" : u"Configuring");
  if (service.ExtensionFiles() == nullptr)
    throw msiu::MSIError(PAL::kE_NOINTERFACE, u"Interface IISWebService not available");
  bool registered = true;
  // The first program that can't be added ends the loop, and those after it keep the records they
  // had. When removing, RegisterIISExtensionFile gives true after each deletion, so the loop
  // reaches all the programs.
  for (const ExtensionFile& file : kExtensionFiles) {
    // Folder and name are joined as they stand, so both folders must end with a separator.
    registered = RegisterIISExtensionFile(service, (file.xcgi ? xcgiFolder : cgiFolder) + file.name,
                                          file.xcgi ? u"TolvexXCGI" : u"TolvexCGI",
                                          file.xcgi ? u"Tolvex X-CGI" : u"Tolvex CGI", removing);
    if (!registered) break;
  }
  if (!registered)
    msiu::LogMessage(msiu::kLogWarning,
                     u"One or more web service extensions for Tolvex could not be added to IIS. Some Tolvex "
                     u"programs may be prevented from running.",
                     false);
  // This program is not in the table, so its record is deleted on installation as well as on
  // removal and not added again.
  service.DeleteExtensionFileRecord(xcgiFolder + u"vx-daemonget.exe");
  // Perl's record is left as it is on removal; the product's own records are already gone at this
  // point.
  if (removing) return;
  // Caught here, so that trouble with Perl gets its own warning and leaves the product's records
  // in place.
  try {
    EnablePerlExtension(service, virtualDirPath);
  } catch (const msiu::MSIError& error) {
    msiu::LogMSIError(error, msiu::kLogInfo);
    msiu::LogMessage(msiu::kLogWarning,
                     u"The Perl CGI web service extension in IIS could not be enabled. The Tolvex Perl scripts may "
                     u"be prevented from running.",
                     false);
  }
}

}  // namespace

unsigned TolvexIISConfig(Handle handle) {
  return msiu::RunCustomAction(*handle, u"TolvexIISConfig", false, [] {
    const std::u16string site = msiu::GetProperty(u"TOLVEX_IIS_WEB_SITE", true);
    const std::u16string virtualDir = msiu::GetProperty(u"TOLVEX_IIS_WEB_VDIR", true);
    const std::u16string version = msiu::GetProperty(u"IISVersion", true);
    const std::u16string cgi = msiu::GetProperty(u"TolvexCGIDir", true);
    const std::u16string xcgi = msiu::GetProperty(u"TolvexXCGIDir", true);
    const bool removing = msiu::GetComponentState(u"TolvexWebSiteIIS").WillBeAbsent();
    // The deferred half reads these five fields by position: the removal flag, the version, the
    // metabase path and the two folders. The path is built here, while the site and directory
    // properties can still be read.
    const std::u16string data = JoinFields({removing ? u"1" : u"0", version,
                                            atlutils::MakeIISVirtualDirPath(site, virtualDir, kMetabaseHost), cgi,
                                            xcgi});
    msiu::DoDeferredAction(u"TolvexIISConfigExec", data);
  });
}

unsigned TolvexIISConfigDeferred(Handle handle) {
  return msiu::RunCustomAction(*handle, u"TolvexIISConfigDeferred", false, [] {
    const auto fields = CustomActionFields(5);
    // The flag and version are parsed before the run mode is looked at, so they must be well
    // formed in every mode.
    const bool removing = PAL::FromString<bool>(fields[0], 0, std::locale::classic());
    const auto version = PAL::FromString<unsigned short>(fields[1], 10, std::locale::classic());
    if (!msiu::GetMode(installer_model::kRunModeScheduled)) return;
    const atlutils::ComRuntime com(installer_model::kCoInitApartmentThreaded);
    // The time-out is left as it is on removal; the old value is not kept anywhere here to be put
    // back.
    if (!removing) {
      try {
        EnsureCgiTimeout(fields[2]);
      } catch (const msiu::MSIError& error) {
        msiu::LogMSIError(error, msiu::kLogInfo);
        msiu::LogMessage(msiu::kLogWarning, u"Unable to configure the CGI timeout value for Tolvex in IIS.", false);
      }
    }
    try {
      ConfigureExtensions(removing, version, fields[2], fields[3], fields[4]);
    } catch (const msiu::MSIError& error) {
      msiu::LogMSIError(error, msiu::kLogInfo);
      msiu::LogMessage(msiu::kLogWarning,
                       u"Unable to probe and/or configure web service extensions for Tolvex in IIS.", false);
    }
  });
}

}  // namespace tolvex_ca
