// The probability-based ion score of one peptide against one MS/MS query,
// from what the ion matcher holds after matching: for each peak depth
// (level) the significant primary series, their binomial series scores, a
// binomial term for the fragment positions they explain and the share of
// the spectrum's intensity the match explains; the best over the levels
// and over subsets of the candidate series.
#pragma once

#include <cstdint>
#include <string_view>

#include "nph_tolvex/engine/context/msms_peaks.h"

namespace vendrax {

class ion_matcher;
class ion_match_statistics;
class query;

// What a scored match records.
struct ion_score_details {
  std::int32_t matchedIons = 0;
  peak_level_stats peaks;  // the query's statistics at the scoring level
  std::uint64_t chosenMask = 0;
  std::uint64_t significantMask = 0;
  double matchedIntensity = 0;
};

struct score_settings {
  int startLevel = 0;
  int minPeakIteration = 1;  // the least level + 1 whose score counts
};

// matcher has run the whole matching of the peptide; levels are the
// query's unreduced level statistics, totalIntensity the usable total.
double scorePeptide(const ion_matcher& matcher, const ion_match_statistics& statistics, const query_peak_levels& levels,
                    double totalIntensity, const score_settings& settings, ion_score_details& details);

// The highest ion score the search can give a match of a peptide of length
// residues to the query, and the most ions it can count matched. Every ion
// score is a sum, or a mean, of terms -10 log10 p over trials, with p a
// probability the scoring holds at or above the smallest normal double, less
// -10 log10 of a binomial coefficient and plus 10 log10 of a share of the
// intensity (neither above 0); its trials are the query's peaks and peak
// windows, the peptide's fragment positions (its residues, or its mass in
// average residues when more) and each tag's ion series. A matched ion is a
// peak window taken by an ion, so no more are matched than the query has
// peaks or windows. A value above either is none the search gave.
double highestIonScore(const query& q, int length);
int mostMatchedIons(const query& q);

// One whole attempt without modifications or neutral losses: ladders,
// primary matching, significance, secondary matching, assignments and
// position masks, then the score (0 when the peptide cannot be scored or no
// series is significant).
double scoreUnmodifiedPeptide(ion_matcher& matcher, const ion_match_statistics& statistics,
                              const query_peak_levels& levels, const std::array<std::int64_t, 256>& residueMass,
                              std::string_view peptide, std::int64_t n0, std::int64_t c0,
                              const score_settings& settings, ion_score_details& details);

}  // namespace vendrax
