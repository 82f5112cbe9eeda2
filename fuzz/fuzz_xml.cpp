// The XML helper: a document parsed from memory without a schema, then
// every element visited through the helper's navigation and typed getters.
#include <string>

#include "fuzz/fuzz_support.h"
#include "quorlib/xml/vx_xml_document.h"

namespace {

using vendrax::vx_xml_document;
using vendrax::vx_xml_node;

void visit(vx_xml_document& doc, vx_xml_node element) {
  for (const std::string& name : doc.getAttributeNames(element)) {
    doc.getString(element, name, true);
    doc.getInt(element, name, false);
    doc.getDouble(element, name, false);
    doc.getBool(element, name, false);
    doc.getTime(element, name, false);
  }
  doc.getElementTextFloat(element);
  doc.getElementTextInt(element);
  doc.getElementTextTime(element);
  doc.getElementTextBool(element);
  vendrax::vx_xml_child_iterator children = doc.childElements(element, "");
  for (int p = children.first(); !children.atEnd(p); p = children.next(p)) {
    const vx_xml_node child = children.get(p);
    doc.hasValue(element, doc.getNodeName(child));
    visit(doc, child);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vendrax::fuzz::prepare();
  // Keeps the library initialised between inputs, as a long-running program does.
  static vendrax::vx_error_list keptErrors;
  static vx_xml_document kept(keptErrors);
  vendrax::vx_error_list errors;
  vx_xml_document doc(errors);
  if (doc.parseBuffer("fuzz.xml", reinterpret_cast<const char*>(data), size)) {
    const vx_xml_node root = doc.getRootElement();
    if (!root.isNull()) visit(doc, root);
  }
  return 0;
}
