// The pieces every generated binding class is made of: owned lists and
// single children with deep copies, optional values with presence flags, and
// the readers and writers of one member. Each reader and writer returns the
// document's isOk after its step.
#pragma once

#include <climits>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quorlib/config/text_helpers.h"
#include "quorlib/xml/vx_schema.h"
#include "quorlib/xml/vx_xml_document.h"

namespace vendrax::binding {

template <class T>
struct optional_value {
  T value{};
  bool present = false;
};

// A list of owned objects; copies are deep.
template <class T>
class owned_list {
 public:
  owned_list() = default;
  owned_list(const owned_list& other) { copyFrom(other); }
  owned_list& operator=(const owned_list& other) {
    if (this != &other) {
      items_.clear();
      copyFrom(other);
    }
    return *this;
  }

  int count() const { return static_cast<int>(items_.size()); }
  // Null for an index out of range.
  T* get(int index) const {
    return index < 0 || index >= count() ? nullptr : items_[index].get();
  }
  bool set(int index, const T& item) {
    if (index < 0 || index >= count()) return false;
    if (items_[index].get() != &item) *items_[index] = item;
    return true;
  }
  void add(const T& item) { items_.push_back(std::make_unique<T>(item)); }
  // A new item with its defaults at the end.
  T& append() { return *items_.emplace_back(std::make_unique<T>()); }
  bool remove(int index) {
    if (index < 0 || index >= count()) return false;
    items_.erase(items_.begin() + index);
    return true;
  }
  void clear() { items_.clear(); }

  // By a key of the item (its name unless told otherwise), letters
  // compared without regard to case; -1 when no item has it.
  int indexOf(const std::string& name, std::string (T::*key)() const = &T::getName) const {
    for (int i = 0; i < count(); ++i) {
      if (compareNoCase(((*items_[i]).*key)().c_str(), name.c_str()) == 0) return i;
    }
    return -1;
  }
  T* find(const std::string& name) const {
    const int i = indexOf(name);
    return i < 0 ? nullptr : get(i);
  }
  bool setByName(const std::string& name, const T& item) { return set(indexOf(name), item); }
  bool removeByName(const std::string& name) { return remove(indexOf(name)); }

  // Empties the list, then reads one item per child element of that name.
  template <class Reader = bool (T::*)(vx_xml_document&, vx_xml_node)>
  bool read(vx_xml_document& doc, vx_xml_node element, const std::string& name,
            Reader reader = &T::fromXML) {
    items_.clear();
    vx_xml_child_iterator it = doc.childElements(element, name);
    for (int p = it.first(); !it.atEnd(p); p = it.next(p)) {
      auto item = std::make_unique<T>();
      if (!((*item).*reader)(doc, it.get(p))) return false;
      items_.push_back(std::move(item));
    }
    return doc.isOk();
  }
  template <class Writer = bool (T::*)(vx_xml_document&, vx_xml_node) const>
  bool write(vx_xml_document& doc, vx_xml_node element, const std::string& name,
             Writer writer = &T::toXML) const {
    for (const auto& item : items_) {
      vx_xml_node child = doc.addChildElement(element, name);
      if (!doc.isOk() || !((*item).*writer)(doc, child)) return false;
    }
    return doc.isOk();
  }

 private:
  void copyFrom(const owned_list& other) {
    for (const auto& item : other.items_) items_.push_back(std::make_unique<T>(*item));
  }
  std::vector<std::unique_ptr<T>> items_;
};

// One optional owned child object; copies are deep.
template <class T>
class owned_child {
 public:
  owned_child() = default;
  owned_child(const owned_child& other) { set(other.get()); }
  owned_child& operator=(const owned_child& other) {
    if (this != &other) set(other.get());
    return *this;
  }

  bool has() const { return item_ != nullptr; }
  T* get() const { return item_.get(); }
  // A copy of the object becomes the child; null clears it; the child
  // itself changes nothing.
  void set(const T* item) {
    if (item == item_.get()) return;
    item_.reset();
    if (item != nullptr) item_ = std::make_unique<T>(*item);
  }
  void clear() { item_.reset(); }
  // A new child with its defaults in place of the old one.
  T& emplace() {
    item_ = std::make_unique<T>();
    return *item_;
  }

  // Reads the first child element of that name when there is one.
  bool read(vx_xml_document& doc, vx_xml_node element, const std::string& name) {
    item_.reset();
    vx_xml_node child;
    if (!doc.findChildElement(element, name, child)) return doc.isOk();
    auto item = std::make_unique<T>();
    if (!item->fromXML(doc, child)) return false;
    item_ = std::move(item);
    return doc.isOk();
  }
  bool write(vx_xml_document& doc, vx_xml_node element, const std::string& name) const {
    if (!item_) return doc.isOk();
    vx_xml_node child = doc.addChildElement(element, name);
    return doc.isOk() && item_->toXML(doc, child);
  }

 private:
  std::unique_ptr<T> item_;
};

// The values a number of a bound file may take; any other value is refused
// when the file is read, as a text that does not read as a number is.
struct number_range {
  double lowest;
  double highest;
  bool holds(double value) const { return std::isfinite(value) && value >= lowest && value <= highest; }
};
// The numbers of the bound files are masses in daltons and counts of atoms.
// Without a range of its own (tools/bindings.table gives the ranges that
// chemistry allows), a mass is a finite number whose size does not pass a
// million: xs:double admits NaN and INF, and a search would carry a larger
// one into its fixed-point sums, where it overflows. An integer is any int.
inline constexpr number_range kAnyMass{-1e6, 1e6};
inline constexpr number_range kAnyInteger{INT_MIN, INT_MAX};

// Lists of texts, one child element each. An index out of range gives an
// empty text.
std::string getTextItem(const std::vector<std::string>& list, int index);
bool readTextList(vx_xml_document& doc, vx_xml_node element, const std::string& name,
                  std::vector<std::string>& list);
bool writeTextList(vx_xml_document& doc, vx_xml_node element, const std::string& name,
                   const std::vector<std::string>& list);
bool setTextItem(std::vector<std::string>& list, int index, const std::string& text);
bool removeTextItem(std::vector<std::string>& list, int index);
int findTextItem(const std::vector<std::string>& list, const std::string& text);

// Attributes (or child elements of that name, see vx_xml_document::hasValue).
// Each reader first makes the member absent with its default.
bool readText(vx_xml_document& doc, vx_xml_node element, const std::string& name,
              optional_value<std::string>& member, const std::string& def);
bool readInt(vx_xml_document& doc, vx_xml_node element, const std::string& name,
             optional_value<int>& member, int def, const number_range& range = kAnyInteger);
bool readBool(vx_xml_document& doc, vx_xml_node element, const std::string& name,
              optional_value<bool>& member, bool def);
bool readDouble(vx_xml_document& doc, vx_xml_node element, const std::string& name,
                optional_value<double>& member, const number_range& range = kAnyMass);
// A number kept with its text: only a text that reads as a number in the
// range is taken; anything else leaves the member absent and is recorded
// as a wrong format. A number out of its range is refused as no number, by
// these readers and by those of a streamed document below.
bool readNumberText(vx_xml_document& doc, vx_xml_node element, const std::string& name,
                    optional_value<std::string>& text, double& value, const number_range& range = kAnyMass);
// Sets text and value when the text reads as a number ("%lf") in the range;
// otherwise records CFG_XML_FIELD_WRONG_FORMAT in the list when one is given
// and changes nothing.
bool setNumberText(const std::string& text, const std::string& name, optional_value<std::string>& member,
                   double& value, vx_error_list* errors, const number_range& range = kAnyMass);

bool writeText(vx_xml_document& doc, vx_xml_node element, const std::string& name,
               const optional_value<std::string>& member);
bool writeInt(vx_xml_document& doc, vx_xml_node element, const std::string& name,
              const optional_value<int>& member);
bool writeBool(vx_xml_document& doc, vx_xml_node element, const std::string& name,
               const optional_value<bool>& member);
bool writeDouble(vx_xml_document& doc, vx_xml_node element, const std::string& name,
                 const optional_value<double>& member, const char* format);

// Optional child elements that hold only text (or an integer as text).
bool readChildText(vx_xml_document& doc, vx_xml_node element, const std::string& name,
                   optional_value<std::string>& member, const std::string& def);
bool readChildInt(vx_xml_document& doc, vx_xml_node element, const std::string& name,
                  optional_value<int>& member, int def);
bool writeChildText(vx_xml_document& doc, vx_xml_node element, const std::string& name,
                    const optional_value<std::string>& member);
bool writeChildInt(vx_xml_document& doc, vx_xml_node element, const std::string& name,
                   const optional_value<int>& member);

// The text of the element itself; always written.
bool readElementText(vx_xml_document& doc, vx_xml_node element, std::string& value);
bool writeElementText(vx_xml_document& doc, vx_xml_node element, const std::string& value);

// ---------------------------------------------------------------- streaming

// A validated document read as it streams past (vx_xml_element_sink): each
// element either fills an object (its attributes, then its children, each
// of which the object places), collects text into a string, or is passed
// over. The generated classes say where each of their child elements goes
// (streamChild) and read their attributes (fromAttributes); their reading
// of a document tree reads the same values.

// The first value that did not read as its type: the name and text of
// CFG_XML_FIELD_WRONG_FORMAT.
struct stream_failure {
  bool failed = false;
  std::string name;
  std::string text;
};

// The attributes of an element being read, and where a wrong value is told.
class stream_element {
 public:
  stream_element(const vx_xml_sink_attributes& attributes, stream_failure& failure)
      : attributes_(attributes), failure_(failure) {}
  std::optional<std::string> get(const std::string& name) const { return attributes_.get(name); }
  // Records the first value that does not read as its type; false.
  bool wrongFormat(const std::string& name, const std::string& text) const;

 private:
  const vx_xml_sink_attributes& attributes_;
  stream_failure& failure_;
};

// Where an element goes. All null: passed over, with everything inside it.
struct stream_slot {
  void* object = nullptr;
  bool (*attributes)(void* object, const stream_element& element) = nullptr;
  stream_slot (*child)(void* object, const std::string& name) = nullptr;
  std::string* text = nullptr;
};

// The object takes the element: Attributes reads its attributes.
template <class T, bool (T::*Attributes)(const stream_element&) = &T::fromAttributes>
stream_slot objectSlot(T& object) {
  stream_slot slot;
  slot.object = &object;
  slot.attributes = [](void* o, const stream_element& e) { return (static_cast<T*>(o)->*Attributes)(e); };
  slot.child = [](void* o, const std::string& name) { return static_cast<T*>(o)->streamChild(name); };
  return slot;
}
// Each element of the name is a new item of the list.
template <class T, bool (T::*Attributes)(const stream_element&) = &T::fromAttributes>
stream_slot listSlot(owned_list<T>& list) {
  return objectSlot<T, Attributes>(list.append());
}
// The first element of the name is the child; later ones are passed over,
// as the tree's reading takes only the first.
template <class T>
stream_slot childSlot(owned_child<T>& child) {
  return child.has() ? stream_slot() : objectSlot(child.emplace());
}
// The text of the first element of the name.
stream_slot childTextSlot(optional_value<std::string>& member);
// The text of each element of the name is a new item of the list.
stream_slot textListSlot(std::vector<std::string>& list);

// Attribute values, read as readText and its siblings read them from a tree.
bool readText(const stream_element& element, const std::string& name, optional_value<std::string>& member);
bool readInt(const stream_element& element, const std::string& name, optional_value<int>& member,
             const number_range& range = kAnyInteger);
bool readBool(const stream_element& element, const std::string& name, optional_value<bool>& member);
bool readDouble(const stream_element& element, const std::string& name, optional_value<double>& member,
                const number_range& range = kAnyMass);
bool readNumberText(const stream_element& element, const std::string& name, optional_value<std::string>& text,
                    double& value, const number_range& range = kAnyMass);

// Writes the object under a scratch root "MyName" and checks it against the
// schema type of its class.
template <class T>
std::string check(const vx_schema& schema, const T& object, bool deep) {
  vx_error_list scratch;
  vx_xml_document doc(scratch);
  vx_xml_node root = doc.createDocument("MyName", "");
  if (root.isNull() || !object.toXML(doc, root)) {
    return "Cannot create xml-element of the type " + object.typeName();
  }
  return deep ? vx_schema_validate_element_deep(schema, object.typeName(), doc, root)
              : vx_schema_validate_element(schema, object.typeName(), doc, root);
}

}  // namespace vendrax::binding
