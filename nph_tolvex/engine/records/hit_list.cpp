#include "nph_tolvex/engine/records/hit_list.h"

#include <algorithm>
#include <string>

#include "common/messages/error_numbers.h"
#include "common/messages/error_reporter.h"

namespace vendrax {

namespace {

// a ranks ahead of b at a level: higher score, or equal and the lower entry,
// then the lower frame (the frames of a translated entry).
template <class A, class B>
bool aheadOf(double aScore, const A& a, double bScore, const B& b) {
  if (aScore != bScore) return aScore > bScore;
  return a.entry != b.entry ? a.entry < b.entry : a.frame < b.frame;
}

bool ahead(const protein_hit& a, const protein_hit& b, int level) {
  return aheadOf(a.scores[level], a, b.scores[level], b);
}

}  // namespace

void hit_list::init(int levels, bool keep, int rankLimit, int queryCount) {
  reset();
  if (rankLimit < 0) return;
  levels_ = std::clamp(levels, 1, kReportLevels);
  severalLevels_ = levels_ > 1;
  keep_ = keep;
  rankLimit_ = rankLimit;
  queryCount_ = std::max(queryCount, 0);
  capacity_ = keep ? std::max(kCapacityFactor, severalLevels_ ? levels_ : 1) * rankLimit : 0;
  // Records are made as hits are kept (nextSpare), so the list holds no
  // more than its kept hits and the spare, whatever its capacity. Records
  // of the same query count are kept from block to block (reset emptied
  // them, keeping their room); others are made anew.
  if (records_.empty() || records_.front()->queryCount() != queryCount_) {
    records_.clear();
    records_.push_back(std::make_unique<protein_hit>(queryCount_));
  }
  records_.resize(std::min(records_.size(), static_cast<std::size_t>(capacity_) + 1));
  items_.clear();
  for (auto& record : records_) {
    record->tagRecords.clear();
    items_.push_back(record.get());
  }
}

void hit_list::reset() {
  // The spare holds the room of the slots: it goes first, to be the next
  // block's first spare.
  if (!items_.empty()) {
    const protein_hit* spare = items_[count_];
    const auto at = std::find_if(records_.begin(), records_.end(), [&](const auto& r) { return r.get() == spare; });
    if (at != records_.end()) std::iter_swap(records_.begin(), at);
  }
  count_ = 0;
  for (auto& best : levelBest_) best.clear();
  for (auto& record : records_) record->clear();
}

protein_hit& hit_list::nextSpare(protein_hit& kept) {
  if (count_ == static_cast<int>(items_.size())) {
    records_.push_back(std::make_unique<protein_hit>(queryCount_));
    items_.push_back(records_.back().get());
  }
  protein_hit& next = *items_[count_];
  next.clear();
  if (&next != &kept) kept.passRoomTo(next);
  return next;
}

protein_hit& hit_list::insert() {
  protein_hit& hit = spare();
  hit.ranks.fill(0);
  if (capacity_ == 0 || !(hit.bestScore(levels_) > 0)) return hit;
  return severalLevels_ ? insertLevels(hit) : insertOneLevel(hit);
}

protein_hit& hit_list::insertOneLevel(protein_hit& hit) {
  if (count_ == capacity_ && !ahead(hit, *items_[count_ - 1], 0)) return hit;
  int at = 0;
  while (at < count_ && ahead(*items_[at], hit, 0)) ++at;
  std::rotate(items_.begin() + at, items_.begin() + count_, items_.begin() + count_ + 1);
  count_ = std::min(count_ + 1, capacity_);
  return nextSpare(hit);
}

void hit_list::updateRanks(protein_hit& hit) const {
  hit.bestRank = rankLimit_;
  hit.levelsWithin = 0;
  for (int l = 0; l < levels_; ++l) {
    hit.bestRank = std::min(hit.bestRank, hit.ranks[l]);
    if (hit.ranks[l] < rankLimit_) ++hit.levelsWithin;
  }
}

bool hit_list::placeAtEachLevel(protein_hit& hit) {
  const auto limit = static_cast<std::size_t>(rankLimit_);
  bool within = false;
  for (int l = 0; l < levels_; ++l) {
    std::vector<level_key>& best = levelBest_[static_cast<std::size_t>(l)];
    const level_key key{hit.scores[l], hit.entry, hit.frame};
    // After every key not behind the hit's: an equal key (the same protein
    // offered again) keeps its place.
    const auto at = std::partition_point(best.begin(), best.end(),
                                         [&](const level_key& k) { return !aheadOf(key.score, key, k.score, k); });
    hit.ranks[l] = static_cast<std::int32_t>(at - best.begin());
    if (static_cast<std::size_t>(hit.ranks[l]) >= limit) {
      hit.ranks[l] = rankLimit_;
      continue;
    }
    best.insert(at, key);
    if (best.size() > limit) best.pop_back();
    within = true;
  }
  updateRanks(hit);
  return within;
}

protein_hit& hit_list::insertLevels(protein_hit& hit) {
  if (!placeAtEachLevel(hit)) return hit;
  // The kept hits at or behind the new one's place at a level move down one
  // place there; a hit that so leaves the best of every level is given
  // back, its record free for the next spare.
  int kept = 0;
  for (int i = 0; i < count_; ++i) {
    protein_hit& other = *items_[i];
    for (int l = 0; l < levels_; ++l)
      if (hit.ranks[l] < rankLimit_ && other.ranks[l] >= hit.ranks[l])
        other.ranks[l] = std::min(other.ranks[l] + 1, rankLimit_);
    updateRanks(other);
    if (other.bestRank < rankLimit_) std::swap(items_[kept++], items_[i]);
  }
  // The new hit follows the kept ones; a record given back becomes the spare.
  std::swap(items_[kept], items_[count_]);
  count_ = kept + 1;
  return nextSpare(hit);
}

void hit_list::mergeFrom(hit_list& other) {
  if (capacity_ == 0) {
    std::swap(*this, other);
    return;
  }
  for (int i = 0; i < other.count_; ++i) {
    protein_hit& next = spare();
    next = *other.items_[i];
    insert();
  }
}

void hit_list::sortByLevel(int level) {
  level = std::clamp(level, 0, kReportLevels - 1);
  for (int i = 0; i < count_; ++i) items_[i]->sortKey = items_[i]->scores[level];
  std::stable_sort(items_.begin(), items_.begin() + count_,
                   [](const protein_hit* a, const protein_hit* b) { return aheadOf(a->sortKey, *a, b->sortKey, *b); });
}

int hit_list::hitsPreserved(int level) const {
  if (!keep_) return 0;
  level = std::clamp(level, 0, kReportLevels - 1);
  int n = 0;
  while (n < std::min(count_, rankLimit_) && items_[n]->ranks[level] == n) ++n;
  return n;
}

int hit_list::longestPeptide(int job) const {
  int longest = 0;
  for (int i = 0; i < count_; ++i) {
    const protein_hit& hit = *items_[i];
    for (int q = 0; q < hit.queryCount(); ++q) {
      const protein_hit_query& query = hit.query(q);
      if (!query.matched) continue;
      int length = query.end - query.start + 1;
      if (length > kLongestPeptide) {
        const std::string text = "Excessive pep len. Hit=" + std::to_string(i) + ", q=" + std::to_string(q) +
                                 ", start=" + std::to_string(query.start) + ", end=" + std::to_string(query.end) +
                                 ", len=" + std::to_string(length);
        error_reporter::report(ERR_DEBUG_STRING, job, text.c_str());
        length = kLongestPeptide;
      }
      longest = std::max(longest, length);
    }
  }
  return longest;
}

std::size_t hit_list::flatHitSize(const protein_hit_layout& layout) const { return items_[count_]->flatSize(layout); }

std::size_t hit_list::flattenHit(int i, const protein_hit_layout& layout, std::span<unsigned char> buffer) const {
  if (i < 0 || i >= count_) return 0;
  return items_[i]->flatten(layout, buffer);
}

std::size_t hit_list::insertFlatHit(const protein_hit_layout& layout, std::span<const unsigned char> buffer) {
  const std::size_t read = spare().unflatten(layout, buffer);
  if (read) insert();
  return read;
}

bool mixture_list::insert(const mixture& m) {
  std::size_t at = 0;
  while (at < mixtures_.size() && mixtures_[at].score >= m.score) ++at;
  if (at >= static_cast<std::size_t>(kSlots)) return false;
  if (mixtures_.size() == static_cast<std::size_t>(kSlots)) mixtures_.pop_back();
  mixtures_.insert(mixtures_.begin() + static_cast<std::ptrdiff_t>(at), m);
  return true;
}

}  // namespace vendrax
