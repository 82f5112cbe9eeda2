// The form field table, the request's fields and the command-line request.
#include "nph_tolvex/front/search_form.h"

#include "common/messages/error_numbers.h"
#include "common/messages/error_reporter.h"
#include "common/sys/command_line_value.h"
#include "common/sys/string_utils.h"
#include "nph_tolvex/model/form_items.h"

namespace vendrax {

// The position is the format's number, kept in search_form_settings::peakListFormat: "Finnigan
// (.ASC)" is 2. Reordering the names changes what a stored number means.
const std::array<const char*, kPeakListFormatCount> kPeakListFormats = {
    "Tolvex generic",    "Sequest (.DTA)", "Finnigan (.ASC)",   "Micromass (.PKL)", "PerSeptive (.PKS)",
    "PerSeptive (.PKM)", "Sciex API III",  "Bruker reportfile", "Bruker (.XML)",    "mzData (.XML)"};

std::string peakListFormatList() {
  std::string formats;
  for (const char* name : kPeakListFormats) formats += (formats.empty() ? "" : ", ") + std::string(name);
  return formats;
}

// An ordinary pair moves i by two; QUE moves it past its words and stops on CLE or the next QUE,
// which the outer loop then reads as a name.
bool readCommandLineRequest(int count, const char* const* args, form_items& items, int job) {
  constexpr std::size_t kMaxQueryText = 50000;
  int i = 0;
  while (i + 1 < count) {
    const std::string name = args[i];
    std::string value;
    if (name == "QUE") {
      // Every word up to CLE; a further QUE begins a query line of its own.
      for (++i; i < count && std::string_view(args[i]) != "CLE" && std::string_view(args[i]) != "QUE"; ++i) {
        value += args[i];
        value += ' ';
        // Counts the raw text with the blank after each word: one word of 49,999 characters just
        // fits, one of 50,000 is refused.
        if (value.size() > kMaxQueryText) {
          error_reporter::report(ERR_LINE_TOO_LONG, job, static_cast<int>(kMaxQueryText));
          return false;
        }
      }
    } else {
      value = args[i + 1];
      i += 2;
    }
    // Items added before a failure stay in items.
    if (!items.add(name, commandLineValue(value), false)) return false;
  }
  return true;
}

}  // namespace vendrax
