/*
 * Steps through placements by editing the caller's code and delta arrays in place, so a placement
 * must be read or copied before the next step. After init, a setup call lists each modification's
 * sites and picks the rule, placeAll makes the first placement, and next moves one modification
 * and lays out those after it again. The code string doubles as the record of which sites are
 * occupied, shared by all modifications. placement_list drives the same cycle and keeps a copy of
 * each result.
 */
#include "nph_tolvex/engine/digest/mod_site_enumerator.h"

#include <algorithm>

namespace vendrax {

void mod_site_enumerator::init(int combinationLimit, int placementLimit, unsigned char placementCode,
                               unsigned char emptyCode) {
  combinationLimit_ = combinationLimit;
  placementLimit_ = placementLimit;
  placementCode_ = placementCode;
  emptyCode_ = emptyCode;
  const std::size_t most = static_cast<std::size_t>(std::max(placementLimit, 0)) + 1;
  producedHashes_.reserve(most);
  producedStarts_.reserve(most);
  producedSlots_.reserve(most);
  // A power of two lets a mask replace the modulo when probing. A placement limit of 256 gives 257
  // possible entries and 1024 slots, so a probe always meets an empty slot.
  std::size_t slots = 1;
  while (slots < 2 * most) slots *= 2;
  // The used slots are emptied one by one because a table that already has the right size is not
  // assigned anew.
  for (std::size_t slot : producedSlots_) producedTable_[slot] = -1;
  producedSlots_.clear();
  if (producedTable_.size() != slots) producedTable_.assign(slots, -1);
}

// All checks come before the first member is changed, so a return of 0 leaves the previous setup
// as it was. Positions held for the last peptide are forgotten without being erased from its code
// string; a caller that reuses the string has to reset it first, or the old codes count as
// occupied sites.
int mod_site_enumerator::setupForPeptide(std::span<const int* const> proteinSites, int start, int end,
                                         unsigned char* codes, std::int64_t* deltas,
                                         std::span<const mod_record> records, std::span<const int> copies) {
  const int length = end - start + 1;
  const int rows = static_cast<int>(proteinSites.size());
  const int count = static_cast<int>(std::min(records.size(), copies.size()));
  if (start < 0 || length < 1 || length > kMaxLength || rows > kMaxModifications || count > kMaxModifications)
    return 0;
  for (int m = 0; m < count; ++m)
    if (records[m].row < 0 || records[m].row >= rows) return 0;
  length_ = length;
  count_ = count;
  codes_ = codes;
  deltas_ = deltas;
  produced_ = 0;
  for (int m = 0; m < count; ++m) {
    records_[m] = records[m];
    copies_[m] = std::max(copies[m], 0);
    placed_[m] = false;
    positions_[m].clear();
    takeSites(m, proteinSites[records[m].row] + start);
  }
  // Free sites are counted before anything is placed. Two copies on 5 free sites give 10
  // combinations and, at a limit of 16, the exhaustive rule; on 7 sites they give 21 and the
  // limited one.
  rule_ = combinations() > combinationLimit_ ? kLimited : kExhaustive;
  return rule_;
}

void mod_site_enumerator::takeSites(int m, const int* row) {
  sites_[m].clear();
  free_[m] = 0;
  for (int k = 0; k < length_; ++k) {
    if (row[k + 1] <= row[k]) continue;
    sites_[m].push_back(k);
    free_[m] += codes_[k] == emptyCode_;
  }
}

int mod_site_enumerator::setupSingle(const char* start, const char* end, unsigned char* codes, std::int64_t* deltas,
                                     const std::array<bool, 256>& siteLetters, std::int64_t delta) {
  const int length = static_cast<int>(end - start) + 1;
  if (length < 1 || length > kMaxLength) return 0;
  length_ = length;
  count_ = 1;
  codes_ = codes;
  deltas_ = deltas;
  produced_ = 0;
  singleRow_[0] = 0;
  // Builds the same kind of rising counts that a protein row holds, so takeSites can read them
  // unchanged.
  for (int k = 0; k < length; ++k) singleRow_[k + 1] = singleRow_[k] + siteLetters[static_cast<unsigned char>(start[k])];
  records_[0] = {delta, false, 0};
  copies_[0] = 1;
  placed_[0] = false;
  positions_[0].clear();
  takeSites(0, singleRow_.data());
  rule_ = kLimited;
  return sitesInPeptide(0);
}

void mod_site_enumerator::clearModification(int m) {
  for (int k : positions_[m]) {
    codes_[k] = emptyCode_;
    deltas_[k] = 0;
  }
  positions_[m].clear();
}

void mod_site_enumerator::put(int m, int k) {
  codes_[k] = placementCode_ == 0 ? static_cast<unsigned char>(m) : placementCode_;
  deltas_[k] = records_[m].delta;
  positions_[m].push_back(k);
}

void mod_site_enumerator::place(int from, bool stepping) {
  for (int m = from; m < count_; ++m) {
    if (copies_[m] == 0) continue;
    // While stepping, a modification without overlap whose copies cover all its sites has no other
    // choice and stays where it is.
    if (stepping && !(records_[m].overlap || copies_[m] < sitesInPeptide(m))) continue;
    clearModification(m);
    placed_[m] = true;
    placeOnFirstFreeSites(m);
  }
}

void mod_site_enumerator::placeAll() {
  produced_ = 0;
  for (std::size_t slot : producedSlots_) producedTable_[slot] = -1;
  producedSlots_.clear();
  producedHashes_.clear();
  producedStarts_.clear();
  producedPositions_.clear();
  place(0, false);
}

std::uint64_t mod_site_enumerator::placementHash() const {
  // FNV-1a over each modification's positions and an end mark.
  std::uint64_t hash = 14695981039346656037ull;
  for (int m = 0; m < count_; ++m) {
    for (int k : positions_[m]) hash = (hash ^ static_cast<std::uint64_t>(k)) * 1099511628211ull;
    // The end mark lies above any position (at most 998), so positions 1 and 2 on one modification
    // hash differently from 1 on the first and 2 on the second.
    hash = (hash ^ 0xFFFFu) * 1099511628211ull;
  }
  return hash;
}

bool mod_site_enumerator::samePlacement(std::size_t produced) const {
  // A stored placement ends each modification with -1, which no position
  // equals, so the walk never passes its end.
  const int* stored = producedPositions_.data() + producedStarts_[produced];
  for (int m = 0; m < count_; ++m) {
    for (int k : positions_[m])
      if (*stored++ != k) return false;
    if (*stored++ != -1) return false;
  }
  return true;
}

bool mod_site_enumerator::rememberPlacement() {
  const std::uint64_t hash = placementHash();
  const std::size_t mask = producedTable_.size() - 1;
  std::size_t slot = (hash ^ (hash >> 32)) & mask;
  for (; producedTable_[slot] >= 0; slot = (slot + 1) & mask) {
    const auto i = static_cast<std::size_t>(producedTable_[slot]);
    // Equal hashes only suggest a repeat; the stored positions decide. The comparison goes element
    // by element, so it relies on each position list being ascending.
    if (producedHashes_[i] == hash && samePlacement(i)) return false;
  }
  producedTable_[slot] = static_cast<int>(producedHashes_.size());
  producedSlots_.push_back(slot);
  producedHashes_.push_back(hash);
  producedStarts_.push_back(producedPositions_.size());
  for (int m = 0; m < count_; ++m) {
    producedPositions_.insert(producedPositions_.end(), positions_[m].begin(), positions_[m].end());
    producedPositions_.push_back(-1);
  }
  return true;
}

bool mod_site_enumerator::nextDistinct() {
  if (rule_ == kExhaustive) return next();
  // The placement made by placeAll is stored before the first step, so that a later return to it
  // is noticed too.
  if (producedHashes_.empty()) rememberPlacement();
  return next() && rememberPlacement();
}

void mod_site_enumerator::placeOnFirstFreeSites(int m) {
  // With fewer free sites than copies, the remaining copies are left unplaced and nothing reports
  // it.
  for (auto k = sites_[m].begin(); k != sites_[m].end() && static_cast<int>(positions_[m].size()) < copies_[m]; ++k)
    if (codes_[*k] == emptyCode_) put(m, *k);
}

int mod_site_enumerator::nextFreeSite(int m, int after) const {
  for (auto k = std::upper_bound(sites_[m].begin(), sites_[m].end(), after); k != sites_[m].end(); ++k)
    if (codes_[*k] == emptyCode_) return *k;
  return -1;
}

bool mod_site_enumerator::moveExhaustive(int m) {
  // The sites m may use: free ones and its own.
  std::vector<int>& sites = movableSites_;
  sites.clear();
  // Its own sites no longer hold the empty code, so they are added by looking them up among its
  // positions.
  for (int k : sites_[m])
    if (codes_[k] == emptyCode_ || std::find(positions_[m].begin(), positions_[m].end(), k) != positions_[m].end())
      sites.push_back(k);
  const int c = static_cast<int>(positions_[m].size());
  const int s = static_cast<int>(sites.size());
  if (c == 0) return false;
  std::vector<int>& index = copySites_;
  index.resize(static_cast<std::size_t>(c));
  for (int i = 0; i < c; ++i)
    index[i] = static_cast<int>(std::lower_bound(sites.begin(), sites.end(), positions_[m][i]) - sites.begin());
  // Finds the last copy that can still move right; copy i can go no further than index s - c + i.
  // With 4 sites and copies at indexes 0 and 3, copy 1 is at its end, copy 0 moves to 1 and copy 1
  // follows to 2. At 2 and 3 none can move.
  int i = c - 1;
  while (i >= 0 && index[i] == s - c + i) --i;
  if (i < 0) return false;
  ++index[i];
  for (int j = i + 1; j < c; ++j) index[j] = index[j - 1] + 1;
  clearModification(m);
  for (int j = 0; j < c; ++j) put(m, sites[index[j]]);
  return true;
}

// Moves the first copy past the others until it finds no free site. Two copies on sites 0 to 3 go
// from 0,1 to 1,2 and 2,3, then restart and give 0,2; the next step makes 1,2 again. On failure
// the copies are left on the first free sites, unlike in moveExhaustive, which then changes
// nothing.
bool mod_site_enumerator::moveLimited(int m) {
  auto& held = positions_[m];
  if (placed_[m] && !held.empty()) {
    const int to = nextFreeSite(m, held.front());
    if (to >= 0) {
      codes_[held.front()] = emptyCode_;
      deltas_[held.front()] = 0;
      held.erase(held.begin());
      put(m, to);
      std::sort(held.begin(), held.end());
      return true;
    }
  }
  // Back to the first sites, then one copy (from the last) to a free site
  // beyond all of them.
  clearModification(m);
  placeOnFirstFreeSites(m);
  placed_[m] = true;
  if (held.empty()) return false;
  const int to = nextFreeSite(m, held.back());
  if (to < 0) return false;
  codes_[held.back()] = emptyCode_;
  deltas_[held.back()] = 0;
  held.pop_back();
  put(m, to);
  return true;
}

bool mod_site_enumerator::next() {
  if (++produced_ > placementLimit_) return false;
  int moved = -1;
  // The last modification turns fastest; an earlier one moves only when none after it can.
  for (int m = count_ - 1; m >= 0 && moved < 0; --m) {
    if (copies_[m] == 0) continue;
    // An overlapping modification is tried even when its copies fill the free sites.
    if (!records_[m].overlap && copies_[m] >= free_[m]) continue;
    if (rule_ == kExhaustive ? moveExhaustive(m) : moveLimited(m)) moved = m;
  }
  if (moved < 0) return false;
  place(moved + 1, true);
  return true;
}

bool mod_site_enumerator::acceptable(std::span<const int* const> requiredSites, std::span<const int> required) const {
  for (std::size_t m = 0; m < required.size() && m < requiredSites.size(); ++m) {
    if (required[m] <= 0) continue;
    int usable = 0;
    // A site under any code other than placementCode_ still counts as usable. Of 3 sites with 2
    // required, one placed copy is accepted and two are not.
    for (int k = 0; k < length_; ++k)
      usable += requiredSites[m][k + 1] > requiredSites[m][k] && codes_[k] != placementCode_;
    if (usable < required[m]) return false;
  }
  return true;
}

bool mod_site_enumerator::startRequired(std::span<const int* const> requiredSites, std::span<const int> required) {
  placeAll();
  return acceptable(requiredSites, required) || nextRequired(requiredSites, required);
}

bool mod_site_enumerator::nextRequired(std::span<const int* const> requiredSites, std::span<const int> required) {
  // Skipped placements use up steps as well, so false can also mean that the placement limit was
  // reached.
  while (next())
    if (acceptable(requiredSites, required)) return true;
  return false;
}

void placement_list::fill(mod_site_enumerator& enumerator, const unsigned char* codes, const std::int64_t* deltas,
                          int length) {
  length_ = static_cast<std::size_t>(std::max(length, 0));
  count_ = 0;
  codes_.clear();
  deltas_.clear();
  enumerator.placeAll();
  // The first placement is copied before any step, so the list holds at least one entry even if no
  // copy could be placed.
  do {
    codes_.insert(codes_.end(), codes, codes + length_);
    deltas_.insert(deltas_.end(), deltas, deltas + length_);
    ++count_;
  } while (enumerator.nextDistinct());
}

void mod_site_enumerator::clearFrom(int first, int last) {
  for (int m = std::max(first, 0); m <= last && m < count_; ++m) clearModification(m);
}

std::int64_t mod_site_enumerator::combinations() const {
  std::int64_t total = 1;
  for (int m = 0; m < count_; ++m) {
    // C(free, copies) as a running product, exact at every step.
    std::int64_t c = 1;
    const int k = copies_[m];
    if (k > free_[m]) return 0;
    for (int i = 1; i <= k; ++i) {
      // Multiplying before dividing keeps each quotient whole: 3 copies on 6 free sites run
      // through 4, 20 / 2 = 10 and 60 / 3 = 20.
      if (__builtin_mul_overflow(c, free_[m] - k + i, &c)) return placementLimit_ + 1;
      c /= i;
    }
    if (__builtin_mul_overflow(total, c, &total) || total <= 0) return placementLimit_ + 1;
  }
  return total;
}

}  // namespace vendrax
