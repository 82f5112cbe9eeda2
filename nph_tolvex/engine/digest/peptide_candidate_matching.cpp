#include "nph_tolvex/engine/digest/peptide_candidate_matching.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nph_tolvex/engine/context/block_preparation.h"
#include "nph_tolvex/engine/digest/candidate_matcher.h"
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

namespace vendrax {

namespace candidate_matching {

namespace {

// The residue of the codon variant in place in a translated entry when the
// peptide start ... end covers it; -1 otherwise.
int codonChangeSite(const search_thread_context& context, int start, int end) {
  if (!context.nucleicAcid()) return -1;
  const codon_variant_iterator& variants = context.codonVariants();
  const int position = variants.variantPosition();
  const int site = variants.windowStart() + position;
  return position >= 0 && site >= start && site <= end ? site : -1;
}

}  // namespace

candidate_matcher::candidate_matcher(search_thread_context& context, const mass_component& component, int start,
                                     int end, int missedCleavages, bool fullySpecific, int xCount,
                                     job_control_check jobControl)
    : context_(context),
      component_(component),
      block_(context.block()),
      params_(*block_.params),
      queries_(*block_.queries),
      store_(context.current()),
      scratch_(context.candidateScratch()),
      start_(start),
      end_(end),
      length_(end - start + 1),
      missedCleavages_(missedCleavages),
      xCount_(xCount),
      peptide_(context.residues() + start, static_cast<std::size_t>(end - start + 1)),
      codonSite_(codonChangeSite(context, start, end)),
      // A peptide that carries a codon change is matched only as it is.
      errorTolerant_(codonSite_ < 0 && (block_.plan->sequenceQuery || (block_.plan->stage == 1 && fullySpecific))),
      jobControl_(jobControl),
      bound_(entryWorkBound(context.length())) {}

bool candidate_matcher::run() {
  if (length_ < 1 || !block_.params || !block_.queries) return false;
  // Every query reached the bound in this entry: none takes the candidate.
  if (allBounded()) return false;
  ++scratch_.candidateNumber;
  countSites();
  if ((queries_.tagsPresent || queries_.errorTolerantTagsPresent) && context_.tagScorer()) prepareTags();
  const int variants = terminalVariantCount(component_);
  auto enumerateVariants = [&] {
    for (int t = 0; t < variants; ++t) {
      if (t > 0 && !variantApplies(*component_.terminalRecords[t])) continue;
      enumerate(variant(t));
    }
  };
  // The error-tolerant stage scores every form of the peptide without an
  // unsuspected modification before any form with one, and keeps no form
  // with one for a query that a form without one scored for (keep). That
  // is decided by the peptide alone, not by what the thread's list held
  // when it came, so every share of the entries among threads keeps the
  // same matches.
  if (errorTolerant_ && block_.plan->stage == 1) {
    scratch_.plainScored.clear();
    forms_ = forms::kPlain;
    enumerateVariants();
    forms_ = forms::kUnsuspected;
  }
  enumerateVariants();
  return matched_;
}

void candidate_matcher::countSites() {
  const auto& records = component_.residueVariableRecords;
  residueVariableCount_ = std::min(static_cast<int>(records.size()), kMaxResidueVariable);
  scratch_.siteCounts.resize(static_cast<std::size_t>(residueVariableCount_) * static_cast<std::size_t>(length_ + 1));
  for (int r = 0; r < residueVariableCount_; ++r) {
    int* row = siteRow(r);
    row[0] = 0;
    for (int k = 0; k < length_; ++k) row[k + 1] = row[k] + holds(*records[r], peptide_[k]);
    sites_[r] = row[length_];
    const int equivalent = records[r]->equivalentIndex;
    group_[r] = equivalent >= 0 && equivalent < residueVariableCount_ ? equivalent : r;
  }
}

void candidate_matcher::prepareTags() {
  scratch_.forward.assign(peptide_);
  scratch_.reversed.assign(peptide_.rbegin(), peptide_.rend());
  ++scratch_.peptideNumber;
  tagHit_ = 0;
  if (!queries_.errorTolerantTagsPresent) return;
  for (int i = queries_.ordinaryQueries + 1; i <= queries_.countQueries() && tagHit_ == 0; ++i) {
    const query* q = queries_.queryAt(i);
    if (q && (q->flags & kQueryErrorTolerantTag) && !store_.boundedInEntry(i) && tagsOccur(i, *q)) tagHit_ = i;
  }
}

bool candidate_matcher::tagsOccur(int index, const query& q) {
  query_tag_occurrences& occurrences = context_.tagOccurrences();
  const bool fresh = !occurrences.filledFor(index, scratch_.peptideNumber);
  if (!occurrences.fill(index, q, scratch_.peptideNumber, scratch_.forward.c_str(), scratch_.reversed.c_str()))
    return false;
  // Each tag and each occurrence found is a search through the peptide.
  if (fresh)
    store_.countWork(index, (q.countTags() + occurrences.forward(index).count() + occurrences.reverse(index).count()) *
                                std::int64_t{length_});
  return occurrences.any(index);
}

bool candidate_matcher::variantApplies(const modification& record) const {
  const int type = record.typeMask;
  const std::string_view entry(context_.residues(), static_cast<std::size_t>(context_.length()));
  const peptide_termini termini{peptide_.front(), peptide_.back(), atProteinStart(entry, start_),
                                atProteinEnd(entry, end_)};
  for (const int side : {kNtermSiteTypes, kCtermSiteTypes}) {
    if ((type & side) && !firstFittingTerminalSite(type & side, record, termini)) return false;
  }
  return true;
}

terminal_variant candidate_matcher::variant(int index) const {
  return terminalVariantOf(component_, index, params_.massType);
}

void candidate_matcher::enumerate(const terminal_variant& t) {
  std::int64_t mass = peptideSum(t.groups, peptide_, component_.fixedResidue[massTableIndex(params_.massType)]);
  counts_.fill(0);
  groupCounts_.fill(0);
  int distinct = 0;
  std::uint64_t used = 0;
  tryWithUnsuspected(mass, used, t);
  const auto& records = component_.residueVariableRecords;
  // Without unsuspected modifications to add and without a variable delta
  // below 0, a mass above the highest peptide mass only grows while the
  // modifications up to the one just added count on: those combinations
  // match nothing and are passed over (the modifications up to exhausted
  // return to 0 at once).
  const bool growing =
      (!errorTolerant_ || component_.errorTolerantRecords.empty()) &&
      std::all_of(records.begin(), records.begin() + residueVariableCount_,
                  [](const auto& r) { return r->fixedDelta >= 0; });
  int exhausted = growing && mass > component_.highestPeptideMass ? residueVariableCount_ - 1 : -1;
  while (!allBounded()) {
    int i = 0;
    for (; i < residueVariableCount_; ++i) {
      const int g = group_[i];
      const bool room = counts_[i] > 0 || distinct + t.variableCount < block_.maxVarMods;
      if (i > exhausted && groupCounts_[g] < sites_[i] && room) {
        if (counts_[i]++ == 0) ++distinct;
        ++groupCounts_[g];
        mass += records[i]->fixedDelta;
        used |= std::uint64_t{1} << i;
        tryWithUnsuspected(mass, used, t);
        exhausted = growing && mass > component_.highestPeptideMass ? i : -1;
        break;
      }
      groupCounts_[g] -= counts_[i];
      mass -= counts_[i] * records[i]->fixedDelta;
      if (counts_[i] > 0) --distinct;
      counts_[i] = 0;
      used &= ~(std::uint64_t{1} << i);
    }
    if (i == residueVariableCount_) break;
  }
}

void candidate_matcher::tryWithUnsuspected(std::int64_t mass, std::uint64_t used, const terminal_variant& t) {
  if (forms_ != forms::kUnsuspected) tryMass(mass, used, t, {}, nullptr);
  if (forms_ == forms::kPlain || !errorTolerant_ || component_.errorTolerantRecords.empty() || allBounded()) return;
  // One unsuspected modification at a time: an amino-acid substitution on
  // one site at a time, any other residue modification in as many copies
  // as fit.
  const modification_list& unsuspected = component_.errorTolerantRecords;
  const std::span<bool> oneSite = scratch_.oneSite.take(unsuspected.size());
  for (std::size_t r = 0; r < unsuspected.size(); ++r) oneSite[r] = unsuspected[r]->substitution;
  const std::span<bool> substituted = scratch_.substituted.take(static_cast<std::size_t>(length_));
  for (int k = 0; k < length_; ++k) substituted[k] = context_.expander().active() && context_.expander().substitutedX(k);
  std::vector<int>& variableCounts = scratch_.variableCounts;
  std::vector<int>& variableSites = scratch_.variableSites;
  variableCounts.assign(component_.variableRecords.size(), 0);
  variableSites.assign(component_.variableRecords.size(), 0);
  for (std::size_t v = 0; v < component_.variableRecords.size(); ++v) {
    const modification& record = *component_.variableRecords[v];
    for (char c : peptide_) variableSites[v] += holds(record, c);
    for (int r = 0; r < residueVariableCount_; ++r)
      if (component_.residueVariableRecords[r]->index == record.index) variableCounts[v] += counts_[r];
  }
  unsuspected_peptide p;
  p.entry = std::string_view(context_.residues(), static_cast<std::size_t>(context_.length()));
  p.start = start_;
  p.end = end_;
  p.mass = mass;
  p.lowerDifference = std::max<std::int64_t>(0, component_.lowestPeptideMass - mass);
  p.upperDifference = component_.highestPeptideMass - mass;
  p.terminalVariant = t.record;
  p.siteLimited = oneSite;
  p.substituted = substituted;
  p.variableCounts = variableCounts;
  p.variableSites = variableSites;
  mod_position_strings& mods = scratch_.unsuspectedMods;
  mods.init(length_, false);
  mods.extraDelta = 0;
  mods.extraValue = 0;
  unsuspected_mod_cursor cursor(context_.errorTolerantPlacements(), p, component_, params_, mods,
                                scratch_.unsuspectedWalk);
  // The walk serves all the block's queries at once: its work is shared.
  std::int64_t charged = 0;
  while (!allBounded() && cursor.next()) {
    countSharedWork(cursor.work() - charged);
    charged = cursor.work();
    // Every yield of the same mass meets the same queries: when none can
    // take it, the others are not tried either.
    int first = 0, last = 0;
    if (!queriesFor(mass + cursor.delta(), first, last)) {
      cursor.passSameMass();
      continue;
    }
    unsuspected_modification u;
    u.kind = cursor.kind();
    // Counted copies have no one site.
    u.position = cursor.position() == unsuspected_mod_cursor::kNoPosition ? 0 : cursor.position() - start_ + 1;
    u.delta = cursor.delta();
    u.record = cursor.record();
    u.copyDeltas = cursor.copyDeltas();
    mods.errorTolerantEntry = cursor.record();
    mods.extraDelta = cursor.delta();
    tryMass(mass + cursor.delta(), used, t, u, &mods);
  }
  countSharedWork(cursor.work() - charged);
}

void candidate_matcher::tryMass(std::int64_t mass, std::uint64_t used, const terminal_variant& t,
                                const unsuspected_modification& u, const mod_position_strings* unsuspectedMods) {
  int first = 0, last = 0;
  countSharedWork(kMassWork);
  if (allBounded() || mass < component_.lowestPeptideMass || mass > component_.highestPeptideMass) return;
  if (jobControl_) jobControl_(context_.threadIndex());
  ++scratch_.massNumber;  // the placements of the last mass no longer hold
  // Error-tolerant tag queries whose tags occur in the peptide take every
  // mass (their own test is the modification's delta).
  if (tagHit_ > 0)
    for (int q = tagHit_; q <= queries_.countQueries(); ++q) tryQuery(q, mass, used, t, u, unsuspectedMods, true);
  if (!queriesFor(mass, first, last)) return;
  for (int q = first; q <= last; ++q) tryQuery(q, mass, used, t, u, unsuspectedMods, false);
}

bool candidate_matcher::queriesFor(std::int64_t mass, int& first, int& last) const {
  if (mass < component_.lowestPeptideMass || mass > component_.highestPeptideMass) return false;
  const std::int64_t bin = (mass >> 15) - component_.lowerBin;
  if (bin < 0 || bin >= static_cast<std::int64_t>(component_.firstQuery.size())) return false;
  first = component_.firstQuery[bin];
  last = std::min(component_.lastQuery[bin], queries_.countQueries());
  return first >= 0;
}

bool candidate_matcher::compositionHolds(const query& q) const {
  for (const composition_term& term : q.composition) {
    int n = 0;
    for (char c : peptide_) n += term.residues.find(c) != std::string::npos;
    if (term.count == composition_term::kAnyCount ? n < 1 : n != term.count) return false;
  }
  return true;
}

bool candidate_matcher::qualifiersHold(int index, const query& q) {
  if (!(q.flags & (kQuerySequenceQualifiers | kQueryComposition))) return true;
  std::vector<std::uint64_t>& checked = scratch_.qualifiersChecked;
  std::vector<unsigned char>& held = scratch_.qualifiersHeld;
  const auto slot = static_cast<std::size_t>(index);
  if (checked.size() <= slot) {
    checked.resize(static_cast<std::size_t>(queries_.countQueries()) + 1, 0);
    held.resize(checked.size(), 0);
  }
  if (checked[slot] == scratch_.candidateNumber) return held[slot] != 0;
  // Each pattern and each composition term is a pass over the peptide, at
  // about half a unit a residue.
  const std::int64_t terms = (q.flags & kQuerySequenceQualifiers ? q.countSeqQualifiers() : 0) +
                             (q.flags & kQueryComposition ? static_cast<std::int64_t>(q.composition.size()) : 0);
  countScoringWork(index, std::max<std::int64_t>(terms, 1) * length_ / 2);
  if (store_.boundedInEntry(index)) return false;
  const bool holds = (!(q.flags & kQuerySequenceQualifiers) ||
                      q.peptideMatchesQualifiers(peptide_.data(), peptide_.data() + length_)) &&
                     (!(q.flags & kQueryComposition) || compositionHolds(q));
  checked[slot] = scratch_.candidateNumber;
  held[slot] = holds;
  return holds;
}

bool candidate_matcher::allBounded() const { return store_.boundedCountInEntry() >= queries_.countQueries(); }

bool candidate_matcher::withinEntryBound(int index) {
  if (store_.workInEntry(index) < bound_) return true;
  store_.setBoundedInEntry(index);
  return false;
}

void candidate_matcher::countSharedWork(std::int64_t work) { countSharedEntryWork(store_, work, bound_); }

void candidate_matcher::countScoringWork(int index, std::int64_t work) {
  store_.countWork(index, work);
  if (store_.workInEntry(index) >= bound_) store_.setBoundedInEntry(index);
}

void candidate_matcher::tryQuery(int index, std::int64_t mass, std::uint64_t used, const terminal_variant& t,
                                 const unsuspected_modification& u, const mod_position_strings* unsuspectedMods,
                                 bool viaTagHit) {
  const query* found = queries_.queryAt(index);
  if (!found) return;
  const query& q = *found;
  const int c = context_.componentIndex();
  if (c < query::kMaxComponents) {
    if (used & ~q.permittedResidues[c]) return;
    if (t.index < 64 && !((q.permittedTerminals[c] >> t.index) & 1)) return;
  }
  const bool errorTolerantTag = (q.flags & kQueryErrorTolerantTag) != 0;
  if (errorTolerantTag != viaTagHit || store_.boundedInEntry(index)) return;
  store_.countWork(index, kTryWork);
  const std::int64_t error = std::llabs(mass - q.fixedValue);
  if (errorTolerantTag) {
    // Its tags occur in the peptide, and the precursor less the peptide is
    // a modification's delta.
    if (!tagsOccur(index, q) || !leavesModificationDelta(q, mass, params_)) return;
  } else {
    // The window, else the window moved down by k 13C spacings.
    const std::int64_t c13 = component_.fixed[massTableIndex(params_.massType)].c13Difference;
    if (!inQueryWindow(q, mass, c13, params_.isotopeErrors)) return;
  }
  const bool ionsOrTags = (q.flags & kQueryIonsOrTags) != 0;
  if (!ionsOrTags && error > store_.entryProtein().query(index).bestError) return;
  store_.countWithinTolerance(index);
  protein_hit_query& slot = store_.entryProtein().touch(index);
  // Without a sequence qualifier, a peptide with X residues is only scored.
  if (!(q.flags & kQuerySequenceQualifiers) && xCount_ > 0 && !ionsOrTags) return;
  if (!qualifiersHold(index, q)) return;
  if ((q.flags & kQueryTag) && !tagsOccur(index, q)) return;
  if (!withinEntryBound(index)) return;
  // The pair's own handling (its qualifiers, the match it may keep) weighs
  // as much as a pass over the peptide.
  store_.countWork(index, length_);
  double ionScore = 0;
  mod_position_strings& bestMods = scratch_.bestMods;
  bestMods.init(length_, false);
  bestMods.extraDelta = 0;
  bestMods.extraValue = 0;
  bestMods.positions[0] = t.ntermCode;
  bestMods.positions[length_ + 1] = t.ctermCode;
  ion_score_details details;
  if ((q.flags & kQueryIons) && length_ >= block_.minPeptideLength) {
    ++slot.count;
    store_.countCompared(index);
    ionScore = scoreIons(index, q, mass, t, u, unsuspectedMods, slot.ionScore, bestMods, details);
  }
  double tagScore = 0;
  if ((q.flags & kQueryTagFlags) && length_ >= block_.minPeptideLength) {
    ++slot.count;
    store_.countCompared(index);
    tagScore = scoreTags(index, q, mass, t, u, unsuspectedMods, slot.ionScore, bestMods);
    if (tagScore <= 0 && xCount_ > 0 && !(q.flags & (kQuerySequenceQualifiers | kQueryComposition))) return;
  }
  if (!block_.plan->proteinSummary && length_ < block_.minPeptideLength) return;
  const double total = tagScore + ionScore;
  if (ionsOrTags && !(total > slot.ionScore)) {
    // Kept all the same: the first match of an ordinary query, and an
    // error-tolerant tag match of the same score closer to the precursor.
    const bool first = slot.matched == 0 && !errorTolerantTag;
    const bool closer = errorTolerantTag && tagScore > 0 &&
                        scoreHundredths(total) >= scoreHundredths(slot.ionScore) && error < slot.bestError;
    if (!first && !closer) return;
  }
  if (total <= 0 && !fillModsFromCounts(bestMods, u)) return;
  if (unsuspectedMods && u.kind != kUnsuspectedNone) {
    for (std::size_t k = 0; k < bestMods.positions.size() && k < unsuspectedMods->positions.size(); ++k)
      if (unsuspectedMods->positions[k] == mod_position_strings::kUnsuspectedSite)
        bestMods.positions[k] = mod_position_strings::kUnsuspectedSite;
    bestMods.errorTolerantEntry = unsuspectedMods->errorTolerantEntry;
    bestMods.extraDelta = unsuspectedMods->extraDelta;
  }
  slot.bestError = error;
  slot.calculatedMass = mass;
  slot.matched = matchStateFor(missedCleavages_);
  slot.missedCleavages = missedCleavages_;
  if (ionScore > 0) slot.summary = summaryOf(details);
  slot.ionScore = total;
  slot.mods = bestMods;
  slot.start = start_;
  slot.end = end_;
  slot.substitutions = context_.expander().active() ? context_.expander().substitutions() : substitution_block{};
  slot.codon = codonChange();
  markCodonChange(slot.mods);
  protein_hit& protein = store_.entryProtein();
  if ((q.flags & kQueryTagFlags) && static_cast<std::size_t>(index) < protein.tagRecords.size()) {
    protein.tagRecords[index].resize(tagMatchRecordSize);
    scratch_.tagMatches.copyTo(protein.tagRecords[index]);
  }
  context_.flags().set(index);
  matched_ = true;
  // A sequence query without fragment ions or tags has nothing to score:
  // the peptides that its window and qualifiers let through are its
  // matches, kept with score 0 so that the results list them.
  if (!ionsOrTags && block_.plan->sequenceQuery && length_ >= block_.minPeptideLength)
    keep(index, q, mass, details, slot.mods, 0);
}

}  // namespace candidate_matching

std::int64_t entryWorkBound(int entryLength) {
  return std::max(kWorkPerEntry, kWorkPerResidue * entryLength);
}

void countSharedEntryWork(result_set& store, std::int64_t work, std::int64_t bound) {
  store.countSharedWork(work);
  if (store.sharedWorkPerQuery() >= bound) store.setAllBoundedInEntry();
}

bool matchPeptide(search_thread_context& context, const mass_component& component, int start, int end,
                  int missedCleavages, bool fullySpecific, int xCount, job_control_check jobControl) {
  if (start < 0 || end < start || end >= context.length()) return false;
  candidate_matching::candidate_matcher matcher(context, component, start, end, missedCleavages, fullySpecific, xCount,
                                                jobControl);
  return matcher.run();
}

}  // namespace vendrax
