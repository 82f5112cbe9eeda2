// The request's form items: every name and value of the search form as the
// upload reader found them, in the order received, with a flag telling
// whether the item came from a NAME=value line inside the uploaded file or
// query area (embedded) rather than from a part of the form. The search form
// validation turns them into the request's settings.
//
// The list holds at most kCapacity items; add refuses more (the caller
// reports the message that fits its input).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace vendrax {

struct form_item {
  std::string name;
  std::string value;
  bool embedded = false;  // from a NAME=value line of the uploaded data
};

class form_items {
 public:
  static constexpr std::size_t kCapacity = 1000100;

  // Appends the item; false (nothing added) when the list is full.
  bool add(std::string name, std::string value, bool embedded);
  // Appends the item without the capacity test (the "_" names of an
  // uploaded file, which the reader takes whatever their number).
  void addUnbounded(std::string name, std::string value, bool embedded);
  // Moves every item of other to the end of this list; other is left empty.
  void append(form_items& other);
  // Removes every item that is not embedded and whose name equals the name
  // of an embedded item: values given inside the uploaded data override the
  // form's. The remaining items keep their order.
  void dropOverriddenItems();
  void clear() { items_.clear(); }

  std::size_t count() const { return items_.size(); }
  bool full() const { return items_.size() >= kCapacity; }
  const form_item& operator[](std::size_t index) const { return items_[index]; }
  // The first item of that name (exact comparison), or null.
  const form_item* find(const std::string& name) const;

  std::vector<form_item>::const_iterator begin() const { return items_.begin(); }
  std::vector<form_item>::const_iterator end() const { return items_.end(); }

 private:
  std::vector<form_item> items_;
};

}  // namespace vendrax
