#include "nph_tolvex/front/form_switches.h"

#include <string>

#include "common/messages/error_numbers.h"
#include "common/messages/error_reporter.h"
#include "common/sys/string_utils.h"

namespace vendrax {

namespace {

// The characters of a switch's text that a warning shows.
constexpr std::size_t kShownText = 200;

// The texts that switch a field on, as a warning names them.
const char* onTexts(form_field field) { return field == kFieldICAT ? "\"on\"" : "\"on\" or \"1\""; }

bool readsAsOn(form_field field, const std::string& text) {
  if (compareNoCase(text.c_str(), "on") == 0) return true;
  switch (field) {
    case kFieldICAT:
      return false;
    case kFieldERRORTOLERANT:
      return text.find('1') != std::string::npos;
    default:
      return text == "1";
  }
}

bool readsAsOff(const std::string& text) {
  return isBlankFieldText(text) || text == "0" || compareNoCase(text.c_str(), "off") == 0;
}

}  // namespace

bool switchIsOn(int job, const form_fields& fields, form_field field) {
  const std::string& text = fields.value(field);
  if (readsAsOn(field, text)) return true;
  if (!readsAsOff(text)) {
    const char* name = form_field_table[static_cast<std::size_t>(field)];
    error_reporter::report(ERR_SWITCH_NEITHER_ON_NOR_OFF, job, name, text.substr(0, kShownText).c_str(), name,
                           onTexts(field));
  }
  return false;
}

}  // namespace vendrax
