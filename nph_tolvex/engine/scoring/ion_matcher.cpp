/*
 * Matches the calculated fragment ions of a peptide against the peak windows of a query and holds
 * the result for scoring. The ladder generates ion values, the lookup gives the window to start
 * from, and a shared walk passes the usable windows that hold the value to the primary or
 * secondary handler. Primary ions compete for windows and are counted per series; those counts
 * decide which dependent and neutral-loss types may run, so the significance test belongs between
 * the two matching steps. Lists of touched windows and peaks let the later steps and the reset
 * skip everything else, so a write to an assignment or type mask has to be recorded there.
 */
#include "nph_tolvex/engine/scoring/ion_matcher.h"

#include <algorithm>
#include <functional>

#include "nph_tolvex/engine/scoring/ion_match_statistics.h"
#include "nph_tolvex/model/frag_rules.h"
#include "nph_tolvex/model/var_mod_placement.h"

namespace vendrax {

namespace {

// Primary series in generation order with their rules; the doubly charged
// forms follow in the same order.
struct ruled_code {
  int code;
  int rule;
};
constexpr ruled_code kPrimary[] = {{kIonA, kSeriesA},       {kIonB, kSeriesB},      {kIonC, kSeriesC},
                                   {kIonX, kSeriesX},       {kIonY, kSeriesY},      {kIonZ, kSeriesZ},
                                   {kIonZ1, kSeriesZPlus1}, {kIonZ2, kSeriesZPlus2}};
// Paired by index with kPrimary, whose rule also switches the doubly charged form: the third
// entry, kIonCDouble, runs under kSeriesC. Both arrays must keep the same order.
constexpr int kPrimaryDoubly[] = {kIonADouble, kIonBDouble, kIonCDouble,  kIonXDouble,
                                  kIonYDouble, kIonZDouble, kIonZ1Double, kIonZ2Double};
// Secondary types run whenever their rule is set.
constexpr ruled_code kAlways[] = {
    {kIonImmonium, kSeriesImmonium}, {kIonYb, kSeriesInternalYb}, {kIonYa, kSeriesInternalYa}, {kIonD, kSeriesD},
    {kIonDPrime, kSeriesD},          {kIonV, kSeriesV},           {kIonW, kSeriesW},           {kIonWPrime, kSeriesW}};
// Dependent types run when their rule is set and a significant series allows them.
constexpr ruled_code kDependent[] = {{kIonAH2o, kSeriesAH2o}, {kIonANh3, kSeriesANh3}, {kIonBH2o, kSeriesBH2o},
                                     {kIonBNh3, kSeriesBNh3}, {kIonYH2o, kSeriesYH2o}, {kIonYNh3, kSeriesYNh3}};
constexpr ruled_code kDependentDoubly[] = {{kIonAH2oDouble, kSeriesAH2o}, {kIonANh3Double, kSeriesANh3},
                                           {kIonBH2oDouble, kSeriesBH2o}, {kIonBNh3Double, kSeriesBNh3},
                                           {kIonYNh3Double, kSeriesYNh3}, {kIonYH2oDouble, kSeriesYH2o}};
// The neutral-loss types, each followed by its doubly charged form.
constexpr std::array<int, 2> kLossTypes[] = {
    {kIonALoss, kIonADoubleLoss}, {kIonBLoss, kIonBDoubleLoss}, {kIonCLoss, kIonCDoubleLoss},
    {kIonXLoss, kIonXDoubleLoss}, {kIonYLoss, kIonYDoubleLoss}, {kIonZLoss, kIonZDoubleLoss},
    {kIonZ1Loss, kIonZ1DoubleLoss}, {kIonZ2Loss, kIonZ2DoubleLoss}};
constexpr int kNtermCodes[] = {kIonA,          kIonANh3,       kIonADouble,    kIonB,       kIonBNh3,
                               kIonBDouble,    kIonC,          kIonCDouble,    kIonAH2o,    kIonAH2oDouble,
                               kIonBH2o,       kIonBH2oDouble, kIonANh3Double, kIonBNh3Double, kIonImmonium,
                               kIonD,          kIonDPrime,     kIonALoss,      kIonADoubleLoss, kIonBLoss,
                               kIonBDoubleLoss, kIonCLoss,     kIonCDoubleLoss};

// The end of the peptide each ion type counts from, by code.
constexpr std::array<std::uint32_t, kIonTypeCount> kKinds = [] {
  std::array<std::uint32_t, kIonTypeCount> kinds{};
  // C-terminal is the default, so a code left out of kNtermCodes, as kIonYb and kIonYa are, is
  // matched as C-terminal.
  kinds.fill(ion_matcher::kCtermKind);
  for (int code : kNtermCodes) kinds[code] = ion_matcher::kNtermKind;
  return kinds;
}();

}  // namespace

std::uint32_t ion_matcher::kindOf(int code) { return kKinds[code]; }

ion_matcher::series_type ion_matcher::seriesType(int code) const {
  return {table_->position[code], table_->typeMask[code], kindOf(code)};
}

// Keeps pointers to the query, rules and table, so these must stay alive while the matcher works
// on the query. The arrays grow but do not shrink, and the marks of the last peptide stay in them
// until resetForPeptide clears them.
void ion_matcher::prepareForQuery(const query& q, const query_peak_levels& levels, const frag_rules& rules,
                                  const ion_series_table& table, const fragment_constants& constants, int capacity) {
  query_ = &q;
  rules_ = &rules;
  table_ = &table;
  // The last entry of peakWindows is not counted as a window; an empty list gives 0 rather than
  // -1.
  windows_ = std::max(static_cast<int>(q.peakWindows.size()) - 1, 0);
  lookup_ = peak_lookup(q);
  for (int code = 0; code < kIonTypeCount; ++code)
    if (table.position[code] < table.primaryCount) primaryCodes_[table.position[code]] = code;
  const std::size_t room = static_cast<std::size_t>(std::max(capacity, windows_)) + 1;
  if (assignments_.size() < room) {
    assignments_.resize(room);
    peakTypes_.resize(room);
    windowTouched_.resize(room);
    touchedWindows_.reserve(room);
    touchedPeaks_.reserve(room);
  }
  if (positionMasks_.empty()) positionMasks_.resize(ion_ladder::kMaxResidues + 1);
  ladder_.prepare(rules, table, static_cast<std::uint32_t>(q.chargeMask), constants);
  for (int l = 0; l < kPeakLevels; ++l) peakCounts_[l] = levels.levels[l].all;
  thresholdsFor_ = nullptr;
  // The reset between peptides leaves usable alone, so reservations last for the whole query and
  // are lifted here. The flag saves the walk when nothing was reserved.
  if (peaksReserved_)
    for (auto& a : assignments_) a.usable = true;
  peaksReserved_ = false;
}

bool ion_matcher::buildLadders(const std::array<std::int64_t, 256>& residueMass, std::string_view peptide,
                               std::int64_t n0, std::int64_t c0, const std::int64_t* deltas) {
  return ladder_.build(residueMass, peptide, n0, c0, deltas);
}

// Undoes only what the last peptide recorded. It works from stored pick and window numbers rather
// than the query, so it is still right after a change of query. Without it the next peptide's
// counts and intensities would add to the old ones. It also opens allowed_ to all types until
// findSignificantSeries narrows it.
void ion_matcher::resetForPeptide() {
  matchedIntensity_.fill(0);
  for (int bit = 0; bit < seriesBits_; ++bit) seriesCounts_[bit].fill(0);
  seriesBits_ = 0;
  for (const touched_peak& t : touchedPeaks_) peakTypes_[t.pick] = 0;
  touchedPeaks_.clear();
  for (int w : touchedWindows_) {
    assignments_[w].value = kNoAssignment;
    assignments_[w].position = 0;
    assignments_[w].typeBit = 0;
    windowTouched_[w] = 0;
  }
  touchedWindows_.clear();
  allowed_ = ~std::uint64_t{0};
}

void ion_matcher::reservePeak(int window) {
  if (window < 0 || window >= windows_) return;
  assignments_[window].usable = false;
  // The counts are cumulative, so {10, 20, 30} with a peak of level 1 becomes {10, 19, 29}. A
  // second call for the same window would lower them again.
  for (int l = query_->peakWindows[window].level; l < kPeakLevels; ++l) --peakCounts_[l];
  peaksReserved_ = true;
  // The thresholds were taken for the old peak counts and must be looked up again.
  thresholdsFor_ = nullptr;
}

void ion_matcher::touchWindow(int window) {
  if (windowTouched_[window]) return;
  windowTouched_[window] = 1;
  touchedWindows_.push_back(window);
}

void ion_matcher::addPeakType(const peak_window& p, std::uint64_t mask) {
  std::uint64_t& types = peakTypes_[p.pick];
  // A zero mask means that no type has explained the peak yet, so its intensity is added only with
  // the first type and the pick is listed once.
  if (types == 0) {
    matchedIntensity_[p.level] += p.intensity;
    if (mask) touchedPeaks_.push_back({p.pick, p.level});
  }
  types |= mask;
}

// The lower edges must ascend, because the first one at or above the value ends the walk. Upper
// edges are tested per window, so a window that fails is passed over and the walk goes on. Such
// windows count as work too.
template <class Visit>
void ion_matcher::walkWindows(int w, std::int64_t value, std::uint32_t kind, Visit&& visit) {
  const auto& windows = query_->peakWindows;
  const int first = w;
  for (; w < windows_ && windows[w].lower < value; ++w) {
    const peak_window& p = windows[w];
    if ((p.series & kind) && value < p.upper && assignments_[w].usable) visit(w, p);
  }
  work_ += w - first;
}

// Frees a window for a smaller value by shifting the run of held windows up by one, from the top,
// so that a target is vacated before its new value arrives. With 3 and 4 held and 5 empty, 4 goes
// to 5, then 3 to 4. A value that does not fit the next window is dropped, not carried further.
void ion_matcher::displace(int window) {
  int j = window;
  while (j < windows_ && assignments_[j].value != kNoAssignment) ++j;
  // With no empty window left, a value moving into the last one must be smaller than the value
  // already there.
  if (j == windows_) j = windows_ - 1;
  const auto& windows = query_->peakWindows;
  for (int s = j - 1; s >= window; --s) {
    assignment moving = assignments_[s];
    assignments_[s].value = kNoAssignment;
    if (moving.value == kNoAssignment) continue;
    const int to = s + 1;
    const bool lastWindow = to + 1 >= windows_;
    if (moving.value > windows[to].lower && (lastWindow || moving.value < windows[to + 1].lower) &&
        moving.value < assignments_[to].value && assignments_[to].usable) {
      moving.usable = true;
      assignments_[to] = moving;
      touchWindow(to);
    }
  }
}

void ion_matcher::matchPrimary(const series_type& type, int first, std::int64_t value, int position) {
  const int bit = type.bit;
  const int length = ladder_.length();
  bool assignedHere = false;
  int lowest = kPeakLevels;
  walkWindows(first, value, type.kind, [&](int w, const peak_window& p) {
    // An empty window holds kNoAssignment, which has to exceed real ion values for this test to
    // let them in. An equal value does not displace, so the series that ran first keeps the
    // window.
    if (!assignedHere && assignments_[w].value > value) {
      if (assignments_[w].value != kNoAssignment) displace(w);
      assignments_[w].value = value;
      assignments_[w].position = static_cast<std::int16_t>(position);
      assignments_[w].typeBit = bit;
      touchWindow(w);
      assignedHere = true;
    }
    // A value that matches peaks of levels 2 and 0 adds one count, at level 0. Positions 0 and
    // length leave lowest untouched, yet their peaks still receive the type bit below.
    if (position > 0 && position < length) lowest = std::min<int>(lowest, p.level);
    addPeakType(p, type.mask);
  });
  if (lowest == kPeakLevels) return;
  ++seriesCounts_[bit][lowest];
  // Tells the reset how many series columns to clear.
  seriesBits_ = std::max(seriesBits_, bit + 1);
}

void ion_matcher::matchSecondary(const series_type& type, int first, std::int64_t value) {
  walkWindows(first, value, type.kind, [&](int, const peak_window& p) { addPeakType(p, type.mask); });
}

void ion_matcher::matchPrimarySeries(const ladder_losses& losses) {
  auto run = [&](int code) {
    const series_type type = seriesType(code);
    ladder_.forEachIon(code, losses, [&](int, std::int64_t value, int position) {
      ++work_;
      const int w = lookup_.firstWindowFor(value);
      if (w >= 0) matchPrimary(type, w, value, position);
    });
  };
  for (const auto& p : kPrimary)
    if (rules_->uses(p.rule)) run(p.code);
  if (!ladder_.doublyCharged()) return;
  for (std::size_t i = 0; i < std::size(kPrimary); ++i)
    if (rules_->uses(kPrimary[i].rule)) run(kPrimaryDoubly[i]);
}

bool ion_matcher::findSignificantSeries(const ion_match_statistics& statistics) {
  // The cache is keyed by the address of the statistics, which a rebuild in place does not change;
  // prepareForQuery therefore drops the pointer for each query.
  if (thresholdsFor_ != &statistics) {
    for (int l = 0; l < kPeakLevels; ++l) thresholds_[l] = statistics.significantMatches(peakCounts_[l]);
    thresholdsFor_ = &statistics;
  }
  bool any = false;
  allowed_ = 0;
  for (int bit = 0; bit < table_->primaryCount; ++bit) {
    bool significant = false;
    auto& counts = seriesCounts_[bit];
    // Sums in place: counts 2, 1, 0 become 2, 3, 3. A second call without a reset would sum the
    // sums, so this runs once per peptide.
    for (int l = 1; l < kPeakLevels; ++l) counts[l] += counts[l - 1];
    for (int l = 0; l < kPeakLevels && !significant; ++l) significant = counts[l] >= thresholds_[l];
    if (!significant) continue;
    any = true;
    allowed_ |= table_->dependents[primaryCodes_[bit]];
  }
  return any;
}

void ion_matcher::runSecondary(int code, bool enabled, const ladder_losses& losses) {
  if (!enabled) return;
  const series_type type = seriesType(code);
  ladder_.forEachIon(code, losses, [&](int, std::int64_t value, int) {
    ++work_;
    const int w = lookup_.firstWindowFor(value);
    if (w >= 0) matchSecondary(type, w, value);
  });
}

void ion_matcher::matchSecondarySeries(const ladder_losses& losses, var_mod_placement* otherLosses) {
  for (const auto& t : kAlways) runSecondary(t.code, rules_->uses(t.rule), losses);
  if (otherLosses && otherLosses->isActive()) {
    otherLosses->resetNeutralLosses();
    ladder_losses other = losses;
    other.otherNterm = otherNterm_.data();
    other.otherCterm = otherCterm_.data();
    const int positions = ladder_.length() + 2;
    do {
      // Clears the deltas of the previous combination, which would otherwise remain at positions
      // the next one does not write.
      std::fill(otherNterm_.begin(), otherNterm_.begin() + positions, 0);
      std::fill(otherCterm_.begin(), otherCterm_.begin() + positions, 0);
      otherLosses->fillNeutralLossDeltas(otherNterm_.data(), otherCterm_.data(), other.firstSite, other.lastSite);
      bool ran = false;
      for (const auto& pair : kLossTypes) {
        for (std::size_t form = 0; form < pair.size(); ++form) {
          if (form == 1 && !ladder_.doublyCharged()) continue;
          // Neutral-loss types are gated by allowed_ alone; unlike the dependent types below, no
          // rule is tested here.
          if (!(allowed_ & table_->typeMask[pair[form]])) continue;
          runSecondary(pair[form], true, other);
          ran = true;
        }
      }
      // allowed_ does not change inside this loop, so if no type ran for this combination, none
      // would for the next.
      if (!ran) break;
    } while (otherLosses->nextNeutralLossCombination() >= 0);
  }
  for (const auto& t : kDependent)
    runSecondary(t.code, rules_->uses(t.rule) && (allowed_ & table_->typeMask[t.code]), losses);
  if (!ladder_.doublyCharged()) return;
  for (const auto& t : kDependentDoubly)
    runSecondary(t.code, rules_->uses(t.rule) && (allowed_ & table_->typeMask[t.code]), losses);
}

void ion_matcher::resolveAssignments() {
  // Holders from the highest window down. Only touched windows hold an
  // assignment; a window assigned on the way lies above its holder, so it
  // is never met as a holder.
  const auto& windows = query_->peakWindows;
  // The count is fixed before the loop because touchWindow may append windows to the list being
  // walked.
  const std::size_t holders = touchedWindows_.size();
  // Going downwards lets a lower holder take a window that a higher one has just vacated; upwards,
  // it would still find that window held.
  std::sort(touchedWindows_.begin(), touchedWindows_.end(), std::greater<>());
  for (std::size_t i = 0; i < holders; ++i) {
    const int h = touchedWindows_[i];
    if (h > windows_ - 2 || assignments_[h].value == kNoAssignment) continue;
    const std::int64_t v = assignments_[h].value;
    int holder = h;
    for (int j = h + 1; j < windows_ && windows[j].lower < v; ++j) {
      if (assignments_[j].value != kNoAssignment || !assignments_[j].usable) continue;
      // The level must fall strictly. A value in window 4 of level 2, with free windows 5, 6 and 7
      // of levels 1, 1 and 0 in reach, moves to 5, passes over 6 and ends in 7.
      if (windows[j].level >= windows[holder].level) continue;
      assignments_[j].value = v;
      assignments_[j].position = assignments_[holder].position;
      assignments_[j].typeBit = assignments_[holder].typeBit;
      touchWindow(j);
      assignments_[holder].value = kNoAssignment;
      holder = j;
    }
  }
}

// Reads the assignments as they stand, so it belongs after resolveAssignments, which may still
// move them. Only the rows up to this peptide's length are cleared; rows beyond may hold masks of
// a longer one.
void ion_matcher::buildPositionMasks() {
  std::fill_n(positionMasks_.begin(), ladder_.length() + 1, std::array<std::uint64_t, kPeakLevels>{});
  const auto& windows = query_->peakWindows;
  for (int w : touchedWindows_) {
    const assignment& a = assignments_[w];
    if (a.value >= kNoAssignment || a.position < 0 || a.position > ladder_.length()) continue;
    auto& masks = positionMasks_[a.position];
    // A window of level 1 with type bit 3 sets the value 8 from level 1 upwards, so the mask at a
    // level covers that level and those below it.
    for (int l = windows[w].level; l < kPeakLevels; ++l) masks[l] |= std::uint64_t{1} << a.typeBit;
  }
}

// A peak explained by several allowed types adds one, as its pick is listed once. Peaks are
// tallied by their own level first and then summed: 4, 2, 1 becomes 4, 6, 7.
void ion_matcher::explainedPeaks(std::uint64_t allowed, std::array<int, kPeakLevels>& byLevel) const {
  byLevel.fill(0);
  for (const touched_peak& t : touchedPeaks_)
    if (t.level < kPeakLevels && (peakTypes_[t.pick] & allowed)) ++byLevel[t.level];
  for (int l = 1; l < kPeakLevels; ++l) byLevel[l] += byLevel[l - 1];
}

}  // namespace vendrax
