// The local web server's version, and its web sites as choices of the
// installer's combo boxes.
#include <set>

#include "installer/atl_utils/com_runtime.h"
#include "installer/atl_utils/metabase.h"
#include "installer/model/registry.h"
#include "installer/setupkit_ca/actions.h"
#include "installer/msiu/custom_action.h"
#include "installer/msiu/session.h"

namespace setupkit {

namespace {

constexpr char16_t kInetStpKey[] = u"SOFTWARE\\Microsoft\\InetStp";

// A failed property read throws MSIError with the message and the path.
void Check(PAL::HRESULT result, const char16_t* message, const std::u16string& path) {
  // HRESULT failures are negative, so success codes above zero, such as S_FALSE (1), pass.
  if (result < 0) msiu::ThrowError(result, message, path);
}

// Gives an empty text for an empty comment and for a value of another type;
// PopulateIISWebSiteCombo then shows a substitute.
std::u16string ServerComment(const atlutils::AdsObject& site, const std::u16string& path) {
  installer_model::AdsValue value;
  const PAL::HRESULT result = site.Get(u"ServerComment", value);
  if (result < 0) msiu::ThrowError(result, u"Failed to get ServerComment property for: %s", path);
  const auto* text = std::get_if<std::u16string>(&value);
  return text ? *text : std::u16string();
}

}  // namespace

unsigned GetIISVersion(Session* handle) {
  return msiu::RunCustomAction(*handle, u"GetIISVersion", false, [] {
    const installer_model::Registry& registry = installer_model::Registry::Instance();
    std::uint32_t major = 0, minor = 0;
    // Each step runs only while error is 0, so the first failure is the one logged, and IISVersion
    // is then left as it was.
    unsigned error = registry.OpenKey(kInetStpKey);
    if (error == 0) error = registry.QueryNumber(kInetStpKey, u"MajorVersion", major);
    if (error == 0) error = registry.QueryNumber(kInetStpKey, u"MinorVersion", minor);
    if (error != 0) {
      msiu::LogF(msiu::kLogInfo, u"Failed to query \"InetStp\" key - assuming IIS not present. (0x%x)", error);
      return;
    }
    // Packs both numbers into one that sorts by version while minor stays below 100: 7.5 gives 7 *
    // 100 + 5 = 705, and 10.0 gives 1000.
    msiu::SetIntProperty(u"IISVersion", static_cast<int>(major * 100 + minor));
  });
}

unsigned PopulateIISWebSiteCombo(Session* handle) {
  return msiu::RunCustomAction(*handle, u"PopulateIISWebSiteCombo", false, [] {
    std::set<std::u16string> comboProperties;
    // The set drops repeats, so a property listed twice still gets one row per site.
    msiu::GetPropertyFieldSet(u"IISWebSiteComboProperties", comboProperties, true, false, u';');
    if (comboProperties.empty()) return;
    msiu::ViewHandle view;
    msiu::OpenExecuteView(u"SELECT * FROM `ComboBox`", view);
    // Declared before children, so that the directory objects are destroyed before com is.
    atlutils::ComRuntime com(installer_model::kCoInitApartmentThreaded);
    const std::u16string servicePath = atlutils::MakeIISServicePath(u"localhost");
    std::vector<atlutils::AdsObject> children;
    atlutils::GetChildObjects(servicePath, children);
    // Counts every child, web server or not, so the values rise but may have gaps: another node
    // followed by two sites gives the sites 2 and 3.
    int order = 1;
    for (const atlutils::AdsObject& child : children) {
      std::u16string path, className, name;
      Check(child.GetADsPath(path), u"Failed to get ADsPath property of child node.  Parent node was: %s",
               servicePath);
      Check(child.GetClass(className), u"Failed to get Class property for: %s", path);
      if (className == u"IIsWebServer") {
        Check(child.GetName(name), u"Failed to get Name property for: %s", path);
        std::u16string text = ServerComment(child, path);
        if (text.empty()) text = u"Unknown site #" + name;
        for (const std::u16string& property : comboProperties) {
          msiu::DBRecord record(5);
          // The fields follow the ComboBox columns Property, Order, Value and Text: the user sees
          // text, while the property receives name.
          record.SetString(1, property).SetInteger(2, order).SetString(3, name).SetString(4, text);
          msiu::LogF(msiu::kLogInfo, u"Adding \"%s\" entry for \"%s\"", text, property);
          // Temporary rows are not saved in the installer package.
          msiu::ModifyView(*view, installer_model::kModifyInsertTemporary, record);
        }
      }
      ++order;
    }
  });
}

}  // namespace setupkit
