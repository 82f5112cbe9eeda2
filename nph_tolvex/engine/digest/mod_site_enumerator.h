// The placements of a peptide's variable modifications on its possible
// sites, one after the other.
//
// For each modification (at most 20) the enumerator holds the positions of
// its sites in the peptide, the number of copies wanted, and the positions
// its copies hold. It writes the current placement into the caller's code
// string (one byte per residue: the modification's index, or the fixed
// placement code, where a copy sits; the empty code elsewhere) and delta
// array (the fixed-point delta of the copy, 0 elsewhere). Positions that
// already hold another code are never used.
//
// Up to the combination limit (16) every placement is produced, as an
// odometer over each modification's copies; beyond it a cheaper rule slides
// the copies forward. Either way at most the placement limit (256) steps
// succeed per peptide. The cheaper rule comes back to placements it has
// already made (a few distinct ones can fill the whole limit), so a caller
// that only needs each placement once steps with nextDistinct.
//
// A step depends on nothing but the placement it starts from (where each
// modification's copies sit; the sites, copies and occupied positions stay
// as set up), so once a placement comes back every later step repeats
// earlier ones: nextDistinct ends there. The odometer never comes back to a
// placement (each step moves one modification's copies to a later
// combination and leaves those before it alone), so it is not checked.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace vendrax {

class mod_site_enumerator {
 public:
  static constexpr int kMaxModifications = 20;
  static constexpr int kMaxLength = 999;
  static constexpr int kExhaustive = 1;
  static constexpr int kLimited = 2;

  struct mod_record {
    std::int64_t delta = 0;  // fixed point
    bool overlap = false;    // its sites may be shared
    int row = 0;             // its row of site counts
  };

  void init(int combinationLimit, int placementLimit, unsigned char placementCode, unsigned char emptyCode);

  // proteinSites[row][i]: the sites of that row among the protein's first i
  // residues (position i is a site where the count rises); the peptide is
  // start ... end (inclusive). Returns the rule, or 0 when the peptide or
  // the modifications do not fit.
  int setupForPeptide(std::span<const int* const> proteinSites, int start, int end, unsigned char* codes,
                      std::int64_t* deltas, std::span<const mod_record> records, std::span<const int> copies);
  // One modification with one copy whose sites are the residues with a
  // letter in siteLetters; the limited rule. Returns the number of sites.
  int setupSingle(const char* start, const char* end, unsigned char* codes, std::int64_t* deltas,
                  const std::array<bool, 256>& siteLetters, std::int64_t delta);

  void placeAll();
  bool next();
  // Like next, ending at the first placement already produced for this
  // peptide since placeAll: the distinct placements that next would make
  // within the placement limit, in the order of their first production.
  bool nextDistinct();
  // Like placeAll and next, skipping placements that leave a modification
  // fewer unplaced sites (by requiredSites, prefix rows over the peptide)
  // than its required count.
  bool startRequired(std::span<const int* const> requiredSites, std::span<const int> required);
  bool nextRequired(std::span<const int* const> requiredSites, std::span<const int> required);
  // Removes modifications first to last from the code string.
  void clearFrom(int first, int last);
  // The product over the modifications of C(free sites, copies); the
  // placement limit + 1 when it overflows.
  std::int64_t combinations() const;

  int rule() const { return rule_; }
  // The steps taken since placeAll, the one that ended the placements
  // included.
  int steps() const { return produced_; }
  int freeSites(int m) const { return free_[m]; }
  const std::vector<int>& positions(int m) const { return positions_[m]; }

 private:
  int sitesInPeptide(int m) const { return static_cast<int>(sites_[m].size()); }
  // Lists the sites of modification m (from the rising counts of a row over
  // the peptide) and counts the free ones.
  void takeSites(int m, const int* row);
  void clearModification(int m);
  void put(int m, int k);
  void place(int from, bool stepping);
  bool moveExhaustive(int m);
  bool moveLimited(int m);
  bool acceptable(std::span<const int* const> requiredSites, std::span<const int> required) const;
  void placeOnFirstFreeSites(int m);
  int nextFreeSite(int m, int after) const;
  // Remembers the current placement; false when it was produced before.
  bool rememberPlacement();
  std::uint64_t placementHash() const;
  bool samePlacement(std::size_t produced) const;

  int combinationLimit_ = 16;
  int placementLimit_ = 256;
  unsigned char placementCode_ = 0;
  unsigned char emptyCode_ = 0xFF;
  int produced_ = 0;
  int rule_ = kExhaustive;
  int length_ = 0;
  int count_ = 0;  // modifications
  unsigned char* codes_ = nullptr;
  std::int64_t* deltas_ = nullptr;
  std::array<std::vector<int>, kMaxModifications> sites_;  // per modification, ascending
  std::array<int, kMaxLength + 1> singleRow_{};             // setupSingle's site counts
  std::array<mod_record, kMaxModifications> records_{};
  std::array<int, kMaxModifications> copies_{};
  std::array<int, kMaxModifications> free_{};
  std::array<bool, kMaxModifications> placed_{};
  std::array<std::vector<int>, kMaxModifications> positions_;
  // The exhaustive step's working lists (kept to reuse their room): the
  // sites the moving modification may use, and the index among them of
  // each of its copies.
  std::vector<int> movableSites_;
  std::vector<int> copySites_;
  // The placements produced since placeAll (for nextDistinct): the hash of
  // each, where each begins in the position list, the position list (each
  // modification's positions followed by -1), an open hash table of their
  // indexes (-1 empty), at most half full, and its slots in use (placeAll
  // empties those alone).
  std::vector<std::uint64_t> producedHashes_;
  std::vector<std::size_t> producedStarts_;
  std::vector<int> producedPositions_;
  std::vector<int> producedTable_ = std::vector<int>(1024, -1);  // room for the default limit
  std::vector<std::size_t> producedSlots_;
};

// The distinct placements of one peptide's modifications, made once (the
// code string and deltas of each, in the order nextDistinct gives them) and
// read by every query whose mass window holds the peptide. The lists keep
// their room from one peptide to the next.
class placement_list {
 public:
  // Every placement of the enumerator, set up for a peptide of length
  // residues whose code string and deltas are codes and deltas.
  void fill(mod_site_enumerator& enumerator, const unsigned char* codes, const std::int64_t* deltas, int length);
  void clear() { count_ = 0; }
  int size() const { return count_; }
  const unsigned char* codes(int i) const { return codes_.data() + static_cast<std::size_t>(i) * length_; }
  const std::int64_t* deltas(int i) const { return deltas_.data() + static_cast<std::size_t>(i) * length_; }

 private:
  std::size_t length_ = 0;
  int count_ = 0;
  std::vector<unsigned char> codes_;
  std::vector<std::int64_t> deltas_;
};

}  // namespace vendrax
