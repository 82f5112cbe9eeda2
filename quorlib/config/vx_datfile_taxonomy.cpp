// Reader and writer of the Taxonomy_<n> sections of the main configuration
// file. Every line is stored as read (so a save writes it back, valid or not);
// the section reads the values of its known keys itself.
#include <algorithm>
#include <optional>

#include "quorlib/config/line_values.h"
#include "quorlib/config/vx_datfile.h"

namespace vendrax {

bool vx_datfile::readTaxonomySection(vx_filesource& source, const std::string& header) {
  // A section that cannot be taken is kept as text, so a save writes it back.
  std::optional<int> number =
      line_values::leadingInt(header.c_str() + std::min<std::size_t>(9, header.size()));
  if (!number || *number < 0 || *number > kMaxTaxonomyRules) {
    errors_.addError(CFG_TAXONOMY_INVALID_ENTRY, fileName_.c_str(), header.c_str());
    return keepSectionAsText(source, header, false);
  }
  const int n = *number;
  if (taxonomyRules_[n]) {
    errors_.addError(CFG_TAXONOMY_DUPLICATE_NUMBER, n);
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
