// One protein of a peptide mass fingerprint search: per query of the block
// what matched it, and per report level (up to ten) its score and rank;
// with the flat form a cluster node sends to its master.
//
// Flat form (little-endian, fields in order): entry, has-matches, frame,
// the constructed marker, the protein mass and the score offset (two 32-bit
// halves each); the ten ranks, the ten level scores, the best rank, the
// levels within the limit; then the per-query arrays, each over every query
// in turn: best error, calculated mass, matched state, consider flag, missed
// cleavages, ion match summaries, count, ion score, second value, excluded
// flag; each query's modification strings for the longest peptide m;
// start, end and the substitution blocks; the expected matches of the first
// and of the refining pass; the ten refined flags (one byte each); the tag
// records when the layout has them (zeros for a query without one, read
// back as none); each query's codon change when the layout carries them.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "nph_tolvex/engine/records/peptide_match.h"

namespace vendrax {

inline constexpr int kReportLevels = 10;

struct protein_hit_query {
  std::int64_t bestError = 0x7FFFFFFF;
  std::int64_t calculatedMass = 0;  // fixed point
  std::int32_t matched = 0;         // 0 none, 2 without missed cleavage, 1 with
  std::int32_t consider = 0;
  std::int32_t missedCleavages = 0;
  ion_match_summary summary;
  std::int32_t count = 0;
  double ionScore = 0;
  double second = 0;  // carried unchanged
  std::int32_t excluded = 0;
  mod_position_strings mods;
  std::int32_t start = 0;
  std::int32_t end = 0;
  substitution_block substitutions;
  codon_change codon;
  double expected = 0;         // expected random matches, first pass
  double refinedExpected = 0;  // and refining pass
};

// What a flat protein hit holds besides its queries.
struct protein_hit_layout {
  int longestPeptide = 0;
  bool extraArrays = false;
  std::size_t tagRecordSize = 0;  // per query; 0 without tags
  bool codonChanges = false;      // a search of a translated database
};

class protein_hit {
 public:
  static constexpr std::size_t kFixedFlatEstimate = 200;
  static constexpr std::size_t kPerQueryFlatSize = 134;

  explicit protein_hit(int queryCount = 0);

  // The highest of the level scores.
  double bestScore(int levels) const;
  // Adds the offset to every level's score.
  void addScoreOffset(double offset);
  // Empties the record for the next protein (queries back to their start).
  // Only the slots touched since the last clear are reset, unless the
  // record was marked as touched throughout: the cost follows what the
  // protein matched, not the number of queries.
  void clear();

  // The slot of the query, marked as touched: a writer of a slot touches it
  // first, or marks the whole record with touchAll.
  protein_hit_query& touch(int query) {
    if (!touchedMark_[query]) {
      touchedMark_[query] = 1;
      touched_.push_back(query);
    }
    return queries[query];
  }
  // Every slot may differ from its start (a record read whole, or filled
  // by a writer that does not touch slot by slot).
  void touchAll() { touchedAll_ = true; }
  bool touchedAll() const { return touchedAll_; }
  // The touched slots in ascending query order (every index when touched
  // throughout), so that sums over them add up as a scan of all slots does.
  template <class Visit>
  void forEachTouched(Visit visit) {
    if (touchedAll_) {
      for (int q = 0; q < static_cast<int>(queries.size()); ++q) visit(q);
      return;
    }
    std::sort(touched_.begin(), touched_.end());
    for (int q : touched_) visit(q);
  }

  // A buffer size enough for the flat form: queries x (modification
  // strings + 134) + 200, plus the tag records.
  std::size_t flatSize(const protein_hit_layout& layout) const;
  // Returns the bytes written, 0 when the buffer is too short.
  std::size_t flatten(const protein_hit_layout& layout, std::span<unsigned char> buffer) const;
  // Reads a flat form of this record's query count; 0 (the record
  // unchanged) when the buffer is too short.
  std::size_t unflatten(const protein_hit_layout& layout, std::span<const unsigned char> buffer);

  std::int32_t entry = 0;
  std::int32_t hasMatches = 0;
  std::int32_t frame = 0;
  std::int32_t constructed = 1;
  double mass = 0;
  double scoreOffset = 0;
  std::vector<protein_hit_query> queries;
  std::array<bool, kReportLevels> refined{};
  std::array<std::int32_t, kReportLevels> ranks{};
  std::array<double, kReportLevels> scores{};
  std::int32_t bestRank = 0;
  std::int32_t levelsWithin = 0;
  double sortKey = 0;
  std::vector<std::vector<unsigned char>> tagRecords;  // per query, when the queries have tags

 private:
  std::vector<int> touched_;                // each touched slot once; room for every query
  std::vector<unsigned char> touchedMark_;  // per query: in touched_
  bool touchedAll_ = false;
};

}  // namespace vendrax
