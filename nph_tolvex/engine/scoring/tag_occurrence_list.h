// Where the tags of one query occur in one text (a peptide, or a peptide
// reversed), in order of their start.
//
// find runs each valid tag's pattern over the text from its start and
// records the first occurrence; then, while the list has room, searches
// each recorded occurrence's tag again from one past its start and appends
// what it finds, so that all occurrences are listed unless more exist than
// the list holds (2 x the query's tags). Then the overflow flag is set and
// the list becomes a heap ordered by start (then tag): next takes its
// first occurrence and, when that one's successor was never searched, puts
// the tag's further occurrence in its place, so that next still returns
// every occurrence once, in order, at a cost that grows with the logarithm
// of the list's size.
//
// The search loop resets a query's lists for each peptide; find does
// nothing until the next reset. Nothing allocates after reserve.
#pragma once

#include <cstdint>
#include <memory>

namespace vendrax {

class query;
class query_list;

class tag_occurrence_list {
 public:
  struct entry {
    int tag = 0;
    int start = 0;  // the occurrence's first residue in the text
    int end = 0;    // one past its last residue
    bool searched = false;  // the tag's next occurrence after it was looked for
  };

  tag_occurrence_list() = default;
  ~tag_occurrence_list() = default;
  tag_occurrence_list(const tag_occurrence_list&) = delete;
  tag_occurrence_list& operator=(const tag_occurrence_list&) = delete;

  // Room for 2 x tagCount occurrences (the list emptied).
  void reserve(int tagCount);
  // Count, current index and both flags cleared.
  void reset();
  // Fills the list for the text (NUL-terminated) and the query's valid tags,
  // unless it was filled since the last reset.
  void find(const char* text, const query& q);
  // Back to the first occurrence, for another pass over the same text: a
  // list that overflowed takes again what find left in it.
  void rewind();
  // The next occurrence in order; false when none is left.
  bool next(const char* text, const query& q, int& tag, int& start, int& end);

  bool found() const { return found_; }
  bool overflow() const { return overflow_; }
  // The occurrences listed when the list was filled.
  int count() const { return count_; }
  int capacity() const { return capacity_; }
  // The searches for a tag's further occurrence that next made, over the
  // list's life (each a search through the rest of the text).
  std::int64_t searches() const { return searches_; }

 private:
  bool add(int tag, int start, int end);
  // Restores the heap order of the pending occurrences below position i.
  void siftDown(int i);

  std::unique_ptr<entry[]> items_;
  std::unique_ptr<entry[]> filled_;  // an overflowed list as find left it
  bool found_ = false;
  bool overflow_ = false;
  int capacity_ = 0;
  int count_ = 0;
  int index_ = 0;    // the next occurrence of a list that holds them all
  int pending_ = 0;  // an overflowed list: the occurrences in its heap
  std::int64_t searches_ = 0;
};

// Both occurrence lists of every query of a block with tags, the forward
// one over the peptide and the reverse one over the peptide reversed, each
// reserved for its query's tags, and whether a tag scoring of the peptide
// for the query reached the scorer's bound of work. A query's lists are
// emptied, and the flag cleared, the first time they are asked for with a
// new peptide number; the lists are then filled once.
class query_tag_occurrences {
 public:
  // Lists for every query of the block (none for a query without tags).
  void reserve(const query_list& queries);
  // The lists of query index filled for the peptide (forward and reversed
  // texts NUL-terminated); false when the query has none.
  bool fill(int index, const query& q, std::uint64_t peptide, const char* forward, const char* reversed);
  // Whether the query's lists were filled for the peptide already.
  bool filledFor(int index, std::uint64_t peptide) const {
    return index >= 0 && index < count_ && peptide_[index] == peptide;
  }
  // Whether either list of the query holds an occurrence (after fill).
  bool any(int index) const { return forward_[index].count() > 0 || reverse_[index].count() > 0; }
  tag_occurrence_list& forward(int index) { return forward_[index]; }
  tag_occurrence_list& reverse(int index) { return reverse_[index]; }
  // Whether a tag scoring of the peptide for the query reached the bound.
  bool& boundReached(int index) { return boundReached_[index]; }

 private:
  std::unique_ptr<tag_occurrence_list[]> forward_;
  std::unique_ptr<tag_occurrence_list[]> reverse_;
  std::unique_ptr<std::uint64_t[]> peptide_;  // the peptide each query's lists were filled for
  std::unique_ptr<bool[]> boundReached_;
  int count_ = 0;
};

}  // namespace vendrax
