// The XML library held initialised for a reader that drives it directly (the
// streaming reader of vx_xml_sax_reader.h), on the same terms as the
// document helper: the library's locale, memory manager and panic handler,
// initialisations taken in turn, every exception turned into its text, and
// the inert input that opens nothing but one named schema file.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <xercesc/util/XercesDefs.hpp>

XERCES_CPP_NAMESPACE_BEGIN
class MemoryManager;
class SecurityManager;
class XMLEntityResolver;
XERCES_CPP_NAMESPACE_END

namespace vendrax {

class vx_xml_inert_input;

class vx_xml_library {
 public:
  vx_xml_library();
  ~vx_xml_library();
  vx_xml_library(const vx_xml_library&) = delete;
  vx_xml_library& operator=(const vx_xml_library&) = delete;

  // Empty when the library is ready; else why its initialisation failed.
  const std::string& failure() const { return failure_; }

  // The memory manager every parse allocates through (or a budget over it).
  static XERCES_CPP_NAMESPACE::MemoryManager& manager();
  // A library string as UTF-8; "" for none. Memory exhaustion while
  // transcoding leaves as std::bad_alloc.
  static std::string text(const XMLCh* text);
  // The first length characters of a library string as UTF-8.
  static std::string text(const XMLCh* text, XMLSize_t length);
  // Runs f; true when no exception left it, else failure holds its text.
  static bool run(const std::function<void()>& f, std::string& failure);

  // The entity resolver that reads the schema file at schemaPath (empty:
  // none) and every other entity, DTD or schema as an empty input; and the
  // entity-expansion limit that goes with it.
  XERCES_CPP_NAMESPACE::XMLEntityResolver* inertInput(const std::string& schemaPath);
  XERCES_CPP_NAMESPACE::SecurityManager* security();

 private:
  bool initialised_ = false;
  std::string failure_;
  std::unique_ptr<vx_xml_inert_input> inert_;
};

}  // namespace vendrax
