#include "quorlib/xml/vx_unimod_file.h"

#include <algorithm>
#include <map>
#include <strings.h>

#include "quorlib/config/url_text.h"
#include "quorlib/config/vx_filesource.h"
#include "quorlib/config/vx_httpurl.h"

namespace vendrax {

const char kUnimodNamespace[] = "http://www.unimod.org/xmlns/schema/unimod_2";

namespace {

const char kDefaultFile[] = "unimod_2.xml";
const char kDefaultSchema[] = "unimod_2.xsd";

// The section names and entry names of the document, in document order.
const char kElements[] = "umod:elements";
const char kModifications[] = "umod:modifications";
const char kAminoAcids[] = "umod:amino_acids";
const char kBricks[] = "umod:mod_bricks";

template <class T>
bool readEntries(vx_xml_document& doc, vx_xml_node section, const char* name,
                 binding::owned_list<T>& list) {
  return list.read(doc, section, name);
}

template <class T>
bool writeSection(vx_xml_document& doc, vx_xml_node root, const char* section, const char* name,
                  const binding::owned_list<T>& list) {
  vx_xml_node element = doc.addChildElement(root, section);
  return doc.isOk() && list.write(doc, element, name);
}

// Sum of count times mass over element references.
template <class T>
void sumMasses(const T& owner, const std::map<std::string, std::pair<double, double>>& masses,
               double& mono, double& avge) {
  mono = avge = 0;
  for (int i = 0; i < owner.countElements(); ++i) {
    const umod_elem_ref_t* ref = owner.getElement(i);
    auto it = masses.find(ref->getSymbol());
    if (it == masses.end()) continue;
    mono += ref->getNumber() * it->second.first;
    avge += ref->getNumber() * it->second.second;
  }
}

// Replaces the masses that the entry holds; an absent mass stays absent.
template <class T>
void replaceMasses(T& owner, const std::map<std::string, std::pair<double, double>>& masses) {
  double mono = 0, avge = 0;
  sumMasses(owner, masses, mono, avge);
  if (owner.hasMonoMass()) owner.setMonoMass(mono);
  if (owner.hasAvgeMass()) owner.setAvgeMass(avge);
}

}  // namespace

vx_unimod_file::vx_unimod_file() = default;

vx_unimod_file::vx_unimod_file(const std::string& fileName, const std::string& schemaPath,
                               const vx_connection_settings* settings)
    : fileName_(fileName), schemaFileName_(escapeSpacesInUrl(schemaPath)) {
  if (settings != nullptr) settings_ = *settings;
  readFile();
}

vx_unimod_file::vx_unimod_file(const vx_unimod_file& other) : vx_errors() { assignFrom(other); }

vx_unimod_file& vx_unimod_file::operator=(const vx_unimod_file& other) {
  assignFrom(other);
  return *this;
}

vx_unimod_file::~vx_unimod_file() = default;

void vx_unimod_file::assignFrom(const vx_unimod_file& other) {
  if (this == &other) return;
  setDefaults();
  fileName_ = other.fileName_;
  schemaFileName_ = other.schemaFileName_;
  settings_ = other.settings_;
  elements_ = other.elements_;
  mods_ = other.mods_;
  aminoAcids_ = other.aminoAcids_;
  bricks_ = other.bricks_;
}

void vx_unimod_file::setDefaults() {
  elements_.clear();
  mods_.clear();
  aminoAcids_.clear();
  bricks_.clear();
  settings_.setDefaults();
  fileName_ = kDefaultFile;
  schemaFileName_ = kDefaultSchema;
}

std::string vx_unimod_file::schemaLocation(const std::string& schemaFile) const {
  return std::string(kUnimodNamespace) + " " + schemaFile;
}

// ---------------------------------------------------------------- lookups

umod_elem_t* vx_unimod_file::getElementByName(const std::string& name) const {
  const int i = elements_.indexOf(name, &umod_elem_t::getTitle);
  return i < 0 ? nullptr : elements_.get(i);
}
bool vx_unimod_file::replaceElementByName(const std::string& name, const umod_elem_t& entry) {
  return elements_.set(elements_.indexOf(name, &umod_elem_t::getTitle), entry);
}
bool vx_unimod_file::deleteElementByName(const std::string& name) {
  return elements_.remove(elements_.indexOf(name, &umod_elem_t::getTitle));
}

umod_mod_t* vx_unimod_file::getModificationByName(const std::string& name) const {
  const int i = mods_.indexOf(name, &umod_mod_t::getTitle);
  return i < 0 ? nullptr : mods_.get(i);
}
bool vx_unimod_file::replaceModificationByName(const std::string& name, const umod_mod_t& entry) {
  return mods_.set(mods_.indexOf(name, &umod_mod_t::getTitle), entry);
}
bool vx_unimod_file::deleteModificationByName(const std::string& name) {
  return mods_.remove(mods_.indexOf(name, &umod_mod_t::getTitle));
}

umod_aa_t* vx_unimod_file::getAminoAcidByName(const std::string& name) const {
  const int i = aminoAcids_.indexOf(name, &umod_aa_t::getTitle);
  return i < 0 ? nullptr : aminoAcids_.get(i);
}
bool vx_unimod_file::replaceAminoAcidByName(const std::string& name, const umod_aa_t& entry) {
  return aminoAcids_.set(aminoAcids_.indexOf(name, &umod_aa_t::getTitle), entry);
}
bool vx_unimod_file::deleteAminoAcidByName(const std::string& name) {
  return aminoAcids_.remove(aminoAcids_.indexOf(name, &umod_aa_t::getTitle));
}

umod_brick_t* vx_unimod_file::getModBrickByName(const std::string& name) const {
  const int i = bricks_.indexOf(name, &umod_brick_t::getTitle);
  return i < 0 ? nullptr : bricks_.get(i);
}
bool vx_unimod_file::replaceModBrickByName(const std::string& name, const umod_brick_t& entry) {
  return bricks_.set(bricks_.indexOf(name, &umod_brick_t::getTitle), entry);
}
bool vx_unimod_file::deleteModBrickByName(const std::string& name) {
  return bricks_.remove(bricks_.indexOf(name, &umod_brick_t::getTitle));
}

int vx_unimod_file::getModificationIndexByName(const std::string& title) const {
  if (title.empty()) return -1;
  return mods_.indexOf(title, &umod_mod_t::getTitle);
}

int vx_unimod_file::getModificationIndexByFullName(const std::string& fullName) const {
  const std::size_t paren = fullName.rfind('(');
  const std::string title =
      paren == std::string::npos ? fullName : fullName.substr(0, paren == 0 ? 0 : paren - 1);
  const int index = getModificationIndexByName(title);
  if (index < 0) return -1;
  const std::vector<std::string> names = mods_.get(index)->listFullNames(-1);
  return std::find(names.begin(), names.end(), fullName) != names.end() ? index : -1;
}

std::vector<std::string> vx_unimod_file::listModificationFullNames(int kinds) const {
  std::vector<std::string> all;
  for (int i = 0; i < mods_.count(); ++i) {
    const std::vector<std::string> names = mods_.get(i)->listFullNames(kinds);
    all.insert(all.end(), names.begin(), names.end());
  }
  std::stable_sort(all.begin(), all.end(), [](const std::string& a, const std::string& b) {
    return strcasecmp(a.c_str(), b.c_str()) < 0;
  });
  return all;
}

// ---------------------------------------------------------------- reading

bool vx_unimod_file::readSections(vx_xml_document& doc, bool requireAll) {
  vx_xml_node root = doc.getRootElement();
  if (!doc.isOk()) return false;
  struct section {
    const char* name;
    const char* entry;
    bool (*read)(vx_unimod_file&, vx_xml_document&, vx_xml_node, const char*);
  };
  static const section sections[] = {
      {kElements, "umod:elem",
       [](vx_unimod_file& f, vx_xml_document& d, vx_xml_node s, const char* n) {
         return readEntries(d, s, n, f.elements_);
       }},
      {kModifications, "umod:mod",
       [](vx_unimod_file& f, vx_xml_document& d, vx_xml_node s, const char* n) {
         return readEntries(d, s, n, f.mods_);
       }},
      {kAminoAcids, "umod:aa",
       [](vx_unimod_file& f, vx_xml_document& d, vx_xml_node s, const char* n) {
         return readEntries(d, s, n, f.aminoAcids_);
       }},
      {kBricks, "umod:brick",
       [](vx_unimod_file& f, vx_xml_document& d, vx_xml_node s, const char* n) {
         return readEntries(d, s, n, f.bricks_);
       }},
  };
  // A complete file must hold all four sections before anything is read.
  vx_xml_node found[4];
  for (int i = 0; i < 4; ++i) {
    if (requireAll) {
      found[i] = doc.getChildElement(root, sections[i].name, 0);
      if (!doc.isOk()) return false;
    } else {
      doc.findChildElement(root, sections[i].name, found[i]);
    }
  }
  for (int i = 0; i < 4; ++i) {
    if (found[i].isNull()) continue;
    if (!sections[i].read(*this, doc, found[i], sections[i].entry)) return false;
  }
  return doc.isOk();
}

bool vx_unimod_file::readFile() {
  elements_.clear();
  mods_.clear();
  aminoAcids_.clear();
  bricks_.clear();
  if (fileName_.empty()) fileName_ = kDefaultFile;
  if (schemaFileName_.empty()) schemaFileName_ = kDefaultSchema;
  bool ok = false;
  {
    vx_xml_document doc(errors_);
    const std::string location = schemaLocation(schemaFileName_);
    const int source = getFileSourceType(fileName_.c_str());
    if (source == 3 || source == 4) {
      HttpUrl http(&errors_, &settings_);
      ok = http.getUnimodXml(fileName_) &&
           doc.parseBuffer(kDefaultFile, location, http.getText().data(), http.getText().size());
    } else {
      ok = doc.parseFile(fileName_, location);
    }
    ok = ok && readSections(doc, true);
  }
  if (!ok) errors_.addError(CFG_UNIMOD_LOAD_FAILED, fileName_.c_str());
  return ok;
}

bool vx_unimod_file::readFromXmlString(const std::string& text) {
  elements_.clear();
  mods_.clear();
  aminoAcids_.clear();
  bricks_.clear();
  bool ok = false;
  {
    vx_xml_document doc(errors_);
    ok = doc.parseBuffer(kDefaultFile, text.data(), text.size()) && readSections(doc, false);
  }
  if (!ok) errors_.addError(CFG_UNIMOD_LOAD_FAILED, "");
  return ok;
}

// ---------------------------------------------------------------- writing

bool vx_unimod_file::build(vx_xml_document& doc, const std::string& location,
                           bool allSections) const {
  vx_xml_node root = doc.createDocument("unimod", kUnimodNamespace, "umod", location, "2", "0");
  if (root.isNull() || !doc.isOk()) return false;
  if ((allSections || elements_.count() > 0) &&
      !writeSection(doc, root, kElements, "umod:elem", elements_)) {
    return false;
  }
  if ((allSections || mods_.count() > 0) &&
      !writeSection(doc, root, kModifications, "umod:mod", mods_)) {
    return false;
  }
  if ((allSections || aminoAcids_.count() > 0) &&
      !writeSection(doc, root, kAminoAcids, "umod:aa", aminoAcids_)) {
    return false;
  }
  if ((allSections || bricks_.count() > 0) &&
      !writeSection(doc, root, kBricks, "umod:brick", bricks_)) {
    return false;
  }
  return doc.isOk();
}

// The document is validated before anything is written, and the file is
// replaced only by a complete, valid document.
bool vx_unimod_file::saveToFile() {
  if (fileName_.empty()) fileName_ = kDefaultFile;
  if (schemaFileName_.empty()) schemaFileName_ = kDefaultSchema;
  bool ok = false;
  {
    vx_xml_document doc(errors_);
    const std::string location = schemaLocation(schemaFileName_);
    if (build(doc, location, true)) {
      const std::string failure = doc.validateAgainstSchema(fileName_, location);
      if (!failure.empty()) errors_.addError(CFG_XML_LIBRARY_FAILURE, failure.c_str());
      ok = failure.empty() && doc.isOk() && doc.saveToFile(fileName_);
    }
  }
  if (!ok) errors_.addError(CFG_UNIMOD_SAVE_FAILED, fileName_.c_str());
  return ok;
}

std::string vx_unimod_file::getXmlString() {
  std::string text;
  bool ok = false;
  {
    vx_xml_document doc(errors_);
    ok = build(doc, schemaLocation(kDefaultSchema), false) && doc.getXmlString(text).empty() &&
         errors_.isOk();
  }
  if (!ok) {
    errors_.addError(CFG_UNIMOD_SAVE_FAILED, "");
    return std::string();
  }
  return text;
}

std::string vx_unimod_file::validate() const {
  vx_error_list scratch;
  vx_xml_document doc(scratch);
  const std::string location =
      schemaLocation(schemaFileName_.empty() ? std::string(kDefaultSchema) : schemaFileName_);
  if (!build(doc, location, true)) return scratch.errorText(1);
  const std::string failure = doc.validateAgainstSchema(fileName_, location);
  return failure.empty() ? scratch.errorText(1) : failure;
}

// ---------------------------------------------------------------- masses

void vx_unimod_file::replaceMassesFromElements() {
  std::map<std::string, std::pair<double, double>> masses;
  for (int i = 0; i < elements_.count(); ++i) {
    const umod_elem_t* e = elements_.get(i);
    masses.emplace(e->getTitle(), std::make_pair(e->getMonoMass(), e->getAvgeMass()));
  }
  for (int i = 0; i < aminoAcids_.count(); ++i) replaceMasses(*aminoAcids_.get(i), masses);
  for (int i = 0; i < bricks_.count(); ++i) replaceMasses(*bricks_.get(i), masses);
  for (int i = 0; i < mods_.count(); ++i) {
    umod_mod_t& mod = *mods_.get(i);
    // A modification without a delta (possible when read without
    // validation) keeps its other compositions recomputed.
    if (mod.getDelta() != nullptr) replaceMasses(*mod.getDelta(), masses);
    for (int s = 0; s < mod.countSpecificities(); ++s) {
      umod_specificity_t& spec = *mod.getSpecificity(s);
      for (int n = 0; n < spec.countNeutralLosses(); ++n) replaceMasses(*spec.getNeutralLoss(n), masses);
      for (int n = 0; n < spec.countPepNeutralLosses(); ++n) {
        replaceMasses(*spec.getPepNeutralLoss(n), masses);
      }
    }
    for (int g = 0; g < mod.countIgnores(); ++g) replaceMasses(*mod.getIgnore(g), masses);
  }
}

}  // namespace vendrax
