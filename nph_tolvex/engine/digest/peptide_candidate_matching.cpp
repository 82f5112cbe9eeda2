#include "nph_tolvex/engine/digest/peptide_candidate_matching.h"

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

namespace vendrax {

namespace {

constexpr int kMaxResidueVariable = mass_component::kMaxResidueVariableRecords;
constexpr unsigned char kEmptyPlacement = 0xFF;

// The ion match summary of a scored attempt: the matched ions, the scoring
// level's peak counts of the N-terminal, C-terminal and all series, the two
// masks and the matched intensity.
ion_match_summary summaryOf(const ion_score_details& d) {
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

bool holds(const modification& m, char residue) { return m.residueFlags[static_cast<unsigned char>(residue)] != 0; }

// The residue of the codon variant in place in a translated entry when the
// peptide start ... end covers it; -1 otherwise.
int codonChangeSite(const search_thread_context& context, int start, int end) {
  if (!context.nucleicAcid()) return -1;
  const codon_variant_iterator& variants = context.codonVariants();
  const int position = variants.variantPosition();
  const int site = variants.windowStart() + position;
  return position >= 0 && site >= start && site <= end ? site : -1;
}

// One terminal variant of the component.
struct terminal_variant {
  int index = 0;
  const modification* record = nullptr;  // null: the plain groups
  std::int64_t groups = 0;               // N- plus C-terminal group masses
  std::int64_t ntermLessLoss = 0;
  std::int64_t ctermLessLoss = 0;
  int variableCount = 0;  // variable modifications the variant itself counts as
  unsigned char ntermCode = 0;  // the variable modifications of its groups (0: none)
  unsigned char ctermCode = 0;
};

// The matching of one candidate peptide.
class candidate_matcher {
 public:
  candidate_matcher(search_thread_context& context, const mass_component& component, int start, int end,
                    int missedCleavages, bool fullySpecific, int xCount, job_control_check jobControl)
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
        jobControl_(jobControl) {}

  bool run();

 private:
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
  double scoreIons(int index, const query& q, std::int64_t mass, const terminal_variant& t,
                   const unsuspected_modification& u, const mod_position_strings* unsuspectedMods,
                   double topScore, mod_position_strings& bestMods, ion_score_details& details);
  double scoreTags(int index, const query& q, std::int64_t mass, const terminal_variant& t,
                   const unsuspected_modification& u, const mod_position_strings* unsuspectedMods,
                   double topScore, mod_position_strings& bestMods);
  // The placement enumerator set up for the peptide's variable
  // modifications (null without any); false when none can be placed.
  bool preparePlacements(const unsuspected_modification& u, mod_site_enumerator*& placer);
  // What the ion and the tag requests share: the peptide with its terminal
  // variant and unsuspected modification, the placements, the neutral
  // losses, the job control and the query's scores so far. False when no
  // placement exists.
  template <class Request>
  bool fillScoringRequest(Request& r, int index, const terminal_variant& t, const unsuspected_modification& u,
                          double topScore);
  // The best modification strings start as the unsuspected modification's,
  // keeping the terminal variant's codes where it sits on no terminus.
  void startFromUnsuspected(mod_position_strings& bestMods, const mod_position_strings* unsuspectedMods) const;
  // The instrument (ion table) index of a query.
  int instrumentOf(const query& q) const;
  void fillModsFromCounts(mod_position_strings& mods) const;
  void keep(int index, const query& q, std::int64_t mass, const ion_score_details& details,
            const mod_position_strings& mods, double score);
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
  bool matched_ = false;
  int tagHit_ = 0;

  int residueVariableCount_ = 0;
  std::array<int, kMaxResidueVariable> sites_{};   // per residue variable record: its sites in the peptide
  std::array<int, kMaxResidueVariable> group_{};   // its site group (the record standing for its residues)
  std::array<int, kMaxResidueVariable> counts_{};  // copies in the current combination
  std::array<int, kMaxResidueVariable> groupCounts_{};
};

bool candidate_matcher::run() {
  if (length_ < 1 || !block_.params || !block_.queries) return false;
  countSites();
  if ((queries_.tagsPresent || queries_.errorTolerantTagsPresent) && context_.tagScorer()) prepareTags();
  const int variants = std::max(1, static_cast<int>(component_.terminalRecords.size()));
  for (int t = 0; t < variants; ++t) {
    if (t > 0 && !variantApplies(*component_.terminalRecords[t])) continue;
    enumerate(variant(t));
  }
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
    if (q && (q->flags & kQueryErrorTolerantTag) && tagsOccur(i, *q)) tagHit_ = i;
  }
}

bool candidate_matcher::tagsOccur(int index, const query& q) {
  query_tag_occurrences& occurrences = context_.tagOccurrences();
  return occurrences.fill(index, q, scratch_.peptideNumber, scratch_.forward.c_str(), scratch_.reversed.c_str()) &&
         occurrences.any(index);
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
  terminal_variant t;
  t.index = index;
  if (component_.terminalRecords.empty()) {
    const fixed_point_masses& f = component_.fixed[massTableIndex(params_.massType)];
    t.groups = f.hydrogen + f.hydroxyl;
    t.ntermLessLoss = f.hydrogen;
    t.ctermLessLoss = f.hydroxyl;
    return t;
  }
  const modification& record = *component_.terminalRecords[index];
  t.record = &record;
  t.groups = record.nterm.fixedMass + record.cterm.fixedMass;
  t.ntermLessLoss = record.nterm.fixedMassLessLoss;
  t.ctermLessLoss = record.cterm.fixedMassLessLoss;
  t.variableCount = index == 0 ? 0 : (index <= component_.countSingleTerminal() ? 1 : 2);
  if (index > 0) {
    t.ntermCode = static_cast<unsigned char>(std::max(record.ntermIndex, 0));
    t.ctermCode = static_cast<unsigned char>(std::max(record.ctermIndex, 0));
  }
  return t;
}

void candidate_matcher::enumerate(const terminal_variant& t) {
  const auto& residueMass = component_.fixedResidue[massTableIndex(params_.massType)];
  std::int64_t mass = t.groups - 1;
  for (char c : peptide_) mass += residueMass[static_cast<unsigned char>(c)];
  counts_.fill(0);
  groupCounts_.fill(0);
  int distinct = 0;
  std::uint64_t used = 0;
  tryWithUnsuspected(mass, used, t);
  const auto& records = component_.residueVariableRecords;
  for (;;) {
    int i = 0;
    for (; i < residueVariableCount_; ++i) {
      const int g = group_[i];
      const bool room = counts_[i] > 0 || distinct + t.variableCount < block_.maxVarMods;
      if (groupCounts_[g] < sites_[i] && room) {
        if (counts_[i]++ == 0) ++distinct;
        ++groupCounts_[g];
        mass += records[i]->fixedDelta;
        used |= std::uint64_t{1} << i;
        tryWithUnsuspected(mass, used, t);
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
  tryMass(mass, used, t, {}, nullptr);
  if (!errorTolerant_ || component_.errorTolerantRecords.empty()) return;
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
  while (cursor.next()) {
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
}

void candidate_matcher::tryMass(std::int64_t mass, std::uint64_t used, const terminal_variant& t,
                                const unsuspected_modification& u, const mod_position_strings* unsuspectedMods) {
  int first = 0, last = 0;
  if (mass < component_.lowestPeptideMass || mass > component_.highestPeptideMass) return;
  if (jobControl_) jobControl_(context_.threadIndex());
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
  if (errorTolerantTag != viaTagHit) return;
  protein_hit_query& slot = store_.entryProtein().queries[index];
  const std::int64_t error = std::llabs(mass - q.fixedValue);
  if (errorTolerantTag) {
    // Its tags occur in the peptide, and the precursor less the peptide is
    // a modification's delta.
    const std::int64_t delta = q.fixedValue - mass;
    if (!tagsOccur(index, q) || delta < params_.minVarModDelta || delta > params_.maxVarModDelta) return;
  } else {
    // The window, else the window moved down by k 13C spacings.
    bool inWindow = mass >= q.lowerWindow && mass <= q.upperWindow;
    const std::int64_t c13 = component_.fixed[massTableIndex(params_.massType)].c13Difference;
    for (int k = 1; !inWindow && k <= params_.isotopeErrors; ++k)
      inWindow = mass >= q.lowerWindow - k * c13 && mass <= q.upperWindow - k * c13;
    if (!inWindow) return;
  }
  const bool ionsOrTags = (q.flags & kQueryIonsOrTags) != 0;
  if (!ionsOrTags && error > slot.bestError) return;
  store_.countWithinTolerance(index);
  const char* begin = peptide_.data();
  const char* end = begin + length_;
  if (q.flags & kQuerySequenceQualifiers) {
    if (!q.peptideMatchesQualifiers(begin, end)) return;
  } else if (xCount_ > 0 && !ionsOrTags) {
    return;
  }
  if ((q.flags & kQueryComposition) && !compositionHolds(q)) return;
  if ((q.flags & kQueryTag) && !tagsOccur(index, q)) return;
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
  if (total <= 0) fillModsFromCounts(bestMods);
  if (unsuspectedMods && u.kind != kUnsuspectedNone) {
    for (std::size_t k = 0; k < bestMods.positions.size() && k < unsuspectedMods->positions.size(); ++k)
      if (unsuspectedMods->positions[k] == mod_position_strings::kUnsuspectedSite)
        bestMods.positions[k] = mod_position_strings::kUnsuspectedSite;
    bestMods.errorTolerantEntry = unsuspectedMods->errorTolerantEntry;
    bestMods.extraDelta = unsuspectedMods->extraDelta;
  }
  slot.bestError = error;
  slot.calculatedMass = mass;
  slot.matched = missedCleavages_ == 0 ? 2 : 1;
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

double candidate_matcher::scoreIons(int index, const query& q, std::int64_t mass, const terminal_variant& t,
                                    const unsuspected_modification& u, const mod_position_strings* unsuspectedMods,
                                    double topScore, mod_position_strings& bestMods, ion_score_details& details) {
  if (!block_.kinds || !block_.statistics || index >= static_cast<int>(block_.kinds->peakLevels.size())) return 0;
  if (params_.countInstruments() == 0) return 0;
  const int instrument = instrumentOf(q);
  const int massType = massTableIndex(params_.massType);
  const query_peak_levels& levels = block_.kinds->peakLevels[index];
  ion_matcher& matcher = context_.matcher();
  matcher.prepareForQuery(q, levels, params_.fragRules[instrument], params_.ionTables[instrument],
                          fragment_constants::fromComponent(component_, massType),
                          block_.statistics->matcherCapacity());

  peptide_ion_request r;
  if (!fillScoringRequest(r, index, t, u, topScore)) return 0;
  r.requiredPeptideLosses = params_.requiredPeptideNeutralLosses;
  r.peptideLosses = params_.peptideNeutralLosses;
  const int c = context_.componentIndex();
  const int base = c * kMaxResidueVariable;
  std::vector<const ion_list*>& lossLists = scratch_.peptideLossLists;
  lossLists.clear();
  auto lossList = [&](int kind, int record) {
    if (record < kMaxResidueVariable) lossLists.push_back(&q.ionList(kind, base + record));
  };
  if (r.peptideLosses) {
    if (t.index > 0) lossList(0, t.index);
    for (int i = 0; i < residueVariableCount_; ++i)
      if (counts_[i] > 0) lossList(1, i);
    if (u.kind != kUnsuspectedNone && u.record >= 0 && u.record < static_cast<int>(q.extraIonLists.size()))
      lossLists.push_back(&q.extraIonLists[u.record]);
  }
  r.peptideLossLists = lossLists;
  r.settings = block_.scoring;
  startFromUnsuspected(bestMods, unsuspectedMods);
  const auto record = [&](const ion_score_details& d, const mod_position_strings& mods, double score) {
    keep(index, q, mass, d, mods, score);
  };
  return scorePeptideIons(matcher, *block_.statistics, levels, component_.fixedAfterLoss, r, bestMods,
                          store_.topScores()[index], record, details, scratch_.ions);
}

int candidate_matcher::instrumentOf(const query& q) const {
  return std::clamp(q.instrumentIndex, 0, std::max(0, params_.countInstruments() - 1));
}

bool candidate_matcher::preparePlacements(const unsuspected_modification& u, mod_site_enumerator*& placer) {
  placer = nullptr;
  if (std::none_of(counts_.begin(), counts_.begin() + residueVariableCount_, [](int n) { return n > 0; })) return true;
  std::vector<unsigned char>& codes = scratch_.placementCodes;
  std::vector<std::int64_t>& deltas = scratch_.placementDeltas;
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

template <class Request>
bool candidate_matcher::fillScoringRequest(Request& r, int index, const terminal_variant& t,
                                           const unsuspected_modification& u, double topScore) {
  r.peptide = peptide_;
  r.ntermGroup = t.ntermLessLoss;
  r.ctermGroup = t.ctermLessLoss;
  r.terminalIndex = t.index;
  r.unsuspected = u;
  if (!preparePlacements(u, r.placements)) return false;
  if (r.placements) {
    r.placementCodes = scratch_.placementCodes.data();
    r.placementDeltas = scratch_.placementDeltas.data();
  }
  r.neutralLosses = context_.neutralLosses();
  r.jobControl = jobControl_;
  r.jobControlCaller = context_.threadIndex();
  r.reportLevel = store_.reportLevel(index);
  r.bestSoFar = topScore;
  return true;
}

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
  if (!fillScoringRequest(r, index, t, u, topScore)) return 0;
  r.forwardText = scratch_.forward.c_str();
  r.reversedText = scratch_.reversed.c_str();
  r.peptideMass = mass;
  r.boundReached = &occurrences.boundReached(index);
  startFromUnsuspected(bestMods, unsuspectedMods);
  const auto record = [&](const ion_score_details& d, const mod_position_strings& mods, double score) {
    keep(index, q, mass, d, mods, score);
  };
  return scorer->scorePeptideTags(setup, r, bestMods, scratch_.tagMatches, store_.topScores()[index], record);
}

void candidate_matcher::fillModsFromCounts(mod_position_strings& mods) const {
  std::array<int, kMaxResidueVariable> left = counts_;
  for (int k = 0; k < length_ && k + 1 < static_cast<int>(mods.positions.size()); ++k) {
    for (int i = 0; i < residueVariableCount_; ++i) {
      if (left[i] == 0 || !holds(*component_.residueVariableRecords[i], peptide_[k])) continue;
      mods.positions[k + 1] = static_cast<unsigned char>(i + 1);
      --left[i];
      break;
    }
  }
}

const codon_change& candidate_matcher::codonChange() {
  if (codon_) return *codon_;
  codon_.emplace();
  if (codonSite_ < 0) return *codon_;
  const codon_variant_iterator& variants = context_.codonVariants();
  const int window = variants.windowStart();
  const int massType = massTableIndex(params_.massType);
  codon_->kind = variants.phase();
  codon_->massChange = variants.massChange(component_.fixedResidue[massType], end_ - window);
  codon_->codons = variants.codonString(start_ - window, end_ - window);
  codon_->nucleotides = variants.nucleotideString(start_ - window, end_ - window);
  return *codon_;
}

void candidate_matcher::markCodonChange(mod_position_strings& mods) const {
  const std::size_t site = static_cast<std::size_t>(codonSite_ - start_ + 1);
  if (codonSite_ >= 0 && site < mods.positions.size()) mods.positions[site] = mod_position_strings::kUnsuspectedSite;
}

// The scratch record is written whole but for its proteins and merge flag,
// which nothing here sets and the peptide lists do not read.
void candidate_matcher::keep(int index, const query& q, std::int64_t mass, const ion_score_details& details,
                             const mod_position_strings& mods, double score) {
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
  markCodonChange(match.mods);
  match.codon = codonChange();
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
  if (store_.peptides().keepPeptideMatch(index, match, ref, (q.flags & kQueryErrorTolerantTag) != 0)) {
    store_.setHasMatch(index);
    context_.flags().set(index);
  }
}

}  // namespace

bool matchPeptide(search_thread_context& context, const mass_component& component, int start, int end,
                  int missedCleavages, bool fullySpecific, int xCount, job_control_check jobControl) {
  if (start < 0 || end < start || end >= context.length()) return false;
  candidate_matcher matcher(context, component, start, end, missedCleavages, fullySpecific, xCount, jobControl);
  return matcher.run();
}

}  // namespace vendrax
