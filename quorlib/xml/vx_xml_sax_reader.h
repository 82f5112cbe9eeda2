// A streaming read of an outside XML document (an uploaded peak list):
// element starts and ends and text are handed to a handler as they come, so
// that a document of any size is read in bounded memory.
//
// Input is inert as everywhere in the XML helper: a document type
// declaration is refused (a peak list has none, and only a DTD declares
// entities or names an external subset), schema locations in the document
// are ignored, and the only file opened besides the input is the schema the
// caller names. One parse holds at most vx_xml_limited_parser::kMemoryFloor
// bytes of the library's memory, an element at most kMaxAttributes
// attributes, and elements nest at most kMaxDepth deep.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include <xercesc/util/XercesDefs.hpp>

XERCES_CPP_NAMESPACE_BEGIN
class Attributes;
class Locator;
XERCES_CPP_NAMESPACE_END

namespace vendrax {

// The attributes of the element just started.
class vx_xml_sax_attributes {
 public:
  explicit vx_xml_sax_attributes(const XERCES_CPP_NAMESPACE::Attributes& attributes) : attributes_(attributes) {}
  // The value as UTF-8; none when the element has no such attribute.
  std::optional<std::string> get(const char* name) const;

 private:
  const XERCES_CPP_NAMESPACE::Attributes& attributes_;
};

class vx_xml_sax_handler {
 public:
  virtual ~vx_xml_sax_handler() = default;
  virtual void startDocument() {}
  virtual void startElement(const std::string& name, const vx_xml_sax_attributes& attributes) = 0;
  // Text of the current element, as UTF-8; one element's text may come in
  // several pieces.
  virtual void characters(const std::string& text) = 0;
  virtual void endElement(const std::string& name) = 0;
  virtual void endDocument() {}
  // A parse error or fatal error with where it was found (warnings are
  // passed over). A fatal error ends the parse.
  virtual void parseError(const std::string& systemId, int line, int column, const std::string& message) = 0;

  // Where the parse is: the line and column of the current event (-1 before
  // the parse starts).
  int line() const;
  int column() const;
  // Ends the parse from inside a call of the handler; vx_xml_sax_parse then
  // returns as after the document's end.
  [[noreturn]] void stop();

 private:
  friend class vx_xml_sax_adapter;
  const XERCES_CPP_NAMESPACE::Locator* locator_ = nullptr;
};

struct vx_xml_sax_source {
  std::FILE* file = nullptr;  // read from its current position to its end
  std::string documentId;     // names the document in messages
  std::string schemaPath;     // the no-namespace schema to validate against; empty: no validation
};

// Why the library could not read a document: not initialised (what holds
// the library's text), out of its memory, a limit passed, a document type
// declaration (what is the document's id, where and why the place and
// reason).
struct vx_xml_sax_failure {
  std::string what;
  int line = -1;
  int column = -1;
  std::string reason;
};

// Parses the document with the handler. None when the parse ran to its end
// (or the handler stopped it). Errors in the document are the handler's
// parseError calls.
std::optional<vx_xml_sax_failure> vx_xml_sax_parse(const vx_xml_sax_source& source, vx_xml_sax_handler& handler);

}  // namespace vendrax
