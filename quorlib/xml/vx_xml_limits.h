// The parser of the XML helper with the limits that keep one parse of an
// outside document (a configuration file fetched from a web server, an
// uploaded file) bounded in memory and time.
//
// A document type declaration is refused wherever it stands, by the XML
// library's own setting, before any of its declarations is read: the
// library would expand its entities without counting their size. The
// library also slows down with the square of the attribute count of an
// element and of the nesting depth, so a small document could make it
// build gigabytes or run for hours. Each limit below is far above what a
// real document needs (the public unimod database, peak lists of any size)
// and stops such a document as soon as it passes it.
#pragma once

#include <cstddef>
#include <string>

#include <xercesc/framework/MemoryManager.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>

#include "quorlib/xml/vx_xml_element_sink.h"

namespace vendrax {

// The memory one parse may hold at once. Every allocation of the parser,
// its document and its grammars goes through here and on to the base
// manager; one that would pass the limit fails as exhausted memory does, the
// one failure the library is written to unwind from at any allocation. The
// pages of large blocks (the document's storage) are made present as the
// block is handed out.
class vx_xml_memory_budget : public XERCES_CPP_NAMESPACE::MemoryManager {
 public:
  vx_xml_memory_budget(XERCES_CPP_NAMESPACE::MemoryManager& base, std::size_t limit);

  // Exceptions are made by the base manager, so they can be made past the limit.
  XERCES_CPP_NAMESPACE::MemoryManager* getExceptionMemoryManager() override;
  void* allocate(XMLSize_t size) override;
  void deallocate(void* block) override;

  std::size_t limit() const { return limit_; }
  // True once an allocation was refused for the limit.
  bool exceeded() const { return exceeded_; }

 private:
  XERCES_CPP_NAMESPACE::MemoryManager& base_;
  std::size_t limit_;
  std::size_t held_ = 0;
  bool exceeded_ = false;
};

// A DOM parser that refuses a document passing one of its limits. The
// budget is a base listed first, so that it exists before the parser
// allocates anything and is destroyed after the parser has freed everything.
class vx_xml_limited_parser : private vx_xml_memory_budget,
                              public XERCES_CPP_NAMESPACE::XercesDOMParser {
 public:
  // A parse may hold this floor (parser tables, schema grammars) plus this
  // many bytes per byte of input. A document object model of many tiny
  // elements takes up to about 60 bytes per input byte (unimod.xml takes 12,
  // 16 with its schema).
  static constexpr std::size_t kMemoryFloor = std::size_t{64} << 20;
  static constexpr std::size_t kMemoryPerInputByte = 128;
  // Attributes of one element (real elements have a handful).
  static constexpr XMLSize_t kMaxAttributes = 10000;
  // Elements open at once (real documents nest a few dozen levels).
  static constexpr int kMaxDepth = 1000;

  // documentId names the document in the reasons; inputLength sets the budget.
  vx_xml_limited_parser(XERCES_CPP_NAMESPACE::MemoryManager& base, const std::string& documentId,
                        std::size_t inputLength);

  // Empty while the parse kept to the limits; otherwise why it was stopped.
  std::string refusal() const;
  // The elements go to the sink in place of the tree (null: the tree).
  void streamTo(vx_xml_element_sink* sink) { sink_ = sink; }

  void startElement(const XERCES_CPP_NAMESPACE::XMLElementDecl& elemDecl, unsigned int urlId,
                    const XMLCh* elemPrefix,
                    const XERCES_CPP_NAMESPACE::RefVectorOf<XERCES_CPP_NAMESPACE::XMLAttr>& attrList,
                    XMLSize_t attrCount, bool isEmpty, bool isRoot) override;
  void endElement(const XERCES_CPP_NAMESPACE::XMLElementDecl& elemDecl, unsigned int urlId,
                  bool isRoot, const XMLCh* elemPrefix) override;
  void docCharacters(const XMLCh* chars, XMLSize_t length, bool cdataSection) override;

 private:
  // Records the reason with the current position and stops the parse by an
  // exception that the helper's boundary catches; it then reports refusal().
  [[noreturn]] void refuse(const std::string& reason);

  std::string documentId_;
  std::string refusal_;
  int depth_ = 0;
  vx_xml_element_sink* sink_ = nullptr;
};

}  // namespace vendrax
