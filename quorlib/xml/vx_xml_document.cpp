// The document helper's parsing, building and writing; its elements, their
// values and texts are in vx_xml_document_elements.cpp.
#include "quorlib/xml/vx_xml_document.h"

#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/MemBufFormatTarget.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/framework/StdOutFormatTarget.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/ErrorHandler.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLUni.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <sys/stat.h>

#include "platform/files.h"
#include "platform/numbers.h"
#include "platform/paths.h"
#include "platform/pinned_files.h"
#include "quorlib/xml/vx_xml_limits.h"
#include "quorlib/xml/vx_xml_runtime.h"

XERCES_CPP_NAMESPACE_USE

namespace vendrax {

using namespace xml_runtime;

// The three callback interfaces of the library: parse errors, writer errors.
class vx_xml_error_handler : public ErrorHandler, public DOMErrorHandler {
 public:
  explicit vx_xml_error_handler(vx_error_list& errors) : errors_(errors) {}
  // Warnings are dropped and leave isOk unchanged.
  void warning(const SAXParseException&) override {}
  void error(const SAXParseException& e) override { record(e); }
  void fatalError(const SAXParseException& e) override { record(e); }
  // Clears the flag alone. The library calls this when a parse starts; entries already in the list
  // stay there, and isOk asks the list too.
  void resetErrors() override { seen_ = false; }
  bool handleError(const DOMError& e) override {
    seen_ = true;
    errors_.addError(CFG_XML_LIBRARY_FAILURE, toText(e.getMessage()).c_str());
    // False tells the serializer to stop instead of carrying on after the error.
    return false;
  }
  bool seen() const { return seen_; }
  void set() { seen_ = true; }

 private:
  void record(const SAXParseException& e) {
    seen_ = true;
    char text[4096];
    std::snprintf(text, sizeof text, "%s: line %d, col %d - %s", toText(e.getSystemId()).c_str(),
                  static_cast<int>(e.getLineNumber()), static_cast<int>(e.getColumnNumber()),
                  toText(e.getMessage()).c_str());
    errors_.addError(CFG_XML_LIBRARY_FAILURE, text);
  }

  vx_error_list& errors_;
  bool seen_ = false;
};

// ---------------------------------------------------------------- document

vx_xml_document::vx_xml_document(vx_error_list& errors)
    : errors_(errors), handler_(std::make_unique<vx_xml_error_handler>(errors)) {
  try {
    // Initialize and Terminate change a process-wide count inside the library and must not run at
    // the same time in two threads, so both are called under this mutex.
    std::lock_guard<std::mutex> lock(libraryMutex());
    XMLPlatformUtils::Initialize("en_US", nullptr, &panicHandler(), &memoryManager());
    // Set directly after Initialize, so that the destructor balances the call with Terminate even
    // when a later statement of this block throws.
    initialised_ = true;
    keepLibraryForProcess();
    inert_ = std::make_unique<vx_xml_inert_input>();
  } catch (const XMLException& e) {
    errors_.addError(CFG_XML_LIBRARY_FAILURE, toText(e.getMessage()).c_str());
  } catch (const OutOfMemoryException& e) {
    errors_.addError(CFG_XML_OUT_OF_MEMORY, toText(e.getMessage()).c_str());
  } catch (const std::bad_alloc& e) {
    errors_.addError(CFG_XML_OUT_OF_MEMORY, e.what());
  } catch (const xml_panic& e) {
    errors_.addError(CFG_XML_LIBRARY_FAILURE, e.reason.c_str());
  }
  // Keeps isOk false for a document whose library did not start; parse and newDocument return
  // early in that case and do not reach the library.
  if (!initialised_) handler_->set();
}

// The parser, the built document and the resolver hold library objects, so they go before
// Terminate. Left to the members' own destruction they would go after it, when the library may
// already be shut down.
vx_xml_document::~vx_xml_document() {
  parser_.reset();
  releaseBuilt();
  if (initialised_) {
    inert_.reset();
    std::lock_guard<std::mutex> lock(libraryMutex());
    XMLPlatformUtils::Terminate();
  }
}

// Two sources count: the flag of this document's handler and the list, which is shared with the
// caller and may receive entries from elsewhere.
bool vx_xml_document::isOk() const { return !handler_->seen() && errors_.isOk(); }

// A DOM document is freed through release(), not delete. Nodes handed out from it are invalid
// afterwards; the null pointer makes a second call harmless.
void vx_xml_document::releaseBuilt() {
  if (built_ != nullptr) built_->release();
  built_ = nullptr;
}

// Sets the flag as well as the entry, because an exception caught by guarded has not passed
// through the handler.
void vx_xml_document::recordException(const std::string& text, bool memory) {
  handler_->set();
  errors_.addError(memory ? CFG_XML_OUT_OF_MEMORY : CFG_XML_LIBRARY_FAILURE, text.c_str());
}

bool vx_xml_document::parse(const std::string& bufferId, const std::string& schemaLocation,
                            const char* bytes, std::size_t length, bool validate) {
  // Frees the tree of an earlier parse, even when the new one fails, so nodes taken from that tree
  // must not be used after this call.
  parser_.reset();
  if (!initialised_) return isOk();
  std::string text;
  bool memory = false;
  platform::c_locale_scope locale;
  const bool ok = guarded(
      [&] {
        parser_ = std::make_unique<vx_xml_limited_parser>(memoryManager(), bufferId, length);
        parser_->setErrorHandler(handler_.get());
        // An unvalidated parse ignores the sink and builds a tree; a null sink_ gives a tree for a
        // validated one as well.
        if (validate) parser_->streamTo(sink_);
        // The resolver is told the caller's schema location before the parse starts, since the
        // library asks it for the schema file during the parse.
        inert_->allowSchema(schemaLocation);
        parser_->setXMLEntityResolver(inert_.get());
        // Without this, a resolver that returns null would make the library open the file or
        // address by itself.
        parser_->setDisableDefaultEntityResolution(true);
        parser_->setSecurityManager(inert_->security());
        parser_->setLoadExternalDTD(false);
        // Stops schema locations named inside the document from being loaded. The location passed
        // to setExternalSchemaLocation below is still loaded.
        parser_->setLoadSchema(false);
        parser_->setCreateEntityReferenceNodes(false);
        // Whitespace that the schema declares insignificant (between the
        // elements of element-only content) stays out of the tree: nothing
        // reads it, and every document written is built anew.
        parser_->setIncludeIgnorableWhitespace(false);
        // Schema validation needs namespace processing, so both are switched together; an
        // unvalidated parse sees a prefixed name as plain text.
        parser_->setDoNamespaces(validate);
        parser_->setDoSchema(validate);
        parser_->setValidationSchemaFullChecking(validate);
        // The scheme follows from the two arguments. parseFile(path) validates with an empty
        // location and gets Val_Auto, which checks only against a grammar that is present.
        // parseFile(path, "ns a.xsd") gets Val_Always, so a document without a matching
        // declaration is an error. parseBuffer without a location passes validate as false, and
        // the line after this statement turns the choice into Val_Never.
        parser_->setValidationScheme(validate && !schemaLocation.empty()
                                         ? XercesDOMParser::Val_Always
                                         : XercesDOMParser::Val_Auto);
        if (!validate) parser_->setValidationScheme(XercesDOMParser::Val_Never);
        if (validate && !schemaLocation.empty()) {
          parser_->setExternalSchemaLocation(schemaLocation.c_str());
        }
        // The bufferId becomes the system id that the error handler prints in front of line and
        // column. The false argument leaves the bytes in the caller's ownership.
        MemBufInputSource source(reinterpret_cast<const XMLByte*>(bytes), length,
                                 bufferId.c_str(), false, &memoryManager());
        source.setCopyBufToStream(false);  // the bytes outlive the parse
        parser_->parse(source);
      },
      text, memory);
  if (!ok) {
    // A document that passed a limit is refused for that reason, whatever
    // the exception that stopped the library.
    const std::string refusal = parser_ ? parser_->refusal() : std::string();
    if (refusal.empty()) {
      recordException(text, memory);
    } else {
      recordException(refusal, false);
    }
  }
  // A true result from guarded says only that no exception came out. Syntax and schema errors
  // arrive through the handler, so the answer has to come from isOk.
  return isOk();
}

// Files are read here and parsed from memory under their path, so that no
// file but the named one is opened.
bool vx_xml_document::readAndParse(const std::string& path, const std::string& schemaLocation,
                                   const char* bytes, std::size_t length,
                                   const std::string& bufferId) {
  std::string content;
  // Null bytes are the request to read the path; the buffer overloads therefore replace a null
  // pointer before they call.
  if (bytes == nullptr) {
    // A file the run pinned is read from the bytes of its first read.
    const std::optional<std::FILE*> pinned = platform::open_pinned_stream(path, "rb");
    std::FILE* fp = pinned ? *pinned : std::fopen(platform::to_native_path(path).c_str(), "rb");
    if (fp == nullptr) {
      recordException(path + ": cannot open the file: " + std::strerror(errno), false);
      return isOk();
    }
    struct stat info;
    // The size serves only to reserve memory, and only for a regular file, since a pipe or device
    // reports no useful one. The loop below reads until fread delivers nothing, whatever the size
    // said.
    if (::fstat(fileno(fp), &info) == 0 && S_ISREG(info.st_mode)) {
      content.reserve(static_cast<std::size_t>(info.st_size));
    }
    char block[65536];
    for (std::size_t n; (n = std::fread(block, 1, sizeof block, fp)) > 0;) content.append(block, n);
    std::fclose(fp);
    bytes = content.data();
    length = content.size();
  }
  // The pointer comparison tells the two sources apart: bytes read here are named by their path, a
  // caller's buffer by bufferId. content has to live until parse returns, because the parser reads
  // it in place.
  return parse(bytes == content.data() ? path : bufferId, schemaLocation, bytes, length, true);
}

// With no schema location the parse still runs in validating mode, but has no schema to check
// against.
bool vx_xml_document::parseFile(const std::string& path) {
  return readAndParse(path, std::string(), nullptr, 0, std::string());
}

bool vx_xml_document::parseFile(const std::string& path, const std::string& schemaLocation) {
  return readAndParse(path, schemaLocation, nullptr, 0, std::string());
}

bool vx_xml_document::parseBuffer(const std::string& bufferId, const char* bytes,
                                  std::size_t length) {
  // Gives the parser a valid address for an empty buffer passed as null.
  static const char empty[1] = {0};
  return parse(bufferId, std::string(), bytes ? bytes : empty, length, false);
}

bool vx_xml_document::parseBuffer(const std::string& bufferId, const std::string& schemaLocation,
                                  const char* bytes, std::size_t length) {
  // Here the substitute also matters for the choice of source: a null pointer would make
  // readAndParse try to open its empty path.
  static const char empty[1] = {0};
  return readAndParse(std::string(), schemaLocation, bytes ? bytes : empty, length, bufferId);
}

// Looks at the parsed document, not at one made by createDocument. Comments and processing
// instructions may stand before the root, so the first child is not necessarily an element. When
// nothing was parsed, or no element is found, an error is recorded and the node is null.
vx_xml_node vx_xml_document::getRootElement() {
  DOMDocument* doc = parser_ ? parser_->getDocument() : nullptr;
  for (DOMNode* n = doc ? doc->getFirstChild() : nullptr; n != nullptr; n = n->getNextSibling()) {
    if (n->getNodeType() == DOMNode::ELEMENT_NODE) return vx_xml_node(n);
  }
  errors_.addError(CFG_XML_NO_ROOT_ELEMENT);
  return vx_xml_node();
}

// ---------------------------------------------------------------- building

static const XMLCh kXmlnsUri[] = u"http://www.w3.org/2000/xmlns/";
// setAttributeNS needs the reserved namespace that belongs to the prefix; an xmlns name given with
// another one is refused with an exception.
static const XMLCh kXsiUri[] = u"http://www.w3.org/2001/XMLSchema-instance";

vx_xml_node vx_xml_document::newDocument(
    const std::function<void(XERCES_CPP_NAMESPACE::DOMImplementation*)>& create) {
  // The earlier built document goes first, so its nodes are invalid from here on, even if the new
  // one cannot be made.
  releaseBuilt();
  if (!initialised_) return vx_xml_node();
  std::string text;
  bool memory = false;
  DOMElement* root = nullptr;
  const bool ok = guarded(
      [&] {
        // create has to set built_, as the next line takes the root from it.
        create(DOMImplementationRegistry::getDOMImplementation(u"Core"));
        root = built_->getDocumentElement();
      },
      text, memory);
  // create may have thrown after it set built_. The partly made document then stays there until
  // the next releaseBuilt, and the recorded failure makes isOk false.
  if (!ok) {
    recordException(text, memory);
    return vx_xml_node();
  }
  return vx_xml_node(root);
}

vx_xml_node vx_xml_document::createDocument(const std::string& rootName,
                                            const std::string& namespaceUri,
                                            const std::string& prefix,
                                            const std::string& schemaLocation,
                                            const std::string& majorVersion,
                                            const std::string& minorVersion) {
  return newDocument([&](DOMImplementation* impl) {
    // Prefix "p" and root "list" give "p:list"; an empty prefix gives "list".
    const std::string qname = prefix.empty() ? rootName : prefix + ":" + rootName;
    xml_text uriText(namespaceUri);
    // Without a prefix the element is created in no namespace, and the namespace is written below
    // as a plain xmlns attribute. It takes effect when the written text is parsed again, not in
    // this tree.
    built_ = impl->createDocument(prefix.empty() ? nullptr : uriText.get(), xml_text(qname).get(),
                                  nullptr, &memoryManager());
    DOMElement* root = built_->getDocumentElement();
    root->setAttributeNS(kXmlnsUri, u"xmlns:xsi", kXsiUri);
    // Expects the pair of namespace and schema file in one text, the same form that the parsing
    // methods take.
    root->setAttributeNS(kXsiUri, u"xsi:schemaLocation", xml_text(schemaLocation).get());
    if (!prefix.empty()) {
      root->setAttributeNS(kXmlnsUri, xml_text("xmlns:" + prefix).get(), uriText.get());
    } else {
      root->setAttribute(u"xmlns", uriText.get());
    }
    root->setAttribute(u"majorVersion", xml_text(majorVersion).get());
    root->setAttribute(u"minorVersion", xml_text(minorVersion).get());
  });
}

// For a document without a namespace; an empty schema location leaves out the xsi attributes
// altogether.
vx_xml_node vx_xml_document::createDocument(const std::string& rootName,
                                            const std::string& noNamespaceSchemaLocation) {
  return newDocument([&](DOMImplementation* impl) {
    built_ = impl->createDocument(nullptr, xml_text(rootName).get(), nullptr, &memoryManager());
    if (!noNamespaceSchemaLocation.empty()) {
      DOMElement* root = built_->getDocumentElement();
      root->setAttributeNS(kXmlnsUri, u"xmlns:xsi", kXsiUri);
      root->setAttributeNS(kXsiUri, u"xsi:noNamespaceSchemaLocation",
                           xml_text(noNamespaceSchemaLocation).get());
    }
  });
}

vx_xml_node vx_xml_document::createDocumentWithDoctype(const std::string& rootName,
                                                       const std::string& doctypeName,
                                                       const std::string& doctypeSystemId) {
  return newDocument([&](DOMImplementation* impl) {
    // A null type, kept when doctypeName is empty, creates the document without a document type
    // declaration.
    DOMDocumentType* type = nullptr;
    if (!doctypeName.empty()) {
      type = impl->createDocumentType(xml_text(doctypeName).get(), nullptr,
                                      xml_text(doctypeSystemId).get());
    }
    built_ = impl->createDocument(nullptr, xml_text(rootName).get(), type, &memoryManager());
  });
}

// ---------------------------------------------------------------- writing

std::string vx_xml_document::write(target kind, const std::string& path, std::string* out,
                                   bool record) {
  // Stays empty on success and doubles as the return value. An error that the serializer reports
  // only to the handler leaves it empty too, so callers have to ask isOk as well.
  std::string text;
  bool memory = false;
  if (built_ == nullptr) {
    text = "no document has been built";
  } else {
    std::string content;
    const bool ok = guarded(
        [&] {
          DOMImplementationLS* impl = static_cast<DOMImplementationLS*>(
              DOMImplementationRegistry::getDOMImplementation(u"LS"));
          DOMLSSerializer* writer = impl->createLSSerializer(&memoryManager());
          DOMLSOutput* output = impl->createLSOutput(&memoryManager());
          std::unique_ptr<XMLFormatTarget> sink;
          MemBufFormatTarget* buffer = nullptr;
          // Standard output is written directly. The other targets go to memory first, so that a
          // file is not touched before the whole document has been serialized.
          if (kind == target::stdout_) {
            sink = std::make_unique<StdOutFormatTarget>();
          } else {
            buffer = new MemBufFormatTarget(1023, &memoryManager());
            // sink owns the buffer from here; the raw pointer is kept to fetch the bytes after the
            // write.
            sink.reset(buffer);
          }
          // Releases the library objects when the block is left, by an exception too. Being
          // declared after sink, it runs first, so the output is gone before the stream it points
          // to.
          struct releaser {
            DOMLSSerializer* w;
            DOMLSOutput* o;
            ~releaser() {
              o->release();
              w->release();
            }
          } release{writer, output};
          // Lines end in CR LF on every platform.
          writer->setNewLine(u"\r\n");
          DOMConfiguration* config = writer->getDomConfig();
          config->setParameter(XMLUni::fgDOMErrorHandler,
                               static_cast<DOMErrorHandler*>(handler_.get()));
          if (config->canSetParameter(XMLUni::fgDOMWRTDiscardDefaultContent, false)) {
            // Attributes that hold a schema or DTD default are written out instead of being left
            // away.
            config->setParameter(XMLUni::fgDOMWRTDiscardDefaultContent, false);
          }
          if (config->canSetParameter(XMLUni::fgDOMWRTFormatPrettyPrint, true)) {
            config->setParameter(XMLUni::fgDOMWRTFormatPrettyPrint, true);
          }
          output->setByteStream(sink.get());
          writer->write(built_, output);
          if (buffer != nullptr) {
            content.assign(reinterpret_cast<const char*>(buffer->getRawBuffer()),
                           buffer->getLen());
          }
        },
        text, memory);
    // The serializer can report an error to the handler without throwing, so ok alone is not
    // enough to let the file be replaced.
    if (ok && kind == target::file && isOk()) {
      if (!platform::write_file_atomically(platform::to_native_path(path), content)) {
        text = "cannot write " + path + ": " + std::strerror(errno);
      }
    }
    if (ok && out != nullptr) *out = content;
  }
  // With record false the text is only returned, and the caller decides whether it becomes an
  // entry.
  if (!text.empty() && record) recordException(text, memory);
  return text;
}

bool vx_xml_document::saveToFile(const std::string& path) {
  // The returned text is not needed, since a failure is recorded and shows in isOk.
  write(target::file, path, nullptr, true);
  return isOk();
}

bool vx_xml_document::writeToStandardOutput() {
  write(target::stdout_, std::string(), nullptr, true);
  return isOk();
}

// Failures that come as exceptions are returned but not recorded; errors the handler received are
// recorded but not returned.
std::string vx_xml_document::getXmlString(std::string& out) {
  out.clear();
  return write(target::memory, std::string(), &out, false);
}

// For callers that do not need the serialized text.
std::string vx_xml_document::validateAgainstSchema(const std::string& bufferId,
                                                   const std::string& schemaLocation) {
  std::string text;
  return validateAgainstSchema(bufferId, schemaLocation, text);
}

// Validates by a round trip: the built document is serialized into out, and that text is parsed
// again against the schema. Only the parser's tree is replaced, so built_ is unchanged and a
// following saveToFile writes the same document. Afterwards getRootElement refers to the parsed
// copy, not to the built one.
std::string vx_xml_document::validateAgainstSchema(const std::string& bufferId,
                                                   const std::string& schemaLocation,
                                                   std::string& out) {
  const std::string failure = getXmlString(out);
  if (!failure.empty()) return failure;
  // Parse failures are recorded by parse itself and make isOk false.
  readAndParse(std::string(), schemaLocation, out.data(), out.size(), bufferId);
  // Empty means that the text could be produced, not that it is valid; the caller learns of schema
  // violations from isOk or the error list.
  return std::string();
}

}  // namespace vendrax
