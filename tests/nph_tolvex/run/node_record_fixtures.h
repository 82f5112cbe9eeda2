// The master's database and a node's sound records of it, for the tests of
// the master's checks of what a node sends.
#pragma once

#include <string>

#include "nph_tolvex/engine/records/peptide_match.h"
#include "nph_tolvex/engine/records/protein_hit.h"
#include "tests/nph_tolvex/run/fake_master_entries.h"

namespace vendrax::testing_support {

inline constexpr int kQueries = 2;

// The master's database; the node's share is entries 0 to 9.
inline fake_master_entries masterDatabase() {
  return fake_master_entries({{3, {"YMR235C", "MKNGFQTGSASKR"}},
                              {4, {"YGR157W", "AAXDEFK"}},
                              {7, {"YNGKEVAK", "KNGKEVAKR"}},
                              {6, {"YEMPTY", ""}},
                              {8, {"YINSIDE", "RRRKNGFQTGSASKR"}},
                              {12, {"YOUTSIDE", "PEPTIDEK"}}});
}
inline const entry_bounds kShare{0, 9};

// NGFQTGSASK of entry 3, as the node sends it.
inline peptide_match soundMatch() {
  peptide_match match;
  match.sequence = "NGFQTGSASK";
  match.entryIndex = 3;
  match.peptideStart = 2;
  match.score = 40;
  match.mods.init(10, false);
  protein_ref ref;
  ref.entry = 3;
  ref.start = 2;
  ref.end = 11;
  ref.before = 'K';
  ref.after = 'R';
  ref.count = 1;
  ref.accession = "YMR235C";
  match.proteins.push_back(ref);
  return match;
}

// A protein record of entry 3 whose query 1 matched residues 2 to 11.
inline protein_hit soundHit() {
  protein_hit hit(kQueries + 1);
  hit.entry = 3;
  hit.scores[0] = 30;
  protein_hit_query& q = hit.touch(1);
  q.matched = 2;
  q.start = 2;
  q.end = 11;
  q.count = 1;
  q.mods.init(10, false);
  return hit;
}

}  // namespace vendrax::testing_support
