/*
 * Streams a document from an open FILE through the Xerces SAX2 reader to a handler, within limits
 * on memory, attributes and nesting. vx_xml_sax_parse sets up the library, a memory budget and an
 * adapter; the reader pulls bytes through stream_input and calls the adapter, which checks the
 * limits, converts names and text to UTF-8 and calls the handler. A stop or a refusal leaves the
 * callbacks as an exception private to these sources, caught right around the parse and turned
 * into the result. The handler borrows the reader's locator while the parse runs.
 */
#include "quorlib/xml/vx_xml_sax_reader.h"

#include <xercesc/framework/MemoryManager.hpp>
#include <xercesc/parsers/SAX2XMLReaderImpl.hpp>
#include <xercesc/sax/InputSource.hpp>
#include <xercesc/sax/Locator.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/sax2/Attributes.hpp>
#include <xercesc/sax2/DefaultHandler.hpp>
#include <xercesc/util/BinInputStream.hpp>
#include <xercesc/util/TransService.hpp>
#include <xercesc/util/XMLUni.hpp>

#include <memory>
#include <new>

#include "quorlib/xml/vx_xml_library.h"
#include "quorlib/xml/vx_xml_limits.h"

XERCES_CPP_NAMESPACE_USE

namespace vendrax {

namespace {

// Ends a parse from inside a callback: the handler asked to stop, or the
// document passed a limit (with the reason).
struct sax_stopped {};
struct sax_refused {
  int line;
  int column;
  std::string reason;
};

// A library string of a UTF-8 text, alive as long as the object.
class library_text {
 public:
  explicit library_text(const std::string& text)
      : data_(reinterpret_cast<const XMLByte*>(text.c_str()), text.size(), "UTF-8") {}
  const XMLCh* get() const { return data_.str(); }

 private:
  TranscodeFromStr data_;
};

// The input read from an open stream, never by its name.
class stream_input : public BinInputStream {
 public:
  // The FILE stays the caller's: it is neither rewound nor closed here, and position_ counts from
  // where reading began, not from the start of the file.
  explicit stream_input(std::FILE* file) : file_(file) {}
  XMLFilePos curPos() const override { return position_; }
  XMLSize_t readBytes(XMLByte* const toFill, const XMLSize_t maxToRead) override {
    // A count of 0 is how the library learns that the input has ended; a short count before that
    // is allowed.
    const std::size_t count = std::fread(toFill, 1, maxToRead, file_);
    position_ += count;
    return count;
  }
  const XMLCh* getContentType() const override { return nullptr; }

 private:
  std::FILE* file_;
  XMLFilePos position_ = 0;
};

class stream_source : public InputSource {
 public:
  stream_source(std::FILE* file, const XMLCh* systemId, MemoryManager* manager)
      : InputSource(systemId, manager), file_(file) {}
  // The library deletes the stream it asked for. Allocating it from the source's manager charges
  // it to the parse's memory budget.
  BinInputStream* makeStream() const override { return new (getMemoryManager()) stream_input(file_); }

 private:
  std::FILE* file_;
};

}  // namespace

// An attribute that is present but empty gives an empty string, not nullopt. The library's
// attribute list is valid only during the startElement call, so a handler must copy out the values
// it needs and not keep this object.
std::optional<std::string> vx_xml_sax_attributes::get(const char* name) const {
  const library_text wanted(name);
  const XMLCh* value = attributes_.getValue(wanted.get());
  if (value == nullptr) return std::nullopt;
  return vx_xml_library::text(value);
}

int vx_xml_sax_handler::line() const { return locator_ ? static_cast<int>(locator_->getLineNumber()) : -1; }

int vx_xml_sax_handler::column() const { return locator_ ? static_cast<int>(locator_->getColumnNumber()) : -1; }

void vx_xml_sax_handler::stop() { throw sax_stopped{}; }

// The library's callbacks, checked against the limits and handed on.
class vx_xml_sax_adapter : public DefaultHandler {
 public:
  explicit vx_xml_sax_adapter(vx_xml_sax_handler& handler) : handler_(handler) {}
  // The locator belongs to the reader, which is gone by now. Clearing the pointer makes line() and
  // column() answer -1 after the parse instead of reading freed memory.
  ~vx_xml_sax_adapter() override { handler_.locator_ = nullptr; }

  void setDocumentLocator(const Locator* const locator) override { handler_.locator_ = locator; }
  void startDocument() override { handler_.startDocument(); }
  void endDocument() override { handler_.endDocument(); }
  void startElement(const XMLCh* const, const XMLCh* const, const XMLCh* const qname,
                    const Attributes& attributes) override {
    // Checked before the handler sees the element, so a refused element is never handed on.
    // Exactly kMaxAttributes attributes still pass.
    if (attributes.getLength() > vx_xml_limited_parser::kMaxAttributes)
      refuse("an element has more than " + std::to_string(vx_xml_limited_parser::kMaxAttributes) + " attributes");
    // The root element has depth 1, so kMaxDepth nested elements pass and the next one is refused.
    // endElement lowers the count again, so siblings do not add up.
    if (++depth_ > vx_xml_limited_parser::kMaxDepth)
      refuse("elements are nested more than " + std::to_string(vx_xml_limited_parser::kMaxDepth) + " deep");
    // The qualified name is passed on, so a prefix stays part of it: <a:b> arrives as "a:b".
    handler_.startElement(vx_xml_library::text(qname), vx_xml_sax_attributes(attributes));
  }
  void endElement(const XMLCh* const, const XMLCh* const, const XMLCh* const qname) override {
    --depth_;
    handler_.endElement(vx_xml_library::text(qname));
  }
  void characters(const XMLCh* const chars, const XMLSize_t length) override {
    handler_.characters(vx_xml_library::text(chars, length));
  }
  // A document type declaration can only come before the root element, so the refusal happens
  // before any startElement call.
  void startDTD(const XMLCh* const, const XMLCh* const, const XMLCh* const) override {
    refuse("a document type declaration is not accepted");
  }
  void warning(const SAXParseException&) override {}
  void error(const SAXParseException& e) override { report(e); }
  void fatalError(const SAXParseException& e) override { report(e); }

 private:
  [[noreturn]] void refuse(const std::string& reason) {
    // The position is copied now, because the locator no longer exists when vx_xml_sax_parse
    // builds its result.
    throw sax_refused{handler_.line(), handler_.column(), reason};
  }
  void report(const SAXParseException& e) {
    handler_.parseError(vx_xml_library::text(e.getSystemId()), static_cast<int>(e.getLineNumber()),
                        static_cast<int>(e.getColumnNumber()), vx_xml_library::text(e.getMessage()));
  }

  vx_xml_sax_handler& handler_;
  int depth_ = 0;
};

std::optional<vx_xml_sax_failure> vx_xml_sax_parse(const vx_xml_sax_source& source, vx_xml_sax_handler& handler) {
  // Must come first: the transcoding and the reader below need an initialised library, so a failed
  // initialisation returns before either is touched.
  vx_xml_library library;
  if (!library.failure().empty()) return vx_xml_sax_failure{library.failure(), -1, -1, std::string()};
  std::string failure;
  std::optional<sax_refused> refused;
  // The library's memory of this parse: its tables, the schema grammar and
  // its buffers; the document streams through.
  vx_xml_memory_budget budget(vx_xml_library::manager(), vx_xml_limited_parser::kMemoryFloor);
  // Like the budget, declared outside the lambda so that it outlives the reader, which calls the
  // adapter and returns its memory to the budget while being destroyed, also when an exception
  // unwinds it.
  vx_xml_sax_adapter adapter(handler);
  const bool ok = vx_xml_library::run(
      [&] {
        const std::unique_ptr<SAX2XMLReaderImpl> reader(new (&budget) SAX2XMLReaderImpl(&budget));
        const bool validate = !source.schemaPath.empty();
        reader->setContentHandler(&adapter);
        reader->setErrorHandler(&adapter);
        // startDTD is a lexical event. Without this registration a document type declaration would
        // pass unrefused.
        reader->setLexicalHandler(&adapter);
        reader->setXMLEntityResolver(library.inertInput(source.schemaPath));
        reader->setProperty(XMLUni::fgXercesSecurityManager, library.security());
        // Keeps the library from opening an entity by itself should the resolver return null.
        reader->setFeature(XMLUni::fgXercesDisableDefaultEntityResolution, true);
        reader->setFeature(XMLUni::fgXercesLoadExternalDTD, false);
        // Covers the schema locations written in the document; the caller's schema is named
        // through the property below and still loads.
        reader->setFeature(XMLUni::fgXercesLoadSchema, false);
        reader->setFeature(XMLUni::fgSAX2CoreNameSpaces, true);
        // With dynamic validation on, a document that names no grammar would go unvalidated; off,
        // fgSAX2CoreValidation alone decides.
        reader->setFeature(XMLUni::fgXercesDynamic, false);
        reader->setFeature(XMLUni::fgSAX2CoreValidation, validate);
        reader->setFeature(XMLUni::fgXercesSchema, validate);
        reader->setFeature(XMLUni::fgXercesSchemaFullChecking, validate);
        const library_text schema(source.schemaPath);
        if (validate)
          reader->setProperty(XMLUni::fgXercesSchemaExternalNoNameSpaceSchemaLocation, const_cast<XMLCh*>(schema.get()));
        const library_text id(source.documentId);
        stream_source input(source.file, id.get(), &budget);
        // Caught inside the function given to run, so run sees a normal return: a stop then counts
        // as success, and a refusal keeps its line, column and reason rather than becoming a
        // general failure text.
        try {
          reader->parse(input);
        } catch (const sax_stopped&) {
        } catch (const sax_refused& r) {
          refused = r;
        }
      },
      failure);
  // Tested before the other outcomes, so that a parse that ran out of its budget reports the limit
  // rather than whatever error followed from it. The shift turns bytes into MiB: 268435456 >> 20
  // is 256.
  if (budget.exceeded()) {
    return vx_xml_sax_failure{source.documentId, -1, -1,
                              "reading the document needs more than " + std::to_string(budget.limit() >> 20) +
                                  " MiB of memory"};
  }
  if (refused) return vx_xml_sax_failure{source.documentId, refused->line, refused->column, refused->reason};
  if (!ok) return vx_xml_sax_failure{failure, -1, -1, std::string()};
  return std::nullopt;
}

}  // namespace vendrax
