#include "quorlib/xml/vx_xml_document.h"
#include "quorlib/xml/vx_xml_library.h"

#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/LocalFileInputSource.hpp>
#include <xercesc/framework/MemBufFormatTarget.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/framework/MemoryManager.hpp>
#include <xercesc/framework/StdOutFormatTarget.hpp>
#include <xercesc/framework/XMLGrammarPool.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/ErrorHandler.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/PanicHandler.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/TransService.hpp>
#include <xercesc/util/XMLEntityResolver.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLResourceIdentifier.hpp>
#include <xercesc/util/XMLUni.hpp>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <sstream>
#include <string_view>
#include <sys/stat.h>

#include "platform/files.h"
#include "platform/numbers.h"
#include "platform/paths.h"
#include "quorlib/config/text_helpers.h"
#include "quorlib/xml/vx_xml_limits.h"

XERCES_CPP_NAMESPACE_USE

namespace vendrax {

namespace {

// Most entity expansions a document may cause before its parse fails.
constexpr XMLSize_t kEntityExpansionLimit = 10000;

// Texts cross into and out of the library as UTF-8. Memory exhaustion while
// transcoding leaves as std::bad_alloc, the program's own exception for it.
// ASCII, nearly every name and value of the configuration files, is the same
// in both forms and is copied over character by character; anything else
// goes through the library's UTF-8 transcoder.
std::string toText(const XMLCh* text, XMLSize_t length) {
  XMLSize_t ascii = 0;
  while (ascii < length && text[ascii] < 0x80) ++ascii;
  if (ascii == length) return std::string(text, text + length);
  try {
    TranscodeToStr out(text, length, "UTF-8");
    return std::string(reinterpret_cast<const char*>(out.str()), out.length());
  } catch (const OutOfMemoryException&) {
    throw std::bad_alloc();
  }
}

std::string toText(const XMLCh* text) {
  return text == nullptr ? std::string() : toText(text, XMLString::stringLen(text));
}

TranscodeFromStr* fromText(const std::string& text) {
  try {
    return new TranscodeFromStr(reinterpret_cast<const XMLByte*>(text.c_str()), text.size(),
                                "UTF-8");
  } catch (const OutOfMemoryException&) {
    throw std::bad_alloc();
  }
}

// A text in the library's characters for the length of one call. A short
// ASCII text (every name the program asks for) is widened in place, without
// an allocation.
class xml_text {
 public:
  explicit xml_text(const std::string& text) {
    const auto ascii = [](char c) { return static_cast<unsigned char>(c) < 0x80; };
    if (text.size() < kShort && std::all_of(text.begin(), text.end(), ascii)) {
      std::copy(text.begin(), text.end(), short_);
      short_[text.size()] = 0;
    } else {
      long_.reset(fromText(text));
    }
  }
  const XMLCh* get() const { return long_ ? long_->str() : short_; }

 private:
  static constexpr std::size_t kShort = 64;
  XMLCh short_[kShort];
  std::unique_ptr<TranscodeFromStr> long_;
};

// Every allocation of the library goes through the global operator new;
// exhaustion becomes the library's own out-of-memory exception, which the
// helper's boundary catches.
class xml_memory_manager : public MemoryManager {
 public:
  MemoryManager* getExceptionMemoryManager() override { return this; }
  void* allocate(XMLSize_t size) override {
    try {
      return ::operator new(size);
    } catch (const std::bad_alloc&) {
      throw OutOfMemoryException();
    }
  }
  void deallocate(void* p) override { ::operator delete(p); }
};

xml_memory_manager& memoryManager() {
  static xml_memory_manager manager;
  return manager;
}

// Leaves the library through an exception; never returns.
struct xml_panic {
  std::string reason;
};

class xml_panic_handler : public PanicHandler {
 public:
  [[noreturn]] void panic(const PanicHandler::PanicReasons reason) override {
    throw xml_panic{getPanicReasonString(reason)};
  }
};

xml_panic_handler& panicHandler() {
  static xml_panic_handler handler;
  return handler;
}

// The library counts its initialisations but does not guard them: helpers
// made on different threads take turns here.
std::mutex& libraryMutex() {
  static std::mutex mutex;
  return mutex;
}

// One initialisation of the library held from the first helper's to the
// end of the process, so that the library's tables are built once rather
// than by every helper that follows another. Made under the library mutex.
class library_for_process {
 public:
  library_for_process() {
    XMLPlatformUtils::Initialize("en_US", nullptr, &panicHandler(), &memoryManager());
  }
  ~library_for_process() {
    std::lock_guard<std::mutex> lock(libraryMutex());
    XMLPlatformUtils::Terminate();
  }
};

void keepLibraryForProcess() { static const library_for_process library; }

// Scheme-less text or "file:" ahead of a local path, with "%20" undone.
std::string localPathOf(std::string path) {
  if (path.rfind("file://", 0) == 0) path.erase(0, 7);
  std::string out;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path.compare(i, 3, "%20") == 0) {
      out += ' ';
      i += 2;
    } else {
      out += path[i];
    }
  }
  return platform::to_native_path(out);
}

}  // namespace

std::optional<bool> vx_xml_text_flag(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return std::nullopt;
  const std::string word = text.substr(first, text.find_last_not_of(" \t\r\n") + 1 - first);
  for (const char* on : {"true", "1", "yes"}) {
    if (compareNoCase(word.c_str(), on) == 0) return true;
  }
  for (const char* off : {"false", "0", "no"}) {
    if (compareNoCase(word.c_str(), off) == 0) return false;
  }
  return std::nullopt;
}

bool vx_xml_text_is_true(const std::string& text) { return vx_xml_text_flag(text).value_or(false); }

// The three callback interfaces of the library: parse errors, writer errors.
class vx_xml_error_handler : public ErrorHandler, public DOMErrorHandler {
 public:
  explicit vx_xml_error_handler(vx_error_list& errors) : errors_(errors) {}
  void warning(const SAXParseException&) override {}
  void error(const SAXParseException& e) override { record(e); }
  void fatalError(const SAXParseException& e) override { record(e); }
  void resetErrors() override { seen_ = false; }
  bool handleError(const DOMError& e) override {
    seen_ = true;
    errors_.addError(CFG_XML_LIBRARY_FAILURE, toText(e.getMessage()).c_str());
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

// Keeps every parse from reading anything but the input and the one schema
// file the caller named: external entities, external DTDs and schema
// locations taken from the document resolve to nothing.
class vx_xml_inert_input : public XMLEntityResolver {
 public:
  vx_xml_inert_input() { security_.setEntityExpansionLimit(kEntityExpansionLimit); }
  void allowSchema(const std::string& schemaLocation) {
    const std::size_t blank = schemaLocation.find(' ');
    allowed_ = blank == std::string::npos ? std::string() : schemaLocation.substr(blank + 1);
    while (!allowed_.empty() && allowed_.front() == ' ') allowed_.erase(0, 1);
  }
  SecurityManager* security() { return &security_; }

  InputSource* resolveEntity(XMLResourceIdentifier* id) override {
    const XMLResourceIdentifier::ResourceIdentifierType type = id->getResourceIdentifierType();
    const bool schema = type == XMLResourceIdentifier::SchemaGrammar;
    if (schema && !allowed_.empty() && toText(id->getSystemId()) == allowed_) {
      return new LocalFileInputSource(xml_text(localPathOf(allowed_)).get(), &memoryManager());
    }
    // Anything else reads as an empty input, so nothing outside is opened.
    static const XMLByte nothing[1] = {0};
    return new MemBufInputSource(nothing, 0, id->getSystemId(), false, &memoryManager());
  }

 private:
  SecurityManager security_;
  std::string allowed_;
};

// ---------------------------------------------------------------- iterator

// From node on along the sibling chain, the first element of that name (of
// any name when the name is null); null when there is none.
static DOMNode* elementFrom(DOMNode* node, const XMLCh* name) {
  for (; node != nullptr; node = node->getNextSibling()) {
    if (node->getNodeType() != DOMNode::ELEMENT_NODE) continue;
    if (name == nullptr || XMLString::equals(node->getNodeName(), name)) return node;
  }
  return nullptr;
}

// The first child element of that name (of any name when the name is empty).
static DOMNode* firstChildElement(DOMNode* parent, const std::string& name) {
  const xml_text wanted(name);
  return elementFrom(parent->getFirstChild(), name.empty() ? nullptr : wanted.get());
}

vx_xml_child_iterator::vx_xml_child_iterator(vx_xml_node element, const std::string& name) {
  if (element.isNull()) return;
  const xml_text wanted(name);
  const XMLCh* match = name.empty() ? nullptr : wanted.get();
  for (DOMNode* n = elementFrom(element.get()->getFirstChild(), match); n != nullptr;
       n = elementFrom(n->getNextSibling(), match)) {
    elements_.push_back(n);
  }
}

vx_xml_node vx_xml_child_iterator::get(int position) const {
  if (position < 0 || atEnd(position)) return vx_xml_node();
  return vx_xml_node(elements_[static_cast<std::size_t>(position)]);
}

// ---------------------------------------------------------------- document

vx_xml_document::vx_xml_document(vx_error_list& errors)
    : errors_(errors), handler_(std::make_unique<vx_xml_error_handler>(errors)) {
  try {
    std::lock_guard<std::mutex> lock(libraryMutex());
    XMLPlatformUtils::Initialize("en_US", nullptr, &panicHandler(), &memoryManager());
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
  if (!initialised_) handler_->set();
}

vx_xml_document::~vx_xml_document() {
  parser_.reset();
  releaseBuilt();
  if (initialised_) {
    inert_.reset();
    std::lock_guard<std::mutex> lock(libraryMutex());
    XMLPlatformUtils::Terminate();
  }
}

bool vx_xml_document::isOk() const { return !handler_->seen() && errors_.isOk(); }

void vx_xml_document::releaseBuilt() {
  if (built_ != nullptr) built_->release();
  built_ = nullptr;
}

void vx_xml_document::recordException(const std::string& text, bool memory) {
  handler_->set();
  errors_.addError(memory ? CFG_XML_OUT_OF_MEMORY : CFG_XML_LIBRARY_FAILURE, text.c_str());
}

// Runs a library call; every exception becomes its text. True when none came.
template <class F>
static bool guarded(F&& f, std::string& text, bool& memory) {
  memory = false;
  try {
    f();
    return true;
  } catch (const OutOfMemoryException& e) {
    text = toText(e.getMessage());
    memory = true;
  } catch (const std::bad_alloc& e) {
    text = e.what();
    memory = true;
  } catch (const XMLException& e) {
    text = toText(e.getMessage());
  } catch (const DOMException& e) {
    XMLCh buffer[2048];
    if (DOMImplementation::loadDOMExceptionMsg(e.code, buffer, 2047)) {
      text = toText(buffer);
    } else {
      text = toText(e.getMessage());
    }
  } catch (const SAXException& e) {
    text = toText(e.getMessage());
  } catch (const xml_panic& e) {
    text = e.reason;
  } catch (...) {
    text = "unknown error";
  }
  return false;
}

bool vx_xml_document::parse(const std::string& bufferId, const std::string& schemaLocation,
                            const char* bytes, std::size_t length, bool validate) {
  parser_.reset();
  if (!initialised_) return isOk();
  std::string text;
  bool memory = false;
  platform::c_locale_scope locale;
  const bool ok = guarded(
      [&] {
        parser_ = std::make_unique<vx_xml_limited_parser>(memoryManager(), bufferId, length);
        parser_->setErrorHandler(handler_.get());
        if (validate) parser_->streamTo(sink_);
        inert_->allowSchema(schemaLocation);
        parser_->setXMLEntityResolver(inert_.get());
        parser_->setDisableDefaultEntityResolution(true);
        parser_->setSecurityManager(inert_->security());
        parser_->setLoadExternalDTD(false);
        parser_->setLoadSchema(false);
        parser_->setCreateEntityReferenceNodes(false);
        // Whitespace that the schema declares insignificant (between the
        // elements of element-only content) stays out of the tree: nothing
        // reads it, and every document written is built anew.
        parser_->setIncludeIgnorableWhitespace(false);
        parser_->setDoNamespaces(validate);
        parser_->setDoSchema(validate);
        parser_->setValidationSchemaFullChecking(validate);
        parser_->setValidationScheme(validate && !schemaLocation.empty()
                                         ? XercesDOMParser::Val_Always
                                         : XercesDOMParser::Val_Auto);
        if (!validate) parser_->setValidationScheme(XercesDOMParser::Val_Never);
        if (validate && !schemaLocation.empty()) {
          parser_->setExternalSchemaLocation(schemaLocation.c_str());
        }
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
  return isOk();
}

// Files are read here and parsed from memory under their path, so that no
// file but the named one is opened.
bool vx_xml_document::readAndParse(const std::string& path, const std::string& schemaLocation,
                                   const char* bytes, std::size_t length,
                                   const std::string& bufferId) {
  std::string content;
  if (bytes == nullptr) {
    std::FILE* fp = std::fopen(platform::to_native_path(path).c_str(), "rb");
    if (fp == nullptr) {
      recordException(path + ": cannot open the file: " + std::strerror(errno), false);
      return isOk();
    }
    struct stat info;
    if (::fstat(fileno(fp), &info) == 0 && S_ISREG(info.st_mode)) {
      content.reserve(static_cast<std::size_t>(info.st_size));
    }
    char block[65536];
    for (std::size_t n; (n = std::fread(block, 1, sizeof block, fp)) > 0;) content.append(block, n);
    std::fclose(fp);
    bytes = content.data();
    length = content.size();
  }
  return parse(bytes == content.data() ? path : bufferId, schemaLocation, bytes, length, true);
}

bool vx_xml_document::parseFile(const std::string& path) {
  return readAndParse(path, std::string(), nullptr, 0, std::string());
}

bool vx_xml_document::parseFile(const std::string& path, const std::string& schemaLocation) {
  return readAndParse(path, schemaLocation, nullptr, 0, std::string());
}

bool vx_xml_document::parseBuffer(const std::string& bufferId, const char* bytes,
                                  std::size_t length) {
  static const char empty[1] = {0};
  return parse(bufferId, std::string(), bytes ? bytes : empty, length, false);
}

bool vx_xml_document::parseBuffer(const std::string& bufferId, const std::string& schemaLocation,
                                  const char* bytes, std::size_t length) {
  static const char empty[1] = {0};
  return readAndParse(std::string(), schemaLocation, bytes ? bytes : empty, length, bufferId);
}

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
static const XMLCh kXsiUri[] = u"http://www.w3.org/2001/XMLSchema-instance";

vx_xml_node vx_xml_document::newDocument(
    const std::function<void(XERCES_CPP_NAMESPACE::DOMImplementation*)>& create) {
  releaseBuilt();
  if (!initialised_) return vx_xml_node();
  std::string text;
  bool memory = false;
  DOMElement* root = nullptr;
  const bool ok = guarded(
      [&] {
        create(DOMImplementationRegistry::getDOMImplementation(u"Core"));
        root = built_->getDocumentElement();
      },
      text, memory);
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
    const std::string qname = prefix.empty() ? rootName : prefix + ":" + rootName;
    xml_text uriText(namespaceUri);
    built_ = impl->createDocument(prefix.empty() ? nullptr : uriText.get(), xml_text(qname).get(),
                                  nullptr, &memoryManager());
    DOMElement* root = built_->getDocumentElement();
    root->setAttributeNS(kXmlnsUri, u"xmlns:xsi", kXsiUri);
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
          if (kind == target::stdout_) {
            sink = std::make_unique<StdOutFormatTarget>();
          } else {
            buffer = new MemBufFormatTarget(1023, &memoryManager());
            sink.reset(buffer);
          }
          struct releaser {
            DOMLSSerializer* w;
            DOMLSOutput* o;
            ~releaser() {
              o->release();
              w->release();
            }
          } release{writer, output};
          writer->setNewLine(u"\r\n");
          DOMConfiguration* config = writer->getDomConfig();
          config->setParameter(XMLUni::fgDOMErrorHandler,
                               static_cast<DOMErrorHandler*>(handler_.get()));
          if (config->canSetParameter(XMLUni::fgDOMWRTDiscardDefaultContent, false)) {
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
    if (ok && kind == target::file && isOk()) {
      if (!platform::write_file_atomically(platform::to_native_path(path), content)) {
        text = "cannot write " + path + ": " + std::strerror(errno);
      }
    }
    if (ok && out != nullptr) *out = content;
  }
  if (!text.empty() && record) recordException(text, memory);
  return text;
}

bool vx_xml_document::saveToFile(const std::string& path) {
  write(target::file, path, nullptr, true);
  return isOk();
}

bool vx_xml_document::writeToStandardOutput() {
  write(target::stdout_, std::string(), nullptr, true);
  return isOk();
}

std::string vx_xml_document::getXmlString(std::string& out) {
  out.clear();
  return write(target::memory, std::string(), &out, false);
}

std::string vx_xml_document::validateAgainstSchema(const std::string& bufferId,
                                                   const std::string& schemaLocation) {
  std::string text;
  return validateAgainstSchema(bufferId, schemaLocation, text);
}

std::string vx_xml_document::validateAgainstSchema(const std::string& bufferId,
                                                   const std::string& schemaLocation,
                                                   std::string& out) {
  const std::string failure = getXmlString(out);
  if (!failure.empty()) return failure;
  // Parse failures are recorded by parse itself and make isOk false.
  readAndParse(std::string(), schemaLocation, out.data(), out.size(), bufferId);
  return std::string();
}

// ---------------------------------------------------------------- navigation

int vx_xml_document::countChildElements(vx_xml_node element, const std::string& name) const {
  if (element.isNull()) return -1;
  vx_xml_child_iterator it(element, name);
  int count = 0;
  for (int p = it.first(); !it.atEnd(p); p = it.next(p)) ++count;
  return count;
}

bool vx_xml_document::findChildElement(vx_xml_node element, const std::string& name,
                                       int index) const {
  return !element.isNull() && index >= 0 && countChildElements(element, name) > index;
}

bool vx_xml_document::findChildElement(vx_xml_node element, const std::string& name,
                                       vx_xml_node& out) const {
  out = element.isNull() ? vx_xml_node() : vx_xml_node(firstChildElement(element.get(), name));
  return !out.isNull();
}

vx_xml_node vx_xml_document::getChildElement(vx_xml_node element, const std::string& name,
                                             int index) {
  if (element.isNull()) return vx_xml_node();
  vx_xml_child_iterator it(element, name);
  int p = it.first();
  for (int i = 0; i < index && !it.atEnd(p); ++i) p = it.next(p);
  if (index < 0 || it.atEnd(p)) {
    errors_.addError(CFG_XML_ELEMENT_NOT_FOUND, name.c_str());
    return vx_xml_node();
  }
  return it.get(p);
}

vx_xml_child_iterator vx_xml_document::childElements(vx_xml_node element,
                                                     const std::string& name) const {
  return vx_xml_child_iterator(element, name);
}

vx_xml_node vx_xml_document::addChildElement(vx_xml_node parent,
                                             const std::string& qualifiedName) {
  if (built_ == nullptr || parent.isNull()) {
    recordException("no element to add " + qualifiedName + " to", false);
    return vx_xml_node();
  }
  DOMElement* child = nullptr;
  std::string text;
  bool memory = false;
  if (!guarded(
          [&] {
            child = built_->createElement(xml_text(qualifiedName).get());
            parent.get()->appendChild(child);
          },
          text, memory)) {
    recordException(text, memory);
    return vx_xml_node();
  }
  return vx_xml_node(child);
}

void vx_xml_document::removeChildElement(vx_xml_node parent, vx_xml_node& child) {
  if (parent.isNull() || child.isNull()) return;
  std::string text;
  bool memory = false;
  if (!guarded([&] { parent.get()->removeChild(child.get())->release(); }, text, memory)) {
    recordException(text, memory);
  }
  child = vx_xml_node();
}

std::string vx_xml_document::getNodeName(vx_xml_node node) const {
  return node.isNull() ? std::string() : toText(node.get()->getNodeName());
}

std::vector<std::string> vx_xml_document::getAttributeNames(vx_xml_node element) const {
  std::vector<std::string> names;
  if (element.isNull()) return names;
  DOMNamedNodeMap* attrs = element.get()->getAttributes();
  const XMLSize_t n = attrs == nullptr ? 0 : attrs->getLength();
  for (XMLSize_t i = 0; i < n; ++i) names.push_back(toText(attrs->item(i)->getNodeName()));
  return names;
}

// ---------------------------------------------------------------- values

// The node that holds the named value of an element: its attribute of that
// name, else its first child element of that name; null when neither exists.
static DOMNode* valueNode(vx_xml_node element, const std::string& name) {
  if (element.isNull() || element.get()->getNodeType() != DOMNode::ELEMENT_NODE) return nullptr;
  const xml_text wanted(name);
  if (DOMAttr* attr = static_cast<DOMElement*>(element.get())->getAttributeNode(wanted.get())) {
    return attr;
  }
  return elementFrom(element.get()->getFirstChild(), name.empty() ? nullptr : wanted.get());
}

// An attribute's value. Its one text node, the common case, is read in
// place: the library's own getter finds it through costly casts.
static const XMLCh* attributeValue(const DOMAttr* attr) {
  const DOMNode* text = attr->getFirstChild();
  if (text != nullptr && text->getNextSibling() == nullptr &&
      text->getNodeType() == DOMNode::TEXT_NODE) {
    return text->getNodeValue();
  }
  return attr->getValue();
}

bool vx_xml_document::lookup(vx_xml_node element, const std::string& name,
                             std::string& text) const {
  DOMNode* node = valueNode(element, name);
  if (node == nullptr) return false;
  text = node->getNodeType() == DOMNode::ATTRIBUTE_NODE
             ? toText(attributeValue(static_cast<DOMAttr*>(node)))
             : getElementText(vx_xml_node(node));
  return true;
}

bool vx_xml_document::hasValue(vx_xml_node element, const std::string& name) const {
  return valueNode(element, name) != nullptr;
}

std::string vx_xml_document::getString(vx_xml_node element, const std::string& name,
                                       bool required, const std::string& def) {
  std::string text;
  if (lookup(element, name, text)) return text;
  if (required) errors_.addError(CFG_XML_REQUIRED_FIELD_MISSING, name.c_str());
  return def;
}

// Reads the number at the start of the text; records
// CFG_XML_REQUIRED_FIELD_MISSING or CFG_XML_FIELD_WRONG_FORMAT as the getters
// say and gives the default then.
template <class T>
static T scanValue(vx_error_list& errors, bool found, bool required, const std::string& name,
                   const std::string& text, std::optional<T> (*scan)(std::string_view), T def) {
  if (!found) {
    if (required) errors.addError(CFG_XML_REQUIRED_FIELD_MISSING, name.c_str());
    return def;
  }
  const std::optional<T> value = scan(text);
  if (!value) {
    errors.addError(CFG_XML_FIELD_WRONG_FORMAT, name.c_str(), text.c_str());
    return def;
  }
  return *value;
}

void vx_xml_document::recordWrongFormat(const std::string& name, const std::string& text) {
  errors_.addError(CFG_XML_FIELD_WRONG_FORMAT, name.c_str(), text.c_str());
}

int vx_xml_document::getInt(vx_xml_node element, const std::string& name, bool required,
                            int def) {
  std::string text;
  const bool found = lookup(element, name, text);
  return scanValue(errors_, found, required, name, text, platform::scan_int, def);
}

double vx_xml_document::getDouble(vx_xml_node element, const std::string& name, bool required,
                                  double def) {
  std::string text;
  const bool found = lookup(element, name, text);
  return scanValue(errors_, found, required, name, text, platform::scan_double, def);
}

bool vx_xml_document::getBool(vx_xml_node element, const std::string& name, bool required,
                              bool def) {
  std::string text;
  const bool found = lookup(element, name, text);
  return scanValue(errors_, found, required, name, text, platform::scan_int, def ? 1 : 0) != 0;
}

// A decimal signed 32-bit number read through a character stream; false
// when none, also when the number is out of that range.
static bool streamNumber(const std::string& text, std::int32_t& value) {
  std::istringstream in(text);
  in.imbue(std::locale::classic());
  in >> value;
  return !in.fail();
}

int vx_xml_document::getTime(vx_xml_node element, const std::string& name, bool required,
                             int def) {
  std::string text;
  if (!lookup(element, name, text)) {
    if (required) errors_.addError(CFG_XML_REQUIRED_FIELD_MISSING, name.c_str());
    return def;
  }
  std::int32_t value = 0;
  if (!streamNumber(text, value)) {
    errors_.addError(CFG_XML_FIELD_WRONG_FORMAT, name.c_str(), text.c_str());
    return def;
  }
  return value;
}

void vx_xml_document::setAttribute(vx_xml_node element, const std::string& name,
                                   const std::string& value, bool asAttribute) {
  if (element.isNull()) return;
  if (!asAttribute) {
    setText(addChildElement(element, name), value);
    return;
  }
  std::string text;
  bool memory = false;
  if (!guarded(
          [&] {
            static_cast<DOMElement*>(element.get())
                ->setAttribute(xml_text(name).get(), xml_text(value).get());
          },
          text, memory)) {
    recordException(text, memory);
  }
}

template <class T>
static std::string formatNumber(const char* format, T value) {
  platform::c_locale_scope locale;
  const int length = std::snprintf(nullptr, 0, format, value);
  if (length <= 0) return std::string();
  std::string text(static_cast<std::size_t>(length), '\0');
  std::snprintf(text.data(), text.size() + 1, format, value);
  return text;
}

std::string vx_xml_format_number(const char* format, double value) {
  return formatNumber(format, value);
}

void vx_xml_document::setAttributeInt(vx_xml_node element, const std::string& name, int value,
                                      bool asAttribute) {
  setAttribute(element, name, formatNumber("%d", value), asAttribute);
}

void vx_xml_document::setAttributeDouble(vx_xml_node element, const std::string& name,
                                         double value, bool asAttribute) {
  setAttribute(element, name, formatNumber("%.7f", value), asAttribute);
}

void vx_xml_document::setAttributeBool(vx_xml_node element, const std::string& name, bool value,
                                       bool asAttribute) {
  setAttribute(element, name, value ? "1" : "0", asAttribute);
}

void vx_xml_document::setAttributeTime(vx_xml_node element, const std::string& name, long value,
                                       bool asAttribute) {
  setAttribute(element, name, std::to_string(value), asAttribute);
}

void vx_xml_document::setText(vx_xml_node element, const std::string& text) {
  if (built_ == nullptr || element.isNull()) return;
  std::string failure;
  bool memory = false;
  if (!guarded([&] { element.get()->appendChild(built_->createTextNode(xml_text(text).get())); },
               failure, memory)) {
    recordException(failure, memory);
  }
}

void vx_xml_document::setTextDouble(vx_xml_node element, double value) {
  setText(element, formatNumber("%f", value));
}
void vx_xml_document::setTextInt(vx_xml_node element, int value) {
  setText(element, formatNumber("%d", value));
}
void vx_xml_document::setTextBool(vx_xml_node element, bool value) {
  setText(element, value ? "true" : "false");
}
void vx_xml_document::setTextTime(vx_xml_node element, long value) {
  setText(element, std::to_string(value));
}

std::string vx_xml_document::getElementText(vx_xml_node element) const {
  if (element.isNull()) return std::string();
  // An element of one text node, or of none, is read in place; joining
  // the text of several nodes takes a buffer in the document.
  const DOMNode* child = element.get()->getFirstChild();
  if (element.get()->getNodeType() == DOMNode::ELEMENT_NODE &&
      (child == nullptr || (child->getNextSibling() == nullptr &&
                            (child->getNodeType() == DOMNode::TEXT_NODE ||
                             child->getNodeType() == DOMNode::CDATA_SECTION_NODE)))) {
    return child == nullptr ? std::string() : toText(child->getNodeValue());
  }
  return toText(element.get()->getTextContent());
}

// Single precision, as the text is held.
double vx_xml_document::getElementTextFloat(vx_xml_node element) const {
  return static_cast<float>(platform::scan_double(getElementText(element)).value_or(0));
}

int vx_xml_document::getElementTextInt(vx_xml_node element) const {
  return platform::scan_int(getElementText(element)).value_or(0);
}

int vx_xml_document::getElementTextTime(vx_xml_node element) const {
  std::int32_t value = 0;
  return streamNumber(getElementText(element), value) ? value : 0;
}

bool vx_xml_document::getElementTextBool(vx_xml_node element) const {
  return vx_xml_text_is_true(getElementText(element));
}

// ---------------------------------------------------------------- library

vx_xml_library::vx_xml_library() {
  initialised_ = run(
      [] {
        std::lock_guard<std::mutex> lock(libraryMutex());
        XMLPlatformUtils::Initialize("en_US", nullptr, &panicHandler(), &memoryManager());
        keepLibraryForProcess();
      },
      failure_);
  if (initialised_) inert_ = std::make_unique<vx_xml_inert_input>();
}

vx_xml_library::~vx_xml_library() {
  if (!initialised_) return;
  inert_.reset();
  std::lock_guard<std::mutex> lock(libraryMutex());
  XMLPlatformUtils::Terminate();
}

MemoryManager& vx_xml_library::manager() { return memoryManager(); }

std::string vx_xml_library::text(const XMLCh* text) { return toText(text); }

std::string vx_xml_library::text(const XMLCh* text, XMLSize_t length) { return toText(text, length); }

bool vx_xml_library::run(const std::function<void()>& f, std::string& failure) {
  bool memory = false;
  return guarded(f, failure, memory);
}

XMLEntityResolver* vx_xml_library::inertInput(const std::string& schemaPath) {
  inert_->allowSchema(" " + schemaPath);
  return inert_.get();
}

SecurityManager* vx_xml_library::security() { return inert_->security(); }

}  // namespace vendrax
