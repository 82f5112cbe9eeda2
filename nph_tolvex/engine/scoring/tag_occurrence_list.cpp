/*
 * Lists where a query's tags occur in a text and hands the occurrences out by start. reserve sizes
 * the lists once per block, fill resets them when the peptide number changes and has find list
 * what fits, and next then walks them. A list that holds everything is read by index; one that ran
 * full is consumed as a heap that next refills by searching on. fill does not rewind, so a further
 * pass over the same peptide needs rewind first.
 */
#include "nph_tolvex/engine/scoring/tag_occurrence_list.h"

#include <algorithm>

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
  filled_ = std::make_unique<entry[]>(static_cast<std::size_t>(capacity_));
  reset();
}

void tag_occurrence_list::reset() {
  count_ = index_ = pending_ = 0;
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
  // At most half the places go to first occurrences, so the adds of the first loop cannot fail.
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
    // The successor just found is dropped, and this entry and those after it keep searched false,
    // so that next looks for their successors. Marking the entry first would lose that occurrence.
    if (count_ == capacity_) {
      overflow_ = true;
      break;
    }
    e.searched = true;
    add(e.tag, start, end);
  }
  // Sorted, the list is a heap as well.
  std::sort(items_.get(), items_.get() + count_, before);
  // next overwrites the heap, so rewind needs this copy.
  if (overflow_) std::copy(items_.get(), items_.get() + count_, filled_.get());
  pending_ = overflow_ ? count_ : 0;
}

void tag_occurrence_list::rewind() {
  if (overflow_) {
    std::copy(filled_.get(), filled_.get() + count_, items_.get());
    pending_ = count_;
  }
  index_ = 0;
}

void tag_occurrence_list::siftDown(int i) {
  entry* items = items_.get();
  const entry moving = items[i];
  for (int child = 2 * i + 1; child < pending_; i = child, child = 2 * i + 1) {
    if (child + 1 < pending_ && before(items[child + 1], items[child])) ++child;
    if (!before(items[child], moving)) break;
    items[i] = items[child];
  }
  items[i] = moving;
}

bool tag_occurrence_list::next(const char* text, const query& q, int& tag, int& start, int& end) {
  if (!overflow_) {
    if (index_ >= count_) return false;
    const entry& e = items_[index_++];
    tag = e.tag;
    start = e.start;
    end = e.end;
    return true;
  }
  if (pending_ == 0) return false;
  entry& first = items_[0];
  tag = first.tag;
  start = first.start;
  end = first.end;
  // The first place takes the tag's next occurrence, unless that is listed
  // already or there is none; then the heap's last occurrence.
  int nextStart = 0, nextEnd = 0;
  // Take one tag that matches any single residue of AAAA: of its two places, 0 is listed as
  // searched and 1 as not. next gives 0, whose place goes to 1; then it gives 1 and finds 2, and
  // so on to 3.
  searches_ += !first.searched;
  if (!first.searched && q.matchTag(text, tag, start + 1, &nextStart, &nextEnd))
    first = {tag, nextStart, nextEnd, false};
  else
    first = items_[--pending_];
  siftDown(0);
  return true;
}

void query_tag_occurrences::reserve(const query_list& queries) {
  // Lists are addressed by the query's own index, hence one more than the number of queries.
  count_ = queries.countQueries() + 1;
  forward_ = std::make_unique<tag_occurrence_list[]>(static_cast<std::size_t>(count_));
  reverse_ = std::make_unique<tag_occurrence_list[]>(static_cast<std::size_t>(count_));
  peptide_ = std::make_unique<std::uint64_t[]>(static_cast<std::size_t>(count_));
  boundReached_ = std::make_unique<bool[]>(static_cast<std::size_t>(count_));
  for (int i = kFirstQueryIndex; i < count_; ++i) {
    const query* q = queries.queryAt(i);
    // A query without tags gets capacity 0, which fill takes as having no lists.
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
    boundReached_[index] = false;
    forward_[index].reset();
    reverse_[index].reset();
  }
  forward_[index].find(forward, q);
  reverse_[index].find(reversed, q);
  return true;
}

}  // namespace vendrax
