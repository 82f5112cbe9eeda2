// The schema runtime: loading a schema file, the value checks and the
// element checks with their exact message texts.
#include "quorlib/xml/vx_schema.h"

#include <gtest/gtest.h>

#include "quorlib/xml/umod_types.h"
#include "tests/xml/xml_test_support.h"

namespace vendrax {
namespace {

using test::allErrors;
using test::temp_folder;

// Four complex and three simple types, each made for particular rules: occurrence limits,
// attributes, choice, extension, numeric range, string length and enumeration. The file declares
// its names without a prefix but refers to them with one, and boxType uses types that are defined
// further down.
const char kTestSchema[] = R"(<?xml version="1.0"?>
<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema"
           xmlns:tqm="http://example.org/xmlns/schema/quantitation_1"
           targetNamespace="http://example.org/xmlns/schema/quantitation_1">
  <xs:complexType name="boxType">
    <xs:annotation><xs:documentation>A box.</xs:documentation></xs:annotation>
    <xs:sequence>
      <xs:element name="once" type="tqm:smallType"/>
      <xs:element name="many" type="tqm:innerType" minOccurs="0" maxOccurs="unbounded"/>
      <xs:element name="upto2" type="xs:string" minOccurs="0" maxOccurs="2"/>
    </xs:sequence>
    <xs:attribute name="need" type="xs:string"/>
    <xs:attribute name="maybe" type="xs:double" use="optional" default="1.5"/>
  </xs:complexType>
  <xs:complexType name="innerType">
    <xs:attribute name="c" type="xs:double" use="optional"/>
  </xs:complexType>
  <xs:complexType name="pickType">
    <xs:choice>
      <xs:element name="x" type="xs:string"/>
      <xs:element name="y" type="xs:string"/>
    </xs:choice>
  </xs:complexType>
  <xs:complexType name="derivedType">
    <xs:complexContent>
      <xs:extension base="tqm:innerType">
        <xs:attribute name="d" type="xs:integer" use="optional"/>
      </xs:extension>
    </xs:complexContent>
  </xs:complexType>
  <xs:simpleType name="smallType">
    <xs:restriction base="xs:integer">
      <xs:minInclusive value="1"/>
      <xs:maxInclusive value="20"/>
    </xs:restriction>
  </xs:simpleType>
  <xs:simpleType name="wordType">
    <xs:restriction base="xs:string">
      <xs:minLength value="3"/>
      <xs:maxLength value="5"/>
    </xs:restriction>
  </xs:simpleType>
  <xs:simpleType name="modeType">
    <xs:restriction base="xs:string">
      <xs:enumeration value="fixed"><xs:annotation><xs:documentation>Always</xs:documentation></xs:annotation></xs:enumeration>
      <xs:enumeration value="variable"/>
    </xs:restriction>
  </xs:simpleType>
</xs:schema>
)";

// Loads the small schema anew for each test, so a test may load another file into the same object.
class SchemaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    schema.setFileName(dir.write("test.xsd", kTestSchema));
    ASSERT_TRUE(schema.load()) << allErrors(*schema.getErrorHandler());
  }
  // Checks the first element of a small document against a type.
  std::string check(const std::string& xml, const std::string& type, bool deep) {
    // The list and the document live only for this call. Parse problems go to the list, while the
    // outcome of the schema check is the returned string, empty when the element passes.
    vx_error_list errors;
    vx_xml_document doc(errors);
    // The non-fatal form is needed because the framework's fatal assertions only work in functions
    // that return void.
    EXPECT_TRUE(doc.parseBuffer("t.xml", xml.data(), xml.size())) << allErrors(errors);
    vx_xml_node root = doc.getRootElement();
    // The shallow form looks at the element itself; the deep form also checks attribute values,
    // children and base types.
    return deep ? vx_schema_validate_element_deep(schema, type, doc, root)
                : vx_schema_validate_element(schema, type, doc, root);
  }
  temp_folder dir;
  vx_schema schema;
};

TEST_F(SchemaTest, LoadsTypesWithPrefixes) {
  EXPECT_EQ(schema.getSchemaIndex(), 0);
  EXPECT_EQ(schema.getNumberOfTypes(), 7);
  const vx_schema_type* box = schema.findType("tqm:boxType");
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(box->isSequence());
  EXPECT_EQ(box->getDocumentation(), "A box.");
  // The file says just "many". The loader adds the schema's prefix to child names as it does to
  // type names, so lookups need the prefixed form.
  EXPECT_EQ(box->getChildName(1), "tqm:many");
  EXPECT_EQ(box->getChildMinOccurs(0), 1);
  // A missing minOccurs or maxOccurs means 1, and "unbounded" is stored as -1, so code that
  // compares counts with the maximum has to treat -1 apart.
  EXPECT_EQ(box->getChildMaxOccurs(0), 1);
  EXPECT_EQ(box->getChildMaxOccurs(1), -1);
  // The first attribute says nothing about its use and reads as required; the second is declared
  // optional.
  EXPECT_FALSE(box->isAttributeOptional(0));
  EXPECT_TRUE(box->isAttributeOptional(1));
  EXPECT_EQ(box->getAttributeDefault(1), "1.5");
  EXPECT_EQ(box->findAttribute("maybe"), 1);
  EXPECT_EQ(box->findAttribute(""), -1);
  EXPECT_TRUE(schema.findType("tqm:pickType")->isChoice());
  EXPECT_EQ(schema.findType("tqm:derivedType")->getBaseTypeName(), "tqm:innerType");
  EXPECT_EQ(schema.findType("tqm:modeType")->getEnumerationDocumentation(0), "Always");
  EXPECT_TRUE(vx_schema::isSchemaTypeName("umod:x"));
  EXPECT_FALSE(vx_schema::isSchemaTypeName("xs:string"));
  // A known prefix with no name after it isn't a type name, and neither is a built-in type such as
  // xs:string.
  EXPECT_FALSE(vx_schema::isSchemaTypeName("tqm:"));
}

// The index follows from words in the target namespace. The second row contains both
// "quantitation" and "unimod" and gives 0, so quantitation takes precedence. A namespace with
// neither gives index 2 and the load fails.
TEST_F(SchemaTest, NamespaceDecidesTheSchema) {
  struct row {
    const char* ns;
    int index;
    bool loads;
  } rows[] = {{"http://a/unimod_2", 1, true},
              {"http://a/quantitation/unimod", 0, true},
              {"http://a/other", 2, false}};
  for (const row& r : rows) {
    vx_schema s;
    // Each pass overwrites the same file, but the schema object is new, so no index is left over
    // from the row before.
    s.setFileName(dir.write("ns.xsd", std::string("<xs:schema xmlns:xs=\"http://www.w3.org/2001/"
                                                  "XMLSchema\" targetNamespace=\"") +
                                          r.ns + "\"/>"));
    EXPECT_EQ(s.load(), r.loads) << r.ns;
    EXPECT_EQ(s.getSchemaIndex(), r.index);
    if (!r.loads) {
      EXPECT_TRUE(s.isOk());  // 5632 is a warning
      EXPECT_EQ(s.lastErrorText(), "Failed to load xml schema file: " + dir.file("ns.xsd"));
    }
  }
}

// A second load on the same object starts from an empty model: the earlier
// schema's index and prefix do not carry over.
TEST_F(SchemaTest, AnotherLoadStartsEmpty) {
  // SetUp has already loaded the small schema into this object, which makes this the second load.
  schema.setFileName(test::unimodSchema());
  ASSERT_TRUE(schema.load()) << allErrors(*schema.getErrorHandler());
  EXPECT_EQ(schema.getSchemaIndex(), 1);
  EXPECT_NE(schema.findType("umod:mod_t"), nullptr);
  EXPECT_EQ(schema.findType("tqm:boxType"), nullptr);

  schema.setFileName(dir.write("other.xsd", "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\""
                                            " targetNamespace=\"http://a/other\"/>"));
  // A failed load clears the model too: the index becomes 2 instead of staying at 1, and the
  // unimod types are gone.
  EXPECT_FALSE(schema.load());
  EXPECT_EQ(schema.getSchemaIndex(), 2);
  EXPECT_EQ(schema.getNumberOfTypes(), 0);
}

TEST_F(SchemaTest, ValueChecks) {
  // Limits are inclusive and taken from the type: 0 is below 1, 20.5 is above 20, two letters are
  // fewer than 3 and six are more than 5. For smallType only the range is compared, so 12.5
  // passes. Enumerations are case-sensitive, and a type the schema doesn't know accepts any text.
  struct row {
    const char* text;
    const char* type;
    const char* message;
  } rows[] = {
      {"12", "xs:integer", ""},
      {"x1", "xs:integer", "Value is not integer"},
      {"1e3", "xs:double", ""},
      {"abc", "xs:double", "Value is not numeric"},
      {"12.5", "tqm:smallType", ""},
      {"0", "tqm:smallType", "Numerical value is less than minInclusive-limit"},
      {"20.5", "tqm:smallType", "Numerical value is more than maxInclusive-limit"},
      {"ab", "tqm:wordType", "String is shorter than minLength-limit"},
      {"abcdef", "tqm:wordType", "String is longer than maxLength-limit"},
      {"Fixed", "tqm:modeType", "None of the allowed enumeration values matches value 'Fixed'"},
      {"fixed", "tqm:modeType", ""},
      {"anything", "xs:string", ""},
      {"anything", "tqm:unknownType", ""},
  };
  for (const row& r : rows) EXPECT_EQ(schema.checkValue(r.text, r.type), r.message) << r.text;
  // Numbers can be checked without turning them into text first, against the same limits and with
  // the same messages.
  EXPECT_EQ(schema.checkValue(0, "tqm:smallType"), "Numerical value is less than minInclusive-limit");
  EXPECT_EQ(schema.checkValue(21.0, "tqm:smallType"),
            "Numerical value is more than maxInclusive-limit");
  EXPECT_EQ(schema.checkValue(5, "xs:integer"), "");
}

TEST_F(SchemaTest, ElementChecks) {
  // Children are counted against their limits: no "once" is below 1, two are above 1, and three
  // "upto2" are above 2, while three "many" pass as unbounded. The undeclared "other" child isn't
  // reported. For a simple type the element's own text is checked.
  struct row {
    const char* xml;
    const char* type;
    const char* message;
  } rows[] = {
      {"<b need='1'><once>3</once></b>", "tqm:boxType", ""},
      {"<b><once>3</once></b>", "tqm:boxType", "Required attribute 'need' is missing"},
      {"<b need='1'/>", "tqm:boxType",
       "Element 'tqm:once' is used less times than specified in minOccurs-property"},
      {"<b need='1'><once>3</once><once>4</once></b>", "tqm:boxType",
       "Element 'tqm:once' is used more times than specified in maxOccurs-property"},
      {"<b need='1'><once>3</once><upto2/><upto2/><upto2/></b>", "tqm:boxType",
       "Element 'tqm:upto2' is used more times than specified in maxOccurs-property"},
      {"<b need='1'><once>3</once><many/><many/><many/><other/></b>", "tqm:boxType", ""},
      {"<p><x/><y/></p>", "tqm:pickType",
       "More than one mutually exclusive children element is specified"},
      {"<p/>", "tqm:pickType", "At least one mutually exclusive children element should be specified"},
      {"<p><y/></p>", "tqm:pickType", ""},
      {"<v>42</v>", "tqm:smallType", "Numerical value is more than maxInclusive-limit"},
      {"<v>x</v>", "xs:double", "Value is not numeric"},
  };
  for (const row& r : rows) EXPECT_EQ(check(r.xml, r.type, false), r.message) << r.xml;
}

// Each level puts the name of its child or attribute in front of the message from below, so the
// text reads as a path from the outermost element to the bad value.
TEST_F(SchemaTest, DeepChecksNestTheirMessages) {
  EXPECT_EQ(check("<b need='1' maybe='z'><once>3</once></b>", "tqm:boxType", true),
            "Attribute 'maybe' -> Value is not numeric");
  EXPECT_EQ(check("<b need='1'><once>99</once></b>", "tqm:boxType", true),
            "Element 'tqm:once' -> Numerical value is more than maxInclusive-limit");
  // The first "many" is valid and the second isn't, so repeated children are all visited until one
  // fails. The message names the element but not its position.
  EXPECT_EQ(check("<b need='1'><once>3</once><many c='1'/><many c='q'/></b>", "tqm:boxType", true),
            "Element 'tqm:many' -> Attribute 'c' -> Value is not numeric");
  // The base type of an extension is checked too.
  EXPECT_EQ(check("<d c='no' d='1'/>", "tqm:derivedType", true), "Attribute 'c' -> Value is not numeric");
  // Here the inherited attribute is valid and the type's own attribute is bad, so the two checks
  // together cover both halves of an extension.
  EXPECT_EQ(check("<d c='1' d='x'/>", "tqm:derivedType", true), "Attribute 'd' -> Value is not integer");
}

// Loads the real unimod schema and checks two binding objects against it, without going through
// XML.
TEST(SchemaFiles, ShippedSchemasLoad) {
  vx_schema unimod;
  unimod.setFileName(test::unimodSchema());
  EXPECT_TRUE(unimod.load()) << allErrors(*unimod.getErrorHandler());
  EXPECT_EQ(unimod.getSchemaIndex(), 1);
  ASSERT_NE(unimod.findType("umod:mod_t"), nullptr);
  EXPECT_EQ(unimod.findType("umod:position_t")->countEnumerations(), 5);

  // Binding checks against the loaded unimod schema.
  umod_elem_t elem;
  // An empty element lacks several required values, but only one message comes back, the one for
  // the title.
  EXPECT_EQ(elem.checkOwnValues(unimod), "Required attribute 'title' is missing");
  elem.setTitle("H");
  elem.setFullName("Hydrogen");
  elem.setAvgeMass("1.00794");
  elem.setMonoMass("1.007825035");
  EXPECT_EQ(elem.checkOwnValues(unimod), "");
  umod_specificity_t spec;
  spec.setSite("S");
  spec.setPosition("Somewhere");
  spec.setClassification("Artefact");
  // The bad value is an attribute of the checked object itself, so the message has no element in
  // front.
  EXPECT_EQ(spec.checkAllValues(unimod),
            "Attribute 'position' -> None of the allowed enumeration values matches value 'Somewhere'");
  // A null object passes with an empty message, so a caller can hand over an absent optional child
  // as it is.
  EXPECT_EQ(vx_schema_check_object(unimod, nullptr, true), "");
}

}  // namespace
}  // namespace vendrax
