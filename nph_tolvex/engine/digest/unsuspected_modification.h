// In error-tolerant matching a peptide is also tried with one modification
// the request did not select: a cursor walks the mass component's
// error-tolerant modifications for one peptide and yields each applicable
// one with its mass delta and position (a residue, found one site at a time
// or as counted copies, or a terminus), until the list is exhausted.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "nph_tolvex/engine/digest/mod_site_enumerator.h"

namespace vendrax {

class mass_component;
class modification;
class mod_position_strings;
struct search_params;

// Type bits of an error-tolerant modification (1 << its definition type).
enum unsuspected_site : int {
  kSiteResidue = 1,
  kSitePeptideNterm = 2,
  kSitePeptideCterm = 4,
  kSiteProteinNterm = 8,
  kSiteProteinCterm = 16,
  kSiteNtermResidue = 32,
  kSiteCtermResidue = 64,
  kSiteProteinNtermResidue = 128,
  kSiteProteinCtermResidue = 256,
};

struct unsuspected_mod_cursor {
  int kind = 0;       // 0 none, 1 residue, 2 N-terminus, 3 C-terminus
  int position = -1;  // residue index in the entry for kind 1
  std::int64_t delta = 0;
  std::int64_t secondDelta = 0;
  int copies = 0;
  int sitesAvailable = 0;
  int listIndex = -2;  // the next modification to try; -2 before the first
  bool counting = false;  // the counted placement of the current modification has started
  std::vector<std::int64_t> deltas;  // per peptide residue: the delta of a counted copy there, else 0

  void reset() {
    kind = 0;
    position = -1;
    delta = secondDelta = 0;
    copies = 0;
    counting = false;
  }
};

struct unsuspected_peptide {
  std::string_view entry;  // the entry's residues
  int start = 0;           // the peptide's first and last residue in the entry
  int end = 0;
  std::int64_t mass = 0;              // fixed point
  std::int64_t lowerDifference = 0;   // lowest peptide mass of the block less the mass (0 when not lighter)
  std::int64_t upperDifference = 0;   // highest peptide mass less the mass
  const modification* terminalVariant = nullptr;
  std::span<const bool> siteLimited;       // per error-tolerant record: one site at a time
  std::span<const bool> substituted;       // per peptide residue: an X the ambiguity expander replaced
  std::span<const int> variableCounts;     // per variable record: copies placed on the peptide
  std::span<const int> variableSites;      // per variable record: its sites in the peptide
};

// Moves the cursor to the next applicable modification (true), or sets done
// and resets the cursor when the list is exhausted. mods receives the marked
// position (127) and its list index travels in the cursor.
bool nextUnsuspectedModification(mod_site_enumerator& placer, const unsuspected_peptide& peptide, bool& done,
                                 unsuspected_mod_cursor& cursor, const mass_component& component,
                                 const search_params& params, mod_position_strings& mods);

inline double toDaltons(std::int64_t fixed) { return static_cast<double>(fixed) / 65536.0; }

}  // namespace vendrax
