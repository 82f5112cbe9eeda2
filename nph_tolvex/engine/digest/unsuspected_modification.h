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
#include "nph_tolvex/engine/scoring/peptide_ion_scoring.h"

namespace vendrax {

class mass_component;
class modification;
class mod_position_strings;
struct search_params;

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

// The working lists of the walk, kept by the caller to reuse their room
// from peptide to peptide.
struct unsuspected_walk_lists {
  std::vector<int> siteRow;          // the record's sites among the peptide's first k residues
  std::vector<std::int64_t> deltas;  // per peptide residue: the delta of a counted copy there, else 0
};

// The walk over the error-tolerant modifications of one peptide, in list
// order. Unless the search is error tolerant and a modification's delta
// lies within the tolerance, the modification yields
// - a residue modification limited to one site at a time: once per usable
//   site, in peptide order; a usable site is a residue it lists that is
//   neither an X the ambiguity expander replaced nor a residue of a
//   variable modification that used all its sites;
// - another residue modification with a delta: each placement of 1, 2, ...
//   copies on the usable sites (from the fewest that bring the peptide into
//   the block's peptide mass range, while the copies fit the sites, that
//   range and the enumerator's limit), as the enumerator places them;
// - a terminal modification: once, at the terminus of the first of its site
//   types that fits the peptide.
// Each step clears the previous marks in mods and marks the new positions
// (mod_position_strings::kUnsuspectedSite; 0 and n + 1 for the termini).
// The enumerator, the peptide, the component, the parameters, mods and the
// lists must outlive the cursor.
class unsuspected_mod_cursor {
 public:
  static constexpr int kNoPosition = -1;

  unsuspected_mod_cursor(mod_site_enumerator& placer, const unsuspected_peptide& peptide,
                         const mass_component& component, const search_params& params, mod_position_strings& mods,
                         unsuspected_walk_lists& lists);

  // Moves to the next modification that applies (true); false once the list
  // is exhausted, and for every call after that.
  bool next();
  bool done() const { return state_ == walk_state::kDone; }
  // The next call passes over the current modification's further yields of
  // the same mass: the other sites of a one-site modification, the other
  // placements of the same number of copies.
  void passSameMass() { passSameMass_ = true; }

  // The current yield: the error-tolerant record's index, where the
  // modification sits, the entry residue of a one-site placement
  // (kNoPosition for counted copies and termini) and the mass it adds with
  // all its copies.
  int record() const { return record_; }
  unsuspected_kind kind() const { return kind_; }
  int position() const { return position_; }
  std::int64_t delta() const { return delta_; }
  // Counted copies: per peptide residue (from 0) the delta of the copy
  // placed there, else 0; null for any other yield.
  const std::int64_t* copyDeltas() const { return state_ == walk_state::kCounting ? deltas_.data() : nullptr; }
  // The work of the walk so far: each modification tried and each yield
  // costs a pass over the peptide's positions.
  std::int64_t work() const { return work_; }

 private:
  // Where the walk stands within the current record.
  enum class walk_state {
    kFresh,      // nothing of the record yielded yet
    kSiteByOne,  // the one-site placement at position_ yielded
    kCounting,   // the placements of copies_ copies under way
    kFinished,   // the terminal yield made: the record has no more
    kDone,       // the list is exhausted
  };

  bool nextOfRecord(const modification& m);
  bool nextSite(const modification& m);
  bool nextPlacement(const modification& m);
  bool terminal(const modification& m, std::int64_t ntermDelta, std::int64_t ctermDelta);
  bool usableSite(const modification& m, int k) const;
  bool occupiedByVariable(char residue) const;
  void mark(int position);
  void unmark();
  void clearYield();

  mod_site_enumerator& placer_;
  const unsuspected_peptide& peptide_;
  const mass_component& component_;
  const search_params& params_;
  mod_position_strings& mods_;
  int length_ = 0;
  std::int64_t tolerance_ = 0;  // the smaller of the peptide and fragment tolerances at the mass
  std::int64_t variantN_ = 0;   // the terminal groups of the peptide's terminal variant
  std::int64_t variantC_ = 0;

  walk_state state_ = walk_state::kFresh;
  int record_ = 0;
  unsuspected_kind kind_ = kUnsuspectedNone;
  int position_ = kNoPosition;
  std::int64_t delta_ = 0;
  int copies_ = 0;
  int sitesAvailable_ = 0;
  bool passSameMass_ = false;
  std::int64_t work_ = 0;
  std::vector<int>& siteRow_;
  std::vector<std::int64_t>& deltas_;
};

inline double toDaltons(std::int64_t fixed) { return static_cast<double>(fixed) / 65536.0; }

}  // namespace vendrax
