#include "nph_tolvex/engine/scoring/tag_occurrence_list.h"

#include <algorithm>
#include <utility>

#include "nph_tolvex/model/query.h"
#include "nph_tolvex/model/query_list.h"

namespace vendrax {

namespace {

bool before(const tag_occurrence_list::entry& a, const tag_occurrence_list::entry& b) {
  return a.start != b.start ? a.start < b.start : a.tag < b.tag;
}

}  // namespace

void tag_occurrence_list::reserve(int tagCount) {
  capacity_ = 2 * std::max(tagCount, 0);
  items_ = std::make_unique<entry[]>(static_cast<std::size_t>(capacity_));
  reset();
}

void tag_occurrence_list::reset() {
  count_ = index_ = 0;
  found_ = overflow_ = false;
}

bool tag_occurrence_list::add(int tag, int start, int end) {
  if (count_ >= capacity_) return false;
  items_[count_++] = {tag, start, end, false};
  return true;
}

void tag_occurrence_list::find(const char* text, const query& q) {
  if (found_) return;
  found_ = true;
  const int tags = std::min(q.countTags(), capacity_ / 2);
  int start = 0, end = 0;
  for (int t = 0; t < tags; ++t)
    if (q.tags[static_cast<std::size_t>(t)]->valid && q.matchTag(text, t, 0, &start, &end)) add(t, start, end);
  // Breadth first: every listed occurrence's successor, while there is room.
  for (int i = 0; i < count_; ++i) {
    entry& e = items_[i];
    if (!q.matchTag(text, e.tag, e.start + 1, &start, &end)) {
      e.searched = true;
      continue;
    }
    if (count_ == capacity_) {
      overflow_ = true;
      break;
    }
    e.searched = true;
    add(e.tag, start, end);
  }
  std::sort(items_.get(), items_.get() + count_, before);
}

void tag_occurrence_list::rewind(const char* text, const query& q) {
  if (overflow_) {
    reset();
    find(text, q);
  }
  index_ = 0;
}

void tag_occurrence_list::settle(int i) {
  for (; i + 1 < count_ && before(items_[i + 1], items_[i]); ++i) std::swap(items_[i], items_[i + 1]);
}

bool tag_occurrence_list::next(const char* text, const query& q, int& tag, int& start, int& end) {
  if (index_ >= count_) return false;
  entry& e = items_[index_];
  tag = e.tag;
  start = e.start;
  end = e.end;
  int nextStart = 0, nextEnd = 0;
  // The slot handed out takes the tag's next occurrence, unless that is
  // listed already or there is none.
  if (overflow_ && !e.searched && q.matchTag(text, tag, start + 1, &nextStart, &nextEnd)) {
    e = {tag, nextStart, nextEnd, false};
    settle(index_);
  } else {
    ++index_;
  }
  return true;
}

void query_tag_occurrences::reserve(const query_list& queries) {
  count_ = queries.countQueries() + 1;
  forward_ = std::make_unique<tag_occurrence_list[]>(static_cast<std::size_t>(count_));
  reverse_ = std::make_unique<tag_occurrence_list[]>(static_cast<std::size_t>(count_));
  peptide_ = std::make_unique<std::uint64_t[]>(static_cast<std::size_t>(count_));
  for (int i = kFirstQueryIndex; i < count_; ++i) {
    const query* q = queries.queryAt(i);
    const int tags = q && (q->flags & kQueryTagFlags) ? q->countTags() : 0;
    forward_[i].reserve(tags);
    reverse_[i].reserve(tags);
  }
}

bool query_tag_occurrences::fill(int index, const query& q, std::uint64_t peptide, const char* forward,
                                 const char* reversed) {
  if (index < kFirstQueryIndex || index >= count_ || forward_[index].capacity() == 0) return false;
  if (peptide_[index] != peptide) {
    peptide_[index] = peptide;
    forward_[index].reset();
    reverse_[index].reset();
  }
  forward_[index].find(forward, q);
  reverse_[index].find(reversed, q);
  return true;
}

}  // namespace vendrax
