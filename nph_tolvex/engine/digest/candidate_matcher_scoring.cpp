/*
 * Scores one candidate peptide against one query, by fragment ions or by sequence tags, and offers
 * the results to the peptide lists. Both paths lay out the variable modifications on the peptide,
 * fill the common part of a request and give the scorer a callback that leads to keep, which
 * applies the report rules and builds the match record. Placements, strings and the match record
 * sit in the thread's scratch, so a later set-up overwrites them. Work is read from the scorer's
 * counter before and after a call, and what is left of the bound limits that call.
 */
#include "nph_tolvex/engine/digest/candidate_matcher.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nph_tolvex/engine/context/block_preparation.h"
#include "nph_tolvex/engine/digest/candidate_scratch.h"
#include "nph_tolvex/engine/scoring/ion_match_statistics.h"
#include "nph_tolvex/engine/scoring/peptide_ion_scoring.h"
#include "nph_tolvex/engine/scoring/peptide_tag_scoring.h"
#include "nph_tolvex/engine/scoring/tag_occurrence_list.h"
#include "nph_tolvex/engine/context/search_thread_context.h"
#include "nph_tolvex/engine/digest/terminal_sites.h"
#include "nph_tolvex/engine/digest/unsuspected_modification.h"
#include "nph_tolvex/model/engine_names.h"
#include "nph_tolvex/model/mass_component.h"
#include "nph_tolvex/model/query.h"
#include "nph_tolvex/model/query_list.h"
#include "nph_tolvex/model/search_params.h"

namespace vendrax::candidate_matching {

// A return of 0 also covers a query without prepared peak levels, a search without instruments and
// modifications that cannot be placed, so a caller cannot tell these from a pair that scored
// nothing.
double candidate_matcher::scoreIons(int index, const query& q, std::int64_t mass, const terminal_variant& t,
                                    const unsuspected_modification& u, const mod_position_strings* unsuspectedMods,
                                    double topScore, mod_position_strings& bestMods, ion_score_details& details) {
  if (!block_.kinds || !block_.statistics || index >= static_cast<int>(block_.kinds->peakLevels.size())) return 0;
  if (params_.countInstruments() == 0) return 0;
  const int instrument = instrumentOf(q);
  const int massType = massTableIndex(params_.massType);
  const query_peak_levels& levels = block_.kinds->peakLevels[index];
  ion_matcher& matcher = context_.matcher();
  // This ties the matcher to the query, its peak levels and the instrument's tables, so it has to
  // come before scorePeptideIons uses the matcher.
  matcher.prepareForQuery(q, levels, params_.fragRules[instrument], params_.ionTables[instrument],
                          fragment_constants::fromComponent(component_, massType),
                          block_.statistics->matcherCapacity());

  peptide_ion_request r;
  fillScoringRequest(r, index, t, u, topScore);
  if (!distinctPlacements(u, r.placements)) return 0;
  r.requiredPeptideLosses = params_.requiredPeptideNeutralLosses;
  r.peptideLosses = params_.peptideNeutralLosses;
  const int c = context_.componentIndex();
  // The query's loss lists lie in blocks of kMaxResidueVariable per mass component, so component 2
  // begins at twice that number. The check in lossList keeps a larger record number from reaching
  // into the next component's block.
  const int base = c * kMaxResidueVariable;
  std::vector<const ion_list*>& lossLists = scratch_.peptideLossLists;
  lossLists.clear();
  auto lossList = [&](int kind, int record) {
    if (record < kMaxResidueVariable) lossLists.push_back(&q.ionList(kind, base + record));
  };
  if (r.peptideLosses) {
    // Only modifications this form carries add a list: terminal index 0 adds none, and a residue
    // record needs at least one copy.
    if (t.index > 0) lossList(0, t.index);
    for (int i = 0; i < residueVariableCount_; ++i)
      if (counts_[i] > 0) lossList(1, i);
    // The record number indexes the query's extra lists directly, so it is held to both ends; a
    // query without such lists adds nothing here.
    if (u.kind != kUnsuspectedNone && u.record >= 0 && u.record < static_cast<int>(q.extraIonLists.size()))
      lossLists.push_back(&q.extraIonLists[u.record]);
  }
  r.peptideLossLists = lossLists;
  r.settings = block_.scoring;
  startFromUnsuspected(bestMods, unsuspectedMods);
  const auto record = [&](const ion_score_details& d, const mod_position_strings& mods, double score) {
    keep(index, q, mass, d, mods, score);
  };
  // The scorer may spend only what is left of bound_ for this query in the entry. The work counter
  // is not reset here, so the charge is a difference: a counter that goes from 500 to 620 charges
  // 120.
  r.workLimit = bound_ - store_.workInEntry(index);
  const std::int64_t workBefore = matcher.work();
  const double score = scorePeptideIons(matcher, *block_.statistics, levels, component_.fixedAfterLoss, r, bestMods,
                                        store_.topScores()[index], record, details, scratch_.ions);
  countScoringWork(index, matcher.work() - workBefore);
  return score;
}

// The inner max keeps the upper limit from falling below 0, which std::clamp does not allow.
// Without instruments the result is still 0, which indexes nothing, so both scoring methods test
// the count first.
int candidate_matcher::instrumentOf(const query& q) const {
  return std::clamp(q.instrumentIndex, 0, std::max(0, params_.countInstruments() - 1));
}

bool candidate_matcher::anyVariable() const {
  return std::any_of(counts_.begin(), counts_.begin() + residueVariableCount_, [](int n) { return n > 0; });
}

// There are three outcomes: true with a null placer when no variable modification is present, true
// with the enumerator when placements exist, and false when the copies cannot be placed. Callers
// must test the result before they read the placer.
bool candidate_matcher::preparePlacements(const unsuspected_modification& u, mod_site_enumerator*& placer) {
  placer = nullptr;
  if (!anyVariable()) return true;
  std::vector<unsigned char>& codes = scratch_.placementCodes;
  std::vector<std::int64_t>& deltas = scratch_.placementDeltas;
  // Both arrays are rewritten in full because scratch still holds the last peptide's values. They
  // count residues from 0 while sitsAt counts from 1, so residue 3 is codes[2].
  codes.assign(static_cast<std::size_t>(length_), kEmptyPlacement);
  deltas.assign(static_cast<std::size_t>(length_), 0);
  // The unsuspected modification's residues take no variable one.
  for (int k = 1; k <= length_; ++k)
    if (u.sitsAt(k)) codes[k - 1] = search_thread_context::kWildcardCode;
  std::array<const int*, kMaxResidueVariable> rows;
  std::array<mod_site_enumerator::mod_record, kMaxResidueVariable> records;
  std::array<int, kMaxResidueVariable> copies;
  for (int i = 0; i < residueVariableCount_; ++i) {
    rows[i] = siteRow(i);
    records[i] = {component_.residueVariableRecords[i]->fixedDelta, false, i};
    copies[i] = counts_[i];
  }
  // Only this many elements of the three local arrays have been written, so the spans must end
  // here.
  const auto used = static_cast<std::size_t>(residueVariableCount_);
  mod_site_enumerator& enumerator = context_.placements();
  // Copies of the unsuspected modification may leave a variable one too
  // few free sites: that combination has no placement.
  if (enumerator.setupForPeptide(std::span(rows.data(), used), 0, length_ - 1, codes.data(), deltas.data(),
                                 std::span(records.data(), used), std::span(copies.data(), used)) == 0 ||
      enumerator.combinations() == 0)
    return false;
  placer = &enumerator;
  return true;
}

// Gives the ion scoring a list of placements, or null when there is nothing to place. False means
// that the copies have no placement and the form cannot be scored.
bool candidate_matcher::distinctPlacements(const unsuspected_modification& u, const placement_list*& placements) {
  placements = nullptr;
  if (!anyVariable()) return true;
  placement_list& list = scratch_.placements;
  // The list is made once per mass number and then serves each query tried at that mass. An empty
  // list is remembered too, so a failed set-up is not repeated. The number is the only key, so
  // other counts or another unsuspected modification must come with a new number.
  if (scratch_.placementsMass != scratch_.massNumber) {
    scratch_.placementsMass = scratch_.massNumber;
    mod_site_enumerator* placer = nullptr;
    if (preparePlacements(u, placer))
      list.fill(*placer, scratch_.placementCodes.data(), scratch_.placementDeltas.data(), length_);
    else
      list.clear();
  }
  if (list.size() == 0) return false;
  placements = &list;
  return true;
}

// One body serves the ion and the tag request, so both types need these fields under the same
// names. What only one of them has is set by its own scoring method.
template <class Request>
void candidate_matcher::fillScoringRequest(Request& r, int index, const terminal_variant& t,
                                           const unsuspected_modification& u, double topScore) {
  r.peptide = peptide_;
  r.ntermGroup = t.ntermLessLoss;
  r.ctermGroup = t.ctermLessLoss;
  r.terminalIndex = t.index;
  r.unsuspected = u;
  r.neutralLosses = context_.neutralLosses();
  r.jobControl = jobControl_;
  r.jobControlCaller = context_.threadIndex();
  // Every form without an unsuspected modification that scores reaches
  // keep, which notes its query and then holds it to the report level.
  r.reportLevel = forms_ == forms::kPlain ? 0 : store_.reportLevel(index);
  r.bestSoFar = topScore;
}

// Copies the strings that mark the unsuspected modification without losing the terminal marks
// already in bestMods. Position 0 is the N-terminus, 1 to length_ are the residues and length_ + 1
// is the C-terminus, so a peptide of 8 uses 0 and 9 for its ends. The two marks must be saved
// before assignFrom overwrites them, and they give way only where the unsuspected modification
// itself sits on that end.
void candidate_matcher::startFromUnsuspected(mod_position_strings& bestMods,
                                             const mod_position_strings* unsuspectedMods) const {
  if (!unsuspectedMods) return;
  const unsigned char n = bestMods.positions[0], c = bestMods.positions[length_ + 1];
  bestMods.assignFrom(*unsuspectedMods);
  if (bestMods.positions[0] != mod_position_strings::kUnsuspectedSite) bestMods.positions[0] = n;
  if (bestMods.positions[length_ + 1] != mod_position_strings::kUnsuspectedSite) bestMods.positions[length_ + 1] = c;
}

double candidate_matcher::scoreTags(int index, const query& q, std::int64_t mass, const terminal_variant& t,
                                    const unsuspected_modification& u, const mod_position_strings* unsuspectedMods,
                                    double topScore, mod_position_strings& bestMods) {
  // Cleared ahead of the early returns, so that a pair that is not scored does not show the
  // matches of the pair before it.
  scratch_.tagMatches.clear();
  peptide_tag_scorer* scorer = context_.tagScorer();
  if (!scorer || !block_.statistics || params_.countInstruments() == 0 || !tagsOccur(index, q)) return 0;
  const int instrument = instrumentOf(q);
  query_tag_occurrences& occurrences = context_.tagOccurrences();
  tag_query_setup setup;
  setup.q = &q;
  setup.rules = &params_.fragRules[instrument];
  setup.ions = &params_.ionTables[instrument];
  setup.constants = fragment_constants::fromComponent(component_, massTableIndex(params_.massType));
  setup.statistics = block_.statistics;
  setup.residueMass = &component_.fixedAfterLoss;
  setup.forward = &occurrences.forward(index);
  setup.reverse = &occurrences.reverse(index);

  peptide_tag_request r;
  fillScoringRequest(r, index, t, u, topScore);
  // Setting the placements up for the query lists each variable
  // modification's sites, a pass over the peptide at about half a unit a
  // residue.
  if (anyVariable()) {
    // With 20 residues and 3 variable records this charges 20 * 3 / 2 = 30 units. It is charged
    // before the set-up, so a query that reaches its bound here skips the set-up as well.
    countScoringWork(index, std::int64_t{length_} * residueVariableCount_ / 2);
    if (store_.boundedInEntry(index)) return 0;
  }
  // The tag scorer takes the enumerator itself and not the stored list, so the set-up runs again
  // for each query, even at the same mass.
  if (!preparePlacements(u, r.placements)) return 0;
  if (r.placements) {
    r.placementCodes = scratch_.placementCodes.data();
    r.placementDeltas = scratch_.placementDeltas.data();
  }
  r.forwardText = scratch_.forward.c_str();
  r.reversedText = scratch_.reversed.c_str();
  r.peptideMass = mass;
  r.boundReached = &occurrences.boundReached(index);
  startFromUnsuspected(bestMods, unsuspectedMods);
  const auto record = [&](const ion_score_details& d, const mod_position_strings& mods, double score) {
    keep(index, q, mass, d, mods, score);
  };
  r.workLimit = bound_ - store_.workInEntry(index);
  const std::int64_t workBefore = scorer->work();
  const double score =
      scorer->scorePeptideTags(setup, r, bestMods, scratch_.tagMatches, store_.topScores()[index], record);
  countScoringWork(index, scorer->work() - workBefore);
  return score;
}

// Puts the copies on the peptide from left to right: each residue takes the first record that has
// copies left and holds it. The stored value is the record number plus 1. With two copies of
// record 0 on M, the peptide MAMM gets 1 at positions 1 and 3 and position 4 stays as it was. The
// result is true only if no copy is left over; on false, mods is partly filled.
bool candidate_matcher::fillModsFromCounts(mod_position_strings& mods, const unsuspected_modification& u) const {
  std::array<int, kMaxResidueVariable> left = counts_;
  for (int k = 0; k < length_ && k + 1 < static_cast<int>(mods.positions.size()); ++k) {
    // The unsuspected modification's residues take no variable one.
    if (u.sitsAt(k + 1)) continue;
    for (int i = 0; i < residueVariableCount_; ++i) {
      if (left[i] == 0 || !holds(*component_.residueVariableRecords[i], peptide_[k])) continue;
      mods.positions[k + 1] = static_cast<unsigned char>(i + 1);
      --left[i];
      break;
    }
  }
  return std::all_of(left.begin(), left.begin() + residueVariableCount_, [](int n) { return n == 0; });
}

// Built on the first call and kept in codon_, so later matches of the candidate reuse it. The
// description is read from the iterator's current variant, so the first call must come before the
// iterator moves on.
const codon_change& candidate_matcher::codonChange() {
  if (codon_) return *codon_;
  codon_.emplace();
  // A negative site means that the peptide has no codon change; the empty description stored above
  // is then the answer for later calls too.
  if (codonSite_ < 0) return *codon_;
  const codon_variant_iterator& variants = context_.codonVariants();
  const int window = variants.windowStart();
  const int massType = massTableIndex(params_.massType);
  codon_->kind = variants.phase();
  // The iterator counts from its window's first residue, so entry positions are shifted: with a
  // window at 100, a peptide from 110 to 119 is passed as 10 to 19.
  codon_->massChange = variants.massChange(component_.fixedResidue[massType], end_ - window);
  codon_->codons = variants.codonString(start_ - window, end_ - window);
  codon_->nucleotides = variants.nucleotideString(start_ - window, end_ - window);
  return *codon_;
}

// Residues count from 1 in the strings, so a site at 112 in a peptide starting at 110 marks
// position 3. The comparison with the size drops a site beyond the strings.
void candidate_matcher::markCodonChange(mod_position_strings& mods) const {
  const std::size_t site = static_cast<std::size_t>(codonSite_ - start_ + 1);
  if (codonSite_ >= 0 && site < mods.positions.size()) mods.positions[site] = mod_position_strings::kUnsuspectedSite;
}

// Answers whether the query was noted before this call, and notes it now if this form has no
// error-tolerant entry. The first such form therefore gets false and later ones get true.
bool candidate_matcher::plainFormScored(int index, const mod_position_strings& mods) {
  std::vector<int>& scored = scratch_.plainScored;
  const bool noted = std::find(scored.begin(), scored.end(), index) != scored.end();
  if (mods.errorTolerantEntry == mod_position_strings::kUnsetEntry && !noted) scored.push_back(index);
  return noted;
}

// The scratch record is written whole but for its proteins and merge flag,
// which nothing here sets and the peptide lists do not read.
void candidate_matcher::keep(int index, const query& q, std::int64_t mass, const ion_score_details& details,
                             const mod_position_strings& mods, double score) {
  // Once a form without an unsuspected modification has scored for the query, later forms in this
  // stage are dropped.
  if (forms_ == forms::kUnsuspected && plainFormScored(index, mods)) return;
  if (forms_ == forms::kPlain) {
    // The query is noted before the level is tested, so a plain form that scores too low to be
    // reported still counts as scored. Scores are compared in hundredths, and one equal to the
    // level is kept.
    plainFormScored(index, mods);
    if (scoreHundredths(score) < scoreHundredths(store_.reportLevel(index))) return;
  }
  peptide_match& match = scratch_.kept;
  match.missedCleavages = missedCleavages_;
  match.mass = mass;
  match.peptideStart = start_;
  match.entryIndex = context_.entryIndex();
  const ion_match_summary s = summaryOf(details);
  match.matchedIons = s.matchedIons;
  match.ntermPeaks = s.ntermPeaks;
  match.ctermPeaks = s.ctermPeaks;
  match.allPeaks = s.allPeaks;
  match.chosenMask = s.chosenMask;
  match.significantMask = s.significantMask;
  match.sequence.assign(peptide_);
  match.mods = mods;
  // The mark goes on the record's own copy, so the scorer's strings stay unchanged.
  markCodonChange(match.mods);
  match.codon = codonChange();
  // An empty block is written when the expander is idle, because the reused record would otherwise
  // keep the substitutions of an earlier match. The tag record is cleared below for the same
  // reason.
  match.substitutions = context_.expander().active() ? context_.expander().substitutions() : substitution_block{};
  match.score = score;
  match.quantComponent = context_.componentIndex();
  if ((q.flags & kQueryTagFlags) && context_.tagScorer()) {
    match.tagRecord.resize(tagMatchRecordSize);
    context_.tagScorer()->handedRecord().copyTo(match.tagRecord);
  } else {
    match.tagRecord.clear();
  }
  protein_ref& ref = scratch_.keptRef;
  ref.entry = context_.entryIndex();
  ref.frame = context_.frame();
  ref.decoy = context_.decoyInUse() ? 1 : 0;
  ref.start = start_;
  ref.end = end_;
  ref.accession = context_.accession();
  context_.flankingResidues(start_, end_, ref.before, ref.after);
  // The query is flagged as matched only if the peptide list reports that it took the match.
  if (store_.peptides().keepPeptideMatch(index, match, ref, (q.flags & kQueryErrorTolerantTag) != 0)) {
    store_.setHasMatch(index);
    context_.flags().set(index);
  }
}

}  // namespace vendrax::candidate_matching
