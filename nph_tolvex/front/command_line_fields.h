// The fields of a request typed as NAME VALUE arguments. Such a request has
// no form to keep its names right, so an argument the search does not use
// is named with the reason: a field given a second time (the first value
// is searched), or a name that is no field (with the field it most likely
// meant). The "_" names are the request's own additions to the results
// file and are kept.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "nph_tolvex/model/form_fields.h"

namespace vendrax {

struct form_item;

// Fields that gather every item of their name; the others keep one value.
bool gathersItems(int field);

// The field a name that is no field most likely meant: the shortest field
// whose name begins with it, else the longest field name it begins with,
// else the nearest field name within one edit (two for names of five or
// more characters); none when no field is that close. Case is ignored.
std::optional<int> likelyField(std::string_view name);

// Names an argument that is not used (messages 562, 563, 564). field is
// the argument's field or -1; fields holds the values read so far; given
// records the fields seen. An item of a posted form (typed false) is named
// only when it gives a field a second time (message 562): a form page
// posts controls of its own that are no fields.
void reportUnusedArgument(int job, const form_item& item, int field, const form_fields& fields,
                          std::array<bool, kFormFieldCount>& given, bool typed);

}  // namespace vendrax
