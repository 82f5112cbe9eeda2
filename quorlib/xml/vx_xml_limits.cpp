#include "quorlib/xml/vx_xml_limits.h"

#include <xercesc/framework/XMLAttr.hpp>
#include <xercesc/framework/XMLElementDecl.hpp>
#include <xercesc/internal/XMLScanner.hpp>
#include <xercesc/sax/Locator.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>

#include <sys/mman.h>
#include <unistd.h>

#include "quorlib/xml/vx_xml_library.h"

XERCES_CPP_NAMESPACE_USE

namespace vendrax {

namespace {

// Each block carries its size in front, so that its release can be counted;
// the header keeps the block aligned for any type.
constexpr std::size_t kHeader = alignof(std::max_align_t);

// Blocks of at least this size (the document's storage, which it takes in
// blocks of half a megabyte as the tree grows) get their pages in one call,
// not through a page fault for each page as the tree fills them.
constexpr std::size_t kPrefaultedBlock = std::size_t{256} << 10;

// Makes the whole pages of a block present and writable; a system without
// the call leaves them to be faulted in as they are touched.
void prefault(unsigned char* block, std::size_t size) {
#ifdef MADV_POPULATE_WRITE
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto begin = (reinterpret_cast<std::uintptr_t>(block) + page - 1) & ~(page - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(block) + size) & ~(page - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
  (void)block;
  (void)size;
#endif
}

// Stops a parse from inside the library's callbacks.
struct limit_reached {};

std::size_t budgetFor(std::size_t inputLength) {
  const std::size_t most = std::numeric_limits<std::size_t>::max();
  const std::size_t room = (most - vx_xml_limited_parser::kMemoryFloor) /
                           vx_xml_limited_parser::kMemoryPerInputByte;
  return inputLength > room ? most
                            : vx_xml_limited_parser::kMemoryFloor +
                                  inputLength * vx_xml_limited_parser::kMemoryPerInputByte;
}

}  // namespace

// ---------------------------------------------------------------- budget

vx_xml_memory_budget::vx_xml_memory_budget(MemoryManager& base, std::size_t limit)
    : base_(base), limit_(limit) {}

MemoryManager* vx_xml_memory_budget::getExceptionMemoryManager() {
  return base_.getExceptionMemoryManager();
}

void* vx_xml_memory_budget::allocate(XMLSize_t size) {
  if (size > limit_ - held_) {
    exceeded_ = true;
    throw OutOfMemoryException();
  }
  auto* block = static_cast<unsigned char*>(base_.allocate(size + kHeader));
  if (size >= kPrefaultedBlock) prefault(block, size + kHeader);
  *reinterpret_cast<std::size_t*>(block) = size;
  held_ += size;
  return block + kHeader;
}

void vx_xml_memory_budget::deallocate(void* p) {
  if (p == nullptr) return;
  unsigned char* block = static_cast<unsigned char*>(p) - kHeader;
  held_ -= *reinterpret_cast<std::size_t*>(block);
  base_.deallocate(block);
}

// ---------------------------------------------------------------- parser

vx_xml_limited_parser::vx_xml_limited_parser(MemoryManager& base, const std::string& documentId,
                                             std::size_t inputLength)
    : vx_xml_memory_budget(base, budgetFor(inputLength)),
      XercesDOMParser(nullptr, static_cast<vx_xml_memory_budget*>(this)),
      documentId_(documentId) {
  // A document type declaration is refused wherever it stands, before any
  // of its declarations is read: no document the program reads has one,
  // and its entities would expand outside the limits.
  getScanner()->setDisallowDTD(true);
}

std::string vx_xml_limited_parser::refusal() const {
  if (!exceeded()) return refusal_;
  return documentId_ + ": reading the document needs more than " +
         std::to_string(limit() >> 20) + " MiB of memory";
}

void vx_xml_limited_parser::refuse(const std::string& reason) {
  const Locator* at = getScanner()->getLocator();
  char position[64];
  std::snprintf(position, sizeof position, ": line %llu, col %llu - ",
                static_cast<unsigned long long>(at->getLineNumber()),
                static_cast<unsigned long long>(at->getColumnNumber()));
  refusal_ = documentId_ + position + reason;
  throw limit_reached{};
}

namespace {

// Whether the library's name is the UTF-8 one; an ASCII name, as the
// binding's names are, is compared in place.
bool sameName(const XMLCh* name, const std::string& wanted) {
  std::size_t i = 0;
  for (; i < wanted.size() && static_cast<unsigned char>(wanted[i]) < 0x80; ++i) {
    if (name[i] != static_cast<XMLCh>(wanted[i])) return false;
  }
  return i == wanted.size() ? name[i] == 0 : vx_xml_library::text(name) == wanted;
}

// The attributes the scanner hands over (those of the schema's defaults
// among them), named as a tree names them: by their qualified names.
class scanned_attributes : public vx_xml_sink_attributes {
 public:
  scanned_attributes(const RefVectorOf<XMLAttr>& list, XMLSize_t count) : list_(list), count_(count) {}
  std::optional<std::string> get(const std::string& qualifiedName) const override {
    for (XMLSize_t i = 0; i < count_; ++i) {
      const XMLAttr* attribute = list_.elementAt(i);
      if (sameName(attribute->getQName(), qualifiedName)) return vx_xml_library::text(attribute->getValue());
    }
    return std::nullopt;
  }

 private:
  const RefVectorOf<XMLAttr>& list_;
  XMLSize_t count_;
};

}  // namespace

void vx_xml_limited_parser::startElement(const XMLElementDecl& elemDecl, unsigned int urlId,
                                         const XMLCh* elemPrefix,
                                         const RefVectorOf<XMLAttr>& attrList,
                                         XMLSize_t attrCount, bool isEmpty, bool isRoot) {
  if (attrCount > kMaxAttributes) {
    refuse("an element has more than " + std::to_string(kMaxAttributes) + " attributes");
  }
  // Counted for empty elements too: the base class ends those itself,
  // through endElement.
  if (++depth_ > kMaxDepth) {
    refuse("elements are nested more than " + std::to_string(kMaxDepth) + " deep");
  }
  if (sink_ == nullptr) {
    XercesDOMParser::startElement(elemDecl, urlId, elemPrefix, attrList, attrCount, isEmpty, isRoot);
    return;
  }
  // Named as the tree names its elements: the prefix used in the document
  // and the declared local name.
  std::string name = vx_xml_library::text(elemDecl.getBaseName());
  if (elemPrefix != nullptr && *elemPrefix != 0) name = vx_xml_library::text(elemPrefix) + ":" + name;
  sink_->startElement(name, scanned_attributes(attrList, attrCount));
  if (isEmpty) endElement(elemDecl, urlId, isRoot, elemPrefix);
}

void vx_xml_limited_parser::endElement(const XMLElementDecl& elemDecl, unsigned int urlId,
                                       bool isRoot, const XMLCh* elemPrefix) {
  --depth_;
  if (sink_ != nullptr) {
    sink_->endElement();
    return;
  }
  XercesDOMParser::endElement(elemDecl, urlId, isRoot, elemPrefix);
}

void vx_xml_limited_parser::docCharacters(const XMLCh* chars, XMLSize_t length, bool cdataSection) {
  if (sink_ == nullptr) {
    XercesDOMParser::docCharacters(chars, length, cdataSection);
    return;
  }
  sink_->characters(vx_xml_library::text(chars, length));
}

}  // namespace vendrax
