// What the document helper (vx_xml_document.h) and the library holder
// (vx_xml_library.h) share of the XML library's runtime: the texts that
// cross into and out of the library, its memory manager and panic handler,
// its initialisations taken in turn, every exception turned into its text,
// and the inert input that opens nothing but one named schema file. Only
// the sources of this folder include it.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/MemoryManager.hpp>
#include <xercesc/sax/SAXException.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/PanicHandler.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/TransService.hpp>
#include <xercesc/util/XMLEntityResolver.hpp>
#include <xercesc/util/XMLException.hpp>

namespace vendrax {

namespace xml_runtime {

// Texts cross into and out of the library as UTF-8. Memory exhaustion while
// transcoding leaves as std::bad_alloc, the program's own exception for it.
// Out of the library, the UTF-16 text is written as UTF-8 here; a surrogate
// without its pair, which a document may hold and UTF-8 cannot, becomes
// U+FFFD, the replacement character, so that the text is kept and the place
// shows. Into it, ASCII (every name the program asks for) is widened
// character by character and anything else goes through the library's
// UTF-8 transcoder.
std::string toText(const XMLCh* text, XMLSize_t length);
std::string toText(const XMLCh* text);

// A text in the library's characters for the length of one call. A short
// ASCII text (every name the program asks for) is widened in place, without
// an allocation.
class xml_text {
 public:
  explicit xml_text(const std::string& text);
  const XMLCh* get() const { return long_ ? long_->str() : short_; }

 private:
  static constexpr std::size_t kShort = 64;
  XMLCh short_[kShort];
  std::unique_ptr<XERCES_CPP_NAMESPACE::TranscodeFromStr> long_;
};

// Every allocation of the library goes through the global operator new;
// exhaustion becomes the library's own out-of-memory exception, which the
// helper's boundary catches.
XERCES_CPP_NAMESPACE::MemoryManager& memoryManager();

// Leaves the library through an exception; never returns.
struct xml_panic {
  std::string reason;
};

XERCES_CPP_NAMESPACE::PanicHandler& panicHandler();

// The library counts its initialisations but does not guard them: helpers
// made on different threads take turns here.
std::mutex& libraryMutex();

// One initialisation of the library held from the first helper's to the
// end of the process, so that the library's tables are built once rather
// than by every helper that follows another. Made under the library mutex.
void keepLibraryForProcess();

// Runs a library call; every exception becomes its text. True when none came.
template <class F>
bool guarded(F&& f, std::string& text, bool& memory) {
  XERCES_CPP_NAMESPACE_USE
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

}  // namespace xml_runtime

// Keeps every parse from reading anything but the input and the one schema
// file the caller named: external entities, external DTDs and schema
// locations taken from the document resolve to nothing.
class vx_xml_inert_input : public XERCES_CPP_NAMESPACE::XMLEntityResolver {
 public:
  vx_xml_inert_input();
  void allowSchema(const std::string& schemaLocation);
  XERCES_CPP_NAMESPACE::SecurityManager* security() { return &security_; }

  XERCES_CPP_NAMESPACE::InputSource* resolveEntity(XERCES_CPP_NAMESPACE::XMLResourceIdentifier* id) override;

 private:
  XERCES_CPP_NAMESPACE::SecurityManager security_;
  std::string allowed_;
  std::string schemaBytes_;  // a pinned schema's, while a parse reads them
};

}  // namespace vendrax
