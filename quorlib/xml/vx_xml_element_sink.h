// What takes the elements of a document as its parse meets them, in place
// of a tree (vx_xml_document::streamTo).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vendrax {

// The attributes of an element handed to a sink, by qualified name, with
// the values the schema defaults when they are absent.
class vx_xml_sink_attributes {
 public:
  virtual std::optional<std::string> get(const std::string& qualifiedName) const = 0;

 protected:
  ~vx_xml_sink_attributes() = default;
};

// Takes the elements of a validated document as the parse meets them, in
// place of a tree: a file is read without holding its whole model in
// memory. Names are qualified names, texts UTF-8; whitespace that the schema
// declares insignificant is left out, as from the tree.
class vx_xml_element_sink {
 public:
  virtual void startElement(const std::string& qualifiedName, const vx_xml_sink_attributes& attributes) = 0;
  // Text of the element open last; one text may come in several pieces.
  virtual void characters(std::string_view text) = 0;
  virtual void endElement() = 0;

 protected:
  ~vx_xml_element_sink() = default;
};

}  // namespace vendrax
