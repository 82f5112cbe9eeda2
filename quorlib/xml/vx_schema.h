// The schema runtime: an in-memory model of one of the two XML Schema files
// the library knows (quantitation and unimod), and the checks that test a
// value, one element, or an element with everything below it against a type
// of that model. Checks return a message text, empty when all is well.
#pragma once

#include <string>
#include <vector>

#include "quorlib/config/vx_error_list.h"
#include "quorlib/xml/vx_xml_document.h"

namespace vendrax {

// Holds the types of a loaded schema as plain records and declares the checks that run against
// them. A vx_schema starts without types, load() fills its list, and the checks then name a type
// by its string. Each record keeps its child elements, attributes and enumeration values in groups
// of parallel vectors, where one index addresses the same item throughout a group. Binding objects
// take part through vx_schema_object, which receives the schema on each call instead of storing
// it.
class vx_schema_type {
 public:
  vx_schema_type() = default;
  vx_schema_type(const vx_schema_type&) = default;
  vx_schema_type& operator=(const vx_schema_type&) = default;
  virtual ~vx_schema_type() = default;

  // Assigning a fresh object puts every field back to its initializer, so a field added later
  // needs an initializer but no line here.
  void reset() { *this = vx_schema_type(); }

  const std::string& getName() const { return name; }
  bool isSequence() const { return sequence; }
  bool isChoice() const { return choice; }
  bool isExtension() const { return extension; }
  bool isRestriction() const { return restriction; }
  const std::string& getBaseTypeName() const { return baseType; }
  const std::string& getDocumentation() const { return documentation; }
  bool hasMinInclusive() const { return hasMinInclusive_; }
  // Reads 0 when no bound was set as well as when the bound is 0; hasMinInclusive() tells the two
  // apart. The other three limits work the same way.
  double getMinInclusive() const { return minInclusive; }
  bool hasMaxInclusive() const { return hasMaxInclusive_; }
  double getMaxInclusive() const { return maxInclusive; }
  bool hasMinLength() const { return hasMinLength_; }
  int getMinLength() const { return minLength; }
  bool hasMaxLength() const { return hasMaxLength_; }
  int getMaxLength() const { return maxLength; }

  int countEnumerations() const { return static_cast<int>(enumeration.size()); }
  // The index is not checked here or in the other indexed getters; it must lie between 0 and the
  // matching count minus 1.
  const std::string& getEnumeration(int i) const { return enumeration[i]; }
  const std::string& getEnumerationDocumentation(int i) const { return enumerationDoc[i]; }

  int countChildElements() const { return static_cast<int>(childName.size()); }
  const std::string& getChildName(int i) const { return childName[i]; }
  const std::string& getChildType(int i) const { return childType[i]; }
  const std::string& getChildDocumentation(int i) const { return childDoc[i]; }
  int getChildMinOccurs(int i) const { return childMin[i]; }
  int getChildMaxOccurs(int i) const { return childMax[i]; }
  int findChild(const std::string& childElementName) const;

  int countAttributes() const { return static_cast<int>(attrName.size()); }
  const std::string& getAttributeName(int i) const { return attrName[i]; }
  const std::string& getAttributeType(int i) const { return attrType[i]; }
  const std::string& getAttributeDocumentation(int i) const { return attrDoc[i]; }
  bool isAttributeOptional(int i) const { return attrOptional[i]; }
  bool attributeHasDefault(int i) const { return attrHasDefault[i]; }
  const std::string& getAttributeDefault(int i) const { return attrDefault[i]; }
  int findAttribute(const std::string& attributeName) const;

  // Filled by vx_schema::load.
  std::string name;
  bool sequence = false;
  bool choice = false;
  bool extension = false;
  bool restriction = false;
  std::string baseType;
  std::string documentation;
  // The trailing underscore keeps the flag apart from the accessor hasMinInclusive(), since a data
  // member and a method cannot share a name.
  bool hasMinInclusive_ = false;
  double minInclusive = 0;
  bool hasMaxInclusive_ = false;
  double maxInclusive = 0;
  bool hasMinLength_ = false;
  int minLength = 0;
  bool hasMaxLength_ = false;
  int maxLength = 0;
  std::vector<std::string> enumeration;
  std::vector<std::string> enumerationDoc;
  // The five child vectors grow together: countChildElements() asks childName alone, so a child
  // missing from one of the others would be read past its end.
  std::vector<std::string> childName;
  std::vector<std::string> childType;
  std::vector<std::string> childDoc;
  // Test childMax for -1 before comparing a count with it: 3 occurrences are more than -1, so a
  // plain comparison would reject an unbounded child.
  std::vector<int> childMin;
  std::vector<int> childMax;  // -1 for "unbounded"
  // The six attribute vectors are parallel too, with attrName giving the count.
  std::vector<std::string> attrName;
  std::vector<std::string> attrType;
  std::vector<std::string> attrDoc;
  std::vector<bool> attrOptional;
  std::vector<bool> attrHasDefault;
  // Needs a slot even for an attribute without a default, so that later positions still line up;
  // attrHasDefault separates an empty default from none.
  std::vector<std::string> attrDefault;
};

class vx_schema : public vx_errors {
 public:
  vx_schema() = default;
  vx_schema(const vx_schema& other);
  vx_schema& operator=(const vx_schema& other);
  ~vx_schema() override = default;

  void reset();
  // Stores the path alone. The index and the types stay as they were until load() runs.
  void setFileName(const std::string& path) { fileName_ = path; }
  const std::string& getFileName() const { return fileName_; }
  // 0 quantitation, 1 unimod, 2 none loaded.
  int getSchemaIndex() const { return index_; }

  bool load();
  static bool isSchemaTypeName(const std::string& name);
  const vx_schema_type* findType(const std::string& name) const;
  int getNumberOfTypes() const { return static_cast<int>(types_.size()); }
  // Points into types_, so the pointer is no longer valid once that vector is refilled or
  // assigned. An index out of range is undefined behaviour, not a null result.
  const vx_schema_type* getType(int index) const { return &types_[index]; }
  const std::string& getTypeName(int index) const { return types_[index].name; }

  std::string checkValue(const std::string& text, const std::string& typeName) const;
  // A float argument picks the double overload by promotion, but a long converts equally well to
  // int and double, so such a call is ambiguous and needs a cast.
  std::string checkValue(int value, const std::string& typeName) const;
  std::string checkValue(double value, const std::string& typeName) const;

 private:
  bool loadTypes(vx_xml_document& doc, vx_xml_node root);
  bool readChildElement(vx_xml_document& doc, vx_xml_node element, vx_schema_type& type);
  bool readAttribute(vx_xml_document& doc, vx_xml_node element, vx_schema_type& type);
  std::string prefixed(const std::string& name) const;
  std::string checkBounds(double value, const vx_schema_type& type) const;

  // Starts at 2, so an object that has loaded nothing already reports that no schema is present.
  int index_ = 2;
  std::string fileName_ = "schema_1.xsd";
  std::vector<vx_schema_type> types_;
};

// The abstract base of every generated binding class.
class vx_schema_object {
 public:
  virtual std::string typeName() const = 0;
  virtual std::string checkOwnValues(const vx_schema& schema) const = 0;
  virtual std::string checkAllValues(const vx_schema& schema) const = 0;
  // Virtual, so that a binding object can be deleted through a pointer to this base.
  virtual ~vx_schema_object() = default;
};

std::string vx_schema_validate_element(const vx_schema& schema, const std::string& typeName,
                                       const vx_xml_document& doc, vx_xml_node element);
// Takes the document as non-const, unlike the single-element check, so a caller holding a const
// document can use only that one.
std::string vx_schema_validate_element_deep(const vx_schema& schema,
                                            const std::string& typeName,
                                            vx_xml_document& doc, vx_xml_node element);
std::string vx_schema_check_object(const vx_schema& schema, const vx_schema_object* object,
                                   bool deep);

}  // namespace vendrax
