// The plausibility check of a query's sequence tags. For one tag at one
// charge state of its query, the matcher decides whether some combination
// of the tag's residues, the stage's fixed and variable modifications (with
// their neutral losses) and the peptide termini explains the tag's masses,
// and records in the tag which checks and ion types do:
//
// - lowMass not 0: the residues fill the difference of the two masses
//   (singly, or doubly charged when |charge| > 1); when highMass is the
//   precursor, lowMass is read as an N-terminal fragment with the residues
//   running to the C-terminus (table B) or as a C-terminal fragment with
//   them running to the N-terminus (table C).
// - lowMass 0: highMass is an N-terminal (table A) or C-terminal (table D)
//   fragment made of exactly the tag's residues; when highMass is the
//   precursor, the tag's residues may also be the whole peptide.
//
// Windows come from the measured values (the fragment tolerance, and for
// tables B and C the peptide tolerance on top); the residue side is exact
// fixed-point arithmetic. Flags only accumulate in the tag over the charges
// tried (tag_qualifier::parse clears them). The query-line reader makes one
// matcher per tag and charge; the tag, the rules and the component belong
// to the caller.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "nph_tolvex/model/tag_qualifier.h"
#include "nph_tolvex/model/var_mod_placement.h"

namespace vendrax {

class mass_component;
struct frag_rules;
struct search_params;

class query_matcher {
 public:
  // A combination is one set of sums tested against the windows; a tag
  // whose combinations run past this many is left with what was found.
  static constexpr long kMaxCombinations = 4000000;

  query_matcher() = default;
  query_matcher(const query_matcher&) = delete;
  query_matcher& operator=(const query_matcher&) = delete;

  // Checks the tag at the charge (signed) for a query of relative mass
  // precursorMass, with the instrument's rules and the stage's component,
  // under the tolerances and mass type of the search parameters. Returns
  // the tag's valid flag.
  bool prepare(double precursorMass, int charge, tag_qualifier& tag, const frag_rules& rules,
               const mass_component& component, const search_params& params);

 private:
  struct window {
    std::int64_t low = 0;
    std::int64_t high = 0;
    bool holds(std::int64_t mass) const { return mass >= low && mass <= high; }
  };
  struct table_windows {
    bool enabled = false;
    std::array<bool, tag_qualifier::kIonTypeCount> codeEnabled{};
    std::array<window, tag_qualifier::kIonTypeCount> codes{};
  };
  // The sums of one combination.
  struct sums {
    std::int64_t residues = 0;    // the tag's residues as fragment masses
    std::int64_t ntermGroup = 0;  // fragment masses of the terminal groups
    std::int64_t ctermGroup = 0;
    std::int64_t peptide = 0;  // the tag's residues and groups as a whole peptide
  };

  // Enables the table's codes of the series the rules use, singly or
  // doubly charged, with their windows.
  void setTableCodes(int table, std::int64_t nlow, std::int64_t nhigh, bool doubly, const frag_rules& rules);
  window fragmentWindow(std::int64_t centre) const;
  window precursorSideWindow(std::int64_t centre) const;
  // Each alternative of the pattern's sets and groups from position at;
  // false once the enumeration is to stop.
  bool expandAlternatives(const std::string& pattern, std::size_t at, std::string& work);
  bool checkAlternative(const std::string& residues);
  // Tests the enabled checks not met yet; false once none is left.
  bool testMasses(const sums& s, bool admitAB, bool admitCD);
  bool anyCheckLeft() const;

  tag_qualifier* tag_ = nullptr;
  const mass_component* component_ = nullptr;
  const search_params* params_ = nullptr;
  var_mod_placement placement_;
  std::string lossText_;
  long combinations_ = 0;

  bool differenceCheck_ = false;
  bool doubledDifferenceCheck_ = false;
  bool wholePeptideCheck_ = false;
  window differenceWindow_;
  window doubledDifferenceWindow_;
  window precursorWindow_;
  std::array<table_windows, tag_qualifier::kTableCount> tables_{};
};

}  // namespace vendrax
