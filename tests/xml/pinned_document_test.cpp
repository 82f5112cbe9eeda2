#include <gtest/gtest.h>

#include <string>

#include "platform/pinned_files.h"
#include "quorlib/config/vx_error_list.h"
#include "quorlib/xml/vx_xml_document.h"
#include "tests/support/temp_folder.h"

namespace vendrax {
namespace {

// An XML definition and its schema pinned (as a search pins unimod.xml,
// quantitation.xml and their schemas): both are read as first read,
// whatever is written to them after.
TEST(PinnedXmlDocument, AnXmlDefinitionAndItsSchemaAreReadOnce) {
  test_support::temp_folder folder("tolvex_pinned_xml");
  const std::string document = folder.file("methods.xml"), schema = folder.file("methods.xsd");
  folder.write("methods.xsd",
               "<?xml version=\"1.0\"?>\n<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" "
               "targetNamespace=\"urn:pinned\" elementFormDefault=\"qualified\">\n"
               "<xs:element name=\"methods\"><xs:complexType><xs:attribute name=\"count\" type=\"xs:int\"/>"
               "</xs:complexType></xs:element>\n</xs:schema>\n");
  folder.write("methods.xml", "<?xml version=\"1.0\"?>\n<methods xmlns=\"urn:pinned\" count=\"1\"/>\n");
  const auto parses = [&] {
    vx_error_list errors;
    vx_xml_document doc(errors);
    return doc.parseFile(document, "urn:pinned " + schema) && errors.isOk();
  };
  ASSERT_TRUE(parses());
  for (const std::string& file : {document, schema}) platform::pin_on_first_read(file);
  ASSERT_TRUE(parses());
  // The document made invalid, then the schema unreadable: each is still
  // read as first read, and the document is valid; forgotten, it is not.
  folder.write("methods.xml", "<?xml version=\"1.0\"?>\n<methods xmlns=\"urn:pinned\" count=\"many\"/>\n");
  EXPECT_TRUE(parses());
  folder.write("methods.xsd", "<not a schema");
  EXPECT_TRUE(parses());
  platform::forget_pinned_files();
  EXPECT_FALSE(parses());
}

}  // namespace
}  // namespace vendrax
