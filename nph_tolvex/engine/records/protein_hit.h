// One protein of a peptide mass fingerprint search: per query of the block
// what matched it, and per report level (up to ten) its score and rank;
// with the flat form a cluster node sends to its master.
//
// A record holds a slot only for each query it touched (the slots are
// written through touch alone, so that clear resets every slot written),
// and for every query the query's score terms. The flat form carries every
// query; an untouched one as an empty slot.
//
// Flat form (little-endian, fields in order): entry, has-matches, frame,
// the constructed marker, the protein mass and the score offset (two 32-bit
// halves each); the ten ranks, the ten level scores, the best rank, the
// levels within the limit; then the per-query arrays, each over every query
// in turn: best error, calculated mass, matched state, consider flag, missed
// cleavages, ion match summaries, count (64-bit), ion score, second value,
// excluded flag; each query's modification strings for the longest peptide m;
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

// The match state of a query's match with that many missed cleavages.
inline constexpr std::int32_t matchStateFor(int missedCleavages) { return missedCleavages == 0 ? 2 : 1; }

// What a protein matched for one query of the block. A record holds one
// for each query it touched; every other query reads as an untouched slot.
struct protein_hit_query {
  std::int64_t bestError = 0x7FFFFFFF;
  std::int64_t calculatedMass = 0;  // fixed point
  std::int32_t matched = 0;         // 0 none, 2 without missed cleavage, 1 with
  std::int32_t missedCleavages = 0;
  ion_match_summary summary;
  std::int64_t count = 0;  // candidates of the entry compared with the query
  double ionScore = 0;
  double second = 0;  // carried unchanged
  std::int32_t excluded = 0;
  mod_position_strings mods;
  std::int32_t start = 0;
  std::int32_t end = 0;
  substitution_block substitutions;
  codon_change codon;

  // Some field differs from an untouched slot's (the modification strings
  // go with a match and are not looked at).
  bool holdsData() const;
};

// What one query brings to the protein's probability score, kept for every
// query of the block whether the protein matched it or not.
struct protein_hit_terms {
  std::int32_t consider = 0;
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
  static constexpr std::size_t kPerQueryFlatSize = 138;

  explicit protein_hit(int queryCount = 0);

  // The highest of the level scores.
  double bestScore(int levels) const;
  // Adds the offset to every level's score.
  void addScoreOffset(double offset);
  // Empties the record for the next protein. Only the slots touched since
  // the last clear are reset (and the score terms of every query when they
  // were written beyond those slots): the cost follows what the protein
  // matched, not the number of queries.
  void clear();

  int queryCount() const { return static_cast<int>(slotOf_.size()); }
  // The slot of the query as it stands; an untouched slot reads as empty.
  const protein_hit_query& query(int q) const {
    const std::int32_t at = slotOf_[static_cast<std::size_t>(q)];
    return at < 0 ? untouchedSlot() : slots_[static_cast<std::size_t>(at)];
  }
  // The slot of the query to write, marked as touched: the only way to a
  // writable slot, so that clear finds every slot written.
  protein_hit_query& touch(int q) {
    std::int32_t& at = slotOf_[static_cast<std::size_t>(q)];
    if (at < 0) {
      at = static_cast<std::int32_t>(touched_.size());
      if (touched_.size() == slots_.size()) slots_.emplace_back();
      touched_.push_back(q);
    }
    return slots_[static_cast<std::size_t>(at)];
  }
  // Touches every slot (a writer that does not go slot by slot).
  void touchAll();
  // The touched slots in ascending query order, so that sums over them add
  // up as a scan of all slots does.
  template <class Visit>
  void forEachTouched(Visit visit) {
    std::sort(touched_.begin(), touched_.end());
    for (int q : touched_) visit(q);
  }
  int touchedCount() const { return static_cast<int>(touched_.size()); }

  // The score terms of the query; writing those of an untouched query makes
  // the next clear reset every query's terms.
  const protein_hit_terms& terms(int q) const { return terms_[static_cast<std::size_t>(q)]; }
  protein_hit_terms& terms(int q) {
    if (slotOf_[static_cast<std::size_t>(q)] < 0) termsSpread_ = true;
    return terms_[static_cast<std::size_t>(q)];
  }

  // Keeps in this record only the slots it touched, and hands the room of
  // its slots to next, a cleared record that is filled next: a kept hit
  // holds what it matched, and the record being filled writes its slots
  // without allocating.
  void passRoomTo(protein_hit& next);

  // A buffer size enough for the flat form: queries x (modification
  // strings + 134) + 200, plus the tag records.
  std::size_t flatSize(const protein_hit_layout& layout) const;
  // Returns the bytes written, 0 when the buffer is too short.
  std::size_t flatten(const protein_hit_layout& layout, std::span<unsigned char> buffer) const;
  // Reads a flat form of this record's query count; 0 (the record
  // unchanged) when the buffer is too short. A slot read back touches its
  // query when it holds data or a tag record.
  std::size_t unflatten(const protein_hit_layout& layout, std::span<const unsigned char> buffer);

  std::int32_t entry = 0;
  std::int32_t hasMatches = 0;
  std::int32_t frame = 0;
  std::int32_t constructed = 1;
  double mass = 0;
  double scoreOffset = 0;
  std::array<bool, kReportLevels> refined{};
  std::array<std::int32_t, kReportLevels> ranks{};
  std::array<double, kReportLevels> scores{};
  std::int32_t bestRank = 0;
  std::int32_t levelsWithin = 0;
  double sortKey = 0;
  std::vector<std::vector<unsigned char>> tagRecords;  // per query, when the queries have tags

 private:
  static const protein_hit_query& untouchedSlot();

  std::vector<std::int32_t> slotOf_;      // per query: its slot, -1 when untouched
  std::vector<protein_hit_query> slots_;  // the first touched_.size() in use, the rest room
  std::vector<int> touched_;              // each touched query once
  std::vector<protein_hit_terms> terms_;  // per query
  bool termsSpread_ = false;              // terms written for an untouched query
};

}  // namespace vendrax
