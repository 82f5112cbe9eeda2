/*
 * Turns an XML schema file into a table of types and checks elements and single values against it.
 * load picks one of two known schemas by the target namespace, and loadTypes then fills one
 * vx_schema_type for each named type at the top of the file. The checks find types by prefixed
 * name and answer with a message, where an empty one means no objection. A type that is not in the
 * table raises none either, so load must have succeeded before an empty answer says much.
 */
#include "quorlib/xml/vx_schema.h"

#include <map>

#include "platform/numbers.h"

namespace vendrax {

namespace {

// The name is looked for inside the target namespace; the prefix is what type and child names of
// that schema carry in the table.
struct schema_entry {
  const char* name;
  const char* prefix;
};
// Index 0 and 1; index 2 means no schema.
constexpr schema_entry kSchemas[] = {{"quantitation", "tqm:"}, {"unimod", "umod:"}};

// Searching backwards from position 0 can match only at the start, so the rest of the text is not
// scanned. An empty prefix fits each text, which prefixed relies on.
bool startsWith(const std::string& text, const char* prefix) {
  return text.rfind(prefix, 0) == 0;
}

// The documentation text of an element's first xs:annotation, or empty.
std::string annotationOf(vx_xml_document& doc, vx_xml_node element) {
  vx_xml_node annotation;
  if (!doc.findChildElement(element, "xs:annotation", annotation)) return std::string();
  vx_xml_node documentation;
  if (!doc.findChildElement(annotation, "xs:documentation", documentation)) return std::string();
  return doc.getElementText(documentation);
}

}  // namespace

// Child names are stored with their prefix, so the name given must carry it too; "method" does not
// find "tqm:method".
int vx_schema_type::findChild(const std::string& childElementName) const {
  if (childElementName.empty()) return -1;
  for (std::size_t i = 0; i < childName.size(); ++i) {
    if (childName[i] == childElementName) return static_cast<int>(i);
  }
  return -1;
}

// Attribute names are stored as the schema writes them, without an added prefix, unlike child
// names.
int vx_schema_type::findAttribute(const std::string& attributeName) const {
  if (attributeName.empty()) return -1;
  for (std::size_t i = 0; i < attrName.size(); ++i) {
    if (attrName[i] == attributeName) return static_cast<int>(i);
  }
  return -1;
}

// The vx_errors base is built anew instead of copied, so the copy does not take over the errors of
// the other schema.
vx_schema::vx_schema(const vx_schema& other)
    : vx_errors(), index_(other.index_), fileName_(other.fileName_), types_(other.types_) {}

// Copies the schema data but leaves the vx_errors base alone, so this object keeps its own errors.
vx_schema& vx_schema::operator=(const vx_schema& other) {
  if (this != &other) {
    index_ = other.index_;
    fileName_ = other.fileName_;
    types_ = other.types_;
  }
  return *this;
}

// Index 2 and an empty table belong together: without a schema there is no prefix and no type to
// find.
void vx_schema::reset() {
  fileName_ = "schema_1.xsd";
  index_ = 2;
  types_.clear();
}

// Adds the prefix once: with index 0, "methodType" becomes "tqm:methodType", and "tqm:methodType"
// stays as it is. With index 2 the prefix is empty and the name comes back unchanged.
std::string vx_schema::prefixed(const std::string& name) const {
  const char* prefix = index_ < 2 ? kSchemas[index_].prefix : "";
  return startsWith(name, prefix) ? name : prefix + name;
}

// Accepts the prefixes of both schemas, whichever is loaded. The size test turns away a bare
// "tqm:".
bool vx_schema::isSchemaTypeName(const std::string& name) {
  return name.size() > 4 && (startsWith(name, "tqm:") || startsWith(name, "umod:"));
}

// The pointer leads into types_, so it ends with the next load, reset or assignment to this
// schema.
const vx_schema_type* vx_schema::findType(const std::string& name) const {
  for (const vx_schema_type& t : types_) {
    if (t.name == name) return &t;
  }
  return nullptr;
}

bool vx_schema::load() {
  if (fileName_.empty()) fileName_ = "schema_1.xsd";
  // Back to no schema before parsing: the loop below runs only while index_ is 2, and types of an
  // earlier load must not mix with new ones.
  index_ = 2;
  types_.clear();
  bool ok = false;
  {
    // The document reports into the error list of this schema, so the detailed errors come before
    // the general one added at the end.
    vx_xml_document doc(errors_);
    if (doc.parseFile(fileName_)) {
      vx_xml_node root = doc.getRootElement();
      if (!root.isNull()) {
        const std::string ns = doc.getString(root, "targetNamespace", true);
        if (doc.isOk()) {
          for (int i = 0; i < 2 && index_ == 2; ++i) {
            // A part of the namespace is enough: one that ends in "quantitation_1" contains
            // "quantitation" and gives index 0.
            if (ns.find(kSchemas[i].name) != std::string::npos) index_ = i;
          }
          // index_ must be set before loadTypes runs, because prefixed takes the prefix from it.
          ok = index_ != 2 && loadTypes(doc, root);
        }
      }
    }
  }
  if (!ok) errors_.addError(CFG_SCHEMA_LOAD_FAILED, fileName_.c_str());
  return ok;
}

bool vx_schema::loadTypes(vx_xml_document& doc, vx_xml_node root) {
  const int count = doc.countChildElements(root, "");
  for (int i = 0; i < count; ++i) {
    vx_xml_node node = doc.getChildElement(root, "", i);
    if (!doc.isOk()) return false;
    const std::string kind = doc.getNodeName(node);
    // Other top-level nodes, such as global elements, are skipped; only named types enter the
    // table.
    if (kind != "xs:complexType" && kind != "xs:simpleType") continue;
    vx_schema_type type;
    type.name = prefixed(doc.getString(node, "name", true));
    // A complex type starts as a sequence even if it has no xs:sequence part, so that one with
    // attributes alone still gets its required attributes checked.
    type.sequence = kind == "xs:complexType";
    if (!doc.isOk()) return false;
    const int parts = doc.countChildElements(node, "");
    for (int j = 0; j < parts; ++j) {
      vx_xml_node part = doc.getChildElement(node, "", j);
      const std::string what = doc.getNodeName(part);
      if (what == "xs:annotation") {
        type.documentation = doc.getElementText(doc.getChildElement(part, "xs:documentation", 0));
      } else if (what == "xs:sequence" || what == "xs:choice") {
        // Choice and sequence exclude each other here, because they lead to different child checks
        // in vx_schema_validate_element.
        if (what == "xs:choice") {
          type.choice = true;
          type.sequence = false;
        } else {
          type.sequence = true;
        }
        vx_xml_child_iterator it = doc.childElements(part, "xs:element");
        for (int p = it.first(); !it.atEnd(p); p = it.next(p)) {
          if (!readChildElement(doc, it.get(p), type)) return false;
        }
      } else if (what == "xs:complexContent" || what == "xs:simpleContent") {
        // With sequence cleared, vx_schema_validate_element returns before its attribute and child
        // counts. The deep check still tests the attribute values and then goes on to baseType.
        type.sequence = false;
        type.extension = true;
        vx_xml_node ext = doc.getChildElement(part, "xs:extension", 0);
        type.baseType = doc.getString(ext, "base", true);
        vx_xml_child_iterator it = doc.childElements(ext, "xs:attribute");
        for (int p = it.first(); !it.atEnd(p); p = it.next(p)) {
          if (!readAttribute(doc, it.get(p), type)) return false;
        }
      } else if (what == "xs:restriction") {
        type.sequence = false;
        type.restriction = true;
        type.baseType = doc.getString(part, "base", false);
        // The flag is kept beside the limit because 0 is a valid limit and could not also mean
        // that there is none.
        if (doc.findChildElement(part, "xs:minInclusive", 0)) {
          type.hasMinInclusive_ = true;
          type.minInclusive =
              doc.getDouble(doc.getChildElement(part, "xs:minInclusive", 0), "value", true, 0);
        }
        if (doc.findChildElement(part, "xs:maxInclusive", 0)) {
          type.hasMaxInclusive_ = true;
          type.maxInclusive =
              doc.getDouble(doc.getChildElement(part, "xs:maxInclusive", 0), "value", true, 0);
        }
        if (doc.findChildElement(part, "xs:minLength", 0)) {
          type.hasMinLength_ = true;
          type.minLength = doc.getInt(doc.getChildElement(part, "xs:minLength", 0), "value", true, 0);
        }
        if (doc.findChildElement(part, "xs:maxLength", 0)) {
          type.hasMaxLength_ = true;
          type.maxLength = doc.getInt(doc.getChildElement(part, "xs:maxLength", 0), "value", true, 0);
        }
        vx_xml_child_iterator it = doc.childElements(part, "xs:enumeration");
        for (int p = it.first(); !it.atEnd(p); p = it.next(p)) {
          // Value and documentation are pushed in pairs, so the same index fits both lists.
          type.enumeration.push_back(doc.getString(it.get(p), "value", true));
          type.enumerationDoc.push_back(annotationOf(doc, it.get(p)));
        }
      } else if (what == "xs:attribute") {
        if (!readAttribute(doc, part, type)) return false;
      }
      if (!doc.isOk()) return false;
    }
    // Added only after its parts were read without an error, so a type broken off halfway does not
    // get into the table.
    types_.push_back(type);
  }
  return doc.isOk();
}

bool vx_schema::readChildElement(vx_xml_document& doc, vx_xml_node element,
                                 vx_schema_type& type) {
  // Each call pushes once to every child list, so one index describes one child; a push left out
  // would shift all later entries. The name gets its prefix to match the names the checks build
  // from a document.
  type.childName.push_back(prefixed(doc.getString(element, "name", true)));
  type.childType.push_back(doc.getString(element, "type", true));
  // A missing minOccurs means 1, the default of XML Schema, so the child is then required.
  type.childMin.push_back(doc.hasValue(element, "minOccurs") ? doc.getInt(element, "minOccurs", false, 1)
                                                             : 1);
  int max = 1;
  if (doc.hasValue(element, "maxOccurs")) {
    // -1 stands for no upper limit: "unbounded" gives -1, "3" gives 3, and a missing maxOccurs
    // keeps 1.
    max = doc.getString(element, "maxOccurs", false) == "unbounded"
              ? -1
              : doc.getInt(element, "maxOccurs", false, 1);
  }
  type.childMax.push_back(max);
  type.childDoc.push_back(annotationOf(doc, element));
  return doc.isOk();
}

bool vx_schema::readAttribute(vx_xml_document& doc, vx_xml_node element, vx_schema_type& type) {
  type.attrName.push_back(doc.getString(element, "name", true));
  type.attrType.push_back(doc.getString(element, "type", true));
  const std::string use = doc.getString(element, "use", false, "required");
  // Whatever is not "required" counts as optional, so the element check does not ask for it.
  type.attrOptional.push_back(use != "required");
  const bool hasDefault = doc.hasValue(element, "default");
  // The flag tells an empty default from none, as both leave an empty text in attrDefault.
  type.attrHasDefault.push_back(hasDefault);
  type.attrDefault.push_back(hasDefault ? doc.getString(element, "default", false) : "");
  type.attrDoc.push_back(annotationOf(doc, element));
  return doc.isOk();
}

// The limits themselves are allowed: with minInclusive 0, the value 0 passes and -0.5 gives a
// message.
std::string vx_schema::checkBounds(double value, const vx_schema_type& type) const {
  if (type.hasMinInclusive_ && value < type.minInclusive) {
    return "Numerical value is less than minInclusive-limit";
  }
  if (type.hasMaxInclusive_ && value > type.maxInclusive) {
    return "Numerical value is more than maxInclusive-limit";
  }
  return std::string();
}

std::string vx_schema::checkValue(const std::string& text, const std::string& typeName) const {
  // Both scans are done up front, because the built-in types and the restrictions below use the
  // same results.
  const bool isInteger = platform::scan_int(text).has_value();
  const std::optional<double> number = platform::scan_double(text);
  if (typeName == "xs:integer") return isInteger ? "" : "Value is not integer";
  if (typeName == "xs:double") return number ? "" : "Value is not numeric";
  const vx_schema_type* type = isSchemaTypeName(typeName) ? findType(typeName) : nullptr;
  // Other built-in types, types not in the table and types that are no restriction set no rule for
  // a text, so the value passes.
  if (type == nullptr || !type->restriction) return std::string();
  if (type->baseType == "xs:integer" && !isInteger) return "Value is not integer";
  if (type->baseType == "xs:double" && !number) return "Value is not numeric";
  if (type->hasMinInclusive_ || type->hasMaxInclusive_) {
    // A limit needs a number to compare with, so text fails here even if the base type is not a
    // numeric one.
    if (!number) return "Value is not numeric";
    std::string bounds = checkBounds(*number, *type);
    if (!bounds.empty()) return bounds;
  }
  // The length is counted in bytes, so a letter that UTF-8 stores in two bytes counts as two.
  const int length = static_cast<int>(text.size());
  if (type->hasMinLength_ && length < type->minLength) {
    return "String is shorter than minLength-limit";
  }
  if (type->hasMaxLength_ && length > type->maxLength) {
    return "String is longer than maxLength-limit";
  }
  if (!type->enumeration.empty()) {
    for (const std::string& allowed : type->enumeration) {
      // Enumeration values must match exactly, case included; a type without a list skips this
      // test.
      if (allowed == text) return std::string();
    }
    return "None of the allowed enumeration values matches value '" + text + "'";
  }
  return std::string();
}

std::string vx_schema::checkValue(int value, const std::string& typeName) const {
  // The cast picks the overload for double; without it the function would call itself without end.
  return checkValue(static_cast<double>(value), typeName);
}

// Tests only the limits of a restriction; lengths, enumerations and the base type matter only for
// texts.
std::string vx_schema::checkValue(double value, const std::string& typeName) const {
  const vx_schema_type* type = isSchemaTypeName(typeName) ? findType(typeName) : nullptr;
  if (type == nullptr || !type->restriction) return std::string();
  return checkBounds(value, *type);
}

std::string vx_schema_validate_element(const vx_schema& schema, const std::string& typeName,
                                       const vx_xml_document& doc, vx_xml_node element) {
  const bool schemaType = vx_schema::isSchemaTypeName(typeName);
  const vx_schema_type* type = schemaType ? schema.findType(typeName) : nullptr;
  // A type with a schema prefix that is not in the table can't be judged and passes. From here on,
  // type is null only for built-in types.
  if (schemaType && type == nullptr) return std::string();
  // The order of the test matters: for a built-in type, type is null and must not be reached. Both
  // cases hold plain text, so checkValue decides.
  if (!schemaType || type->restriction) {
    return schema.checkValue(doc.getElementText(element), typeName);
  }
  if (!type->sequence && !type->choice) return std::string();
  const std::vector<std::string> present = doc.getAttributeNames(element);
  for (int i = 0; i < type->countAttributes(); ++i) {
    // Only required attributes are looked for; attributes the type does not declare draw no
    // message.
    if (type->isAttributeOptional(i)) continue;
    bool found = false;
    for (const std::string& name : present) found = found || name == type->getAttributeName(i);
    if (!found) return "Required attribute '" + type->getAttributeName(i) + "' is missing";
  }
  if (type->choice) {
    // A choice asks for exactly one child, counted whatever its name: none or two give a message,
    // one passes.
    const int children = doc.countChildElements(element, "");
    if (children > 1) return "More than one mutually exclusive children element is specified";
    if (children < 1) return "At least one mutually exclusive children element should be specified";
    return std::string();
  }
  // Taken from the type name rather than from the loaded schema, so the prefix fits the type being
  // checked.
  const char* prefix = startsWith(typeName, "tqm:") ? "tqm:" : "umod:";
  std::map<std::string, int> counts;
  vx_xml_child_iterator it = doc.childElements(element, "");
  for (int p = it.first(); !it.atEnd(p); p = it.next(p)) {
    const std::string name = doc.getNodeName(it.get(p));
    // Documents may write children with or without the prefix; both are counted under the prefixed
    // name, so one "method" and one "tqm:method" make two of "tqm:method".
    ++counts[startsWith(name, prefix) ? name : prefix + name];
  }
  for (int i = 0; i < type->countChildElements(); ++i) {
    const std::string& name = type->getChildName(i);
    const int count = counts.count(name) ? counts[name] : 0;
    if (count < type->getChildMinOccurs(i)) {
      return "Element '" + name + "' is used less times than specified in minOccurs-property";
    }
    // -1 must be ruled out first, or a count of 0 would already exceed the limit.
    if (type->getChildMaxOccurs(i) != -1 && count > type->getChildMaxOccurs(i)) {
      return "Element '" + name + "' is used more times than specified in maxOccurs-property";
    }
  }
  return std::string();
}

std::string vx_schema_validate_element_deep(const vx_schema& schema,
                                            const std::string& typeName,
                                            vx_xml_document& doc, vx_xml_node element) {
  // The element's own structure comes first, so a missing attribute or child is told before a
  // wrong value deeper down.
  std::string message = vx_schema_validate_element(schema, typeName, doc, element);
  if (!message.empty()) return message;
  if (!vx_schema::isSchemaTypeName(typeName)) return std::string();
  const vx_schema_type* type = schema.findType(typeName);
  // The text of a restriction was already checked by the call above, so there is nothing further
  // to descend into.
  if (type == nullptr || type->restriction) return std::string();
  for (const std::string& name : doc.getAttributeNames(element)) {
    const int a = type->findAttribute(name);
    // Attributes the type does not declare, such as xmlns on a root, have no type to check against
    // and are skipped.
    if (a < 0) continue;
    message = schema.checkValue(doc.getString(element, name, true), type->getAttributeType(a));
    if (!message.empty()) return "Attribute '" + name + "' -> " + message;
  }
  const char* prefix = startsWith(typeName, "tqm:") ? "tqm:" : "umod:";
  vx_xml_child_iterator it = doc.childElements(element, "");
  for (int p = it.first(); !it.atEnd(p); p = it.next(p)) {
    std::string name = doc.getNodeName(it.get(p));
    if (!startsWith(name, prefix)) name = prefix + name;
    const int c = type->findChild(name);
    if (c < 0) continue;
    // Goes down the tree in document order and stops at the first message. Each level puts its
    // element name in front, so the final message reads as a path from the outer element to the
    // wrong value.
    message = vx_schema_validate_element_deep(schema, type->getChildType(c), doc, it.get(p));
    if (!message.empty()) return "Element '" + name + "' -> " + message;
  }
  // An extension also has to meet its base type, so the same element is checked again as that
  // type. The chain ends at a base such as "xs:string", which has no schema prefix.
  if (vx_schema::isSchemaTypeName(type->baseType)) {
    return vx_schema_validate_element_deep(schema, type->baseType, doc, element);
  }
  return std::string();
}

// A null object counts as nothing to check, so an optional child can be passed without a test. The
// object does the checking itself: deep asks for all its values, otherwise for its own only.
std::string vx_schema_check_object(const vx_schema& schema, const vx_schema_object* object,
                                   bool deep) {
  if (object == nullptr) return std::string();
  return deep ? object->checkAllValues(schema) : object->checkOwnValues(schema);
}

}  // namespace vendrax
