// Matching the calculated fragment ions of one peptide against the peak
// windows of one MS/MS query.
//
// One matcher per search thread, reused for every query and peptide. Per
// query: prepareForQuery. Per peptide (and placement of modifications):
// buildLadders, resetForPeptide, matchPrimarySeries, findSignificantSeries,
// matchSecondarySeries, resolveAssignments, buildPositionMasks; then the
// score reads what the matcher holds.
//
// Windows are exclusive at both edges (lower < m < upper). A primary ion is
// assigned to the first matching window whose assignment is larger (a
// displaced value moves up to the next window when it fits there), counted
// once at the lowest level among its matching peaks unless it spans the
// whole peptide, and sets its type bit in every matching peak's mask; the
// first bit a peak receives adds its intensity to its level. Secondary and
// dependent ions only set bits and add intensity.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "nph_tolvex/engine/scoring/ion_ladder.h"
#include "nph_tolvex/engine/context/msms_peaks.h"

namespace vendrax {

class ion_match_statistics;
class var_mod_placement;
struct frag_rules;

class ion_matcher {
 public:
  static constexpr std::uint32_t kNtermKind = 0x80000000u;
  static constexpr std::uint32_t kCtermKind = 0x40000000u;
  static constexpr int kSeriesRows = kPeakLevels + 1;

  struct assignment {
    std::int64_t value = kNoAssignment;
    std::int16_t position = 0;
    std::int32_t typeBit = 0;
    bool usable = true;
  };

  // For a query: the charge term and doubly charged flag, its cumulative
  // peak counts, and room for capacity windows (at least the query's own).
  void prepareForQuery(const query& q, const query_peak_levels& levels, const frag_rules& rules,
                       const ion_series_table& table, const fragment_constants& constants, int capacity);
  bool buildLadders(const std::array<std::int64_t, 256>& residueMass, std::string_view peptide, std::int64_t n0,
                    std::int64_t c0, const std::int64_t* deltas);
  void resetForPeptide();
  void matchPrimarySeries(const ladder_losses& losses = {});
  // Makes the series counts cumulative over the levels; false when no
  // primary series reaches its significance threshold at any level.
  bool findSignificantSeries(const ion_match_statistics& statistics);
  // With otherLosses (an active neutral-loss placement), the neutral-loss
  // types run for each combination of the other losses, after w.
  void matchSecondarySeries(const ladder_losses& losses = {}, var_mod_placement* otherLosses = nullptr);
  // Both walk only the windows the peptide touched.
  void resolveAssignments();
  void buildPositionMasks();
  // Marks a window's peak as reserved: its assignment becomes unusable, the
  // count of its level and above drops by one.
  void reservePeak(int window);
  // The matching work done since the matcher was made: fragment values
  // generated and peak windows visited. A caller takes the difference
  // around a scoring to weigh what it cost.
  std::int64_t work() const { return work_; }

  // What the score reads.
  const ion_ladder& ladder() const { return ladder_; }
  const query& currentQuery() const { return *query_; }
  int peakCount(int level) const { return peakCounts_[level]; }
  int seriesCount(int level, int bit) const { return seriesCounts_[bit][level]; }
  double matchedIntensity(int level) const { return matchedIntensity_[level]; }
  std::uint64_t peakTypeMask(int pick) const { return peakTypes_[pick]; }
  std::uint64_t positionMask(int level, int position) const { return positionMasks_[position][level]; }
  const assignment& assigned(int window) const { return assignments_[window]; }
  const ion_series_table& table() const { return *table_; }
  const frag_rules& rules() const { return *rules_; }
  int windowCount() const { return windows_; }
  // By level L: the peaks of levels 0 ... L that some type of allowed
  // explains (a walk over the peaks the peptide matched).
  void explainedPeaks(std::uint64_t allowed, std::array<int, kPeakLevels>& byLevel) const;

 private:
  // What matching needs of one ion type, taken once per series.
  struct series_type {
    int bit;
    std::uint64_t mask;
    std::uint32_t kind;
  };
  series_type seriesType(int code) const;
  // Visits the usable windows from w (where lookup_ starts the walk) on
  // that hold value for its kind.
  template <class Visit>
  void walkWindows(int w, std::int64_t value, std::uint32_t kind, Visit&& visit);
  void matchPrimary(const series_type& type, int w, std::int64_t value, int position);
  void matchSecondary(const series_type& type, int w, std::int64_t value);
  void displace(int window);
  // Records a window's assignment as written, so that the next reset
  // clears only the windows and peaks the previous peptide touched.
  void touchWindow(int window);
  void addPeakType(const peak_window& p, std::uint64_t mask);
  void runSecondary(int code, bool enabled, const ladder_losses& losses);
  static std::uint32_t kindOf(int code);

  const query* query_ = nullptr;
  std::int64_t work_ = 0;
  const frag_rules* rules_ = nullptr;
  const ion_series_table* table_ = nullptr;
  ion_ladder ladder_;
  int windows_ = 0;
  peak_lookup lookup_;
  std::array<int, kIonTypeCount> primaryCodes_{};  // by bit, below primaryCount
  std::array<int, kPeakLevels> peakCounts_{};
  bool peaksReserved_ = false;
  std::array<double, kPeakLevels> matchedIntensity_{};
  std::array<std::array<int, kSeriesRows>, kIonTypeCount> seriesCounts_{};  // by bit, then level
  int seriesBits_ = 0;  // the series columns counted in since the last reset
  std::uint64_t allowed_ = 0;
  // Significance thresholds of the query's levels, for the statistics
  // they were taken from (null: to be taken again).
  std::array<int, kPeakLevels> thresholds_{};
  const ion_match_statistics* thresholdsFor_ = nullptr;
  std::vector<std::uint64_t> peakTypes_;    // by pick number
  std::vector<assignment> assignments_;     // by window, plus one
  std::vector<unsigned char> windowTouched_;  // by window, plus one
  std::vector<int> touchedWindows_;         // each window once
  struct touched_peak {
    int pick;
    int level;
  };
  std::vector<touched_peak> touchedPeaks_;  // each pick with a type bit once
  std::vector<std::array<std::uint64_t, kPeakLevels>> positionMasks_;  // by position, then level
  std::vector<std::int64_t> otherNterm_ = std::vector<std::int64_t>(ion_ladder::kMaxResidues + 2);
  std::vector<std::int64_t> otherCterm_ = std::vector<std::int64_t>(ion_ladder::kMaxResidues + 2);
};

}  // namespace vendrax
