#include "quorlib/xml/vx_unimod_file.h"

#include <algorithm>
#include <map>
#include <strings.h>

#include "quorlib/config/vx_httpurl.h"

namespace vendrax {

const char kUnimodNamespace[] = "http://www.unimod.org/xmlns/schema/unimod_2";

namespace {

// The root carries the prefix "umod"; validate() takes the default schema
// when the schema name is empty.
const vx_xml_file_kind kUnimodKind = {
    "unimod_2.xml", "unimod_2.xsd", kUnimodNamespace, "unimod", "umod", "2",
    CFG_UNIMOD_LOAD_FAILED, CFG_UNIMOD_SAVE_FAILED, &HttpUrl::getUnimodXml, true,
};

// The sections of the document in order, each with the name of its entries.
struct section_names {
  const char* section;
  const char* entry;
};
constexpr section_names kSections[4] = {
    {"umod:elements", "umod:elem"},
    {"umod:modifications", "umod:mod"},
    {"umod:amino_acids", "umod:aa"},
    {"umod:mod_bricks", "umod:brick"},
};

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

vx_unimod_file::vx_unimod_file() : vx_xml_config_file(kUnimodKind) {}

vx_unimod_file::vx_unimod_file(const std::string& fileName, const std::string& schemaPath,
                               const vx_connection_settings* settings)
    : vx_xml_config_file(kUnimodKind, fileName, schemaPath, settings) {
  readFile();
}

void vx_unimod_file::clearContent() {
  eachList(*this, [](int, auto& list) {
    list.clear();
    return true;
  });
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

// ---------------------------------------------------------------- reading and writing

bool vx_unimod_file::readContent(vx_xml_document& doc, bool complete) {
  vx_xml_node root = doc.getRootElement();
  if (!doc.isOk()) return false;
  // A complete file must hold all four sections before anything is read; in
  // a text each section is read when it is there.
  vx_xml_node found[4];
  for (int i = 0; i < 4; ++i) {
    if (complete) {
      found[i] = doc.getChildElement(root, kSections[i].section, 0);
      if (!doc.isOk()) return false;
    } else {
      doc.findChildElement(root, kSections[i].section, found[i]);
    }
  }
  return eachList(*this,
                  [&](int i, auto& list) {
                    return found[i].isNull() || list.read(doc, found[i], kSections[i].entry);
                  }) &&
         doc.isOk();
}

// Reads a validated file as it streams past: the first element of each
// section's name below the root, the entries of that section, and below
// each entry what its class places. It leaves what reading the file's tree
// leaves: a section missing keeps nothing; a value that does not read as
// its type ends the reading and keeps the entries before the one it is in.
class vx_unimod_file::stream_reader : public vx_xml_content_stream {
 public:
  explicit stream_reader(vx_unimod_file& file) : file_(file) {}

  void startElement(const std::string& name, const vx_xml_sink_attributes& attributes) override {
    binding::stream_slot slot;
    const std::size_t depth = open_.size();
    if (depth == 1) {
      enterSection(name);
    } else if (!failure_.failed && depth == 2) {
      slot = entry(name);
    } else if (!failure_.failed && depth > 2 && open_.back().child != nullptr) {
      slot = open_.back().child(open_.back().object, name);
    }
    if (slot.attributes != nullptr && !slot.attributes(slot.object, binding::stream_element(attributes, failure_))) {
      // The entry this element belongs to goes, and nothing more is placed.
      eachList(file_, [&](int i, auto& list) {
        if (i == section_) list.remove(list.count() - 1);
        return true;
      });
      slot = binding::stream_slot();
    }
    open_.push_back(slot);
  }
  void characters(std::string_view text) override {
    if (!failure_.failed && !open_.empty() && open_.back().text != nullptr) open_.back().text->append(text);
  }
  void endElement() override { open_.pop_back(); }

  bool finish(vx_error_list& errors) override {
    for (int i = 0; i < 4; ++i) {
      if (found_[i]) continue;
      errors.addError(CFG_XML_ELEMENT_NOT_FOUND, kSections[i].section);
      file_.clearContent();
      return false;
    }
    if (!failure_.failed) return true;
    errors.addError(CFG_XML_FIELD_WRONG_FORMAT, failure_.name.c_str(), failure_.text.c_str());
    return false;
  }

 private:
  void enterSection(const std::string& name) {
    section_ = -1;
    for (int i = 0; i < 4; ++i) {
      if (name != kSections[i].section || found_[i]) continue;
      found_[i] = true;
      section_ = i;
    }
  }
  binding::stream_slot entry(const std::string& name) {
    binding::stream_slot slot;
    eachList(file_, [&](int i, auto& list) {
      if (i == section_ && name == kSections[i].entry) slot = binding::listSlot(list);
      return true;
    });
    return slot;
  }

  vx_unimod_file& file_;
  std::vector<binding::stream_slot> open_;  // one per open element, the root first
  int section_ = -1;                        // the section being read, -1 for none
  bool found_[4] = {};
  binding::stream_failure failure_;
};

std::unique_ptr<vx_xml_content_stream> vx_unimod_file::streamContent() {
  return std::make_unique<stream_reader>(*this);
}

// Every section when complete, else only those with entries.
bool vx_unimod_file::writeContent(vx_xml_document& doc, vx_xml_node root, bool complete) const {
  return eachList(*this, [&](int i, const auto& list) {
    if (!complete && list.count() == 0) return true;
    vx_xml_node section = doc.addChildElement(root, kSections[i].section);
    return doc.isOk() && list.write(doc, section, kSections[i].entry);
  });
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
