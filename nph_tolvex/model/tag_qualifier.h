// One sequence tag of a query: a TAG or ETAG qualifier "tag(mass, residues,
// mass)", where the two masses are fragment ion m/z values of the spectrum
// and the residues the stretch of sequence between them. A query holds up to
// 100 (query::addTagQualifier makes and fills them).
//
// parse orients the tag so that lowMass is the smaller mass, and compiles
// the residue pattern read from the lowMass end (pattern) and read the other
// way (reversePattern). The tag plausibility check (query_matcher) then
// records in the tag which checks and ion types its masses fit; the fields
// for the tag windows and probabilities are filled before the search.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "nph_tolvex/model/compiled_pattern.h"

namespace vendrax {

class tag_qualifier {
 public:
  enum tag_kind : int { kTag = 0, kErrorTolerantTag = 1 };
  static constexpr int kIonTypeCount = 52;

  // The four ion-type tables, in the order they are kept:
  //   A: lowMass is 0; highMass is an N-terminal fragment of exactly the tag;
  //   C: lowMass is a C-terminal fragment, the tag running from it to the
  //      N-terminus, highMass the precursor;
  //   B: lowMass is an N-terminal fragment, the tag running from it to the
  //      C-terminus, highMass the precursor;
  //   D: lowMass is 0; highMass is a C-terminal fragment of exactly the tag.
  enum table_index : int { kTableA = 0, kTableC = 1, kTableB = 2, kTableD = 3, kTableCount = 4 };
  struct ion_fit_table {
    bool singlyFits = false;                 // some singly charged ion type fits
    bool doublyFits = false;                 // some doubly charged ion type fits
    std::array<bool, kIonTypeCount> fits{};  // by ion type code
  };

  tag_qualifier() = default;
  tag_qualifier(const tag_qualifier&) = delete;
  tag_qualifier& operator=(const tag_qualifier&) = delete;

  // The text becomes a copy of the first length characters.
  void setText(const char* source, int length);
  // Orients the tag (exchanging the masses and their windows when lowMass is
  // the larger) and compiles the pattern and its reverse (each character
  // reversed, every bracket exchanged with its partner). Sets the position
  // count, makes both probability arrays (positions + 1 entries) and clears
  // every check result. False when a pattern did not compile (compileRegex
  // has reported it).
  bool parse(const std::string& patternText, int positions, int job);
  // Clears valid, the three check results and the four tables.
  void clearChecks();

  int kind = kTag;
  std::string text;  // between the parentheses, as written
  double lowMass = 0;
  std::int64_t lowWindow[2] = {};  // fixed point, under the fragment tolerance
  double highMass = 0;
  std::int64_t highWindow[2] = {};
  compiled_pattern pattern;         // read from the lowMass end
  compiled_pattern reversePattern;  // read from the highMass end
  double tagProbability = 0;
  int positionCount = 0;  // a bracketed set or group counts as one position
  std::vector<double> positionProbabilities;
  std::vector<double> reversePositionProbabilities;
  int minimumLength = 1;  // residues the pattern needs at least
  double windowProbability = 0;
  bool valid = false;  // some check of the plausibility check succeeded
  bool differenceFits = false;
  bool doubledDifferenceFits = false;
  bool wholePeptideFits = false;
  std::array<ion_fit_table, kTableCount> tables{};
};

// The pattern read backwards: the characters in reverse order, "(" and ")",
// "[" and "]", "{" and "}" exchanged.
std::string reversePatternText(const std::string& pattern);

}  // namespace vendrax
