// The document helper's elements: walking over the children of an element,
// the typed values and texts of elements, and adding to a built document.
#include "quorlib/xml/vx_xml_document.h"

#include <xercesc/dom/DOM.hpp>

#include <cstdint>
#include <cstdio>
#include <locale>
#include <sstream>
#include <string_view>

#include "platform/numbers.h"
#include "quorlib/config/text_helpers.h"
#include "quorlib/xml/vx_xml_runtime.h"

XERCES_CPP_NAMESPACE_USE

namespace vendrax {

using namespace xml_runtime;

// Trims blanks, tabs and line ends, then compares the whole word without regard to case: " Yes\n"
// gives true and "0" gives false. Empty or blank text and other words such as "2" or "yes please"
// give no value, so a caller can tell "no" from unreadable.
std::optional<bool> vx_xml_text_flag(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return std::nullopt;
  // The length runs from the first to the last character kept, both included: in " yes\n" they
  // stand at 1 and 3, so 3 + 1 - 1 = 3 characters are taken. The last search can't fail here,
  // since the first one found a character.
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

// ---------------------------------------------------------------- iterator

// From node on along the sibling chain, the first element of that name (of
// any name when the name is null); null when there is none.
static DOMNode* elementFrom(DOMNode* node, const XMLCh* name) {
  for (; node != nullptr; node = node->getNextSibling()) {
    // Text, comments and processing instructions between elements are passed over, so indentation
    // in a file never counts as a child.
    if (node->getNodeType() != DOMNode::ELEMENT_NODE) continue;
    if (name == nullptr || XMLString::equals(node->getNodeName(), name)) return node;
  }
  return nullptr;
}

// The first child element of that name (of any name when the name is empty).
static DOMNode* firstChildElement(DOMNode* parent, const std::string& name) {
  // Held in a local so that the transcoded name outlives the search that compares against it.
  const xml_text wanted(name);
  return elementFrom(parent->getFirstChild(), name.empty() ? nullptr : wanted.get());
}

// The matches are collected once, here, as plain pointers in document order. Children added later
// don't appear in the list, and a child removed through removeChildElement leaves a pointer behind
// that must not be followed. A null element gives an empty list.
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

// ---------------------------------------------------------------- navigation

int vx_xml_document::countChildElements(vx_xml_node element, const std::string& name) const {
  // A null element gives -1, which callers can tell from 0, an element without matching children.
  if (element.isNull()) return -1;
  vx_xml_child_iterator it(element, name);
  int count = 0;
  for (int p = it.first(); !it.atEnd(p); p = it.next(p)) ++count;
  return count;
}

bool vx_xml_document::findChildElement(vx_xml_node element, const std::string& name,
                                       int index) const {
  // The index counts from 0 among the matching children: with three of them, 2 is found and 3 is
  // not. Nothing is recorded when the answer is false.
  return !element.isNull() && index >= 0 && countChildElements(element, name) > index;
}

bool vx_xml_document::findChildElement(vx_xml_node element, const std::string& name,
                                       vx_xml_node& out) const {
  // The output is overwritten in either case, so after a failed search it is a null node and not
  // the caller's earlier one. Unlike getChildElement, a miss records no error.
  out = element.isNull() ? vx_xml_node() : vx_xml_node(firstChildElement(element.get(), name));
  return !out.isNull();
}

vx_xml_node vx_xml_document::getChildElement(vx_xml_node element, const std::string& name,
                                             int index) {
  // A null element returns quietly; an index without a matching child is recorded as an error
  // below. Chained calls therefore report the first missing element once, not again for each step
  // after it.
  if (element.isNull()) return vx_xml_node();
  vx_xml_child_iterator it(element, name);
  int p = it.first();
  // Stops at the end of the list for an index that is too large. A negative index skips the loop
  // and still points at the first match, which is why it is tested separately afterwards.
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
  // Elements can be added only while there is a built document to create them, since a DOM node
  // belongs to the document that made it.
  if (built_ == nullptr || parent.isNull()) {
    recordException("no element to add " + qualifiedName + " to", false);
    return vx_xml_node();
  }
  DOMElement* child = nullptr;
  std::string text;
  bool memory = false;
  if (!guarded(
          [&] {
            // The DOM rejects a malformed name with an exception, which the guard turns into a
            // recorded error and a null result. createElement takes the name as one string and
            // gives the element no namespace, even when the name has a prefix.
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
  // removeChild only unlinks the node and hands it back; release then gives its storage back to
  // the document. The order matters, because the DOM refuses to release a node that still has a
  // parent.
  if (!guarded([&] { parent.get()->removeChild(child.get())->release(); }, text, memory)) {
    recordException(text, memory);
  }
  // Cleared even after a failure, so the caller's handle can't reach a released node. Other copies
  // of the handle are not cleared.
  child = vx_xml_node();
}

std::string vx_xml_document::getNodeName(vx_xml_node node) const {
  return node.isNull() ? std::string() : toText(node.get()->getNodeName());
}

std::vector<std::string> vx_xml_document::getAttributeNames(vx_xml_node element) const {
  std::vector<std::string> names;
  if (element.isNull()) return names;
  DOMNamedNodeMap* attrs = element.get()->getAttributes();
  // The DOM gives no attribute map for nodes other than elements; those yield an empty list.
  const XMLSize_t n = attrs == nullptr ? 0 : attrs->getLength();
  for (XMLSize_t i = 0; i < n; ++i) names.push_back(toText(attrs->item(i)->getNodeName()));
  return names;
}

// ---------------------------------------------------------------- values

// The node that holds the named value of an element: its attribute of that
// name, else its first child element of that name; null when neither exists.
static DOMNode* valueNode(vx_xml_node element, const std::string& name) {
  // The type test must come before the cast to DOMElement below, which checks nothing at run time.
  if (element.isNull() || element.get()->getNodeType() != DOMNode::ELEMENT_NODE) return nullptr;
  const xml_text wanted(name);
  // An attribute wins over a child element of the same name: for name "id", <a
  // id="1"><id>2</id></a> gives 1.
  if (DOMAttr* attr = static_cast<DOMElement*>(element.get())->getAttributeNode(wanted.get())) {
    return attr;
  }
  return elementFrom(element.get()->getFirstChild(), name.empty() ? nullptr : wanted.get());
}

// An attribute's value. Its one text node, the common case, is read in
// place: the library's own getter finds it through costly casts.
static const XMLCh* attributeValue(const DOMAttr* attr) {
  const DOMNode* text = attr->getFirstChild();
  // An empty value may have no child node, and one holding entity references may have several;
  // both go to the general getter.
  if (text != nullptr && text->getNextSibling() == nullptr &&
      text->getNodeType() == DOMNode::TEXT_NODE) {
    return text->getNodeValue();
  }
  return attr->getValue();
}

// Tells absence from emptiness: an empty attribute or element is found with the text "", and the
// getters then don't treat it as missing. The text is left untouched when nothing is found.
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
  // A value that is there but can't be read is recorded even when the field is optional; required
  // matters only for absence.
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
  // The flag is read as a number, 0 being false and any other number true, which matches the "1"
  // and "0" that setAttributeBool writes. The default travels as 1 or 0 for the same reason.
  return scanValue(errors_, found, required, name, text, platform::scan_int, def ? 1 : 0) != 0;
}

// A decimal signed 32-bit number read through a character stream; false
// when none, also when the number is out of that range.
static bool streamNumber(const std::string& text, std::int32_t& value) {
  std::istringstream in(text);
  // A new stream takes the program's global locale, which may accept digit grouping; the classic
  // one doesn't. Leading whitespace is skipped and reading stops at the first character that
  // doesn't fit, so "12abc" gives 12.
  in.imbue(std::locale::classic());
  in >> value;
  // Extraction also fails on overflow: "2147483648" is one past the largest value and is refused.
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
  // The value becomes the text of a new child element, so a second call adds a second child,
  // whereas an attribute of that name is replaced. If the child can't be added, that error is
  // recorded and setText ignores the null node.
  if (!asAttribute) {
    setText(addChildElement(element, name), value);
    return;
  }
  std::string text;
  bool memory = false;
  if (!guarded(
          [&] {
            // The cast is unchecked, so the node passed in must be an element.
            static_cast<DOMElement*>(element.get())
                ->setAttribute(xml_text(name).get(), xml_text(value).get());
          },
          text, memory)) {
    recordException(text, memory);
  }
}

// The format must hold one conversion that fits T, since snprintf can't check its arguments.
template <class T>
static std::string formatNumber(const char* format, T value) {
  // Must stay alive over both snprintf calls: it keeps the decimal point a "." whatever the
  // program's locale, and the measured length valid for the second call.
  platform::c_locale_scope locale;
  const int length = std::snprintf(nullptr, 0, format, value);
  if (length <= 0) return std::string();
  std::string text(static_cast<std::size_t>(length), '\0');
  // The first call measured the length without the terminator. For 1.5 with "%.7f" that is 9,
  // "1.5000000"; the 10 passed here lets snprintf put its terminating zero where the string
  // already keeps one.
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
  // Seven fixed decimals: 0.00000001 is written as "0.0000000".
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

// Appends a text node and leaves existing content in place: "a" and then "b" on one element read
// back as "ab".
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
  // Six decimals here, one fewer than setAttributeDouble: 0.1234567 becomes "0.123457".
  setText(element, formatNumber("%f", value));
}
void vx_xml_document::setTextInt(vx_xml_node element, int value) {
  setText(element, formatNumber("%d", value));
}
void vx_xml_document::setTextBool(vx_xml_node element, bool value) {
  // Written as words, which getElementTextBool reads back; the attribute form uses digits for
  // getBool.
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
  // Reached for mixed or nested content and for nodes other than elements. Text of descendants is
  // joined in document order, so <a>x<b>y</b></a> gives "xy".
  return toText(element.get()->getTextContent());
}

// Single precision, as the text is held.
double vx_xml_document::getElementTextFloat(vx_xml_node element) const {
  // The value passes through float and is widened again, so "0.1" comes back as about 0.100000001.
  // Unreadable text gives 0 and records nothing.
  return static_cast<float>(platform::scan_double(getElementText(element)).value_or(0));
}

int vx_xml_document::getElementTextInt(vx_xml_node element) const {
  // Unreadable text and a real 0 look alike here; getInt tells them apart by recording an error.
  return platform::scan_int(getElementText(element)).value_or(0);
}

int vx_xml_document::getElementTextTime(vx_xml_node element) const {
  std::int32_t value = 0;
  // The result of the read decides, not the value: on overflow the stream leaves the nearest limit
  // in it.
  return streamNumber(getElementText(element), value) ? value : 0;
}

bool vx_xml_document::getElementTextBool(vx_xml_node element) const {
  return vx_xml_text_is_true(getElementText(element));
}

}  // namespace vendrax
