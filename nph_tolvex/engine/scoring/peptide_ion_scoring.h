// The ion score of one candidate peptide against one MS/MS query over every
// placement of its variable modifications and every combination of the
// master neutral losses of its modifications: each attempt is matched and
// scored; an attempt that reaches the query's report level is recorded; the
// best score of the call goes into the query's list of best scores.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

#include "nph_tolvex/engine/scoring/ion_ladder.h"
#include "nph_tolvex/engine/scoring/peptide_score.h"
#include "nph_tolvex/engine/records/query_score_lists.h"
#include "nph_tolvex/model/engine_names.h"
#include "nph_tolvex/model/mod_position_strings.h"

namespace vendrax {

class ion_list;
class placement_list;
class var_mod_placement;

// Where an unsuspected modification sits.
enum unsuspected_kind : int {
  kUnsuspectedNone = 0,
  kUnsuspectedOnResidue = 1,
  kUnsuspectedOnNterm = 2,
  kUnsuspectedOnCterm = 3,
};

// The peptide's unsuspected modification.
struct unsuspected_modification {
  unsuspected_kind kind = kUnsuspectedNone;
  int position = 0;  // residue 1 ... n on a residue; 0 when it has no one site
  std::int64_t delta = 0;  // with all its copies
  int record = -1;  // error-tolerant record index
  // Counted copies on residues: per residue (from 0) the delta of the copy
  // placed there, else 0; null for a modification with one site.
  const std::int64_t* copyDeltas = nullptr;

  // Whether it (or a copy of it) sits on residue k (1 ... n), and the delta
  // it puts there.
  bool sitsAt(int k) const {
    return kind == kUnsuspectedOnResidue && (copyDeltas ? copyDeltas[k - 1] != 0 : position == k);
  }
  std::int64_t deltaAt(int k) const { return !sitsAt(k) ? 0 : copyDeltas ? copyDeltas[k - 1] : delta; }
};

// What one call needs besides the matcher.
struct peptide_ion_request {
  std::string_view peptide;
  std::int64_t ntermGroup = 0;  // the terminal variant's groups less their loss
  std::int64_t ctermGroup = 0;
  int terminalIndex = 0;
  unsuspected_modification unsuspected;
  // The peptide neutral-loss peak lists of the modifications present; their
  // largest rank is the starting level when the search requires peptide
  // losses, and their peaks are reserved when it uses them.
  std::span<const ion_list* const> peptideLossLists;
  bool requiredPeptideLosses = false;
  bool peptideLosses = false;
  // With residue variable modifications: the peptide's distinct placements
  // (codes are variable record indexes, codes and deltas by residue from
  // 0), else null.
  const placement_list* placements = nullptr;
  var_mod_placement* neutralLosses = nullptr;   // null when no site has two or more losses
  // The job-control check made before every placement with the search
  // thread's index (a pause waits there, a kill ends the thread); null
  // outside a search.
  job_control_check jobControl = nullptr;
  int jobControlCaller = 0;
  double reportLevel = 0;   // the score of the query's lowest reported match
  double bestSoFar = 0;
  score_settings settings;
  // The matching work (ion_matcher::work) the call may spend: no placement
  // is tried once its earlier ones have spent it.
  std::int64_t workLimit = INT64_MAX;
};

// Called for every attempt that reaches the report level: a reference to
// the caller's callable (which must outlive the call), made without
// allocating.
class record_match {
 public:
  template <class F>
    requires std::is_invocable_v<const F&, const ion_score_details&, const mod_position_strings&, double>
  record_match(const F& callable)
      : callable_(&callable), call_([](const void* c, const ion_score_details& d, const mod_position_strings& m,
                                       double score) { (*static_cast<const F*>(c))(d, m, score); }) {}
  void operator()(const ion_score_details& d, const mod_position_strings& m, double score) const {
    call_(callable_, d, m, score);
  }

 private:
  const void* callable_;
  void (*call_)(const void*, const ion_score_details&, const mod_position_strings&, double);
};

// The working records of scorePeptideIons, owned by the search thread and
// reused by every call so that a call allocates nothing once they have
// grown to the longest peptide. Nothing in them carries over from one call
// to the next: a call writes every element before it reads it.
struct peptide_ion_scratch {
  static constexpr std::size_t kPositions = ion_ladder::kMaxResidues + 2;  // 0 ... n + 1
  struct attempt_state {
    std::array<std::int64_t, kPositions> deltas;  // by position 1 ... n
    std::array<std::int32_t, kPositions> codes;   // for the neutral-loss placement
    std::array<std::int64_t, kPositions> lossN;
    std::array<std::int64_t, kPositions> lossC;
  };
  // Allocated once and not zeroed: a call writes positions 1 ... n of the
  // deltas and codes (all that the ladders and the neutral-loss placement
  // read) and clears the loss rows before each combination fills them.
  std::unique_ptr<attempt_state> state = std::make_unique_for_overwrite<attempt_state>();
  mod_position_strings original;  // the modification strings as the call received them
  mod_position_strings work;      // those of the attempt under way
  std::vector<char> bestChoice;   // the best master-loss choices of an attempt
};

// Returns the best score of the call (0 when nothing scored); details and
// mods receive the best attempt's.
double scorePeptideIons(ion_matcher& matcher, const ion_match_statistics& statistics,
                        const query_peak_levels& levels, const std::array<std::int64_t, 256>& residueMass,
                        const peptide_ion_request& request, mod_position_strings& mods, best_score_list& topScores,
                        const record_match& record, ion_score_details& details, peptide_ion_scratch& scratch);

}  // namespace vendrax
