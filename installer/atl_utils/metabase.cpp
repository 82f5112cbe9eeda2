/*
 * Builds metabase paths and reads or changes the directory objects behind them. The readers bind a
 * path with GetADsObject, which raises a bare ComError, then fetch properties through helpers
 * whose read errors name the property and the path. Functions that need a certain kind of object
 * check its class before they read further. The extension file calls work on a service object that
 * the caller has already bound. Between calls this code keeps no state of its own except the
 * position inside an ADsEnumerator.
 */
#include "installer/atl_utils/metabase.h"

#include <locale>

#include "installer/msiu/msi_error.h"
#include "installer/pal/string.h"

namespace atlutils {

namespace {

constexpr PAL::HRESULT kTypeMismatch = static_cast<PAL::HRESULT>(0x80020005);

// Only negative results are failures, so S_FALSE and other positive codes pass.
void Check(PAL::HRESULT result) {
  if (result < 0) throw installer_model::ComError(result);
}

std::u16string ClassOf(const AdsObject& object, const std::u16string& path) {
  std::u16string className;
  if (const PAL::HRESULT result = object.GetClass(className); result < 0)
    msiu::ThrowError(result, u"Failed to get Class property for: %s", path);
  return className;
}

// A list-valued property; ComError DISP_E_TYPEMISMATCH for another kind.
std::vector<std::u16string> ListProperty(const AdsObject& object, const std::u16string& property,
                                         const std::u16string& path) {
  installer_model::AdsValue value;
  if (const PAL::HRESULT result = object.Get(property, value); result < 0)
    msiu::ThrowError(result, u"Failed to get %s property for: %s", property, path);
  const auto* list = std::get_if<std::vector<std::u16string>>(&value);
  // The read itself succeeded here, so the wrong kind is raised as a plain ComError, without the
  // property and path that a failed read reports.
  if (list == nullptr) throw installer_model::ComError(kTypeMismatch);
  return *list;
}

std::u16string TextProperty(const AdsObject& object, const std::u16string& property, const std::u16string& path) {
  installer_model::AdsValue value;
  if (const PAL::HRESULT result = object.Get(property, value); result < 0)
    msiu::ThrowError(result, u"Failed to get %s property for: %s", property, path);
  const auto* text = std::get_if<std::u16string>(&value);
  if (text == nullptr) throw installer_model::ComError(kTypeMismatch);
  return *text;
}

}  // namespace

// Failure stays a ComError without the path; GetChildObjects relies on that type to catch it and
// add the path.
AdsObject GetADsObject(const std::u16string& path) {
  AdsObject object;
  Check(installer_model::Metabase::Instance().Bind(path, object));
  return object;
}

std::u16string JoinADsPath(const std::u16string& a, const std::u16string& b) {
  if (a.empty() || b.empty()) throw installer_model::ComError(PAL::kE_INVALIDARG);
  std::u16string joined = a;
  if (joined.back() != u'/') joined += u'/';
  joined += b[0] == u'/' ? b.substr(1) : b;
  return joined;
}

std::u16string MakeIISServicePath(const std::u16string& host) {
  // A slash would split the host into further path levels and move "w3svc" away from its place
  // right after the host.
  if (host.find(u'/') != std::u16string::npos) msiu::ThrowError(PAL::kE_INVALIDARG, u"IIS host name invalid: %s", host);
  return u"IIS://" + host + u"/w3svc";
}

std::u16string MakeIISPath(const std::u16string& subPath, const std::u16string& host) {
  return JoinADsPath(MakeIISServicePath(host), subPath);
}

std::u16string MakeIISVirtualDirPath(const std::u16string& site, const std::u16string& virtualDir,
                                     const std::u16string& host) {
  std::u16string path = JoinADsPath(site, u"ROOT");
  if (!virtualDir.empty()) path = JoinADsPath(path, virtualDir);
  return MakeIISPath(path, host);
}

void GetWebSiteBinding(const std::u16string& sitePath, std::u16string& address, std::u16string& port,
                       std::u16string& hostHeader, bool ssl) {
  const AdsObject site = GetADsObject(sitePath);
  if (ClassOf(site, sitePath) != u"IIsWebServer")
    msiu::ThrowError(PAL::kE_INVALIDARG, u"Not a valid web site path: %s", sitePath);
  const std::vector<std::u16string> bindings =
      ListProperty(site, ssl ? u"SecureBindings" : u"ServerBindings", sitePath);
  // An empty list is treated like an empty first entry, so both end in the same error.
  const std::u16string entry = bindings.empty() ? std::u16string() : bindings.front();
  if (entry.empty()) msiu::ThrowError(PAL::kE_INVALIDARG, u"Web server binding entry is empty for: %s", sitePath);
  const auto first = entry.find(u':');
  // When the first colon is missing, npos is passed on as it is; npos + 1 would wrap to 0 and
  // search from the start again.
  const auto second = first == std::u16string::npos ? first : entry.find(u':', first + 1);
  if (second == std::u16string::npos)
    msiu::ThrowError(PAL::kE_INVALIDARG, u"Malformed web server binding \"%s\" for: %s", entry, sitePath);
  // The three outputs are assigned only after the checks above have passed. For ":80:www" the
  // colons are at 0 and 3, so the address is empty, the port is the 2 characters from 1, "80", and
  // the host header starts at 4.
  address = PAL::Trim(entry.substr(0, first));
  port = PAL::Trim(entry.substr(first + 1, second - first - 1));
  hostHeader = PAL::Trim(entry.substr(second + 1));
}

void GetScriptMaps(std::u16string& executable, const std::u16string& objectPath, const std::u16string& extension) {
  executable.clear();
  const AdsObject object = GetADsObject(objectPath);
  for (const std::u16string& entry : ListProperty(object, u"ScriptMaps", objectPath)) {
    if (entry.empty()) continue;
    const auto first = entry.find(u',');
    // An entry without a comma leaves first at npos, and substr then takes the whole entry as the
    // extension.
    if (!PAL::EqualsNoCase(PAL::Trim(entry.substr(0, first)), extension, std::locale())) continue;
    if (first != std::u16string::npos) {
      const auto second = entry.find(u',', first + 1);
      // For ".asp,a.dll,5" the commas are at 4 and 10, so 5 characters from 5 give "a.dll".
      // Without a second comma the count is npos and the rest of the entry is taken.
      executable = PAL::Trim(entry.substr(first + 1, second == std::u16string::npos ? second : second - first - 1));
    }
    // The first entry for the extension decides, even when it names no executable and the result
    // stays empty.
    return;
  }
}

void GetChildObjects(const std::u16string& path, std::vector<AdsObject>& children) {
  children.clear();
  try {
    ADsEnumerator enumerator(path);
    AdsObject child;
    while (enumerator.Next(child)) children.push_back(child);
  } catch (const installer_model::ComError& error) {
    // Binding happens in the enumerator's constructor, so it has to stay inside the try block for
    // its error to gain the container's path.
    msiu::ThrowError(error.Error(), u"Unable to enumerate IIS metabase container: %s", path);
  }
}

bool GetWebSites(const std::u16string& servicePath, const std::u16string& description, std::u16string& name) {
  name.clear();
  const AdsObject service = GetADsObject(servicePath);
  if (ClassOf(service, servicePath) != u"IIsWebService")
    msiu::ThrowError(PAL::kE_INVALIDARG, u"Not a valid web service path: %s", servicePath);
  std::vector<AdsObject> children;
  GetChildObjects(servicePath, children);
  for (const AdsObject& child : children) {
    std::u16string childPath;
    if (const PAL::HRESULT result = child.GetADsPath(childPath); result < 0)
      msiu::ThrowError(result, u"Failed to get ADsPath property of child node.  Parent node was: %s", servicePath);
    // The class is tested before ServerComment is read, because a failed read throws and a child
    // of another class would then end the whole search.
    if (ClassOf(child, childPath) != u"IIsWebServer") continue;
    std::u16string childName;
    if (const PAL::HRESULT result = child.GetName(childName); result < 0)
      msiu::ThrowError(result, u"Failed to get Name property for: %s", childPath);
    // The first match in the container's order wins when several sites share a description. A web
    // site whose ServerComment cannot be read stops the search with an error rather than being
    // skipped.
    if (PAL::EqualsNoCase(TextProperty(child, u"ServerComment", childPath), description, std::locale())) {
      name = childName;
      return true;
    }
  }
  return false;
}

void IISAddExtensionFile(AdsObject& service, const std::u16string& path, const std::u16string& groupId,
                         const std::u16string& description, bool allowed, bool deletable) {
  // The members are filled by position, in another order than the parameters: path, allowed,
  // groupId, deletable, description. Swapping the two bools would still compile.
  const installer_model::ExtensionFile file{path, allowed, groupId, deletable, description};
  if (const PAL::HRESULT result = service.AddExtensionFile(file); result < 0)
    msiu::ThrowError(result, u"IISWebService::AddExtensionFile() failed for: %s", path);
}

void IISEnableExtensionFile(AdsObject& service, const std::u16string& path) {
  if (const PAL::HRESULT result = service.EnableExtensionFile(path); result < 0)
    msiu::ThrowError(result, u"IISWebService::EnableExtensionFile() failed for: %s", path);
}

std::u16string GetComErrorText(const installer_model::ComError& error) { return error.Text(); }

// The list of children is fetched once, at construction, and a path that cannot be bound throws
// from here.
ADsEnumerator::ADsEnumerator(const std::u16string& path) : children_(GetADsObject(path).Children()) {}

// At the end child keeps its last value, and further calls go on returning false.
bool ADsEnumerator::Next(AdsObject& child) {
  if (next_ >= children_.size()) return false;
  child = children_[next_++];
  return true;
}

}  // namespace atlutils
