/*
 * Splits an ACCESSION value into words in one left-to-right pass, adding them to the caller's list
 * and reporting the quotes it cannot read.
 */
#include "nph_tolvex/front/accession_list.h"

#include <algorithm>
#include <string_view>

#include "common/messages/error_numbers.h"
#include "common/messages/error_reporter.h"

namespace vendrax {

namespace {

constexpr std::string_view kLineBlanks = " \t\r\n";
constexpr std::string_view kSeparators = " \t\r\n,";

void reportUnread(int job, std::string_view word) {
  error_reporter::report(ERR_INVALID_FORM_VALUE, job, std::string(word).c_str(), "ACCESSION");
}

}  // namespace

bool readAccessionWords(int job, const std::string& value, std::vector<std::string>& accessions) {
  const std::string_view text(value);
  std::size_t at = 0;
  while ((at = text.find_first_not_of(kSeparators, at)) != std::string_view::npos) {
    if (text[at] == '"') {
      const std::size_t close = text.find('"', at + 1);
      if (close == std::string_view::npos) {
        reportUnread(job, text.substr(at));
        break;
      }
      if (close == at + 1) reportUnread(job, "\"\"");
      else accessions.emplace_back(text.substr(at + 1, close - at - 1));
      // Scanning resumes right after the closing quote and needs no separator there: "A"B gives
      // the two words A and B.
      at = close + 1;
      continue;
    }
    const std::size_t end = std::min(text.find_first_of(kSeparators, at), text.size());
    accessions.emplace_back(text.substr(at, end - at));
    at = end;
  }
  // Commas count as content here although they separate words above, so a value of "," returns
  // true while adding nothing.
  return text.find_first_not_of(kLineBlanks) != std::string_view::npos;
}

}  // namespace vendrax
