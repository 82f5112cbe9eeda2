// What each field of the search form means, the values it takes and what the
// search uses when the field is left out: one entry per field of
// form_field_table (search_form.h), in table order, a run of fields that
// mean the same sharing one entry. It is the text of `nph-tolvex1 --help`
// and of the reference page docs/search_fields.md.
#pragma once

#include <array>
#include <string>

#include "nph_tolvex/front/search_form.h"

namespace vendrax {

// A list of accepted values that the program holds in a table of its own.
enum class field_vocabulary { kNone, kUnits, kFragmentUnits, kSearchTypes, kPeakListFormats };

struct search_field_help {
  form_field first;  // the field, or the first of a run of fields
  form_field last;   // the same, or the last of the run
  const char* meaning;
  const char* values;  // followed by the vocabulary's values, when there is one
  field_vocabulary vocabulary;
  const char* defaultValue;  // what the search uses when the field is left out
};

inline constexpr std::size_t kSearchFieldHelpCount = 49;
extern const std::array<search_field_help, kSearchFieldHelpCount> kSearchFieldHelp;

// The entry's names: the field's name, or the names of the run joined by
// ", ".
std::string fieldHelpName(const search_field_help& help);

// The accepted values: the entry's text, then the vocabulary's values
// joined by ", ", each in double quotes.
std::string fieldHelpValues(const search_field_help& help);

// How the program is run: its command lines, how a command-line search is
// given and its options.
std::string programUsage(const std::string& programPath);

// The text that `nph-tolvex1 --help` prints: the program's usage, then every
// field of a command-line search with its meaning, values and default.
std::string searchFieldsHelp(const std::string& programPath);

}  // namespace vendrax
