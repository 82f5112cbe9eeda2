// The web server metabase model: a tree of objects reached by paths of the
// form "IIS://host/w3svc/1/ROOT/vdir" (host "localhost" or one added with
// AddHost; names compare ignoring case). Each object has a class (for
// example "IIsWebService", "IIsWebServer", "IIsWebVirtualDir"), a name (the
// last path element), properties (names ignoring case; a value is an
// integer, a flag, a text or a list of texts) and children in the order
// they were added. The web service object also keeps the list of web
// service extension files.
//
// Operations give HRESULTs: 0x80070035 for an unknown host, 0x80070003 for
// a path without an object, E_ADS_PROPERTY_NOT_FOUND for a missing
// property, E_NOINTERFACE for a web service operation on another class,
// CO_E_NOTINITIALIZED when the thread has not initialised COM.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "installer/pal/system_errors.h"

namespace installer_model {

using AdsValue = std::variant<std::monostate, int, bool, std::u16string, std::vector<std::u16string>>;

struct NoCaseLess {
  bool operator()(const std::u16string& a, const std::u16string& b) const;
};

struct MetabaseNode;

struct ExtensionFile {
  std::u16string path;
  bool allowed = false;
  std::u16string groupId;
  bool deletable = false;
  std::u16string description;
};

struct MetabaseNode {
  std::u16string name;
  std::u16string className;
  std::u16string path;  // the object's full path
  std::map<std::u16string, AdsValue, NoCaseLess> properties;
  std::vector<std::shared_ptr<MetabaseNode>> children;
  std::vector<ExtensionFile> extensionFiles;  // of the web service object
};

// One bound object.
class AdsObject {
 public:
  AdsObject() = default;
  explicit AdsObject(std::shared_ptr<MetabaseNode> node) : node_(std::move(node)) {}
  explicit operator bool() const { return node_ != nullptr; }

  PAL::HRESULT GetClass(std::u16string& className) const;
  PAL::HRESULT GetName(std::u16string& name) const;
  PAL::HRESULT GetADsPath(std::u16string& path) const;
  PAL::HRESULT Get(const std::u16string& property, AdsValue& value) const;
  PAL::HRESULT Put(const std::u16string& property, AdsValue value);
  // The children, in order.
  std::vector<AdsObject> Children() const;

  // The web service operations of an "IIsWebService" object. Adding a file
  // listed already (ignoring case) gives 0x800700B7; enabling a file not
  // listed 0x80070002.
  PAL::HRESULT AddExtensionFile(const ExtensionFile& file);
  PAL::HRESULT EnableExtensionFile(const std::u16string& path);
  // Removes the file's record (ignoring case); 0x80070002 when none is listed.
  PAL::HRESULT DeleteExtensionFileRecord(const std::u16string& path);
  const std::vector<ExtensionFile>* ExtensionFiles() const;

 private:
  std::shared_ptr<MetabaseNode> node_;
};

class Metabase {
 public:
  static Metabase& Instance();
  // Empties the tree; only "localhost" stays a known host.
  void Reset();
  void AddHost(const std::u16string& host);
  // Creates the object of the path (and missing parents, with an empty
  // class) and gives it the class.
  AdsObject Add(const std::u16string& path, const std::u16string& className);
  // Binds the object of the path.
  PAL::HRESULT Bind(const std::u16string& path, AdsObject& object);

 private:
  PAL::HRESULT Walk(const std::u16string& path, bool create, std::shared_ptr<MetabaseNode>& node);

  std::map<std::u16string, std::shared_ptr<MetabaseNode>, NoCaseLess> hosts_;
};

}  // namespace installer_model
