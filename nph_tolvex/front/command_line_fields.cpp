/*
 * Explains arguments that a request gives but the search does not use. reportUnusedArgument
 * separates repeated fields from unknown names, and for a typed unknown name asks likelyField for
 * a suggestion, found by comparing prefixes and edit distances over the form field table. The
 * record of fields already seen belongs to the caller and carries over between calls.
 */
#include "nph_tolvex/front/command_line_fields.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "common/messages/error_numbers.h"
#include "common/messages/error_reporter.h"
#include "nph_tolvex/model/form_items.h"

namespace vendrax {

namespace {

constexpr std::size_t kShownValue = 200;

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Levenshtein distance in a single row: after pass i, row[j] is the cost of turning the first i
// characters of a into the first j of b.
std::size_t editDistance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      // Saved before it is overwritten, since the next column needs it as its diagonal.
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

bool gathersItems(int field) {
  return field == kFieldMODS || field == kFieldIT_MODS || field == kFieldACCESSION || field == kFieldQUE;
}

std::optional<int> likelyField(std::string_view name) {
  const std::string typed = upper(name);
  if (typed.empty()) return std::nullopt;
  std::optional<int> longer, shorter, near;
  std::size_t nearest = typed.size() >= 5 ? 2 : 1;
  for (int i = 0; i < kFormFieldCount; ++i) {
    const std::string_view field = form_field_table[static_cast<std::size_t>(i)];
    const auto length = [](std::optional<int> f) {
      return std::string_view(form_field_table[static_cast<std::size_t>(*f)]).size();
    };
    if (field.starts_with(typed) && (!longer || field.size() < length(longer))) longer = i;
    if (std::string_view(typed).starts_with(field) && (!shorter || field.size() > length(shorter))) shorter = i;
    const std::size_t distance = editDistance(typed, field);
    // The first field accepted may lie at the limit itself; later ones must be strictly nearer, so
    // the earlier table entry wins a tie.
    if (distance <= nearest && (!near || distance < nearest)) {
      near = i;
      nearest = distance;
    }
  }
  return longer ? longer : shorter ? shorter : near;
}

void reportUnusedArgument(int job, const form_item& item, int field, const form_fields& fields,
                          std::array<bool, kFormFieldCount>& given, bool typed) {
  const std::string argument = item.name + "=" + item.value.substr(0, kShownValue);
  if (field < 0) {
    if (item.name.starts_with('_') || !typed) return;
    if (const std::optional<int> meant = likelyField(item.name))
      error_reporter::report(ERR_NOT_A_FIELD_MEANT, job, argument.c_str(), item.name.c_str(),
                             form_field_table[static_cast<std::size_t>(*meant)]);
    else
      error_reporter::report(ERR_NOT_A_FIELD, job, argument.c_str(), item.name.c_str());
    return;
  }
  bool& seen = given[static_cast<std::size_t>(field)];
  // The first call for a field only marks it, so a repeat is noticed only when the caller also
  // passes in the argument that was used.
  if (seen && !gathersItems(field))
    error_reporter::report(ERR_FIELD_GIVEN_TWICE, job, form_field_table[static_cast<std::size_t>(field)],
                           fields.value(field).substr(0, kShownValue).c_str(), item.value.substr(0, kShownValue).c_str());
  seen = true;
}

}  // namespace vendrax
