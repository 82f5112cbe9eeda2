// The per-query flag bytes of a result set of a search thread's context,
// which mark the queries the current database entry matched and are cleared
// for every new entry (only those set, so that the cost of an entry does not
// grow with the number of queries).
#pragma once

#include <span>
#include <vector>

namespace vendrax {

class result_set;

class query_flags {
 public:
  // The set whose per-entry data the flags accompany, and one flag per
  // query (indexed by the query list's index, entry 0 unused).
  void attach(result_set* store, int queryCount);
  // Clears the set's per-entry data and the flags set; called when the
  // thread starts a new database entry.
  void reset();

  void set(int query) {
    if (flags_[query]) return;
    flags_[query] = 1;
    setQueries_.push_back(query);
  }
  bool isSet(int query) const { return flags_[query] != 0; }
  // The flagged queries, each once, in the order they were flagged.
  std::span<const int> setQueries() const { return setQueries_; }
  result_set* store() const { return store_; }
  int queryCount() const { return static_cast<int>(flags_.size()) - 1; }

 private:
  result_set* store_ = nullptr;
  std::vector<unsigned char> flags_ = std::vector<unsigned char>(1);
  std::vector<int> setQueries_;  // room for every query
};

}  // namespace vendrax
