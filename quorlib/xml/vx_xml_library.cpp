/*
 * Brings the Xerces library up in the constructor and down in the destructor, both under one
 * shared mutex. A failed start is kept as text and makes the destructor do nothing. The static
 * helpers pass strings and guarded calls on to the shared runtime.
 */
#include "quorlib/xml/vx_xml_library.h"

#include <xercesc/util/PlatformUtils.hpp>

#include "quorlib/xml/vx_xml_runtime.h"

XERCES_CPP_NAMESPACE_USE

namespace vendrax {

using namespace xml_runtime;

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
  // Destroyed before Terminate, after which no library object may be used.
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

// Needs a successful initialisation, as does security(): inert_ is null otherwise. The object
// returned stays owned here.
XMLEntityResolver* vx_xml_library::inertInput(const std::string& schemaPath) {
  inert_->allowSchema(" " + schemaPath);
  return inert_.get();
}

SecurityManager* vx_xml_library::security() { return inert_->security(); }

}  // namespace vendrax
