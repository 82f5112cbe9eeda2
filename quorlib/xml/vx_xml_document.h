// The one class through which the configuration library reads and writes
// XML: parsing with or without schema validation, navigation, typed values,
// building a document and writing it. Every failure of the XML library
// becomes an entry of the caller's vx_error_list; nothing is thrown out of it.
//
// Input is inert: a document type declaration is refused wherever it
// stands, so no DTD and no entity is ever read; the document's own schema
// locations are ignored, and memory, attributes and nesting are limited
// (vx_xml_limits.h). The only schema file
// ever opened is the one given by the caller.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quorlib/config/vx_error_list.h"
#include "quorlib/xml/vx_xml_element_sink.h"

#include <xercesc/util/XercesDefs.hpp>

XERCES_CPP_NAMESPACE_BEGIN
class DOMImplementation;
class DOMNode;
class DOMNodeList;
class DOMDocument;
XERCES_CPP_NAMESPACE_END

namespace vendrax {

// Handle of one element of a parsed or built document; null means none.
class vx_xml_node {
 public:
  vx_xml_node() = default;
  explicit vx_xml_node(XERCES_CPP_NAMESPACE::DOMNode* node) : node_(node) {}
  bool isNull() const { return node_ == nullptr; }
  XERCES_CPP_NAMESPACE::DOMNode* get() const { return node_; }
  bool operator==(const vx_xml_node& other) const { return node_ == other.node_; }

 private:
  XERCES_CPP_NAMESPACE::DOMNode* node_ = nullptr;
};

// Walk over the child elements of one element that carry a name (empty: all),
// as they are when the walk is made: the matching children are collected
// once, in one pass along the sibling chain, comparing names in the
// library's own characters.
class vx_xml_child_iterator {
 public:
  vx_xml_child_iterator(vx_xml_node element, const std::string& name);
  int first() const { return 0; }
  int next(int position) const { return position + 1; }
  bool atEnd(int position) const { return position >= static_cast<int>(elements_.size()); }
  vx_xml_node get(int position) const;

 private:
  std::vector<XERCES_CPP_NAMESPACE::DOMNode*> elements_;
};

class vx_xml_error_handler;
class vx_xml_inert_input;
class vx_xml_limited_parser;

class vx_xml_document {
 public:
  explicit vx_xml_document(vx_error_list& errors);
  virtual ~vx_xml_document();
  vx_xml_document(const vx_xml_document&) = delete;
  vx_xml_document& operator=(const vx_xml_document&) = delete;

  bool isOk() const;

  // Parsing. The schema location has the form "namespace-URI schema-file".
  bool parseFile(const std::string& path);
  bool parseFile(const std::string& path, const std::string& schemaLocation);
  bool parseBuffer(const std::string& bufferId, const char* bytes, std::size_t length);
  bool parseBuffer(const std::string& bufferId, const std::string& schemaLocation,
                   const char* bytes, std::size_t length);
  // The validated parses that follow hand their elements to the sink and
  // build no tree (null: build the tree again). Checks, limits and
  // messages stay those of a parse into a tree.
  void streamTo(vx_xml_element_sink* sink) { sink_ = sink; }

  // Building and writing.
  vx_xml_node createDocument(const std::string& rootName, const std::string& namespaceUri,
                             const std::string& prefix, const std::string& schemaLocation,
                             const std::string& majorVersion, const std::string& minorVersion);
  vx_xml_node createDocument(const std::string& rootName,
                             const std::string& noNamespaceSchemaLocation);
  vx_xml_node createDocumentWithDoctype(const std::string& rootName,
                                        const std::string& doctypeName,
                                        const std::string& doctypeSystemId);
  // Writes to a temporary file beside the path and renames it over the path
  // only when everything was written; the old file is otherwise left alone.
  bool saveToFile(const std::string& path);
  bool writeToStandardOutput();
  // Empty on success, else the text of the exception that stopped the write.
  std::string getXmlString(std::string& out);
  std::string validateAgainstSchema(const std::string& bufferId,
                                    const std::string& schemaLocation);
  std::string validateAgainstSchema(const std::string& bufferId,
                                    const std::string& schemaLocation, std::string& out);
  vx_xml_node getRootElement();

  // Navigation; names are qualified names compared exactly.
  int countChildElements(vx_xml_node element, const std::string& name) const;
  bool findChildElement(vx_xml_node element, const std::string& name, int index = 0) const;
  // Same test; the first such child is handed out (null when there is none).
  bool findChildElement(vx_xml_node element, const std::string& name, vx_xml_node& out) const;
  vx_xml_node getChildElement(vx_xml_node element, const std::string& name, int index);
  vx_xml_child_iterator childElements(vx_xml_node element, const std::string& name) const;
  vx_xml_node addChildElement(vx_xml_node parent, const std::string& qualifiedName);
  void removeChildElement(vx_xml_node parent, vx_xml_node& child);
  std::string getNodeName(vx_xml_node node) const;
  std::vector<std::string> getAttributeNames(vx_xml_node element) const;

  // Typed values: the attribute of that name, else the text of the first
  // child element of that name.
  bool hasValue(vx_xml_node element, const std::string& name) const;
  std::string getString(vx_xml_node element, const std::string& name, bool required,
                        const std::string& def = std::string());
  int getInt(vx_xml_node element, const std::string& name, bool required, int def = 0);
  double getDouble(vx_xml_node element, const std::string& name, bool required,
                   double def = 0);
  bool getBool(vx_xml_node element, const std::string& name, bool required, bool def = false);
  // Records that the value of that name is not of its type
  // (CFG_XML_FIELD_WRONG_FORMAT), as the getters above do.
  void recordWrongFormat(const std::string& name, const std::string& text);
  int getTime(vx_xml_node element, const std::string& name, bool required, int def = 0);

  void setAttribute(vx_xml_node element, const std::string& name, const std::string& value,
                    bool asAttribute = true);
  void setAttributeInt(vx_xml_node element, const std::string& name, int value,
                       bool asAttribute = true);
  void setAttributeDouble(vx_xml_node element, const std::string& name, double value,
                          bool asAttribute = true);
  void setAttributeBool(vx_xml_node element, const std::string& name, bool value,
                        bool asAttribute = true);
  void setAttributeTime(vx_xml_node element, const std::string& name, long value,
                        bool asAttribute = true);

  void setText(vx_xml_node element, const std::string& text);
  void setTextDouble(vx_xml_node element, double value);
  void setTextInt(vx_xml_node element, int value);
  void setTextBool(vx_xml_node element, bool value);
  void setTextTime(vx_xml_node element, long value);
  std::string getElementText(vx_xml_node element) const;
  double getElementTextFloat(vx_xml_node element) const;
  int getElementTextInt(vx_xml_node element) const;
  int getElementTextTime(vx_xml_node element) const;
  bool getElementTextBool(vx_xml_node element) const;

 private:
  bool parse(const std::string& bufferId, const std::string& schemaLocation, const char* bytes,
             std::size_t length, bool validate);
  bool readAndParse(const std::string& path, const std::string& schemaLocation,
                    const char* bytes, std::size_t length, const std::string& bufferId);
  enum class target { file, stdout_, memory };
  std::string write(target kind, const std::string& path, std::string* out, bool record);
  void releaseBuilt();
  // Replaces the built document by the one create() makes (it sets built_);
  // its root element, or a null node with the failure recorded.
  vx_xml_node newDocument(const std::function<void(XERCES_CPP_NAMESPACE::DOMImplementation*)>& create);
  bool lookup(vx_xml_node element, const std::string& name, std::string& text) const;
  void recordException(const std::string& text, bool memory);

  vx_error_list& errors_;
  std::unique_ptr<vx_xml_error_handler> handler_;
  std::unique_ptr<vx_xml_inert_input> inert_;
  bool initialised_ = false;
  std::unique_ptr<vx_xml_limited_parser> parser_;
  vx_xml_element_sink* sink_ = nullptr;
  XERCES_CPP_NAMESPACE::DOMDocument* built_ = nullptr;
};

// A flag as written in a file: "true", "1" or "yes" in any case is on,
// "false", "0" or "no" in any case is off, with the blanks around the word
// (spaces, tabs, line ends: a pretty-printed element) ignored; nothing for
// any other text, the empty one included.
std::optional<bool> vx_xml_text_flag(const std::string& text);
// True when vx_xml_text_flag reads the text as on.
bool vx_xml_text_is_true(const std::string& text);

// A double formatted with a printf conversion, with a decimal point whatever
// the locale, however long the text.
std::string vx_xml_format_number(const char* format, double value);

}  // namespace vendrax
