/*
 * Scores a candidate peptide by trying its modification placements one after another and, within
 * each, the combinations of master neutral losses. scorePeptideIons sets up masses, codes and
 * reserved peaks once; runAttempt then builds the ladders and scores one placement, and
 * finishAttempt records the result and keeps it if it is the best. They share the scratch: state
 * carries deltas and codes by position from 1, and work carries the strings of the current
 * attempt.
 */
#include "nph_tolvex/engine/scoring/peptide_ion_scoring.h"

#include <algorithm>
#include <array>

#include "nph_tolvex/engine/scoring/ion_matcher.h"
#include "nph_tolvex/engine/digest/mod_site_enumerator.h"
#include "nph_tolvex/model/query.h"
#include "nph_tolvex/model/var_mod_placement.h"

namespace vendrax {

namespace {

// Codes from 0 up are variable record indexes, so the two special codes are negative.
constexpr std::int32_t kNoSite = -1;
constexpr std::int32_t kUnsuspectedSite = -2;
constexpr unsigned char kEmptyPlacement = 0xFF;  // the enumerator's empty code

using attempt_state = peptide_ion_scratch::attempt_state;

// One placement: ladders, every master-loss combination (or none), score.
// False when a residue has no mass.
bool runAttempt(ion_matcher& matcher, const ion_match_statistics& statistics, const query_peak_levels& levels,
                const std::array<std::int64_t, 256>& residueMass, const peptide_ion_request& r,
                const score_settings& settings, std::int64_t n0, std::int64_t c0, double total,
                peptide_ion_scratch& scratch, double& best, ion_score_details& bestDetails) {
  attempt_state& state = *scratch.state;
  mod_position_strings& work = scratch.work;
  const int n = static_cast<int>(r.peptide.size());
  var_mod_placement* losses = r.neutralLosses;
  char* lossText = work.lossChoices.empty() ? nullptr : work.lossChoices.data();
  if (losses)
    losses->startPeptide(r.peptide.data(), n, state.codes.data(),
                         r.unsuspected.kind != kUnsuspectedNone ? r.unsuspected.record : -1,
                         r.unsuspected.kind == kUnsuspectedOnNterm, r.unsuspected.kind == kUnsuspectedOnCterm,
                         r.terminalIndex, lossText,
                         &work.errorTolerantLoss);
  if (!matcher.buildLadders(residueMass, r.peptide, n0, c0, state.deltas.data())) return false;
  auto scoreOnce = [&](const ladder_losses& l, var_mod_placement* other) {
    // Each combination starts from a matcher reset, on ladders built once for the placement. When
    // no primary series is significant, the later steps are skipped and the combination scores 0.
    matcher.resetForPeptide();
    matcher.matchPrimarySeries(l);
    if (!matcher.findSignificantSeries(statistics)) return 0.0;
    matcher.matchSecondarySeries(l, other);
    matcher.resolveAssignments();
    matcher.buildPositionMasks();
    ion_score_details d;
    const double s = scorePeptide(matcher, statistics, levels, total, settings, d);
    if (s > best) {
      best = s;
      bestDetails = d;
    }
    return s;
  };
  if (losses && losses->isActive()) {
    std::vector<char>& bestChoice = scratch.bestChoice;
    bestChoice.clear();
    do {
      std::fill(state.lossN.begin(), state.lossN.begin() + n + 2, 0);
      std::fill(state.lossC.begin(), state.lossC.begin() + n + 2, 0);
      losses->fillIonDeltas(state.lossN.data(), state.lossC.data());
      ladder_losses l;
      l.nterm = state.lossN.data();
      l.cterm = state.lossC.data();
      const double before = best;
      scoreOnce(l, losses);
      // work.lossChoices changes from one combination to the next, so the best one's choices are
      // copied aside and put back after the loop.
      if (best > before && lossText) bestChoice.assign(work.lossChoices.begin(), work.lossChoices.end());
    } while (losses->nextCombination() >= 0);
    if (!bestChoice.empty()) work.lossChoices = bestChoice;
  } else if (scoreOnce({}, nullptr) > 0) {
    // This wipes the position marks, so markPlaced has to run after runAttempt to write them
    // again.
    std::fill(work.positions.begin(), work.positions.end(), 0);
    std::fill(work.lossChoices.begin(), work.lossChoices.end(), '0');
  }
  return true;
}

}  // namespace

double scorePeptideIons(ion_matcher& matcher, const ion_match_statistics& statistics,
                        const query_peak_levels& levels, const std::array<std::int64_t, 256>& residueMass,
                        const peptide_ion_request& r, mod_position_strings& mods, best_score_list& topScores,
                        const record_match& record, ion_score_details& details, peptide_ion_scratch& scratch) {
  const int n = static_cast<int>(r.peptide.size());
  details = ion_score_details{};
  if (n < 1 || n > ion_ladder::kMaxResidues) return 0;
  attempt_state& state = *scratch.state;
  // The unsuspected modification's sites and deltas.
  for (int k = 1; k <= n; ++k) {
    state.deltas[k] = r.unsuspected.deltaAt(k);
    state.codes[k] = r.unsuspected.sitsAt(k) ? kUnsuspectedSite : kNoSite;
  }
  std::int64_t n0 = r.ntermGroup, c0 = r.ctermGroup;
  // A modification on a terminus has no residue position, so its delta goes into the terminal
  // group and reaches the ladders through n0 or c0.
  if (r.unsuspected.kind == kUnsuspectedOnNterm) n0 += r.unsuspected.delta;
  if (r.unsuspected.kind == kUnsuspectedOnCterm) c0 += r.unsuspected.delta;
  // Starting level and reserved peaks of the peptide neutral losses.
  score_settings settings = r.settings;
  const query& q = matcher.currentQuery();
  // The highest rank wins: lists of rank 1 and 3 raise a starting level of 0 to 3. A result of
  // kPeakLevels or more leaves no level to score.
  if (r.requiredPeptideLosses)
    for (const ion_list* list : r.peptideLossLists) settings.startLevel = std::max(settings.startLevel, list->rank);
  if (settings.startLevel >= kPeakLevels) return 0;
  double total = levels.totalIntensity();
  if (r.peptideLosses)
    for (const ion_list* list : r.peptideLossLists)
      for (int w : list->entries) {
        if (w < 0 || w >= matcher.windowCount() || !matcher.assigned(w).usable) continue;
        matcher.reservePeak(w);
        // Matched intensity is later compared with this total, which therefore leaves the reserved
        // peaks out.
        total -= q.peakWindows[w].intensity;
      }
  // mods may be overwritten by a better attempt, so each placement restarts from this untouched
  // copy instead.
  const mod_position_strings& original = scratch.original = mods;
  mod_position_strings& work = scratch.work = mods;
  const std::int64_t reportHundredths = scoreHundredths(r.reportLevel);
  double callBest = 0;
  // The placed variable modifications' numbers (from 1), the terminal
  // variant's marks and the marks of the unsuspected modification at their
  // positions in the attempt's strings (an attempt without neutral-loss
  // choices leaves them cleared).
  auto markPlaced = [&] {
    const int size = static_cast<int>(work.positions.size());
    // Both terminal slots exist only when the string has at least n + 2 entries; for n = 9 they
    // are 0 and 10.
    if (size > n + 1) {
      work.positions[0] = original.positions[0];
      work.positions[n + 1] = original.positions[n + 1];
    }
    for (int k = 1; k <= n && k < size; ++k) {
      // Stored numbers start at 1 so that 0 can mean no modification: record index 0 is written as
      // 1.
      if (state.codes[k] >= 0) work.positions[k] = static_cast<unsigned char>(state.codes[k] + 1);
      if (state.codes[k] == kUnsuspectedSite) work.positions[k] = mod_position_strings::kUnsuspectedSite;
    }
    const int terminus = r.unsuspected.kind == kUnsuspectedOnNterm ? 0
                         : r.unsuspected.kind == kUnsuspectedOnCterm ? n + 1
                                                                     : -1;
    if (terminus >= 0 && terminus < size) work.positions[terminus] = mod_position_strings::kUnsuspectedSite;
  };
  auto finishAttempt = [&](double best, const ion_score_details& d) {
    if (best > 0 && scoreHundredths(best) >= reportHundredths) record(d, work, best);
    // An attempt has to beat both callBest and bestSoFar in hundredths, so ties keep the earlier
    // one. If none does, callBest stays 0, and the call returns 0 and leaves topScores alone,
    // although attempts may have been recorded above.
    if (scoreHundredths(best) > std::max(scoreHundredths(callBest), scoreHundredths(r.bestSoFar))) {
      callBest = best;
      details = d;
      mods.assignFrom(work);
    }
  };
  if (r.placements) {
    const std::int64_t workBefore = matcher.work();
    // The limit is tested between placements, so one that has started runs to its end and may
    // overshoot it.
    for (int i = 0; i < r.placements->size() && matcher.work() - workBefore < r.workLimit; ++i) {
      if (r.jobControl) r.jobControl(r.jobControlCaller);
      const unsigned char* codes = r.placements->codes(i);
      const std::int64_t* deltas = r.placements->deltas(i);
      for (int k = 1; k <= n; ++k) {
        // A residue that carries the unsuspected modification keeps the code and delta set up
        // above; the others are rewritten by each placement, so nothing is left from the one
        // before.
        if (state.codes[k] == kUnsuspectedSite) continue;
        state.codes[k] = codes[k - 1] == kEmptyPlacement ? kNoSite : codes[k - 1];
        state.deltas[k] = deltas[k - 1];
      }
      double best = 0;
      ion_score_details d;
      work.assignFrom(original);
      // Failure means a residue without a mass, which the other placements share, so the loop
      // ends.
      if (!runAttempt(matcher, statistics, levels, residueMass, r, settings, n0, c0, total, scratch, best, d)) break;
      markPlaced();
      finishAttempt(best, d);
    }
  } else {
    double best = 0;
    ion_score_details d;
    if (runAttempt(matcher, statistics, levels, residueMass, r, settings, n0, c0, total, scratch, best, d)) {
      markPlaced();
      finishAttempt(best, d);
    }
  }
  if (scoreHundredths(callBest) > 0) insertTopScore(callBest, topScores);
  return callBest;
}

}  // namespace vendrax
