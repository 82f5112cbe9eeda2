/*
 * Prepares a sequence tag for matching in both reading directions, with parse resetting what an
 * earlier plausibility check left.
 */
#include "nph_tolvex/model/tag_qualifier.h"

#include <utility>

#include "common/sys/string_utils.h"

namespace vendrax {

std::string reversePatternText(const std::string& pattern) {
  std::string reversed = pattern;
  reverseString(reversed.data(), true);
  return reversed;
}

void tag_qualifier::setText(const char* source, int length) { text.assign(source, static_cast<std::size_t>(length)); }

bool tag_qualifier::parse(const std::string& patternText, int positions, int job) {
  std::string forward = patternText;
  std::string backward = reversePatternText(patternText);
  // Masses, windows and patterns must be exchanged together, or the pattern would be read from the
  // wrong end.
  if (lowMass > highMass) {
    std::swap(lowMass, highMass);
    std::swap(lowWindow, highWindow);
    std::swap(forward, backward);
  }
  positionCount = positions;
  positionProbabilities.assign(static_cast<std::size_t>(positions) + 1, 0.0);
  reversePositionProbabilities.assign(static_cast<std::size_t>(positions) + 1, 0.0);
  clearChecks();
  // Both patterns are compiled even if the first fails, so errors in either are reported.
  bool compiled = pattern.compile(forward, job);
  return reversePattern.compile(backward, job) && compiled;
}

void tag_qualifier::clearChecks() {
  valid = differenceFits = doubledDifferenceFits = wholePeptideFits = false;
  tables = {};
}

}  // namespace vendrax
