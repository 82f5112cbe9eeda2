#include "quorlib/xml/vx_quantitation_file.h"

#include "quorlib/config/vx_httpurl.h"

namespace vendrax {

const char kQuantitationNamespace[] = "http://www.tolvex.org/xmlns/schema/quantitation_1";

namespace {

// The root carries the namespace as a plain xmlns attribute, without prefix;
// validate() uses the schema name as it stands, even when empty.
const vx_xml_file_kind kQuantitationKind = {
    "quantitation.xml", "quantitation_1.xsd", kQuantitationNamespace, "quantitation", "", "1",
    CFG_QUANT_LOAD_FAILED, CFG_QUANT_SAVE_FAILED, &HttpUrl::getQuantitationXml, false,
};

}  // namespace

vx_quantitation_file::vx_quantitation_file() : vx_xml_config_file(kQuantitationKind) {}

vx_quantitation_file::vx_quantitation_file(const std::string& fileName,
                                           const std::string& schemaPath,
                                           const vx_connection_settings* settings)
    : vx_xml_config_file(kQuantitationKind, fileName, schemaPath, settings) {
  readFile();
}

// Reads every "method" child of the root; a root without any is a failure,
// in a text as in a file.
bool vx_quantitation_file::readContent(vx_xml_document& doc, bool /*complete*/) {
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

bool vx_quantitation_file::writeContent(vx_xml_document& doc, vx_xml_node root,
                                        bool /*complete*/) const {
  return methods_.write(doc, root, "method");
}

}  // namespace vendrax
