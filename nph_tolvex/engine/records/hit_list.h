// The ranked peptide mass fingerprint proteins of a search context or of
// the whole search, and the ranked protein mixtures.
//
// A hit ranks ahead of another at a level when it scores higher there, or
// scores the same and comes from the lower entry (then the lower frame):
// a rule of the hits themselves, so that what a list keeps does not depend
// on the order in which hits reach it. A hit is kept only when some level
// scores it above 0.
//
// With one level, a list keeps the best hits up to its capacity, four
// times the rank limit (none when it does not keep hits), plus one spare
// record, the one the caller fills next. With several levels, a list keeps
// the hits that rank within the limit at some level among every hit ever
// offered to it: it holds the sort keys of each level's best hits, so a
// hit's rank at each level is its place among all hits offered, and a hit
// that falls out of every level's best is given back. Such a list keeps at
// most the rank limit times the levels, its capacity when that exceeds four
// times the rank limit. So the hits a list keeps, and their ranks, are
// those of the best hits of all it was offered, in any order; and lists of
// parts of a database merged into one equal one list of the whole.
//
// Records are made as hits are kept, never ahead of them, and a kept hit
// holds the slots of the queries it touched only; the spare alone carries
// room for the slots of a protein being filled. So a list's memory follows
// what it keeps, not its capacity times the number of queries.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "nph_tolvex/engine/records/protein_hit.h"

namespace vendrax {

class hit_list {
 public:
  static constexpr int kCapacityFactor = 4;
  static constexpr int kLongestPeptide = 1000;

  // levels: the number of report levels (1 to 10); keep: whether hits are
  // kept at all; rankLimit: the number of hits to report. A negative rank
  // limit only resets the list.
  void init(int levels, bool keep, int rankLimit, int queryCount);
  // The record the caller fills next.
  protein_hit& spare() { return *items_[count_]; }
  // Offers the filled spare; returns the record to fill next (the same one
  // when it was not kept, else a cleared one: the spare, or a hit that gave
  // way).
  protein_hit& insert();
  // Offers every hit of another list (this list has capacity), or takes the
  // other list's hits over (this list has none).
  void mergeFrom(hit_list& other);
  // Every hit's sort key becomes its score at the level; sorted by key,
  // highest first, ties by the lower entry index, then the lower frame.
  void sortByLevel(int level);
  // Among the first hits (at most the rank limit), the number of leading
  // hits whose rank at the level equals their position.
  int hitsPreserved(int level) const;
  // The longest matched peptide over all hits (message 38 under job and
  // 1000 beyond).
  int longestPeptide(int job) const;

  // The flat form of one kept hit, as a cluster node sends its list: the
  // buffer size a hit of this list needs, the flat hit i (0 when the buffer
  // is short or i is not a kept hit), and a flat hit read into the spare and
  // offered to the list (the bytes read; 0, offering nothing, when the
  // buffer is short).
  std::size_t flatHitSize(const protein_hit_layout& layout) const;
  std::size_t flattenHit(int i, const protein_hit_layout& layout, std::span<unsigned char> buffer) const;
  std::size_t insertFlatHit(const protein_hit_layout& layout, std::span<const unsigned char> buffer);
  void reset();

  int count() const { return count_; }
  int capacity() const { return capacity_; }
  int rankLimit() const { return rankLimit_; }
  const protein_hit& hit(int i) const { return *items_[i]; }

 private:
  // The record to fill after the spare was kept: the hit it put out or
  // the next free record (one is made when none is free), cleared and
  // given the kept record's room.
  protein_hit& nextSpare(protein_hit& kept);
  protein_hit& insertOneLevel(protein_hit& hit);
  protein_hit& insertLevels(protein_hit& hit);
  // Places the hit's sort key among each level's best and sets its ranks;
  // false when it ranks within the limit at no level (nothing placed).
  bool placeAtEachLevel(protein_hit& hit);
  void updateRanks(protein_hit& hit) const;

  // A hit's sort key at one level.
  struct level_key {
    double score = 0;
    std::int32_t entry = 0;
    std::int32_t frame = 0;
  };

  bool severalLevels_ = false;
  int levels_ = 1;
  bool keep_ = false;
  int capacity_ = 0;
  int count_ = 0;
  int rankLimit_ = 0;
  int queryCount_ = 0;
  // Per level, the sort keys of the best hits offered (at most the rank
  // limit), best first; with several levels only.
  std::array<std::vector<level_key>, kReportLevels> levelBest_;
  std::vector<protein_hit*> items_;  // count_ kept, the spare, then free records
  std::vector<std::unique_ptr<protein_hit>> records_;
};

// A combination of protein hits from the mixture search.
struct mixture {
  static constexpr int kMaxMembers = 10;
  double score = 0;
  std::int32_t firstCount = 0;
  std::int32_t secondCount = 0;
  std::vector<int> members;  // indexes of the member hits
};

class mixture_list {
 public:
  static constexpr int kSlots = 50;
  void init() { mixtures_.clear(); }
  // Keeps the mixture in score order (after every one at least as high);
  // false when it would land beyond the 50th place.
  bool insert(const mixture& m);
  int count() const { return static_cast<int>(mixtures_.size()); }
  const mixture& at(int i) const { return mixtures_[i]; }

 private:
  std::vector<mixture> mixtures_;
};

}  // namespace vendrax
