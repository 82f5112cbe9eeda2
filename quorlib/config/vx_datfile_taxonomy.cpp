// Reader and writer of the Taxonomy_<n> sections of the main configuration
// file. Every line is stored as read (so a save writes it back, valid or not);
// the section reads the values of its known keys itself.
#include <algorithm>
#include <optional>

#include "quorlib/config/line_values.h"
#include "quorlib/config/text_helpers.h"
#include "quorlib/config/vx_datfile.h"

namespace vendrax {

bool vx_datfile::readTaxonomySection(vx_filesource& source, const std::string& header) {
  // A section that cannot be taken is kept as text, so a save writes it back.
  // The number is all that follows "Taxonomy_" (trailing blanks aside):
  // "Taxonomy_1a" is not section 1, or a save would write it as "Taxonomy_1".
  const char* digits = header.c_str() + std::min<std::size_t>(9, header.size());
  const char* end = nullptr;
  std::optional<std::int64_t> number = line_values::leadingInteger(digits, 10, &end);
  if (number && end && *skipChars(end, " \t") != '\0') number.reset();
  if (!number || *number < 0 || *number > kMaxTaxonomyRules) {
    errors_.addError(CFG_TAXONOMY_INVALID_ENTRY, fileName_.c_str(), header.c_str());
    return keepSectionAsText(source, header, false);
  }
  const int n = static_cast<int>(*number);
  if (taxonomyRules_[n]) {
    // Kept as text; a save would write it before or after the first section
    // of the number by the fixed order of sections, and the next read would
    // take the other one. The file must be mended by hand.
    errors_.addError(CFG_TAXONOMY_DUPLICATE_NUMBER, n);
    saveRefused_ = true;
    return keepSectionAsText(source, header, false);
  }
  taxonomyRules_[n] = std::make_unique<vx_taxonomyrules>();
  vx_taxonomyrules& rules = *taxonomyRules_[n];
  rules.beginRead();
  bool ended = readPropertyLines(
      source, rules, [&](const std::string& line) { rules.readLine(line, errors_, fileName_); });
  rules.endRead(errors_, fileName_);
  return ended;
}

void vx_datfile::writeTaxonomySection(std::FILE* file, int n) {
  writePropertyLines(file, "Taxonomy_" + std::to_string(n), *taxonomyRules_[n]);
}

}  // namespace vendrax
