// Recognises an installation made by an older installer and carries its web
// settings over into the properties of this installation.
#include <algorithm>
#include <locale>

#include "installer/atl_utils/com_runtime.h"
#include "installer/atl_utils/metabase.h"
#include "installer/model/com.h"
#include "installer/tolvex_msi_ca/actions.h"
#include "installer/msiu/custom_action.h"
#include "installer/msiu/network.h"
#include "installer/msiu/session.h"
#include "installer/pal/exception.h"
#include "installer/pal/string.h"

namespace tolvex_ca {

namespace {

// Versions up to 2.1.20 are legacy.
bool IsLegacyVersion(int major, int minor, int build) {
  // For 2.1.20 the major number is 2, the minor 1 and the build below 21, so it is legacy, while
  // 2.1.21 and 2.2.0 are not. Any 2.0 or 1.x version is legacy whatever its build.
  return major < 3 && (major != 2 || (minor < 2 && (minor != 1 || build < 21)));
}

// The parts of a web address as CrackUrl fills them: the scheme in lower case, the host without
// brackets, the path without query or fragment. The port's 0 is replaced there by 80, 443 or the
// given port.
struct UrlParts {
  std::u16string scheme;
  std::u16string host;
  std::uint16_t port = 0;
  std::u16string path;
};

// Splits "scheme://[user@]host[:port]/path"; a port that is not given is the
// scheme's default.
UrlParts CrackUrl(const std::u16string& url) {
  UrlParts parts;
  // Without "://" the scheme stays empty, the host is taken from the start of the text and the
  // default port is 80.
  std::size_t at = url.find(u"://");
  std::size_t authority = 0;
  if (at != std::u16string::npos) {
    parts.scheme = PAL::ToLower(url.substr(0, at), std::locale::classic());
    authority = at + 3;
  }
  // When no delimiter is found the search gives the largest possible number, which std::min turns
  // into the length, so the path is then empty.
  const std::size_t pathStart = std::min(url.find_first_of(u"/?#", authority), url.size());
  std::u16string hostPort = url.substr(authority, pathStart - authority);
  if (const std::size_t user = hostPort.rfind(u'@'); user != std::u16string::npos) hostPort.erase(0, user + 1);
  // A colon starts a port only after a closing bracket, because an IPv6 host has colons of its
  // own: "[::1]:8080" has port 8080, "[::1]" has none.
  const std::size_t bracket = hostPort.rfind(u']');
  const std::size_t colon = hostPort.rfind(u':');
  parts.port = parts.scheme == u"https" ? 443 : 80;
  if (colon != std::u16string::npos && (bracket == std::u16string::npos || colon > bracket)) {
    // A port that can't be read, as in "host:abc", leaves the scheme's default in place, and the
    // text from the colon on is still cut off the host.
    try {
      parts.port = PAL::FromString<unsigned short>(hostPort.substr(colon + 1), 10, std::locale::classic());
    } catch (const PAL::StrCvtError&) {
    }
    hostPort.erase(colon);
  }
  if (hostPort.size() >= 2 && hostPort.front() == u'[' && hostPort.back() == u']')
    hostPort = hostPort.substr(1, hostPort.size() - 2);
  parts.host = hostPort;
  parts.path = url.substr(pathStart, std::min(url.find_first_of(u"?#", pathStart), url.size()) - pathStart);
  return parts;
}

// Takes off one trailing separator, a forward slash as well as a backslash.
std::u16string WithoutTrailingBackslash(std::u16string path) {
  if (!path.empty() && (path.back() == u'\\' || path.back() == u'/')) path.pop_back();
  return path;
}

// Looks up the old site by its name and stores what GetWebSites finds. Without a recorded name
// nothing is changed; a site that no longer exists gives a warning, but a failure to list the
// sites is an error.
void CarryOverWebSite() {
  const std::u16string siteName = msiu::GetProperty(u"TOLVEX_LEGACY_WEB_SITE_NAME", false);
  if (siteName.empty()) return;
  const atlutils::ComRuntime com(installer_model::kCoInitApartmentThreaded);
  std::u16string site;
  bool found = false;
  try {
    found = atlutils::GetWebSites(atlutils::MakeIISServicePath(u"localhost"), siteName, site);
  } catch (const msiu::MSIError& error) {
    msiu::LogMSIError(error, msiu::kLogInfo);
    msiu::ThrowError(PAL::kE_INVALIDARG,
                     u"Unable to enumerate IIS web sites while looking for site \"%s\" to upgrade Tolvex. Is IIS "
                     u"running?",
                     siteName);
  }
  if (found)
    msiu::SetProperty(u"TOLVEX_IIS_WEB_SITE", site);
  else
    msiu::LogRawF(msiu::kLogWarning,
                  u"The IIS web site \"%s\" previously used by Tolvex does not appear to exist. The default site "
                  u"will be used.",
                  siteName);
}

}  // namespace

unsigned DetectLegacyUpgrade(Handle handle) {
  return msiu::RunCustomAction(*handle, u"DetectLegacyUpgrade", false, [] {
    std::vector<std::u16string> version;
    msiu::GetPropertyFields(u"TOLVEX_LEGACY_VERSION", version, false, false, u'.');
    if (version.empty()) {
      msiu::LogMessage(msiu::kLogInfo, u"No legacy version key found.", true);
      return;
    }
    if (version.size() < 3)
      msiu::ThrowError(PAL::kE_INVALIDARG, u"Legacy version string not recognised: %s",
                       msiu::GetProperty(u"TOLVEX_LEGACY_VERSION", false));
    const std::locale& locale = std::locale::classic();
    if (!IsLegacyVersion(PAL::FromString<int>(version[0], 10, locale), PAL::FromString<int>(version[1], 10, locale),
                         PAL::FromString<int>(version[2], 10, locale))) {
      msiu::LogMessage(msiu::kLogInfo, u"Not a legacy upgrade.", true);
      return;
    }
    msiu::SetIntProperty(u"TOLVEX_LEGACY_UPGRADE", 1);
    // The web root is the parent of the old monitor folder: "C:\web\bin\" becomes "C:\web\bin" and
    // then "C:\web". With the trailing separator left on, the cut would remove just that
    // separator.
    std::u16string root = WithoutTrailingBackslash(msiu::GetProperty(u"TOLVEX_LEGACY_MONITOR_DIR", true));
    const std::size_t last = root.find_last_of(u"\\/");
    root.erase(last == std::u16string::npos ? 0 : last);
    msiu::SetProperty(u"TOLVEX_WEB_ROOT_DIR", root);
    CarryOverWebSite();

    const std::u16string url = msiu::GetProperty(u"TOLVEX_LEGACY_WEB_URL", true);
    const UrlParts parts = CrackUrl(url);
    // Must come before the call of back() below, which is not allowed on an empty string.
    if (parts.path.empty()) msiu::ThrowError(PAL::kE_INVALIDARG, u"Virtual directory missing from URL: %s", url);
    std::u16string virtualDir = parts.path;
    if (virtualDir.back() == u'/') virtualDir.pop_back();
    // Keeps the last part of the path: "/a/tolvex/" has lost its final slash and now gives
    // "tolvex". If no slash is left, npos + 1 wraps to 0 and nothing is erased.
    virtualDir.erase(0, virtualDir.rfind(u'/') + 1);
    // The name is set for both web servers, so it is there whichever of them is used.
    msiu::SetProperty(u"TOLVEX_IIS_WEB_VDIR", virtualDir);
    msiu::SetProperty(u"TOLVEX_APACHE_WEB_VDIR", virtualDir);
    const bool ssl = parts.scheme == u"https";
    if (ssl) msiu::SetIntProperty(u"TOLVEX_APACHE_WEB_USE_SSL", 1);
    msiu::SetProperty(u"TOLVEX_APACHE_WEB_HOST", msiu::MakeHostPortString(parts.host, parts.port, ssl ? 443 : 80));
  });
}

// Hands on the new program and configuration folders without their trailing separator, which the
// installer's folder properties normally carry.
unsigned SetNewLegacyPathProps(Handle handle) {
  return msiu::RunCustomAction(*handle, u"SetNewLegacyPathProps", false, [] {
    msiu::SetProperty(u"TolvexLegacyMonitorDirNew", WithoutTrailingBackslash(msiu::GetProperty(u"TolvexBinDir", true)));
    msiu::SetProperty(u"TolvexLegacyConfigDirNew", WithoutTrailingBackslash(msiu::GetProperty(u"TolvexConfigDir", true)));
  });
}

}  // namespace tolvex_ca
