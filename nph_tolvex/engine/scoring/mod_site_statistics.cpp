/*
 * Counts the letters of the searched sequences cumulatively by length bucket, then turns the
 * counts into a frequency for each variable modification and an arrangement factor for a peptide
 * length. configure sizes the rows, init resets them for a component, the counting methods fill
 * them until finishSequence freezes them, and computeFrequencies has to run before
 * combinationFactor. The two free functions at the end work from the fixed amino-acid table
 * instead and need no counting.
 */
#include "nph_tolvex/engine/scoring/mod_site_statistics.h"

#include <algorithm>

#include "nph_tolvex/model/cleavage_rules.h"
#include "nph_tolvex/model/mass_component.h"

namespace vendrax {

namespace {

bool hasLetters(const modification& m) { return m.residueModification || (m.typeMask & kSiteCtermResidue); }

std::uint32_t letterMask(const modification& m) {
  std::uint32_t mask = 0;
  for (int l = 0; l < mod_site_statistics::kLetters; ++l)
    if (m.residueFlags['A' + l]) mask |= 1u << l;
  return mask;
}

int letterIndex(char letter) { return letter >= 'A' && letter <= 'Z' ? letter - 'A' : -1; }

template <class Frequency>
double arrangementFactor(int length, const mass_component& component, Frequency frequency) {
  // With length 10 and f 0.1, a residue-specific modification gives 10 * 0.1 + 1 = 2, and one that
  // may also sit on a peptide terminus doubles that to 4. A residue-specific frequency of 0
  // multiplies by 1.
  double value = 1;
  for (std::size_t i = 0; i < component.variableRecords.size(); ++i) {
    const modification& m = *component.variableRecords[i];
    const double f = frequency(i, m);
    if (m.residueModification) value *= length * f + 1;
    if (m.typeMask & (kSitePeptideNterm | kSitePeptideCterm)) value *= 2;
    else if (m.typeMask & (kSiteNtermResidue | kSiteCtermResidue)) value *= f + 1;
  }
  return value;
}

}  // namespace

void mod_site_statistics::configure(bool bucketed, int shift, int bucketLimit, bool semiSpecific) {
  peptides_.configure(bucketed, shift, bucketLimit, semiSpecific);
  residues_.assign(static_cast<std::size_t>(peptides_.bucketLimit()) + 1, {});
  residueFilled_ = 0;
}

void mod_site_statistics::init(const mass_component& component) {
  if (residues_.empty()) configure(false, 0, 1, false);
  cachedFirst_ = cachedEnd_ = -1;
  // Row 0 alone needs clearing, since extendResidueRows overwrites each later row with its
  // predecessor before anything is counted there.
  residues_[0].fill(0);
  residueFilled_ = 0;
  frozen_ = false;
  peptides_.startEntry();
  allMasks_ = 0;
  // frequencies_ holds kMaxModifications entries, so records past that limit get no mask.
  masks_.assign(std::min<std::size_t>(component.variableRecords.size(), kMaxModifications), 0);
  for (std::size_t i = 0; i < masks_.size(); ++i) {
    const modification& m = *component.variableRecords[i];
    if (hasLetters(m)) masks_[i] = letterMask(m);
    allMasks_ |= masks_[i];
  }
}

void mod_site_statistics::extendResidueRows(int bucket) {
  for (; residueFilled_ < bucket; ++residueFilled_) residues_[residueFilled_ + 1] = residues_[residueFilled_];
}

bool mod_site_statistics::countResidue(int position, char letter) {
  if (frozen_ || modSiteStatisticsOff) return true;
  if (position < 0 || peptides_.bucketOf(position) > peptides_.bucketLimit()) return false;
  const int l = letterIndex(letter);
  if (l < 0 || !(allMasks_ & (1u << l))) return true;
  peptides_.extendTo(position);
  extendResidueRows(peptides_.bucketOf(position));
  // The count goes to the furthest row filled, so positions have to come in rising order for a
  // letter to land in its own bucket.
  ++residues_[residueFilled_][l];
  return true;
}

bool mod_site_statistics::countSequence(const char* sequence, int length) {
  if (frozen_ || modSiteStatisticsOff) return true;
  if (length < 0 || peptides_.bucketOf(length) > peptides_.bucketLimit()) return false;
  peptides_.extendTo(length);
  // Starting again from row 0 makes the walk rewrite the rows of an earlier call, each copied anew
  // from its predecessor.
  residueFilled_ = 0;
  for (int position = 0; position < length; ++position) {
    const int bucket = peptides_.bucketOf(position);
    extendResidueRows(bucket);
    const int l = letterIndex(sequence[position]);
    if (l >= 0) ++residues_[bucket][l];
  }
  return true;
}

void mod_site_statistics::finishSequence(int length, const mass_component& component) {
  if (frozen_ || modSiteStatisticsOff) return;
  // From here both counting methods return true without counting, until init clears the flag.
  frozen_ = true;
  if (!peptides_.extendTo(length)) return;
  if (!component.variableRecords.empty()) extendResidueRows(peptides_.bucketOf(length));
}

int mod_site_statistics::residueCount(int bucket, char letter) const {
  const int l = letterIndex(letter);
  if (l < 0 || bucket < 0) return 0;
  // A bucket beyond the last filled row reads that row, which holds the running total.
  return residues_[std::min(bucket, residueFilled_)][l];
}

void mod_site_statistics::computeFrequencies(int from, int to, const mass_component& component) {
  if (modSiteStatisticsOff) return;
  const int first = peptides_.startBucket(from);
  const int end = peptides_.endBucket(to);
  // The two buckets are the whole key of the cache, so a new component must go through init, which
  // sets both to -1.
  if (first == cachedFirst_ && end == cachedEnd_) return;
  cachedFirst_ = first;
  cachedEnd_ = end;
  if (!component.variableRecords.empty()) {
    const int span = peptides_.bucketSpan(first, end);
    std::array<double, kLetters> f{};
    for (int l = 0; l < kLetters; ++l)
      if ((allMasks_ & (1u << l)) && span > 0)
        f[l] = static_cast<double>(residueCount(end, static_cast<char>('A' + l)) -
                                   residueCount(first, static_cast<char>('A' + l))) / span;
    // A modification's frequency is the sum over its letters: two letters that occur 8 and 5 times
    // in a span of 100 give 0.08 + 0.05 = 0.13.
    for (std::size_t i = 0; i < masks_.size(); ++i) {
      frequencies_[i] = 0;
      for (int l = 0; l < kLetters; ++l)
        if (masks_[i] & (1u << l)) frequencies_[i] += f[l];
    }
  }
  peptides_.computeRatios(from, to);
}

double mod_site_statistics::combinationFactor(int length, const mass_component& component) const {
  return arrangementFactor(length, component, [&](std::size_t i, const modification&) {
    return i < frequencies_.size() ? frequencies_[i] : 0.0;
  });
}

void computeGlobalModFrequencies(mass_component& component) {
  for (auto& record : component.variableRecords) {
    modification& m = *record;
    // Cleared first so that a repeated call does not add to the earlier sum.
    m.globalFrequency = 0;
    if (!hasLetters(m)) continue;
    for (int l = 0; l < mod_site_statistics::kLetters; ++l)
      if (m.residueFlags['A' + l]) m.globalFrequency += aminoAcidFrequencies[l];
  }
}

std::vector<double> buildCombinationFactors(const mass_component& component) {
  std::vector<double> factors(mod_site_statistics::kCombinationLengths);
  for (int length = 0; length < mod_site_statistics::kCombinationLengths; ++length)
    factors[length] =
        arrangementFactor(length, component, [](std::size_t, const modification& m) { return m.globalFrequency; });
  return factors;
}

}  // namespace vendrax
