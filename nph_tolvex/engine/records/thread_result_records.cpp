/*
 * Flags the queries matched in the current entry and resets them together with the attached set.
 */
#include "nph_tolvex/engine/records/thread_result_records.h"

#include <algorithm>

#include "nph_tolvex/engine/records/result_set.h"

namespace vendrax {

void query_flags::attach(result_set* store, int queryCount) {
  store_ = store;
  flags_.assign(static_cast<std::size_t>(std::max(queryCount, 0)) + 1, 0);
  setQueries_.clear();
  // Each query is listed once, so set never reallocates.
  setQueries_.reserve(flags_.size());
}

void query_flags::reset() {
  if (store_) store_->clearEntry();
  for (int query : setQueries_) flags_[query] = 0;
  setQueries_.clear();
}

}  // namespace vendrax
