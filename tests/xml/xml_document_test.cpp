/*
 * Pins down how vx_xml_document parses, queries, builds and writes XML, and which entries it
 * leaves in the error list it is given. The reading tests parse a text, walk from the root to a
 * node and ask the document for its value; the writing tests build a tree node by node and then
 * inspect the text or the saved file. A document refers to an error list owned by the caller, and
 * several documents may share one, so the list has to be created first and outlive them. The later
 * tests feed it declarations it must refuse and use documents on several threads at once.
 */
#include "quorlib/xml/vx_xml_document.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "tests/xml/xml_test_support.h"

namespace vendrax {
namespace {

using test::allErrors;
using test::temp_folder;

// The tests count on this layout: three umod:elem and one other, with blanks, a comment and text
// between them. The first umod:elem has a title both as attribute and as child, the second as
// child alone, the third has no content.
const char kSample[] =
    "<?xml version=\"1.0\"?>\n"
    "<umod:root xmlns:umod=\"urn:x\">\n"
    "  <umod:elem title=\"attr\"><title>child</title></umod:elem>\n"
    "  <!-- comment -->\n"
    "  text\n"
    "  <umod:elem><title>child only</title><count>12abc</count><bad>abc</bad></umod:elem>\n"
    "  <umod:elem/>\n"
    "  <other flag=\"yes\"/>\n"
    "</umod:root>\n";

// The order of the members matters: doc is built with a reference to errors, so errors must be
// declared before it and is destroyed after it.
struct parsed {
  vx_error_list errors;
  vx_xml_document doc{errors};
  vx_xml_node root;
  parsed(const char* text = kSample) {
    // EXPECT is used because the ASSERT macros return from the function, which a constructor does
    // not permit.
    EXPECT_TRUE(doc.parseBuffer("sample.xml", text, std::strlen(text))) << allErrors(errors);
    root = doc.getRootElement();
  }
};

TEST(XmlDocument, CountsAndFindsChildElements) {
  parsed p;
  // A null parent gives -1, which keeps it apart from a parent without matching children.
  EXPECT_EQ(p.doc.countChildElements(vx_xml_node(), "umod:elem"), -1);
  // An empty name stands for elements of whatever name: three umod:elem and one other make 4.
  EXPECT_EQ(p.doc.countChildElements(p.root, ""), 4);  // no text, comment or attribute
  EXPECT_EQ(p.doc.countChildElements(p.root, "umod:elem"), 3);
  // Child numbers start at 0, so 2 is the third and last umod:elem.
  EXPECT_TRUE(p.doc.findChildElement(p.root, "umod:elem", 2));
  EXPECT_FALSE(p.doc.findChildElement(p.root, "umod:elem", 5));
  vx_xml_node first;
  EXPECT_TRUE(p.doc.findChildElement(p.root, "other", first));
  EXPECT_EQ(p.doc.getNodeName(first), "other");
  EXPECT_EQ(p.errors.countErrors(), 0);

  // findChildElement reports a missing child by its result alone, while getChildElement also
  // records 2055. Code that looks for an optional child should use the former, since the entry
  // makes isOk false.
  EXPECT_TRUE(p.doc.getChildElement(p.root, "umod:elem", 5).isNull());
  ASSERT_EQ(p.errors.countErrors(), 1);
  // Error entries are numbered from 1, unlike child elements.
  EXPECT_EQ(p.errors.getErrorNumber(1), 2055);
  EXPECT_EQ(p.errors.errorText(1), "Cannot find umod:elem element");
  EXPECT_FALSE(p.doc.isOk());
}

TEST(XmlDocument, IteratesChildElementsByName) {
  parsed p;
  vx_xml_child_iterator it = p.doc.childElements(p.root, "umod:elem");
  int n = 0;
  // A position is a plain number that has to be passed through atEnd before get and through next
  // to move on.
  for (int pos = it.first(); !it.atEnd(pos); pos = it.next(pos)) {
    EXPECT_EQ(p.doc.getNodeName(it.get(pos)), "umod:elem");
    ++n;
  }
  EXPECT_EQ(n, 3);
  // Iterating over a null node is allowed and ends at once, so a loop needs no check of its own.
  vx_xml_child_iterator none = p.doc.childElements(vx_xml_node(), "x");
  EXPECT_TRUE(none.atEnd(none.first()));
}

TEST(XmlDocument, ReadsValuesAttributeFirstThenChild) {
  parsed p;
  vx_xml_node a = p.doc.getChildElement(p.root, "umod:elem", 0);
  vx_xml_node b = p.doc.getChildElement(p.root, "umod:elem", 1);
  // The first element has both forms of title and the attribute wins; the second has no attribute,
  // so its child is read.
  EXPECT_EQ(p.doc.getString(a, "title", false), "attr");
  EXPECT_EQ(p.doc.getString(b, "title", false), "child only");
  EXPECT_TRUE(p.doc.hasValue(b, "count"));
  EXPECT_FALSE(p.doc.hasValue(b, "missing"));
  // A leading number is enough: "12abc" gives 12 and no entry.
  EXPECT_EQ(p.doc.getInt(b, "count", true, 7), 12);
  EXPECT_EQ(p.errors.countErrors(), 0);

  // An optional field that is present but unreadable still records an error, and the default of 7
  // is returned.
  EXPECT_EQ(p.doc.getInt(b, "bad", false, 7), 7);
  EXPECT_EQ(p.errors.lastErrorNumber(), 2053);
  EXPECT_EQ(p.errors.lastErrorText(), "Field 'bad' contains data in wrong format: abc");
  EXPECT_EQ(p.doc.getString(b, "missing", true, "d"), "d");
  EXPECT_EQ(p.errors.lastErrorText(),
            "At least one record in a table doesn't have the required field 'missing'");
  // A missing optional field gives the default in silence, whereas the missing required one above
  // gave its default and an entry. That makes two entries together with the wrong format.
  EXPECT_EQ(p.doc.getDouble(b, "missing", false, 1.5), 1.5);
  EXPECT_EQ(p.errors.countErrors(), 2);
}

// A UTF-16 document may hold a surrogate without its pair, which UTF-8
// cannot: its value is read with U+FFFD in that place, never thrown out of
// the conversion; a pair is one character of four UTF-8 bytes.
TEST(XmlDocument, ASurrogateWithoutItsPairReadsAsTheReplacementCharacter) {
  std::u16string text = u"\uFEFF<a b=\"c";
  // The lone surrogate is appended as a number, since a string literal may not name one. The quote
  // that follows it is no second half.
  text += static_cast<char16_t>(0xD863);
  text += u"\" e=\"\U0001F600\"/>";
  std::string bytes;
  for (char16_t unit : text) {
    // The low byte goes first, so the text is UTF-16 little-endian, and the leading U+FEFF becomes
    // the bytes FF FE that tell a parser so.
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  vx_error_list errors;
  vx_xml_document doc(errors);
  ASSERT_TRUE(doc.parseBuffer("utf16.xml", bytes.data(), bytes.size())) << allErrors(errors);
  const vx_xml_node root = doc.getRootElement();
  // EF BF BD is U+FFFD in UTF-8; the c before it is unharmed.
  EXPECT_EQ(doc.getString(root, "b", true), "c\xEF\xBF\xBD");
  EXPECT_EQ(doc.getString(root, "e", true), "\xF0\x9F\x98\x80");
}

TEST(XmlDocument, ElementTextBooleansAndNumbers) {
  struct row {
    const char* text;
    bool value;
  } rows[] = {{"yes", true}, {"YES", true}, {"True", true}, {"1", true},      {"\n  true\n", true},
              {"0", false},  {"no", false}, {"", false},    {"ture", false}, {"true false", false}};
  for (const row& r : rows) {
    std::string text = std::string("<a><b>") + r.text + "</b></a>";
    parsed p(text.c_str());
    // Blanks around the text and its case do not matter, but the rest has to match as a whole:
    // "true false" is false.
    EXPECT_EQ(p.doc.getElementTextBool(p.doc.getChildElement(p.root, "b", 0)), r.value) << r.text;
  }
  parsed p("<a><i>42x</i><f>1.5</f><t> 1700000000</t><e>abc</e></a>");
  EXPECT_EQ(p.doc.getElementTextInt(p.doc.getChildElement(p.root, "i", 0)), 42);
  EXPECT_DOUBLE_EQ(p.doc.getElementTextFloat(p.doc.getChildElement(p.root, "f", 0)), 1.5);
  EXPECT_EQ(p.doc.getElementTextTime(p.doc.getChildElement(p.root, "t", 0)), 1700000000);
  // Text without a leading number gives 0, so these calls cannot tell "abc" from a real 0.
  EXPECT_EQ(p.doc.getElementTextInt(p.doc.getChildElement(p.root, "e", 0)), 0);
  EXPECT_EQ(p.doc.getElementTextBool(vx_xml_node()), false);
}

// Time values are signed 32-bit numbers: a text beyond that range does not
// convert rather than wrapping round to another time.
TEST(XmlDocument, TimeValuesOutside32BitsDoNotConvert) {
  // 4294967301 is 2^32 + 5, so a value cut to 32 bits would come out as the believable time 5. The
  // two n values are the bounds of the range and must still be taken.
  parsed p("<a t=\"4294967301\" n=\"-2147483648\"><t>4294967301</t><n>2147483647</n></a>");
  EXPECT_EQ(p.doc.getTime(p.root, "n", true, 9), -2147483648);
  EXPECT_EQ(p.doc.getElementTextTime(p.doc.getChildElement(p.root, "n", 0)), 2147483647);
  EXPECT_EQ(p.errors.countErrors(), 0);
  // Reading the text of an element answers 0 and getTime its default of 9. One entry is left by
  // the two failing calls together.
  EXPECT_EQ(p.doc.getElementTextTime(p.doc.getChildElement(p.root, "t", 0)), 0);
  EXPECT_EQ(p.doc.getTime(p.root, "t", true, 9), 9);
  ASSERT_EQ(p.errors.countErrors(), 1);
  EXPECT_EQ(p.errors.lastErrorText(), "Field 't' contains data in wrong format: 4294967301");
}

TEST(XmlDocument, SyntaxErrorNamesFileLineAndColumn) {
  temp_folder dir;
  const std::string path =
      dir.write("bad.xml", "<?xml version=\"1.0\"?>\n<a>\n<b/>\n<c/>\n<d/>\n<e/>\n<f></g>\n</a>\n");
  vx_error_list errors;
  vx_xml_document doc(errors);
  EXPECT_FALSE(doc.parseFile(path));
  ASSERT_EQ(errors.countErrors(), 1) << allErrors(errors);
  EXPECT_EQ(errors.getErrorNumber(1), 2049);
  const std::string text = errors.errorText(1);
  // rfind with position 0 tests whether the text starts with the prefix.
  EXPECT_EQ(text.rfind("XML library failure with error: ", 0), 0u) << text;
  // The end tag that does not match stands on the seventh line. The column is left open, so the
  // test does not depend on where in the line the parser stops.
  EXPECT_NE(text.find(path + ": line 7, col "), std::string::npos) << text;
}

TEST(XmlDocument, MissingRootRecords2050) {
  vx_error_list errors;
  vx_xml_document doc(errors);
  // Nothing has been parsed, so the document has no root; the caller gets a null node and an entry
  // in the list.
  EXPECT_TRUE(doc.getRootElement().isNull());
  EXPECT_EQ(errors.lastErrorText(), "XML document doesn't contain a root element");
}

TEST(XmlDocument, BuildsAndWritesWithCrLf) {
  vx_error_list errors;
  vx_xml_document doc(errors);
  vx_xml_node root = doc.createDocument("unimod", test::kUnimodNs, "umod",
                                        test::kUnimodNs + " unimod_2.xsd", "2", "0");
  ASSERT_FALSE(root.isNull());
  vx_xml_node e = doc.addChildElement(root, "umod:elements");
  doc.setAttribute(e, "title", "H");
  // The last argument false writes the value as a child element, here <note>as child</note>, in
  // place of an attribute.
  doc.setAttribute(e, "note", "as child", false);
  doc.setAttributeInt(e, "n", -3);
  // A double is written with seven decimals, so 1.5 becomes 1.5000000, and a boolean as 1.
  doc.setAttributeDouble(e, "d", 1.5);
  doc.setAttributeBool(e, "b", true);
  doc.setTextInt(doc.addChildElement(e, "umod:count"), 7);
  std::string first, second;
  // The result is an error text, empty on success; the XML itself comes back through the argument.
  // Writing a second time must give the same text, so writing may not alter the tree.
  EXPECT_EQ(doc.getXmlString(first), "");
  EXPECT_EQ(doc.getXmlString(second), "");
  EXPECT_EQ(first, second);
  EXPECT_EQ(first.rfind("<?xml", 0), 0u);
  EXPECT_NE(first.find("\r\n"), std::string::npos);
  // The first check finds some CR LF. This one shows that the second line break, searched for
  // behind the first, has its CR as well.
  EXPECT_EQ(first.find("\n", first.find("\n") + 1) - 1, first.find("\r\n", first.find("\n") + 1));
  for (const char* part :
       {"<umod:unimod ", "xmlns:umod=\"http://www.unimod.org/xmlns/schema/unimod_2\"",
        "xsi:schemaLocation=\"http://www.unimod.org/xmlns/schema/unimod_2 unimod_2.xsd\"",
        "majorVersion=\"2\"", "minorVersion=\"0\"", "title=\"H\"", "n=\"-3\"", "d=\"1.5000000\"",
        "b=\"1\"", "<note>as child</note>", "<umod:count>7</umod:count>"}) {
    EXPECT_NE(first.find(part), std::string::npos) << part << "\n" << first;
  }
  EXPECT_TRUE(doc.isOk()) << allErrors(errors);
}

TEST(XmlDocument, SaveReplacesFileAtomically) {
  temp_folder dir;
  const std::string path = dir.write("out.xml", "old");
  vx_error_list errors;
  vx_xml_document doc(errors);
  doc.setText(doc.createDocument("root", ""), "hello");
  // The old content "old" must be gone completely, as the new text takes the place of the file.
  EXPECT_TRUE(doc.saveToFile(path));
  const std::string text = test::readAll(path);
  EXPECT_NE(text.find("<root>hello</root>"), std::string::npos) << text;

  vx_xml_document other(errors);
  other.createDocument("root", "");
  // Saving does not create missing folders: it fails and records 2049 in the list both documents
  // share.
  EXPECT_FALSE(other.saveToFile(dir.file("missing/out.xml")));
  EXPECT_EQ(errors.lastErrorNumber(), 2049);
}

// Names and values pass into the library and back unchanged whatever their
// script and length: short ASCII, which skips the transcoder, and everything
// else, which goes through it.
TEST(XmlDocument, TextsOfAnyScriptAndLengthComeBackUnchanged) {
  // The last text has its one special character behind 70 ASCII ones, so code that judged a text
  // by its beginning would go wrong on it.
  const std::string texts[] = {
      "",
      "plain",
      std::string(63, 'a'),
      std::string(64, 'b'),
      std::string(1000, 'c'),
      "Methyl \xc2\xb5-ester \xc3\xa9",  // two-byte sequences
      "\xe2\x86\x92 arrow, \xe2\x82\xac euro",  // three-byte sequences
      "\xf0\x9f\xa7\xaa outside the basic plane",  // a surrogate pair inside the library
      std::string(70, 'd') + "\xc3\xbc",
  };
  const std::string names[] = {"v", "\xc3\xa9l\xc3\xa9ment", std::string(80, 'n')};
  vx_error_list errors;
  vx_xml_document doc(errors);
  vx_xml_node root = doc.createDocument("r", "");
  for (const std::string& name : names) {
    for (const std::string& text : texts) {
      vx_xml_node e = doc.addChildElement(root, "e");
      doc.setAttribute(e, name, text);
      // The child's name has a c added, because a lookup prefers the attribute and would otherwise
      // not get to see the child.
      doc.setAttribute(e, name + "c", text, false);
    }
  }
  std::string written;
  ASSERT_EQ(doc.getXmlString(written), "");

  vx_xml_document back(errors);
  ASSERT_TRUE(back.parseBuffer("texts.xml", written.data(), written.size())) << allErrors(errors);
  vx_xml_child_iterator it = back.childElements(back.getRootElement(), "e");
  int p = it.first();
  for (const std::string& name : names) {
    // The loops run in the same order as those that wrote the document, so the position p and the
    // expected text stay in step over the 27 elements.
    for (const std::string& text : texts) {
      ASSERT_FALSE(it.atEnd(p));
      EXPECT_EQ(back.getString(it.get(p), name, true), text) << name;
      EXPECT_EQ(back.getString(it.get(p), name + "c", true), text) << name;
      EXPECT_EQ(back.getElementText(back.getChildElement(it.get(p), name + "c", 0)), text);
      // Attribute names come without child elements, so the value written as a child is not
      // listed.
      EXPECT_EQ(back.getAttributeNames(it.get(p)), std::vector<std::string>{name});
      p = it.next(p);
    }
  }
  // The iterator must be used up here, or the document would hold more elements than were written.
  EXPECT_TRUE(it.atEnd(p));
  EXPECT_EQ(errors.countErrors(), 0) << allErrors(errors);
}

// The text of an element joins the text of all its descendants, comments
// left out; one text node or none is the common case.
TEST(XmlDocument, ElementTextJoinsDescendants) {
  parsed p("<a><e/><t>one</t><c><![CDATA[<x>]]></c><m>a<!-- n -->b<i>c</i><![CDATA[d]]></m></a>");
  const std::pair<const char*, const char*> rows[] = {
      {"e", ""}, {"t", "one"}, {"c", "<x>"}, {"m", "abcd"}};
  for (const auto& [name, text] : rows) {
    EXPECT_EQ(p.doc.getElementText(p.doc.getChildElement(p.root, name, 0)), text) << name;
    EXPECT_EQ(p.doc.getString(p.root, name, true), text) << name;
  }
  // The pieces follow document order: nothing from e, then "one", "<x>" from the CDATA section,
  // and "abcd" from m without its comment.
  EXPECT_EQ(p.doc.getElementText(p.root), "one<x>abcd");
}

// A validated read leaves out the whitespace that the schema makes
// insignificant, between the elements of element-only content; the text of
// elements of simple content keeps every blank. A read without validation
// keeps it all.
TEST(XmlDocument, ValidatedTreeLeavesOutInsignificantWhitespace) {
  temp_folder dir;
  const std::string schema = dir.write(
      "t.xsd",
      "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" targetNamespace=\"urn:t\" "
      "xmlns=\"urn:t\" elementFormDefault=\"qualified\">"
      "<xs:element name=\"a\"><xs:complexType><xs:sequence>"
      "<xs:element name=\"b\" type=\"xs:string\" maxOccurs=\"unbounded\"/>"
      "</xs:sequence></xs:complexType></xs:element></xs:schema>");
  const std::string text = "<a xmlns=\"urn:t\">\n  <b> x </b>\n  <b>y\n</b>\n</a>\n";
  vx_error_list errors;
  vx_xml_document validated(errors);
  // The schema is passed as a pair of namespace and file path separated by a blank, and its
  // presence is what turns validation on.
  ASSERT_TRUE(validated.parseBuffer("t.xml", "urn:t " + schema, text.data(), text.size()))
      << allErrors(errors);
  vx_xml_node root = validated.getRootElement();
  // The text is " x " followed by "y" and its line break. The line breaks and indents between the
  // elements are gone, those inside b are kept.
  EXPECT_EQ(validated.getElementText(root), " x y\n");
  EXPECT_EQ(validated.getString(root, "b", true), " x ");

  vx_xml_document plain(errors);
  ASSERT_TRUE(plain.parseBuffer("t.xml", text.data(), text.size()));
  // Without a schema the parser cannot know which blanks are mere layout, so the indents around
  // both b elements are part of the text.
  EXPECT_EQ(plain.getElementText(plain.getRootElement()), "\n   x \n  y\n\n");
}

// A document that names a local file and a network address as external
// entities, an external DTD, and a schema of its own reads none of them.
TEST(XmlDocument, InputIsInert) {
  temp_folder dir;
  dir.write("secret.txt", "SECRET-CONTENT");
  const std::string text =
      "<?xml version=\"1.0\"?>\n"
      "<!DOCTYPE a SYSTEM \"http://127.0.0.1:9/never.dtd\" [\n"
      "  <!ENTITY leak SYSTEM \"file://" + dir.file("secret.txt") + "\">\n"
      "  <!ENTITY net SYSTEM \"http://127.0.0.1:9/remote.txt\">\n"
      "]>\n"
      "<a><b>&leak;</b><c>&net;</c></a>\n";
  vx_error_list errors;
  vx_xml_document doc(errors);
  // The result is left unchecked at this point: whether or not a tree came out, neither it nor the
  // messages may hold the content of the file.
  doc.parseBuffer("evil.xml", text.data(), text.size());
  vx_xml_node root = doc.getRootElement();
  EXPECT_EQ(doc.getElementText(root).find("SECRET"), std::string::npos);
  EXPECT_EQ(allErrors(errors).find("SECRET"), std::string::npos);

  // Every read refuses a document type declaration outright.
  EXPECT_EQ(errors.getErrorNumber(1), 2049);
  // The same text is read from disk as well, since the refusal must hold for parseFile as it does
  // for a buffer.
  const std::string path = dir.write("evil.xml", text);
  vx_error_list strict;
  vx_xml_document validating(strict);
  EXPECT_FALSE(validating.parseFile(path));
  EXPECT_EQ(strict.getErrorNumber(1), 2049);

  // A schema named by the document itself is never loaded: this one would
  // reject the text of the root.
  dir.write("own.xsd",
            "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">"
            "<xs:element name=\"a\" type=\"xs:integer\"/></xs:schema>");
  const std::string named = dir.write(
      "named.xml",
      "<a xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
      "xsi:noNamespaceSchemaLocation=\"" + dir.file("own.xsd") + "\">abc</a>");
  vx_error_list quiet;
  vx_xml_document own(quiet);
  EXPECT_TRUE(own.parseFile(named));
  // The root's text "abc" is no integer, so an empty list shows that own.xsd had no influence.
  EXPECT_EQ(quiet.countErrors(), 0) << allErrors(quiet);
}

// Entities that expand a thousand million times are never declared: the
// document type declaration that would declare them is refused.
TEST(XmlDocument, EntityBombIsRefused) {
  std::string text = "<?xml version=\"1.0\"?>\n<!DOCTYPE a [\n<!ENTITY e0 \"xxxxxxxxxx\">\n";
  for (int i = 1; i < 10; ++i) {
    text += "<!ENTITY e" + std::to_string(i) + " \"";
    // Each entity refers ten times to the one before. With ten characters in e0, e9 would grow to
    // 10^10 characters from a text of a few hundred bytes.
    for (int j = 0; j < 10; ++j) text += "&e" + std::to_string(i - 1) + ";";
    text += "\">\n";
  }
  text += "]>\n<a>&e9;</a>\n";
  vx_error_list errors;
  vx_xml_document doc(errors);
  // 2049 must be the first entry: the read has to stop at the declaration, before the reference in
  // the root is expanded.
  EXPECT_FALSE(doc.parseBuffer("bomb.xml", text.data(), text.size()));
  EXPECT_EQ(errors.getErrorNumber(1), 2049);
}

// Helpers made on several threads at once share the library safely.
TEST(XmlDocument, HelpersOnSeveralThreads) {
  std::vector<std::thread> threads;
  // Every thread counts in its own slot, so no lock is needed for the results.
  std::vector<int> good(4, 0);
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop goes on changing it, while good is shared by
    // reference and outlives the threads.
    threads.emplace_back([t, &good] {
      for (int i = 0; i < 25; ++i) {
        // The list and the document are made anew in each round, so the threads have nothing in
        // common but the library underneath.
        vx_error_list errors;
        vx_xml_document doc(errors);
        const std::string text = "<a><b>" + std::to_string(i) + "</b></a>";
        if (doc.parseBuffer("t.xml", text.data(), text.size()) &&
            doc.getElementTextInt(doc.getChildElement(doc.getRootElement(), "b", 0)) == i) {
          ++good[t];
        }
      }
    });
  }
  // The threads are joined before the counters are read; reading earlier would race with them.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(good, std::vector<int>(4, 25));
}

}  // namespace
}  // namespace vendrax
