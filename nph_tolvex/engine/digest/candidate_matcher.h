// The matching of one candidate peptide against the block's queries: the
// matcher that matchPeptide runs. Its enumeration of the variable and
// unsuspected modifications and of the queries is in
// peptide_candidate_matching.cpp; the scoring of a query and the keeping of
// its match in candidate_matcher_scoring.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "nph_tolvex/engine/digest/candidate_scratch.h"
#include "nph_tolvex/engine/digest/match_mass_rules.h"
#include "nph_tolvex/engine/digest/unsuspected_modification.h"
#include "nph_tolvex/engine/context/search_thread_context.h"
#include "nph_tolvex/engine/scoring/peptide_ion_scoring.h"
#include "nph_tolvex/model/engine_names.h"
#include "nph_tolvex/model/mass_component.h"
#include "nph_tolvex/model/query.h"

namespace vendrax::candidate_matching {

constexpr int kMaxResidueVariable = mass_component::kMaxResidueVariableRecords;
constexpr unsigned char kEmptyPlacement = 0xFF;
// In units of scoring work (comparing one fragment mass with a query's
// peaks costs about one): forming one mass of a candidate and finding the
// queries whose windows may hold it, which serves all the block's queries
// at once, and trying one query with the mass.
constexpr std::int64_t kMassWork = 8;
constexpr std::int64_t kTryWork = 8;

// The ion match summary of a scored attempt: the matched ions, the scoring
// level's peak counts of the N-terminal, C-terminal and all series, the two
// masks and the matched intensity.
inline ion_match_summary summaryOf(const ion_score_details& d) {
  ion_match_summary s;
  s.matchedIons = d.matchedIons;
  s.ntermPeaks = d.peaks.nterm;
  s.ctermPeaks = d.peaks.cterm;
  s.allPeaks = d.peaks.all;
  s.chosenMask = d.chosenMask;
  s.significantMask = d.significantMask;
  s.matchedIntensity = d.matchedIntensity;
  return s;
}

inline bool holds(const modification& m, char residue) { return m.residueFlags[static_cast<unsigned char>(residue)] != 0; }

// The matching of one candidate peptide.
class candidate_matcher {
 public:
  candidate_matcher(search_thread_context& context, const mass_component& component, int start, int end,
                    int missedCleavages, bool fullySpecific, int xCount, job_control_check jobControl);

  bool run();

 private:
  // The forms of the peptide that an enumeration of its masses tries.
  enum class forms {
    kAll,          // each mass as it is, then with each unsuspected modification
    kPlain,        // only as it is
    kUnsuspected,  // only with the unsuspected modifications
  };

  void countSites();
  bool variantApplies(const modification& record) const;
  terminal_variant variant(int index) const;
  // The masses of one terminal variant: every combination of variable
  // modifications, each also with the unsuspected modifications in
  // error-tolerant mode.
  void enumerate(const terminal_variant& t);
  void tryWithUnsuspected(std::int64_t mass, std::uint64_t used, const terminal_variant& t);
  void tryMass(std::int64_t mass, std::uint64_t used, const terminal_variant& t, const unsuspected_modification& u,
               const mod_position_strings* unsuspectedMods);
  // The queries first ... last of the mass's bin; false when the mass lies
  // outside the block's peptide masses or its bin holds none.
  bool queriesFor(std::int64_t mass, int& first, int& last) const;
  // viaTagHit: the query is an error-tolerant tag query of the range that
  // the peptide's tag hit opened (those take no query from the mass bins).
  void tryQuery(int index, std::int64_t mass, std::uint64_t used, const terminal_variant& t,
                const unsuspected_modification& u, const mod_position_strings* unsuspectedMods, bool viaTagHit);
  // The peptide's texts for the tags, and the first error-tolerant tag
  // query whose tags occur in it (tagHit_, 0 when none).
  void prepareTags();
  // Fills the query's tag occurrence lists for the peptide; false when
  // none of its tags occurs.
  bool tagsOccur(int index, const query& q);
  bool compositionHolds(const query& q) const;
  // Whether the peptide meets the query's sequence and composition
  // qualifiers: checked once per candidate and query (whatever its
  // modifications, the residues stay), the work counted first; false
  // also when that work brings the query to the bound.
  bool qualifiersHold(int index, const query& q);
  // Whether the query's work in the entry is still below the bound; false,
  // and the query bounded in the entry, when it has reached it.
  bool withinEntryBound(int index);
  // Counts work done for all the block's queries at once; once each one's
  // share reaches the bound, every query is bounded in the entry.
  void countSharedWork(std::int64_t work);
  // Counts the work of a scoring of the query; a scoring that reached the
  // bound (the scorers stop there) leaves the query bounded in the entry.
  void countScoringWork(int index, std::int64_t work);
  // Every query of the block reached the bound in this entry.
  bool allBounded() const;
  double scoreIons(int index, const query& q, std::int64_t mass, const terminal_variant& t,
                   const unsuspected_modification& u, const mod_position_strings* unsuspectedMods,
                   double topScore, mod_position_strings& bestMods, ion_score_details& details);
  double scoreTags(int index, const query& q, std::int64_t mass, const terminal_variant& t,
                   const unsuspected_modification& u, const mod_position_strings* unsuspectedMods,
                   double topScore, mod_position_strings& bestMods);
  // Whether the current combination holds a residue variable modification.
  bool anyVariable() const;
  // The placement enumerator set up for the peptide's variable
  // modifications (null without any); false when none can be placed.
  bool preparePlacements(const unsuspected_modification& u, mod_site_enumerator*& placer);
  // The distinct placements of the peptide's variable modifications for
  // the current mass (null without any), made for its first query and read
  // again by the others; false when none can be placed.
  bool distinctPlacements(const unsuspected_modification& u, const placement_list*& placements);
  // What the ion and the tag requests share: the peptide with its terminal
  // variant and unsuspected modification, the neutral losses, the job
  // control and the query's scores so far.
  template <class Request>
  void fillScoringRequest(Request& r, int index, const terminal_variant& t, const unsuspected_modification& u,
                          double topScore);
  // The best modification strings start as the unsuspected modification's,
  // keeping the terminal variant's codes where it sits on no terminus.
  void startFromUnsuspected(mod_position_strings& bestMods, const mod_position_strings* unsuspectedMods) const;
  // The instrument (ion table) index of a query.
  int instrumentOf(const query& q) const;
  // Puts the variable modifications' copies on the first residues that
  // take them, none on the unsuspected modification's; false when a copy
  // finds no residue left (the form has no placement).
  bool fillModsFromCounts(mod_position_strings& mods, const unsuspected_modification& u) const;
  void keep(int index, const query& q, std::int64_t mass, const ion_score_details& details,
            const mod_position_strings& mods, double score);
  // In the error-tolerant stage whether a form of the peptide without an
  // unsuspected modification scored for the query; such a form (they are
  // all tried first) notes the query. A form with an unsuspected
  // modification is then not kept for that query.
  bool plainFormScored(int index, const mod_position_strings& mods);
  // The peptide's codon change (none without one), described once when a
  // match is recorded; its residue is marked with the unsuspected-site code.
  const codon_change& codonChange();
  void markCodonChange(mod_position_strings& mods) const;
  // The enumerator's row of a residue variable record: the prefix counts of
  // its sites over the peptide (countSites fills them).
  int* siteRow(int record) const { return scratch_.siteCounts.data() + record * (length_ + 1); }

  search_thread_context& context_;
  const mass_component& component_;
  const search_block_data& block_;
  const search_params& params_;
  const query_list& queries_;
  result_set& store_;
  candidate_scratch& scratch_;
  int start_;
  int end_;
  int length_;
  int missedCleavages_;
  int xCount_;
  std::string_view peptide_;
  int codonSite_;
  std::optional<codon_change> codon_;
  bool errorTolerant_;
  job_control_check jobControl_;
  std::int64_t bound_;  // the work one query may take from the entry
  bool matched_ = false;
  int tagHit_ = 0;
  forms forms_ = forms::kAll;

  int residueVariableCount_ = 0;
  std::array<int, kMaxResidueVariable> sites_{};   // per residue variable record: its sites in the peptide
  std::array<int, kMaxResidueVariable> group_{};   // its site group (the record standing for its residues)
  std::array<int, kMaxResidueVariable> counts_{};  // copies in the current combination
  std::array<int, kMaxResidueVariable> groupCounts_{};
};


}  // namespace vendrax::candidate_matching
