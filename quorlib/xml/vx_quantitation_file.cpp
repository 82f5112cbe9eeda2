#include "quorlib/xml/vx_quantitation_file.h"

#include "quorlib/config/url_text.h"
#include "quorlib/config/vx_filesource.h"
#include "quorlib/config/vx_httpurl.h"

namespace vendrax {

const char kQuantitationNamespace[] = "http://www.tolvex.org/xmlns/schema/quantitation_1";

namespace {

const char kDefaultFile[] = "quantitation.xml";
const char kDefaultSchema[] = "quantitation_1.xsd";

}  // namespace

vx_quantitation_file::vx_quantitation_file() = default;

vx_quantitation_file::vx_quantitation_file(const std::string& fileName,
                                           const std::string& schemaPath,
                                           const vx_connection_settings* settings)
    : fileName_(fileName), schemaFileName_(escapeSpacesInUrl(schemaPath)) {
  if (settings != nullptr) settings_ = *settings;
  readFile();
}

vx_quantitation_file::vx_quantitation_file(const vx_quantitation_file& other) : vx_errors() {
  assignFrom(other);
}

vx_quantitation_file& vx_quantitation_file::operator=(const vx_quantitation_file& other) {
  assignFrom(other);
  return *this;
}

vx_quantitation_file::~vx_quantitation_file() = default;

void vx_quantitation_file::assignFrom(const vx_quantitation_file& other) {
  if (this == &other) return;
  setDefaults();
  methods_ = other.methods_;
  fileName_ = other.fileName_;
  schemaFileName_ = other.schemaFileName_;
  settings_ = other.settings_;
}

void vx_quantitation_file::setDefaults() {
  methods_.clear();
  settings_.setDefaults();
  fileName_ = kDefaultFile;
  schemaFileName_ = kDefaultSchema;
}

std::string vx_quantitation_file::schemaLocation(const std::string& schemaFile) const {
  return std::string(kQuantitationNamespace) + " " + schemaFile;
}

// Reads every "method" child of the root; a root without any is a failure.
bool vx_quantitation_file::readMethods(vx_xml_document& doc) {
  vx_xml_node root = doc.getRootElement();
  const int count = doc.countChildElements(root, "method");
  if (!doc.isOk() || count < 1) return false;
  for (int i = 0; i < count; ++i) {
    vx_xml_node element = doc.getChildElement(root, "method", i);
    tqm_methodType method;
    if (!doc.isOk() || !method.fromXML(doc, element)) return false;
    methods_.add(method);
  }
  return doc.isOk();
}

bool vx_quantitation_file::readFile() {
  methods_.clear();
  if (fileName_.empty()) fileName_ = kDefaultFile;
  if (schemaFileName_.empty()) schemaFileName_ = kDefaultSchema;
  bool ok = false;
  {
    vx_xml_document doc(errors_);
    const std::string location = schemaLocation(schemaFileName_);
    const int source = getFileSourceType(fileName_.c_str());
    if (source == 3 || source == 4) {
      HttpUrl http(&errors_, &settings_);
      ok = http.getQuantitationXml(fileName_) &&
           doc.parseBuffer(kDefaultFile, location, http.getText().data(), http.getText().size());
    } else {
      ok = doc.parseFile(fileName_, location);
    }
    ok = ok && readMethods(doc);
  }
  if (!ok) errors_.addError(CFG_QUANT_LOAD_FAILED, fileName_.c_str());
  return ok;
}

bool vx_quantitation_file::readFromXmlString(const std::string& text) {
  methods_.clear();
  bool ok = false;
  {
    vx_xml_document doc(errors_);
    ok = doc.parseBuffer(kDefaultFile, text.data(), text.size()) && readMethods(doc);
  }
  if (!ok) errors_.addError(CFG_QUANT_LOAD_FAILED, "");
  return ok;
}

bool vx_quantitation_file::build(vx_xml_document& doc, const std::string& location) const {
  vx_xml_node root = doc.createDocument("quantitation", kQuantitationNamespace, "", location, "1", "0");
  if (root.isNull() || !doc.isOk()) return false;
  return methods_.write(doc, root, "method");
}

// The document is validated before anything is written, and the file is
// replaced only by a complete, valid document.
bool vx_quantitation_file::saveToFile() {
  if (fileName_.empty()) fileName_ = kDefaultFile;
  if (schemaFileName_.empty()) schemaFileName_ = kDefaultSchema;
  bool ok = false;
  {
    vx_xml_document doc(errors_);
    const std::string location = schemaLocation(schemaFileName_);
    if (build(doc, location)) {
      const std::string failure = doc.validateAgainstSchema(fileName_, location);
      if (!failure.empty()) errors_.addError(CFG_XML_LIBRARY_FAILURE, failure.c_str());
      ok = failure.empty() && doc.isOk() && doc.saveToFile(fileName_);
    }
  }
  if (!ok) errors_.addError(CFG_QUANT_SAVE_FAILED, fileName_.c_str());
  return ok;
}

std::string vx_quantitation_file::getXmlString() {
  std::string text;
  bool ok = false;
  {
    vx_xml_document doc(errors_);
    ok = build(doc, schemaLocation(kDefaultSchema)) && doc.getXmlString(text).empty() &&
         errors_.isOk();
  }
  if (!ok) {
    errors_.addError(CFG_QUANT_SAVE_FAILED, "");
    return std::string();
  }
  return text;
}

std::string vx_quantitation_file::validate() const {
  vx_error_list scratch;
  vx_xml_document doc(scratch);
  const std::string location = schemaLocation(schemaFileName_);
  if (!build(doc, location)) return scratch.errorText(1);
  const std::string failure = doc.validateAgainstSchema(fileName_, location);
  return failure.empty() ? scratch.errorText(1) : failure;
}

}  // namespace vendrax
