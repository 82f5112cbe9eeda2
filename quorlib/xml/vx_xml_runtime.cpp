/*
 * Connects Xerces-C++ to the rest of the program: texts are converted between UTF-8 and UTF-16,
 * memory and panics go through the handlers defined here, and entity requests are answered with
 * one named schema or an empty input. The manager, panic handler and mutex are function-local
 * statics, created on first use and handed out by reference. keepLibraryForProcess initialises the
 * library with them and expects its caller to hold the mutex. Before a parse, allowSchema names
 * the schema; during it the parser calls resolveEntity.
 */
#include "quorlib/xml/vx_xml_runtime.h"

#include <xercesc/framework/LocalFileInputSource.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLResourceIdentifier.hpp>

#include <algorithm>

#include "platform/paths.h"
#include "platform/files.h"
#include "platform/pinned_files.h"

XERCES_CPP_NAMESPACE_USE

namespace vendrax {

namespace xml_runtime {

namespace {

// Most entity expansions a document may cause before its parse fails.
constexpr XMLSize_t kEntityExpansionLimit = 10000;

// The caller owns the result. xml_text keeps it in long_, because the converted characters live no
// longer than the transcoder.
TranscodeFromStr* fromText(const std::string& text) {
  try {
    return new TranscodeFromStr(reinterpret_cast<const XMLByte*>(text.c_str()), text.size(),
                                "UTF-8");
  } catch (const OutOfMemoryException&) {
    throw std::bad_alloc();
  }
}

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

class xml_panic_handler : public PanicHandler {
 public:
  [[noreturn]] void panic(const PanicHandler::PanicReasons reason) override {
    throw xml_panic{getPanicReasonString(reason)};
  }
};

class library_for_process {
 public:
  // Calling panicHandler() and memoryManager() here completes their construction before this
  // object's, so at exit they are destroyed after it and Terminate can still use them. The mutex,
  // already locked by the caller, outlives it for the same reason.
  library_for_process() {
    XMLPlatformUtils::Initialize("en_US", nullptr, &panicHandler(), &memoryManager());
  }
  ~library_for_process() {
    std::lock_guard<std::mutex> lock(libraryMutex());
    XMLPlatformUtils::Terminate();
  }
};

// Scheme-less text or "file:" ahead of a local path, with "%20" undone.
std::string localPathOf(std::string path) {
  if (path.rfind("file://", 0) == 0) path.erase(0, 7);
  std::string out;
  for (std::size_t i = 0; i < path.size(); ++i) {
    // compare stops at the end of the text, so a trailing "%2" is copied unchanged, as is an
    // escape other than "%20".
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

std::string toText(const XMLCh* text, XMLSize_t length) {
  std::string out;
  // Enough for ASCII; other text can need up to three bytes per unit, and the string then grows.
  out.reserve(length);
  for (XMLSize_t i = 0; i < length; ++i) {
    char32_t c = text[i];
    const bool high = c >= 0xD800 && c <= 0xDBFF;
    // A pair is joined and ++i skips its second unit: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
    // 0x1F600, written below as F0 9F 98 80. The test of i + 1 keeps a high surrogate at the end
    // from reading past length.
    if (high && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF)
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    else if (c >= 0xD800 && c <= 0xDFFF)
      c = 0xFFFD;  // a surrogate without its pair has no UTF-8 form
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::string toText(const XMLCh* text) {
  return text == nullptr ? std::string() : toText(text, XMLString::stringLen(text));
}

xml_text::xml_text(const std::string& text) {
  const auto ascii = [](char c) { return static_cast<unsigned char>(c) < 0x80; };
  // Strictly less than kShort leaves room for the terminator: 63 characters fit, 64 go to the
  // transcoder.
  if (text.size() < kShort && std::all_of(text.begin(), text.end(), ascii)) {
    std::copy(text.begin(), text.end(), short_);
    short_[text.size()] = 0;
  } else {
    long_.reset(fromText(text));
  }
}

MemoryManager& memoryManager() {
  static xml_memory_manager manager;
  return manager;
}

PanicHandler& panicHandler() {
  static xml_panic_handler handler;
  return handler;
}

std::mutex& libraryMutex() {
  static std::mutex mutex;
  return mutex;
}

// The constructor does not lock, since the caller already holds the mutex; the destructor runs at
// exit and takes it itself.
void keepLibraryForProcess() { static const library_for_process library; }

}  // namespace xml_runtime

using namespace xml_runtime;

vx_xml_inert_input::vx_xml_inert_input() { security_.setEntityExpansionLimit(kEntityExpansionLimit); }

// Takes "namespace location" and keeps the location: "urn:a  /s/x.xsd" leaves "/s/x.xsd". Without
// a blank allowed_ is empty, and resolveEntity then accepts no schema.
void vx_xml_inert_input::allowSchema(const std::string& schemaLocation) {
  const std::size_t blank = schemaLocation.find(' ');
  allowed_ = blank == std::string::npos ? std::string() : schemaLocation.substr(blank + 1);
  while (!allowed_.empty() && allowed_.front() == ' ') allowed_.erase(0, 1);
}

InputSource* vx_xml_inert_input::resolveEntity(XMLResourceIdentifier* id) {
  const XMLResourceIdentifier::ResourceIdentifierType type = id->getResourceIdentifierType();
  const bool schema = type == XMLResourceIdentifier::SchemaGrammar;
  if (schema && !allowed_.empty() && toText(id->getSystemId()) == allowed_) {
    // A schema the run pinned is read from the bytes of its first read
    // (none when that found none), kept while the parse reads them.
    const std::string path = localPathOf(allowed_);
    if (platform::read_pinned(path, schemaBytes_))
      return new MemBufInputSource(reinterpret_cast<const XMLByte*>(schemaBytes_.data()), schemaBytes_.size(),
                                   id->getSystemId(), false, &memoryManager());
    return new LocalFileInputSource(xml_text(path).get(), &memoryManager());
  }
  // Anything else reads as an empty input, so nothing outside is opened.
  static const XMLByte nothing[1] = {0};
  // An empty source is returned rather than null, because null would leave the parser to its
  // default of opening the system id itself. The false tells the source not to take ownership of
  // the static buffer.
  return new MemBufInputSource(nothing, 0, id->getSystemId(), false, &memoryManager());
}

}  // namespace vendrax
