/*
 * Stores and reads fields by index with every access bounds-checked: the setters report a bad
 * index, while the readers treat it as a null field.
 */
#include "installer/model/record.h"

#include "installer/pal/utf.h"

namespace installer_model {

bool Record::SetInteger(unsigned index, int value) {
  if (index >= fields_.size()) return false;
  fields_[index] = value;
  return true;
}

bool Record::SetString(unsigned index, std::u16string value) {
  if (index >= fields_.size()) return false;
  fields_[index] = std::move(value);
  return true;
}

// The shared static null gives out-of-range reads something to refer to that outlives the call.
const Field& Record::Get(unsigned index) const {
  static const Field null;
  return index < fields_.size() ? fields_[index] : null;
}

std::u16string Record::Text(unsigned index) const {
  const Field& field = Get(index);
  if (const int* number = std::get_if<int>(&field)) return PAL::ToWide(std::to_string(*number));
  if (const auto* text = std::get_if<std::u16string>(&field)) return *text;
  return {};
}

}  // namespace installer_model
