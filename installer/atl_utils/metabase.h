// Reading and changing the web server metabase (installer/model/metabase.h):
// paths, objects, a web site's binding, script maps, the children of a
// container, finding a web site by its description, web service extension
// files. A failing directory call raises installer_model::ComError with its
// HRESULT; the checks and property reads named below throw msiu::MSIError.
// COM must be initialised by the caller (atlutils::ComRuntime).
#pragma once

#include <string>
#include <vector>

#include "installer/model/com.h"
#include "installer/model/metabase.h"

namespace atlutils {

using installer_model::AdsObject;

// Binds the object of the path.
AdsObject GetADsObject(const std::u16string& path);
// a, '/' unless a ends with one, and b without a leading '/'; both must be
// non-empty (ComError E_INVALIDARG).
std::u16string JoinADsPath(const std::u16string& a, const std::u16string& b);
// "IIS://" + host + "/w3svc"; a host with '/' fails with "IIS host name
// invalid: %s".
std::u16string MakeIISServicePath(const std::u16string& host);
std::u16string MakeIISPath(const std::u16string& subPath, const std::u16string& host);
// The path of the site's "ROOT", or of the virtual directory under it.
std::u16string MakeIISVirtualDirPath(const std::u16string& site, const std::u16string& virtualDir,
                                     const std::u16string& host);

// The first binding "address:port:host header" of a web site ("SecureBindings"
// with ssl, else "ServerBindings"), each part trimmed.
void GetWebSiteBinding(const std::u16string& sitePath, std::u16string& address, std::u16string& port,
                       std::u16string& hostHeader, bool ssl);
// The executable that the object's "ScriptMaps" map the extension to
// (ignoring case); empty when none does.
void GetScriptMaps(std::u16string& executable, const std::u16string& objectPath, const std::u16string& extension);
// The children of the container, in order.
void GetChildObjects(const std::u16string& path, std::vector<AdsObject>& children);
// The name of the web site whose "ServerComment" is the description
// (ignoring case); false when there is none.
bool GetWebSites(const std::u16string& servicePath, const std::u16string& description, std::u16string& name);

void IISAddExtensionFile(AdsObject& service, const std::u16string& path, const std::u16string& groupId,
                         const std::u16string& description, bool allowed, bool deletable);
void IISEnableExtensionFile(AdsObject& service, const std::u16string& path);

// The error's description, or the system's text of its HRESULT.
std::u16string GetComErrorText(const installer_model::ComError& error);

// Walks the children of the container of a path.
class ADsEnumerator {
 public:
  explicit ADsEnumerator(const std::u16string& path);
  virtual ~ADsEnumerator() = default;
  // The next child; false at the end.
  bool Next(AdsObject& child);

 private:
  std::vector<AdsObject> children_;
  std::size_t next_ = 0;
};

}  // namespace atlutils
