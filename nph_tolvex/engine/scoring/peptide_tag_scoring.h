// The score of one candidate peptide against the sequence tags (TAG and
// ETAG qualifiers) of one query.
//
// For every placement of the peptide's variable modifications (and every
// choice of their master neutral losses) the tags' occurrences in the
// peptide (forward list) and in the peptide reversed (reverse list) are
// tested against the ion series of the query's instrument: an occurrence
// matches when an N-terminal (forward) or C-terminal (reverse) fragment
// ending at the occurrence falls in the tag's high-mass window, one ending
// before it in the low-mass window with the occurrence's residues filling
// the difference, or (internal yb and ya fragments) an internal fragment
// does so. An ETAG query is matched twice: first with the low-mass window
// moved by the peptide's mass less the precursor's (the unknown shift lies
// on the low-mass side of the tag), then unmoved (the shift lies on the
// high-mass side). Each tag keeps up to kMaxMatches matches; the score is
// the best, over combinations of one match (or none) per tag, of
//   -10 log10 (C(n, k) P(matched groups) P(missed trials))
// where overlapping matches form one group, k counts the groups and n the
// trials (the instrument's ion series per tag). An ETAG combination must
// leave room for the shift between its shifted and unshifted matches.
//
// Combinations are tried as an odometer, the first tag's choice varying
// fastest. Each costs one choice per valid tag, and a placement makes at
// most kMaxTagChoices choices: more than one tag's matches can give (a
// tag has at most kMaxMatches), and far more than real tags give together,
// while tags that fit a peptide in many places give more combinations
// than could ever be tried. A placement that reaches the bound is scored
// on the combinations it tried and ends the scoring, and the peptide's
// later scorings for the query score 0 (boundReached).
//
// One scorer per search thread; it allocates nothing per peptide.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "nph_tolvex/engine/scoring/ion_ladder.h"
#include "nph_tolvex/engine/scoring/peptide_ion_scoring.h"
#include "nph_tolvex/engine/scoring/tag_match_record.h"
#include "nph_tolvex/engine/scoring/tag_positions.h"
#include "nph_tolvex/model/mod_position_strings.h"
#include "nph_tolvex/model/tag_qualifier.h"

namespace vendrax {

class ion_match_statistics;
class mod_site_enumerator;
class query;
class tag_occurrence_list;
class var_mod_placement;
struct best_score_list;
struct frag_rules;

// What one call needs besides the scorer.
struct peptide_tag_request {
  std::string_view peptide;
  const char* forwardText = nullptr;   // the peptide, NUL-terminated
  const char* reversedText = nullptr;  // the peptide reversed, NUL-terminated
  std::int64_t peptideMass = 0;        // fixed point, as matched against the query
  std::int64_t ntermGroup = 0;         // the terminal variant's groups less their loss
  std::int64_t ctermGroup = 0;
  int terminalIndex = 0;
  unsuspected_modification unsuspected;
  // With residue variable modifications: the enumerator set up for the
  // peptide and its code string and deltas by residue from 0; else null.
  mod_site_enumerator* placements = nullptr;
  unsigned char* placementCodes = nullptr;
  std::int64_t* placementDeltas = nullptr;
  var_mod_placement* neutralLosses = nullptr;  // null when no site has two or more losses
  // Whether a scoring of the peptide for the query reached the bound of
  // the choices; set by the scoring that does (null: not kept).
  bool* boundReached = nullptr;
  job_control_check jobControl = nullptr;      // before every placement (null: none)
  int jobControlCaller = 0;
  double reportLevel = 0;  // the score of the query's tenth kept match (0 while fewer)
  double bestSoFar = 0;    // the query's best score in the entry so far
  // The matching work (peptide_tag_scorer::work) the call may spend: no
  // placement is tried once its earlier ones have spent it.
  std::int64_t workLimit = INT64_MAX;
};

// The query's side of a call: the instrument, the tables and the lists.
struct tag_query_setup {
  const query* q = nullptr;
  const frag_rules* rules = nullptr;
  const ion_series_table* ions = nullptr;
  fragment_constants constants;
  const ion_match_statistics* statistics = nullptr;
  const std::array<std::int64_t, 256>* residueMass = nullptr;  // fixed point, after loss
  tag_occurrence_list* forward = nullptr;
  tag_occurrence_list* reverse = nullptr;
};

class peptide_tag_scorer {
 public:
  static constexpr int kMaxTags = tag_match_record::kMaxTags;
  static constexpr int kMaxMatches = 1000;  // per tag and call
  static constexpr long kMaxTagChoices = 1024;  // per placement

  peptide_tag_scorer();
  ~peptide_tag_scorer();
  peptide_tag_scorer(const peptide_tag_scorer&) = delete;
  peptide_tag_scorer& operator=(const peptide_tag_scorer&) = delete;

  // The peptide's tag score: without variable modifications its score, with
  // them the best placement score above bestSoFar (0 when none is). Every
  // placement whose score reaches the report level is handed to record
  // (with the ion details empty) while handedRecord() holds its tag
  // matches; a result above bestSoFar (for an ETAG query without variable
  // modifications also one equal to it in hundredths) leaves its
  // modification strings in mods and its tag matches in best. A positive
  // result enters topScores.
  double scorePeptideTags(const tag_query_setup& setup, const peptide_tag_request& request, mod_position_strings& mods,
                          tag_match_record& best, best_score_list& topScores, const record_match& record);

  // The tag matches of the placement last handed to record.
  const tag_match_record& handedRecord() const { return placementBest_; }

  // The matching work done since the scorer was made: ladder positions
  // built, occurrences tested and combinations of matches tried. A caller
  // takes the difference around a call to weigh what it cost.
  std::int64_t work() const { return matchingWork_; }

 private:
  struct match_tables;
  struct window {
    std::int64_t low = 0;
    std::int64_t high = 0;
    bool holds(std::int64_t mass) const { return mass >= low && mass <= high; }
  };

  // One placement (or neutral-loss choice) with the ladders built.
  double matchPeptideTags(const tag_query_setup& setup, const peptide_tag_request& request);
  bool choicesSpent() const { return choices_ >= kMaxTagChoices; }
  double scoreTagMatches(const tag_query_setup& setup, const peptide_tag_request& request);
  // One pass over both lists; shift is applied to the low-mass windows
  // when shifted.
  void matchPass(const tag_query_setup& setup, const peptide_tag_request& request, bool shifted, std::int64_t shift);
  struct terminal_side;
  using fit_function = int (peptide_tag_scorer::*)(const ion_offset_list&,
                                                   const std::array<bool, tag_qualifier::kIonTypeCount>*, std::int64_t,
                                                   bool, window, int) const;
  // The ion type code that explains an occurrence, -1 when none: a
  // fragment of the side's end through the occurrence (through, its
  // position and mass) or before it (before), the whole peptide when the
  // occurrence ends at the last residue; then the internal fragments.
  int matchTerminal(const tag_qualifier& tag, const terminal_side& side, int through, std::int64_t throughMass,
                    int before, std::int64_t beforeMass, bool lastResidue, bool shifted, std::int64_t shift) const;
  // Each counts its terminal fit and every internal fragment it tries.
  int matchForward(const tag_qualifier& tag, int start, int end, bool shifted, std::int64_t shift);
  int matchReverse(const tag_qualifier& tag, int start, int end, bool shifted, std::int64_t shift);
  void addTagMatch(int tag, int start, int end, int ion, bool shifted);

  std::int64_t prefix(int k) const { return ladder_.nterm(k) - (lossN_ ? lossN_[k] : 0); }
  std::int64_t suffix(int j) const { return ladder_.cterm(j) - (lossC_ ? lossC_[j] : 0); }
  // The first code of list (gated by fits when given) whose fragment
  // (prefix or suffix mass base, to the residue limit) lies in the window.
  int fitNterm(const ion_offset_list& list, const std::array<bool, tag_qualifier::kIonTypeCount>* fits, std::int64_t base, bool doubly,
               window w, int k) const;
  int fitCterm(const ion_offset_list& list, const std::array<bool, tag_qualifier::kIonTypeCount>* fits, std::int64_t base, bool doubly,
               window w, int j) const;
  // Internal fragments from a residue outside the occurrence.
  int fitInternal(const tag_qualifier& tag, int lowFrom, int lowTo, int highFrom, int highTo) const;

  const ion_series_table* ions_ = nullptr;
  const frag_rules* rules_ = nullptr;
  ion_ladder ladder_;
  const std::int64_t* lossN_ = nullptr;
  const std::int64_t* lossC_ = nullptr;
  std::unique_ptr<match_tables> tables_;
  tag_match_record record_;         // the best combination of the last scoring
  tag_match_record placementBest_;  // that of the placement's best loss choice
  long choices_ = 0;  // of the placement's combinations
  std::int64_t matchingWork_ = 0;
  tag_positions group_;
  tag_positions member_;
  struct attempt_state {
    std::array<std::int64_t, ion_ladder::kMaxResidues + 2> deltas;
    std::array<std::int32_t, ion_ladder::kMaxResidues + 2> codes;
    std::array<std::int64_t, ion_ladder::kMaxResidues + 2> lossN;
    std::array<std::int64_t, ion_ladder::kMaxResidues + 2> lossC;
  };
  std::unique_ptr<attempt_state> state_;
  mod_position_strings original_;
  mod_position_strings work_;
  std::vector<char> bestChoice_;
};

}  // namespace vendrax
