/*
 * Keeps a tree of shared nodes per host and hands out AdsObject handles that point into it. Add
 * and Bind both resolve a path through Walk, which creates missing nodes for Add and reports them
 * for Bind. A handle shares ownership of its node, so a change made through one handle is seen by
 * the others on the same node. The extension file operations first check the node's class and then
 * search its list ignoring case.
 */
#include "installer/model/metabase.h"

#include <locale>

#include "installer/model/com.h"
#include "installer/pal/string.h"

namespace installer_model {

namespace {

constexpr PAL::HRESULT kPathNotFound = static_cast<PAL::HRESULT>(0x80070003);
constexpr PAL::HRESULT kNotListed = static_cast<PAL::HRESULT>(0x80070002);
constexpr PAL::HRESULT kListedAlready = static_cast<PAL::HRESULT>(0x800700B7);
constexpr PAL::HRESULT kBadNetPath = static_cast<PAL::HRESULT>(0x80070035);

// Uses the classic locale so that name comparison does not vary with the user's locale.
std::u16string Lower(const std::u16string& text) { return PAL::ToLower(text, std::locale::classic()); }

// Empty parts are dropped, so "localhost//w3svc/" gives "localhost" and "w3svc", and a text of
// slashes alone gives an empty list.
std::vector<std::u16string> Split(const std::u16string& text) {
  std::vector<std::u16string> parts;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find(u'/', start);
    if (end == std::u16string::npos) end = text.size();
    if (end > start) parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

std::shared_ptr<MetabaseNode> NewNode(const std::u16string& name, const std::u16string& path) {
  auto node = std::make_shared<MetabaseNode>();
  node->name = name;
  node->path = path;
  return node;
}

}  // namespace

// Two names count as the same map key when neither lowers to less than the other. The first
// spelling inserted stays as the stored key.
bool NoCaseLess::operator()(const std::u16string& a, const std::u16string& b) const {
  return Lower(a) < Lower(b);
}

PAL::HRESULT AdsObject::GetClass(std::u16string& className) const {
  className = node_->className;
  return PAL::kS_OK;
}

PAL::HRESULT AdsObject::GetName(std::u16string& name) const {
  name = node_->name;
  return PAL::kS_OK;
}

PAL::HRESULT AdsObject::GetADsPath(std::u16string& path) const {
  path = node_->path;
  return PAL::kS_OK;
}

// On a missing property the caller's value is left untouched.
PAL::HRESULT AdsObject::Get(const std::u16string& property, AdsValue& value) const {
  const auto found = node_->properties.find(property);
  if (found == node_->properties.end()) return PAL::kE_ADS_PROPERTY_NOT_FOUND;
  value = found->second;
  return PAL::kS_OK;
}

PAL::HRESULT AdsObject::Put(const std::u16string& property, AdsValue value) {
  node_->properties[property] = std::move(value);
  return PAL::kS_OK;
}

// The vector is a snapshot, but its handles share the tree's nodes: a Put on a returned child
// changes the tree, while children added later do not appear in it.
std::vector<AdsObject> AdsObject::Children() const {
  std::vector<AdsObject> children;
  for (const auto& child : node_->children) children.emplace_back(child);
  return children;
}

PAL::HRESULT AdsObject::AddExtensionFile(const ExtensionFile& file) {
  if (node_->className != u"IIsWebService") return PAL::kE_NOINTERFACE;
  for (const ExtensionFile& listed : node_->extensionFiles)
    if (Lower(listed.path) == Lower(file.path)) return kListedAlready;
  node_->extensionFiles.push_back(file);
  return PAL::kS_OK;
}

PAL::HRESULT AdsObject::EnableExtensionFile(const std::u16string& path) {
  if (node_->className != u"IIsWebService") return PAL::kE_NOINTERFACE;
  for (ExtensionFile& listed : node_->extensionFiles)
    if (Lower(listed.path) == Lower(path)) {
      listed.allowed = true;
      return PAL::kS_OK;
    }
  return kNotListed;
}

PAL::HRESULT AdsObject::DeleteExtensionFileRecord(const std::u16string& path) {
  if (node_->className != u"IIsWebService") return PAL::kE_NOINTERFACE;
  auto& files = node_->extensionFiles;
  for (auto listed = files.begin(); listed != files.end(); ++listed)
    if (Lower(listed->path) == Lower(path)) {
      // erase invalidates the iterator, so the loop must end here rather than go on to its
      // increment.
      files.erase(listed);
      return PAL::kS_OK;
    }
  return kNotListed;
}

// The pointer leads into the node itself. It shows later changes to the list and is valid only
// while the node lives; for another class it is null.
const std::vector<ExtensionFile>* AdsObject::ExtensionFiles() const {
  return node_->className == u"IIsWebService" ? &node_->extensionFiles : nullptr;
}

Metabase& Metabase::Instance() {
  static Metabase metabase;
  return metabase;
}

// Handles given out earlier keep their old nodes alive, but those nodes no longer belong to the
// tree that Bind searches.
void Metabase::Reset() {
  hosts_.clear();
  AddHost(u"localhost");
}

// Adding a known host again replaces its root node, and with it the whole subtree below.
void Metabase::AddHost(const std::u16string& host) { hosts_[host] = NewNode(host, u"IIS://" + host); }

// Moves node down one path element at a time. On a failure part way it is left at the last node
// reached, so callers pass a local and use it only on kS_OK.
PAL::HRESULT Metabase::Walk(const std::u16string& path, bool create, std::shared_ptr<MetabaseNode>& node) {
  const std::u16string scheme = u"IIS://";
  // Fills in "localhost" on first use, when no host has been added yet.
  if (hosts_.empty()) Reset();
  if (path.size() < scheme.size() || Lower(path.substr(0, scheme.size())) != Lower(scheme)) return kPathNotFound;
  const std::vector<std::u16string> parts = Split(path.substr(scheme.size()));
  if (parts.empty()) return kBadNetPath;
  const auto host = hosts_.find(parts[0]);
  if (host == hosts_.end()) return kBadNetPath;
  node = host->second;
  for (std::size_t i = 1; i < parts.size(); ++i) {
    std::shared_ptr<MetabaseNode> next;
    for (const auto& child : node->children)
      if (Lower(child->name) == Lower(parts[i])) next = child;
    if (!next) {
      if (!create) return kPathNotFound;
      next = NewNode(parts[i], node->path + u"/" + parts[i]);
      node->children.push_back(next);
    }
    node = next;
  }
  return PAL::kS_OK;
}

// Hosts are not created here, so an unknown host gives an empty handle; test it with operator bool
// before calling its methods, which dereference the node. An existing object keeps its properties
// and children and only has its class overwritten.
AdsObject Metabase::Add(const std::u16string& path, const std::u16string& className) {
  std::shared_ptr<MetabaseNode> node;
  if (Walk(path, true, node) != PAL::kS_OK) return AdsObject();
  node->className = className;
  return AdsObject(node);
}

PAL::HRESULT Metabase::Bind(const std::u16string& path, AdsObject& object) {
  if (!ComIsInitialized()) return PAL::kCO_E_NOTINITIALIZED;
  std::shared_ptr<MetabaseNode> node;
  const PAL::HRESULT result = Walk(path, false, node);
  // The caller's handle is replaced only on success.
  if (result == PAL::kS_OK) object = AdsObject(node);
  return result;
}

}  // namespace installer_model
