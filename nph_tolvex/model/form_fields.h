// The search form's fields: their names in table order, and the request's
// fields, one value (or none) per field name. The front end fills them from
// the request; the results file's parameters section records them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vendrax {

// The form fields in table order.
enum form_field : int {
  kFieldMP,
  kFieldNM,
  kFieldCOM,
  kFieldIATOL,
  kFieldIA2TOL,
  kFieldIASTOL,
  kFieldIBTOL,
  kFieldIB2TOL,
  kFieldIBSTOL,
  kFieldIYTOL,
  kFieldIY2TOL,
  kFieldIYSTOL,
  kFieldSEG,
  kFieldSEGT,
  kFieldSEGTU,
  kFieldLTOL,
  kFieldTOL,
  kFieldTOLU,
  kFieldITH,
  kFieldITOL,
  kFieldITOLU,
  kFieldPFA,
  kFieldDB,
  kFieldMODS,
  kFieldMASS,
  kFieldCLE,
  kFieldFILE,
  kFieldPEAK,
  kFieldQUE,
  kFieldTWO,
  kFieldSEARCH,
  kFieldUSERNAME,
  kFieldUSEREMAIL,
  kFieldCHARGE,
  kFieldINTERMEDIATE,
  kFieldREPORT,
  kFieldOVERVIEW,
  kFieldFORMAT,
  kFieldFORMVER,
  kFieldFRAG,
  kFieldIT_MODS,
  kFieldUSER00,  // USER00 to USER12 follow in order
  kFieldUSER12 = kFieldUSER00 + 12,
  kFieldPRECURSOR,
  kFieldTAXONOMY,
  kFieldACCESSION,
  kFieldREPTYPE,
  kFieldSUBCLUSTER,
  kFieldICAT,
  kFieldINSTRUMENT,
  kFieldERRORTOLERANT,
  kFieldFRAMES,
  kFieldCUTOUT,
  kFieldUSERID,
  kFieldQUANTITATION,
  kFieldDECOY,
  kFieldPEP_ISOTOPE_ERROR,
  kFieldCENTROID,
  kFormFieldCount
};

// The field names, indexed by form_field.
extern const std::array<const char*, kFormFieldCount> form_field_table;

// The index of the name in form_field_table (the whole name, ignoring
// case), or -1.
int lookupFormField(std::string_view name);

// The number a numeric field's text gives. Its whole text must be a finite
// decimal number (platform::parse_decimal), or for a whole-number field a
// whole one (platform::parse_whole: "20" or "20.0"); a blank text gives none without a word, so that the field keeps
// its default. Any other text is refused naming the field and the text
// (message 542 for a decimal comma, else 540 or 541), and gives none: the
// search is not run with a value other than the one typed. Messages are
// reported under job.
std::optional<double> fieldNumber(int job, std::string_view field, const std::string& text);
std::optional<std::int64_t> fieldWholeNumber(int job, std::string_view field, const std::string& text);

// The names of a list of modification names, wherever it is given (the
// MODS and IT_MODS fields of a form, the command line or a request on
// standard input; a generic peak list's IT_MODS= line; a query's IT_MODS()
// before its names are decoded): names are separated by commas, tabs or
// line ends, the blanks around a name are not part of it, and empty names
// are none.
std::vector<std::string> splitListedNames(std::string_view list);

// Whether such a list holds the name as one of its names, the whole name.
bool listsName(std::string_view list, std::string_view name);

// Whether a field's whole text is blank: empty, or blanks, tabs and line
// ends only. A field left blank is as one left out.
bool isBlankFieldText(std::string_view text);

// One value or none per field.
class form_fields {
 public:
  bool isSet(int field) const { return values_[static_cast<std::size_t>(field)].has_value(); }
  // The value; the empty string when unset.
  const std::string& value(int field) const;
  // Set and not empty.
  bool hasValue(int field) const { return isSet(field) && !value(field).empty(); }
  void set(int field, std::string value) { values_[static_cast<std::size_t>(field)] = std::move(value); }
  void unset(int field) { values_[static_cast<std::size_t>(field)].reset(); }
  void clear();

 private:
  std::array<std::optional<std::string>, kFormFieldCount> values_;
};

}  // namespace vendrax
