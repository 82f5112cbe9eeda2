// The form field table, the request's fields and the command-line request.
#include "nph_tolvex/front/search_form.h"

#include <algorithm>

#include "common/messages/error_numbers.h"
#include "common/messages/error_reporter.h"
#include "common/sys/string_utils.h"
#include "nph_tolvex/front/form_items.h"
#include "nph_tolvex/model/process_data.h"

namespace vendrax {

const std::array<const char*, kFormFieldCount> form_field_table = {
    "MP", "NM", "COM", "IATOL", "IA2TOL", "IASTOL", "IBTOL", "IB2TOL", "IBSTOL", "IYTOL", "IY2TOL",
    "IYSTOL", "SEG", "SEGT", "SEGTU", "LTOL", "TOL", "TOLU", "ITH", "ITOL", "ITOLU", "PFA", "DB",
    "MODS", "MASS", "CLE", "FILE", "PEAK", "QUE", "TWO", "SEARCH", "USERNAME", "USEREMAIL",
    "CHARGE", "INTERMEDIATE", "REPORT", "OVERVIEW", "FORMAT", "FORMVER", "FRAG", "IT_MODS",
    "USER00", "USER01", "USER02", "USER03", "USER04", "USER05", "USER06", "USER07", "USER08",
    "USER09", "USER10", "USER11", "USER12", "PRECURSOR", "TAXONOMY", "ACCESSION", "REPTYPE",
    "SUBCLUSTER", "ICAT", "INSTRUMENT", "ERRORTOLERANT", "FRAMES", "CUTOUT", "USERID",
    "QUANTITATION", "DECOY", "PEP_ISOTOPE_ERROR"};

const std::array<const char*, kPeakListFormatCount> kPeakListFormats = {
    "Tolvex generic",    "Sequest (.DTA)", "Finnigan (.ASC)",   "Micromass (.PKL)", "PerSeptive (.PKS)",
    "PerSeptive (.PKM)", "Sciex API III",  "Bruker reportfile", "Bruker (.XML)",    "mzData (.XML)"};

int lookupFormField(std::string_view name) {
  const std::string text(name);
  for (int i = 0; i < kFormFieldCount; ++i) {
    if (compareNoCase(text.c_str(), form_field_table[static_cast<std::size_t>(i)]) == 0) return i;
  }
  return -1;
}

const std::string& form_fields::value(int field) const {
  static const std::string empty;
  const std::optional<std::string>& v = values_[static_cast<std::size_t>(field)];
  return v ? *v : empty;
}

void form_fields::clear() {
  for (std::optional<std::string>& v : values_) v.reset();
}

form_fields& formFields() {
  static form_fields fields;
  return fields;
}

search_form_settings& searchFormSettings() {
  static search_form_settings settings;
  return settings;
}

std::string stripBackslashes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '\\') out += c;
  }
  return out;
}

namespace {

// A value of a command-line request: backslashes dropped, '_' a blank.
std::string argumentValue(std::string_view text) {
  std::string value = stripBackslashes(text);
  std::replace(value.begin(), value.end(), '_', ' ');
  return value;
}

}  // namespace

bool readCommandLineRequest(int count, const char* const* args, form_items& items) {
  constexpr std::size_t kMaxQueryText = 50000;
  int i = 0;
  while (i + 1 < count) {
    const std::string name = args[i];
    std::string value;
    if (name == "QUE") {
      for (++i; i < count && std::string_view(args[i]) != "CLE"; ++i) {
        value += args[i];
        value += ' ';
        if (value.size() > kMaxQueryText) {
          error_reporter::report(ERR_LINE_TOO_LONG, processData().jobNumber(), static_cast<int>(kMaxQueryText));
          return false;
        }
      }
    } else {
      value = args[i + 1];
      i += 2;
    }
    if (!items.add(name, argumentValue(value), false)) return false;
  }
  return true;
}

}  // namespace vendrax
