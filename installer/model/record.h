// An installer record: fields 0 to n, each null, an integer or a string.
// Field 0 is the format field: formatting a record (Session::FormatRecord)
// takes field 0 as the template and its [1], [2], ... as the other fields.
#pragma once

#include <string>
#include <variant>
#include <vector>

namespace installer_model {

using Field = std::variant<std::monostate, int, std::u16string>;

class Record {
 public:
  // A record of the data fields 1 to dataFields, and field 0.
  explicit Record(unsigned dataFields) : fields_(dataFields + 1) {}

  unsigned DataFieldCount() const { return static_cast<unsigned>(fields_.size() - 1); }
  // Each returns false for an index above the record's last field.
  bool SetInteger(unsigned index, int value);
  bool SetString(unsigned index, std::u16string value);
  const Field& Get(unsigned index) const;
  bool IsNull(unsigned index) const { return std::holds_alternative<std::monostate>(Get(index)); }
  // The field as text: an integer in decimal, null as the empty text.
  std::u16string Text(unsigned index) const;

 private:
  std::vector<Field> fields_;
};

}  // namespace installer_model
