/*
 * Looks up form field names, reads numbers and lists of names out of field text, and holds one
 * optional text per field. The index that lookupFormField returns is the one form_fields takes to
 * reach a value. Both number readers follow the same path: blank text returns early, a platform
 * parser judges the rest, and refuseFieldNumber chooses the message for text that failed.
 */
#include "nph_tolvex/model/form_fields.h"

#include <algorithm>

#include "common/messages/error_numbers.h"
#include "common/messages/error_reporter.h"
#include "common/sys/string_utils.h"
#include "platform/numbers.h"

namespace vendrax {

// The position of a name must equal its form_field value. The compiler rejects one name too many
// but not one too few, which would leave a null pointer at the end for lookupFormField to compare.
const std::array<const char*, kFormFieldCount> form_field_table = {
    "MP", "NM", "COM", "IATOL", "IA2TOL", "IASTOL", "IBTOL", "IB2TOL", "IBSTOL", "IYTOL", "IY2TOL",
    "IYSTOL", "SEG", "SEGT", "SEGTU", "LTOL", "TOL", "TOLU", "ITH", "ITOL", "ITOLU", "PFA", "DB",
    "MODS", "MASS", "CLE", "FILE", "PEAK", "QUE", "TWO", "SEARCH", "USERNAME", "USEREMAIL",
    "CHARGE", "INTERMEDIATE", "REPORT", "OVERVIEW", "FORMAT", "FORMVER", "FRAG", "IT_MODS",
    "USER00", "USER01", "USER02", "USER03", "USER04", "USER05", "USER06", "USER07", "USER08",
    "USER09", "USER10", "USER11", "USER12", "PRECURSOR", "TAXONOMY", "ACCESSION", "REPTYPE",
    "SUBCLUSTER", "ICAT", "INSTRUMENT", "ERRORTOLERANT", "FRAMES", "CUTOUT", "USERID",
    "QUANTITATION", "DECOY", "PEP_ISOTOPE_ERROR", "CENTROID"};

int lookupFormField(std::string_view name) {
  const std::string text(name);
  for (int i = 0; i < kFormFieldCount; ++i) {
    if (compareNoCase(text.c_str(), form_field_table[static_cast<std::size_t>(i)]) == 0) return i;
  }
  return -1;
}

namespace {

// Refuses a field's text that is no number of its kind: a decimal comma is
// named as such, with the number it stands for.
void refuseFieldNumber(int job, std::string_view field, const std::string& text, message_site notNumber) {
  const std::string name(field);
  std::string pointed = text;
  std::replace(pointed.begin(), pointed.end(), ',', '.');
  // "0,5" has one comma, no point, and parses as 0.5, so it gets the decimal comma message;
  // "1,234.5" and "1,2,3" get the plain one.
  if (std::count(text.begin(), text.end(), ',') == 1 && text.find('.') == std::string::npos &&
      platform::parse_decimal(pointed)) {
    error_reporter::report(ERR_FIELD_DECIMAL_COMMA, job, name.c_str(), text.c_str(), pointed.c_str());
  } else {
    error_reporter::report(notNumber, job, name.c_str(), text.c_str());
  }
}

}  // namespace

std::optional<double> fieldNumber(int job, std::string_view field, const std::string& text) {
  // Blank and refused text both return an empty optional; only the reported message tells them
  // apart.
  if (isBlankFieldText(text)) return std::nullopt;
  const std::optional<double> value = platform::parse_decimal(text);
  if (!value) refuseFieldNumber(job, field, text, ERR_FIELD_NOT_A_NUMBER);
  return value;
}

std::optional<std::int64_t> fieldWholeNumber(int job, std::string_view field, const std::string& text) {
  if (isBlankFieldText(text)) return std::nullopt;
  const std::optional<std::int64_t> value = platform::parse_whole(text);
  if (!value) refuseFieldNumber(job, field, text, ERR_FIELD_NOT_A_WHOLE_NUMBER);
  return value;
}

std::vector<std::string> splitListedNames(std::string_view list) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // start equals list.size() for an empty list or after a trailing comma; substr then yields an
  // empty name, which is dropped.
  while (start <= list.size()) {
    const std::size_t end = std::min(list.find_first_of(",\t\r\n", start), list.size());
    std::string_view name = list.substr(start, end - start);
    // For a name of blanks only, min turns npos into the full size and empties the view; in the
    // next line npos + 1 wraps to 0, so nothing more is removed.
    name.remove_prefix(std::min(name.find_first_not_of(' '), name.size()));
    name.remove_suffix(name.size() - (name.find_last_not_of(' ') + 1));
    if (!name.empty()) out.emplace_back(name);
    start = end + 1;
  }
  return out;
}

bool listsName(std::string_view list, std::string_view name) {
  const std::vector<std::string> names = splitListedNames(list);
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool isBlankFieldText(std::string_view text) { return text.find_first_not_of(" \t\r\n") == std::string_view::npos; }

// The reference points into values_ or to one shared empty string, so a later set, unset or clear
// of the field can change or invalidate it. The index is not checked: the -1 of lookupFormField
// must not get here.
const std::string& form_fields::value(int field) const {
  static const std::string empty;
  const std::optional<std::string>& v = values_[static_cast<std::size_t>(field)];
  return v ? *v : empty;
}

void form_fields::clear() {
  for (std::optional<std::string>& v : values_) v.reset();
}

}  // namespace vendrax
