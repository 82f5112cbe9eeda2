#include "nph_tolvex/engine/scoring/peptide_tag_scoring.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "nph_tolvex/engine/digest/mod_site_enumerator.h"
#include "nph_tolvex/engine/records/query_score_lists.h"
#include "nph_tolvex/engine/scoring/ion_match_statistics.h"
#include "nph_tolvex/engine/scoring/tag_occurrence_list.h"
#include "nph_tolvex/model/frag_rules.h"
#include "nph_tolvex/model/query.h"
#include "nph_tolvex/model/var_mod_placement.h"

namespace vendrax {

namespace {

constexpr int kNoIon = -1;
constexpr std::int32_t kNoSite = -1;
constexpr std::int32_t kUnsuspectedSite = -2;
constexpr unsigned char kEmptyPlacement = 0xFF;  // the enumerator's empty code
constexpr double kLargestProbability = 1 - 1e-12;

// The types that need a K, N, Q or R, or a D, E, S or T, in the fragment.
bool needsKnqr(int code) {
  return code == kIonANh3 || code == kIonBNh3 || code == kIonANh3Double || code == kIonBNh3Double ||
         code == kIonYNh3 || code == kIonYNh3Double;
}
bool needsSted(int code) {
  return code == kIonAH2o || code == kIonBH2o || code == kIonAH2oDouble || code == kIonBH2oDouble ||
         code == kIonYH2o || code == kIonYH2oDouble;
}

// A probability kept inside (0, 1), so that its logarithms stay finite.
double bounded(double p) { return std::clamp(p, DBL_MIN, kLargestProbability); }

}  // namespace

// The matches of one call, by tag: start, end (the occurrence as found,
// reverse ones mirrored so that start > end), ion type code and whether
// the shifted pass found it; 13 bytes per match, 1,300,000 in all.
struct peptide_tag_scorer::match_tables {
  template <class T>
  using by_tag = std::array<std::array<T, kMaxMatches>, kMaxTags>;
  by_tag<std::int32_t> starts;
  by_tag<std::int32_t> ends;
  by_tag<std::int32_t> ions;
  by_tag<std::uint8_t> shifted;
  std::array<int, kMaxTags> last{};  // index of each tag's last match, -1 when none
  int total = 0;
  std::array<int, kMaxTags> choice{};  // the odometer of scoreTagMatches
};

peptide_tag_scorer::peptide_tag_scorer()
    : tables_(std::make_unique_for_overwrite<match_tables>()),
      state_(std::make_unique_for_overwrite<attempt_state>()) {
  record_.ends.fill(0);
  record_.ionValues.fill(0);
  record_.clear();
  placementBest_ = record_;
}

peptide_tag_scorer::~peptide_tag_scorer() = default;

double peptide_tag_scorer::scorePeptideTags(const tag_query_setup& setup, const peptide_tag_request& r,
                                            mod_position_strings& mods, tag_match_record& best,
                                            best_score_list& topScores, const record_match& record) {
  const query& q = *setup.q;
  const int n = static_cast<int>(r.peptide.size());
  if (n < 1 || n > ion_ladder::kMaxResidues || (r.boundReached && *r.boundReached)) return 0;
  choices_ = 0;
  ions_ = setup.ions;
  rules_ = setup.rules;
  ladder_.prepare(*setup.rules, *setup.ions, static_cast<std::uint32_t>(q.chargeMask), setup.constants);
  attempt_state& s = *state_;
  // The unsuspected modification's site and delta; on a terminus, its group.
  const unsuspected_modification& u = r.unsuspected;
  for (int k = 1; k <= n; ++k) {
    s.deltas[k] = u.deltaAt(k);
    s.codes[k] = u.sitsAt(k) ? kUnsuspectedSite : kNoSite;
  }
  const std::int64_t n0 = r.ntermGroup + (u.kind == kUnsuspectedOnNterm ? u.delta : 0);
  const std::int64_t c0 = r.ctermGroup + (u.kind == kUnsuspectedOnCterm ? u.delta : 0);
  record_.clear();
  placementBest_.clear();
  original_ = mods;
  work_ = mods;

  // One placement: its best score over the neutral-loss choices, -1 when a
  // residue has no mass.
  const auto attempt = [&]() -> double {
    if (!ladder_.build(*setup.residueMass, r.peptide, n0, c0, s.deltas.data())) return -1;
    var_mod_placement* losses = r.neutralLosses;
    char* lossText = work_.lossChoices.empty() ? nullptr : work_.lossChoices.data();
    if (losses)
      losses->startPeptide(r.peptide.data(), n, s.codes.data(), u.kind != kUnsuspectedNone ? u.record : -1,
                           u.kind == kUnsuspectedOnNterm, u.kind == kUnsuspectedOnCterm, r.terminalIndex, lossText,
                           &work_.errorTolerantLoss);
    double placementScore = 0;
    if (losses && losses->isActive()) {
      bestChoice_.clear();
      do {
        std::fill(s.lossN.begin(), s.lossN.begin() + n + 2, 0);
        std::fill(s.lossC.begin(), s.lossC.begin() + n + 2, 0);
        losses->fillIonDeltas(s.lossN.data(), s.lossC.data());
        lossN_ = s.lossN.data();
        lossC_ = s.lossC.data();
        const double score = matchPeptideTags(setup, r);
        if (score > placementScore) {
          placementScore = score;
          placementBest_ = record_;
          if (lossText) bestChoice_.assign(work_.lossChoices.begin(), work_.lossChoices.end());
        }
      } while (!choicesSpent() && losses->nextCombination() >= 0);
      if (!bestChoice_.empty()) std::copy(bestChoice_.begin(), bestChoice_.end(), work_.lossChoices.begin());
    } else {
      lossN_ = lossC_ = nullptr;
      placementScore = matchPeptideTags(setup, r);
      if (placementScore > 0) placementBest_ = record_;
    }
    lossN_ = lossC_ = nullptr;
    return placementScore;
  };
  const std::int64_t reportHundredths = scoreHundredths(r.reportLevel);
  const auto handOver = [&](double score) {
    if (score > 0 && scoreHundredths(score) >= reportHundredths) record(ion_score_details{}, work_, score);
  };

  double result = 0;
  if (r.placements) {
    const std::int64_t workBefore = matchingWork_;
    r.placements->placeAll();
    do {
      if (r.jobControl) r.jobControl(r.jobControlCaller);
      for (int k = 1; k <= n; ++k) {
        if (s.codes[k] == kUnsuspectedSite) continue;
        const unsigned char code = r.placementCodes[k - 1];
        s.codes[k] = code == kEmptyPlacement ? kNoSite : code;
        s.deltas[k] = r.placementDeltas[k - 1];
      }
      work_.assignFrom(original_);
      const double score = attempt();
      if (score < 0) break;
      // The placed modifications' numbers (from 1) at their positions.
      for (int k = 1; k <= n && k < static_cast<int>(work_.positions.size()); ++k)
        if (s.codes[k] >= 0) work_.positions[k] = static_cast<unsigned char>(s.codes[k] + 1);
      handOver(score);
      if (score > r.bestSoFar && score > result) {
        result = score;
        mods.assignFrom(work_);
        best = placementBest_;
      }
    } while (!choicesSpent() && matchingWork_ - workBefore < r.workLimit && r.placements->next());
  } else {
    result = std::max(attempt(), 0.0);
    handOver(result);
    const bool errorTolerant = (q.flags & kQueryErrorTolerantTag) != 0;
    if (result > r.bestSoFar || (errorTolerant && scoreHundredths(r.bestSoFar) <= scoreHundredths(result))) {
      mods.assignFrom(work_);
      best = placementBest_;
    }
  }
  if (scoreHundredths(result) > 0) insertTopScore(result, topScores);
  if (r.boundReached && choicesSpent()) *r.boundReached = true;
  return result;
}

double peptide_tag_scorer::matchPeptideTags(const tag_query_setup& setup, const peptide_tag_request& r) {
  match_tables& t = *tables_;
  t.last.fill(-1);
  t.total = 0;
  choices_ = 0;
  const query& q = *setup.q;
  matchingWork_ += ladder_.length();
  if (q.flags & kQueryErrorTolerantTag) matchPass(setup, r, true, r.peptideMass - q.fixedValue);
  matchPass(setup, r, false, 0);
  const double score = t.total > 0 ? scoreTagMatches(setup, r) : 0;
  matchingWork_ += choices_;
  return score;
}

void peptide_tag_scorer::matchPass(const tag_query_setup& setup, const peptide_tag_request& r, bool shifted,
                                   std::int64_t shift) {
  const query& q = *setup.q;
  const int n = ladder_.length();
  int tag = 0, start = 0, end = 0;
  tag_occurrence_list& forward = *setup.forward;
  tag_occurrence_list& reverse = *setup.reverse;
  const std::int64_t searchesBefore = forward.searches() + reverse.searches();
  forward.find(r.forwardText, q);
  forward.rewind();
  while (forward.next(r.forwardText, q, tag, start, end)) {
    ++matchingWork_;
    const int ion = matchForward(*q.tags[static_cast<std::size_t>(tag)], start, end, shifted, shift);
    if (ion != kNoIon) addTagMatch(tag, start, end, ion, shifted);
  }
  reverse.find(r.reversedText, q);
  reverse.rewind();
  while (reverse.next(r.reversedText, q, tag, start, end)) {
    ++matchingWork_;
    const int ion = matchReverse(*q.tags[static_cast<std::size_t>(tag)], start, end, shifted, shift);
    // Mirrored into the peptide as written: start is the tag's last
    // residue, end the one before its first.
    if (ion != kNoIon) addTagMatch(tag, n - 1 - start, n - 1 - end, ion, shifted);
  }
  // A list too small for every occurrence searches the text again for each
  // tag's next one as it goes.
  matchingWork_ += (forward.searches() + reverse.searches() - searchesBefore) * n;
}

int peptide_tag_scorer::fitNterm(const ion_offset_list& list, const std::array<bool, tag_qualifier::kIonTypeCount>* fits, std::int64_t base,
                                 bool doubly, window w, int k) const {
  if (list.count == 0 || k < 1) return kNoIon;
  const std::int64_t value = doubly ? (base + ladder_.chargeTerm()) >> 1 : base;
  if (value + list.last < w.low || value + list.first > w.high) return kNoIon;
  for (int i = 0; i < list.count; ++i) {
    const int code = list.codes[i];
    if (fits && !(*fits)[static_cast<std::size_t>(code)]) continue;
    if ((needsKnqr(code) && ladder_.firstKnqr > k) || (needsSted(code) && ladder_.firstSted > k)) continue;
    if (w.holds(value + list.offsets[i])) return code;
  }
  return kNoIon;
}

int peptide_tag_scorer::fitCterm(const ion_offset_list& list, const std::array<bool, tag_qualifier::kIonTypeCount>* fits, std::int64_t base,
                                 bool doubly, window w, int j) const {
  if (list.count == 0 || j > ladder_.length() - 1) return kNoIon;
  const std::int64_t value = doubly ? (base + ladder_.chargeTerm()) >> 1 : base;
  if (value + list.last < w.low || value + list.first > w.high) return kNoIon;
  for (int i = 0; i < list.count; ++i) {
    const int code = list.codes[i];
    if (fits && !(*fits)[static_cast<std::size_t>(code)]) continue;
    if ((needsKnqr(code) && j > ladder_.lastKnqr) || (needsSted(code) && j > ladder_.lastSted)) continue;
    if ((code == kIonX || code == kIonXDouble) && j < 1) continue;
    if (w.holds(value + list.offsets[i])) return code;
  }
  return kNoIon;
}

int peptide_tag_scorer::fitInternal(const tag_qualifier& tag, int lowFrom, int lowTo, int highFrom,
                                    int highTo) const {
  const window low{tag.lowWindow[0], tag.lowWindow[1]}, high{tag.highWindow[0], tag.highWindow[1]};
  const fragment_constants& c = ladder_.constants();
  const std::int64_t lowResidues = prefix(lowTo) - prefix(lowFrom);
  const std::int64_t highResidues = prefix(highTo) - prefix(highFrom);
  if (highResidues + c.h > ladder_.maxInternalMass()) return kNoIon;
  for (const auto& [code, rule, offset] : {std::tuple{kIonYb, kSeriesInternalYb, c.h},
                                           std::tuple{kIonYa, kSeriesInternalYa, c.h - c.co}}) {
    if (rules_->uses(rule) && low.holds(lowResidues + offset) && high.holds(highResidues + offset)) return code;
  }
  return kNoIon;
}

// One end of the peptide as the occurrence walks see it: its ion series,
// the fit of its fragments, the tag tables that bound the fragment through
// the occurrence and the one before it, and the ion a whole peptide is.
struct peptide_tag_scorer::terminal_side {
  const ion_offset_list& singly;
  const ion_offset_list& doubly;
  fit_function fit;
  int throughTable;
  int beforeTable;
  int wholePeptideIon;
};

int peptide_tag_scorer::matchTerminal(const tag_qualifier& tag, const terminal_side& side, int through,
                                      std::int64_t throughMass, int before, std::int64_t beforeMass, bool lastResidue,
                                      bool shifted, std::int64_t shift) const {
  const window high{tag.highWindow[0], tag.highWindow[1]};
  const auto lowWindow = [&](bool halved) {
    const std::int64_t d = shifted ? (halved ? shift / 2 : shift) : 0;
    return window{std::max<std::int64_t>(0, tag.lowWindow[0] + d), std::max<std::int64_t>(0, tag.lowWindow[1] + d)};
  };
  const auto fit = [&](const ion_offset_list& list, const std::array<bool, tag_qualifier::kIonTypeCount>* fits,
                       std::int64_t base, bool doubly, window w, int k) {
    return (this->*side.fit)(list, fits, base, doubly, w, k);
  };
  const bool doubly = ladder_.doublyCharged();
  int ion = kNoIon;
  if (!shifted) {
    if (lastResidue && tag.wholePeptideFits) return side.singly.count > 0 ? side.singly.codes[0] : side.wholePeptideIon;
    const auto& t = tag.tables[static_cast<std::size_t>(side.throughTable)];
    if (t.singlyFits && (ion = fit(side.singly, &t.fits, throughMass, false, high, through)) != kNoIon) return ion;
    if (t.doublyFits && doubly && (ion = fit(side.doubly, &t.fits, throughMass, true, high, through)) != kNoIon)
      return ion;
  }
  if (lastResidue) {
    const auto& t = tag.tables[static_cast<std::size_t>(side.beforeTable)];
    if (t.singlyFits && (ion = fit(side.singly, &t.fits, beforeMass, false, lowWindow(false), before)) != kNoIon)
      return ion;
    if (t.doublyFits && doubly && (ion = fit(side.doubly, &t.fits, beforeMass, true, lowWindow(true), before)) != kNoIon)
      return ion;
  }
  const std::int64_t smallest = std::max<std::int64_t>(0, tag.highWindow[0] - tag.lowWindow[1]);
  const std::int64_t largest = tag.highWindow[1] - tag.lowWindow[0];
  const std::int64_t residues = throughMass - beforeMass;
  if (tag.differenceFits && residues >= smallest && residues <= largest &&
      (ion = fit(side.singly, nullptr, beforeMass, false, lowWindow(false), before)) != kNoIon)
    return ion;
  if (tag.doubledDifferenceFits && doubly && residues / 2 >= smallest && residues / 2 <= largest &&
      (ion = fit(side.doubly, nullptr, beforeMass, true, lowWindow(true), before)) != kNoIon)
    return ion;
  return kNoIon;
}

int peptide_tag_scorer::matchForward(const tag_qualifier& tag, int s, int e, bool shifted, std::int64_t shift) {
  const int n = ladder_.length();
  const terminal_side nterm{ions_->ntermSingly, ions_->ntermDoubly, &peptide_tag_scorer::fitNterm,
                            tag_qualifier::kTableA, tag_qualifier::kTableB, kIonB};
  int ion = matchTerminal(tag, nterm, e, prefix(e), s, prefix(s), e == n, shifted, shift);
  if (ion != kNoIon) return ion;
  // Internal fragments from a residue before the occurrence (never the
  // first) to its start and to its end, which is not the last residue.
  if (!shifted && tag.differenceFits && e < n && tag.highWindow[0] <= ladder_.maxInternalMass())
    for (int r = 2; r <= s; ++r) {
      ++matchingWork_;
      if ((ion = fitInternal(tag, r - 1, s, r - 1, e)) != kNoIon) return ion;
    }
  return kNoIon;
}

int peptide_tag_scorer::matchReverse(const tag_qualifier& tag, int s, int e, bool shifted, std::int64_t shift) {
  const int n = ladder_.length();
  // The C-terminal fragment through the occurrence, and the one before it.
  const int through = n - e, before = n - s;
  const terminal_side cterm{ions_->ctermSingly, ions_->ctermDoubly, &peptide_tag_scorer::fitCterm,
                            tag_qualifier::kTableD, tag_qualifier::kTableC, kIonY};
  int ion = matchTerminal(tag, cterm, through, suffix(through), before, suffix(before), e == n, shifted, shift);
  if (ion != kNoIon) return ion;
  // Internal fragments from a residue after the occurrence (never the
  // last) back to its end and to its start, which is not the first residue.
  if (!shifted && tag.differenceFits && through > 0 && tag.highWindow[0] <= ladder_.maxInternalMass())
    for (int r = before + 1; r <= n - 1; ++r) {
      ++matchingWork_;
      if ((ion = fitInternal(tag, before, r, through, r)) != kNoIon) return ion;
    }
  return kNoIon;
}

void peptide_tag_scorer::addTagMatch(int tag, int start, int end, int ion, bool shifted) {
  match_tables& t = *tables_;
  int& last = t.last[static_cast<std::size_t>(tag)];
  const auto i = static_cast<std::size_t>(tag);
  if (last >= 0 && t.starts[i][last] == start && (t.shifted[i][last] != 0) == shifted) return;
  // A tag's table is full: its further matches are not recorded.
  if (last + 1 >= kMaxMatches) return;
  ++last;
  t.starts[i][last] = start;
  t.ends[i][last] = end;
  t.ions[i][last] = ion;
  t.shifted[i][last] = shifted ? 1 : 0;
  ++t.total;
}

double peptide_tag_scorer::scoreTagMatches(const tag_query_setup& setup, const peptide_tag_request& r) {
  const query& q = *setup.q;
  match_tables& t = *tables_;
  const bool errorTolerant = (q.flags & kQueryErrorTolerantTag) != 0;
  const int n = static_cast<int>(r.peptide.size());
  const int seriesCount = ions_->singlyOffsetTotal + (ladder_.doublyCharged() ? ions_->doublyOffsetTotal : 0);
  std::array<int, kMaxTags> valid;
  int validCount = 0;
  for (int k = 0; k < std::min(q.countTags(), kMaxTags); ++k)
    if (q.tags[static_cast<std::size_t>(k)]->valid) valid[validCount++] = k;
  for (int i = 0; i < validCount; ++i) t.choice[valid[i]] = 0;

  // The chosen matches of the present tags, in tag order.
  // first and last residue, and the same in the order the pattern reads them.
  std::array<int, kMaxTags> present, first, last, from, to;
  std::array<bool, kMaxTags> taken;
  double best = 0;
  do {
    int trials = 0, groups = 0, count = 0;
    double matchSum = 0, missSum = 0;
    int lo = tag_match_record::kNoShiftTo, hi = tag_match_record::kNoShiftFrom;
    for (int i = 0; i < validCount; ++i) {
      const int k = valid[i];
      const tag_qualifier& tag = *q.tags[static_cast<std::size_t>(k)];
      const int c = t.choice[k];
      if (c > t.last[k]) {
        trials += seriesCount;
        missSum += std::log10(1 - bounded(tag.windowProbability * tag.tagProbability)) * seriesCount;
        continue;
      }
      const int start = t.starts[k][c], end = t.ends[k][c];
      const bool forward = start < end;
      first[count] = forward ? start : end + 1;
      last[count] = forward ? end - 1 : start;
      from[count] = forward ? first[count] : last[count];
      to[count] = forward ? last[count] : first[count];
      // The shift lies before the tag when the low-mass side carries it on
      // an N-terminal match, or the high-mass side on a C-terminal one.
      if (errorTolerant) {
        if (forward == (t.shifted[k][c] != 0))
          lo = std::min(lo, first[count] - 1);
        else
          hi = std::max(hi, last[count] + 1);
      }
      present[count++] = k;
    }
    if (lo >= hi) {
      taken.fill(false);
      for (int a = 0; a < count; ++a) {
        if (taken[a]) continue;
        taken[a] = true;
        const tag_qualifier& head = *q.tags[static_cast<std::size_t>(present[a])];
        int low = first[a], high = last[a], size = 1;
        bool positionsKnown = true;
        double product = head.tagProbability;
        for (bool grown = true; grown;) {
          grown = false;
          for (int b = a + 1; b < count; ++b) {
            if (taken[b] || !rangesOverlap(low, high, first[b], last[b])) continue;
            const tag_qualifier& other = *q.tags[static_cast<std::size_t>(present[b])];
            if (size == 1) positionsKnown = group_.load(head, r.peptide, from[a], to[a]);
            positionsKnown = positionsKnown && member_.load(other, r.peptide, from[b], to[b]);
            if (positionsKnown) group_.merge(member_);
            product *= other.tagProbability;
            taken[b] = true;
            low = std::min(low, first[b]);
            high = std::max(high, last[b]);
            ++size;
            grown = true;
          }
        }
        const double probability = size > 1 && positionsKnown ? group_.probability() : product;
        const double p = bounded(head.windowProbability * probability);
        matchSum += std::log10(p);
        missSum += std::log10(1 - p) * (seriesCount - 1);
        ++groups;
        trials += seriesCount;
      }
      if (groups > 0 && matchSum < missSum) {
        const double score = setup.statistics->logBinomial(trials, groups) - 10 * (matchSum + missSum);
        if (score > best) {
          best = score;
          for (int i = 0; i < validCount; ++i) record_.starts[valid[i]] = tag_match_record::kNoMatch;
          for (int i = 0; i < count; ++i) {
            const int k = present[i];
            record_.starts[k] = static_cast<std::int16_t>(first[i]);
            record_.ends[k] = static_cast<std::int16_t>(last[i]);
            record_.ionValues[k] = static_cast<std::int16_t>(t.ions[k][t.choice[k]]);
          }
          record_.shiftFrom = tag_match_record::kNoShiftFrom;
          record_.shiftTo = tag_match_record::kNoShiftTo;
          if (errorTolerant) {
            record_.shiftFrom = static_cast<std::int16_t>(std::clamp(hi, 0, n - 1));
            record_.shiftTo = static_cast<std::int16_t>(std::clamp(lo, 0, n - 1));
          }
        }
      }
    }
    // The next combination: the first tag's choice varies fastest; past a
    // tag's last match it counts as absent.
    int i = 0;
    for (; i < validCount; ++i) {
      const int k = valid[i];
      if (++t.choice[k] <= t.last[k] + 1) break;
      t.choice[k] = 0;
    }
    if (i == validCount) break;
    choices_ += validCount;
  } while (!choicesSpent());
  return best;
}

}  // namespace vendrax
