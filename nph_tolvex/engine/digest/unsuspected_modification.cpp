/*
 * Walks the error-tolerant records for one peptide as a resumable cursor. next() asks
 * nextOfRecord() for a yield of the current record and moves to the next record when there is
 * none. The record's type mask leads to one-site stepping, to counted copies through the placement
 * enumerator, or to a single terminal placement. The walk state, position and copy count carry the
 * place between calls. The marks in mods_ are shared with the enumerator, so when they are cleared
 * depends on the state.
 */
#include "nph_tolvex/engine/digest/unsuspected_modification.h"

#include <algorithm>
#include <cstdlib>

#include "nph_tolvex/engine/digest/terminal_sites.h"
#include "nph_tolvex/model/mass_component.h"
#include "nph_tolvex/model/mod_position_strings.h"
#include "nph_tolvex/model/search_params.h"
#include "nph_tolvex/model/tolerances.h"

namespace vendrax {

namespace {

// Smaller of the peptide and fragment tolerances above the mass, in fixed
// point.
std::int64_t toleranceOf(const search_params& p, double mass) {
  // Subtracting the mass leaves only the width of the tolerance, in the same fixed point as the
  // modification deltas it is compared with in nextOfRecord().
  const std::int64_t peptide = toFixedPoint(toleranceHigh(mass, p.peptideTolerance, p.peptideToleranceUnit) - mass);
  const std::int64_t fragment = toFixedPoint(toleranceHigh(mass, p.fragmentTolerance, p.fragmentToleranceUnit) - mass);
  return fragment < peptide ? fragment : peptide;
}

bool inSites(const modification& m, char residue) { return m.residueFlags[static_cast<unsigned char>(residue)] != 0; }

}  // namespace

unsuspected_mod_cursor::unsuspected_mod_cursor(mod_site_enumerator& placer, const unsuspected_peptide& peptide,
                                               const mass_component& component, const search_params& params,
                                               mod_position_strings& mods, unsuspected_walk_lists& lists)
    : placer_(placer),
      peptide_(peptide),
      component_(component),
      params_(params),
      mods_(mods),
      siteRow_(lists.siteRow),
      deltas_(lists.deltas) {
  length_ = peptide.end - peptide.start + 1;
  tolerance_ = toleranceOf(params, toDaltons(peptide.mass));
  // A terminal modification's mass replaces the group already at that end, so its delta is taken
  // against these values: the terminal variant's groups if there is one, else plain hydrogen and
  // hydroxyl.
  variantN_ = peptide.terminalVariant ? peptide.terminalVariant->nterm.fixedMass : component.fixed[0].hydrogen;
  variantC_ = peptide.terminalVariant ? peptide.terminalVariant->cterm.fixedMass : component.fixed[0].hydroxyl;
}

bool unsuspected_mod_cursor::next() {
  const auto& records = component_.errorTolerantRecords;
  if (state_ == walk_state::kDone) return false;
  while (record_ < static_cast<int>(records.size())) {
    // The cost of one attempt is the peptide's residues plus its two termini.
    work_ += length_ + 2;
    // Counted copies step from the placement in place: the enumerator
    // moves a copy from where the marks say it sits.
    if (state_ != walk_state::kCounting) unmark();
    const bool found = nextOfRecord(*records[record_]);
    // A request to pass over the same mass holds for one attempt only; left set, it would also cut
    // short the next record.
    passSameMass_ = false;
    if (found) return true;
    // Counted copies kept their marks through the attempt above, so they are removed here before
    // the next record starts fresh.
    unmark();
    clearYield();
    ++record_;
  }
  clearYield();
  state_ = walk_state::kDone;
  return false;
}

bool unsuspected_mod_cursor::nextOfRecord(const modification& m) {
  const int type = m.typeMask;
  const std::int64_t ntermDelta = m.nterm.fixedMass - variantN_;
  const std::int64_t ctermDelta = m.cterm.fixedMass - variantC_;
  // The residue bit wins: a record that has it is handled as a residue modification even if it
  // also has terminal bits, and terminal() is not reached for it.
  const std::int64_t d = type & kSiteResidue ? m.fixedDelta : (type & kNtermSiteTypes ? ntermDelta : ctermDelta);
  // Within the tolerance the peptide without it matches as well.
  if (params_.errorTolerant() && std::llabs(d) <= tolerance_) return false;
  if (type & kSiteResidue) {
    const bool limited = record_ < static_cast<int>(peptide_.siteLimited.size()) && peptide_.siteLimited[record_];
    if (limited) return nextSite(m);
    // The zero test also protects nextPlacement(), which divides by the delta.
    return m.fixedDelta != 0 && nextPlacement(m);
  }
  // terminal() leaves the state at kFinished, so the second call for the record fails here and
  // next() advances.
  return state_ == walk_state::kFresh && terminal(m, ntermDelta, ctermDelta);
}

bool unsuspected_mod_cursor::nextSite(const modification& m) {
  // All sites of one record add the same mass, so passing over that mass ends the record once a
  // site has been yielded.
  if (passSameMass_ && state_ == walk_state::kSiteByOne) return false;
  for (int k = state_ == walk_state::kSiteByOne ? position_ + 1 : peptide_.start; k <= peptide_.end; ++k) {
    if (!usableSite(m, k)) continue;
    state_ = walk_state::kSiteByOne;
    kind_ = kUnsuspectedOnResidue;
    position_ = k;
    delta_ = m.fixedDelta;
    // Slot 0 of the marks is the N-terminus, so residues are shifted by one: with start 10, entry
    // residue 12 is marked in slot 3.
    mark(k - peptide_.start + 1);
    return true;
  }
  return false;
}

// A residue of the modification's sites that is neither an X the ambiguity
// expander replaced nor one that a variable modification with all its
// sites used may occupy.
bool unsuspected_mod_cursor::usableSite(const modification& m, int k) const {
  const int i = k - peptide_.start;
  return inSites(m, peptide_.entry[k]) &&
         !(i < static_cast<int>(peptide_.substituted.size()) && peptide_.substituted[i]) &&
         !occupiedByVariable(peptide_.entry[k]);
}

bool unsuspected_mod_cursor::nextPlacement(const modification& m) {
  // The fewest and the most copies that bring the peptide into the block's
  // peptide mass range, by integer division: a positive delta counts up
  // from the lowest mass to the highest, a negative one down from the
  // highest to the lowest.
  const std::int64_t d = m.fixedDelta;
  const std::int64_t fewest =
      d > 0 ? peptide_.lowerDifference / d : std::max<std::int64_t>(0, -peptide_.upperDifference) / -d;
  // With a delta of 16 and an upper difference of 50, at most 50 / 16 = 3 copies fit. With a delta
  // of -18 and a peptide 50 above the lowest mass, at most 50 / 18 = 2 do.
  const std::int64_t most =
      d > 0 ? peptide_.upperDifference / d : (peptide_.mass - component_.lowestPeptideMass) / -d;
  bool placed = false;
  if (state_ != walk_state::kCounting) {
    state_ = walk_state::kCounting;
    siteRow_.resize(static_cast<std::size_t>(length_) + 1);
    siteRow_[0] = 0;
    // Running count of usable sites: for residues usable as no, yes, yes the row is 0, 0, 1, 2,
    // and its last entry is the total.
    for (int k = 0; k < length_; ++k) siteRow_[k + 1] = siteRow_[k] + usableSite(m, peptide_.start + k);
    sitesAvailable_ = siteRow_[length_];
    // One below the first count to try, because the loop increments before it places: a fewest of
    // 0 or 1 starts at one copy, a fewest of 3 at three.
    copies_ = static_cast<int>(std::max<std::int64_t>(fewest, 1)) - 1;
  } else if (copies_ > 0 && !passSameMass_ && placer_.next()) {
    placed = true;
  }
  // Each further copy count that fits starts its placements.
  while (!placed && sitesAvailable_ > 0 && most >= copies_ + 1 && sitesAvailable_ >= copies_ + 1 &&
         copies_ + 1 <= mod_site_enumerator::kMaxLength) {
    ++copies_;
    // next() leaves the marks alone while counting, so those of the previous count must go before
    // the enumerator is set up anew.
    unmark();
    const int* rows[] = {siteRow_.data()};
    const mod_site_enumerator::mod_record record{d, false, 0};
    const int copies[] = {copies_};
    placer_.init(16, 256, mod_position_strings::kUnsuspectedSite, 0);
    deltas_.assign(static_cast<std::size_t>(length_), 0);
    // Passing the marks from slot 1 on lines the enumerator's residue 0 up with the first residue.
    // A mark buffer that is too short, or a setup that returns 0, ends the record without a yield.
    if (static_cast<int>(mods_.positions.size()) < length_ + 1 ||
        placer_.setupForPeptide(rows, 0, length_ - 1, mods_.positions.data() + 1, deltas_.data(),
                                std::span(&record, 1), copies) == 0)
      break;
    placer_.placeAll();
    placed = true;
  }
  if (placed) {
    kind_ = kUnsuspectedOnResidue;
    delta_ = copies_ * d;
  }
  return placed;
}

bool unsuspected_mod_cursor::terminal(const modification& m, std::int64_t ntermDelta, std::int64_t ctermDelta) {
  const std::string_view entry = peptide_.entry;
  const peptide_termini termini{entry[peptide_.start], entry[peptide_.end], atProteinStart(entry, peptide_.start),
                                atProteinEnd(entry, peptide_.end)};
  const int site = firstFittingTerminalSite(m.typeMask, m, termini);
  if (!site) return false;
  const bool nterm = site & kNtermSiteTypes;
  state_ = walk_state::kFinished;
  kind_ = nterm ? kUnsuspectedOnNterm : kUnsuspectedOnCterm;
  delta_ = nterm ? ntermDelta : ctermDelta;
  mark(nterm ? 0 : length_ + 1);
  return true;
}

// Whether a variable modification that has used all its sites lists the residue.
bool unsuspected_mod_cursor::occupiedByVariable(char residue) const {
  // The walk stops at the shortest of the three lists. The test for more than zero copies matters
  // because a modification with no sites and no copies would otherwise count as having used them
  // all.
  const auto& variables = component_.variableRecords;
  for (std::size_t v = 0; v < variables.size() && v < peptide_.variableCounts.size() && v < peptide_.variableSites.size();
       ++v)
    if (peptide_.variableCounts[v] > 0 && peptide_.variableCounts[v] == peptide_.variableSites[v] &&
        inSites(*variables[v], residue))
      return true;
  return false;
}

void unsuspected_mod_cursor::mark(int position) {
  if (position >= 0 && position < static_cast<int>(mods_.positions.size()))
    mods_.positions[position] = mod_position_strings::kUnsuspectedSite;
}

void unsuspected_mod_cursor::unmark() {
  // Clears by code and not by position, so marks with other codes in the same buffer survive.
  for (auto& code : mods_.positions)
    if (code == mod_position_strings::kUnsuspectedSite) code = 0;
}

void unsuspected_mod_cursor::clearYield() {
  state_ = walk_state::kFresh;
  kind_ = kUnsuspectedNone;
  position_ = kNoPosition;
  delta_ = 0;
  copies_ = 0;
}

}  // namespace vendrax
