// Shared by the engine tests: the trypsin rules (cut after K or R, not
// before P).
#pragma once

#include "nph_tolvex/model/cleavage_rules.h"
#include "quorlib/chemistry/vx_enzymes_file.h"

namespace vendrax::test {

inline cleavage_rules trypsin() {
  vx_enzyme enzyme;
  enzyme.setTitle("Trypsin");
  enzyme.addCutter(vx_enzyme::kCterm, "KR", "P");
  cleavage_rules rules;
  rules.fillFromEnzyme(enzyme);
  return rules;
}

}  // namespace vendrax::test
