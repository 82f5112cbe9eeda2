/*
 * Keeps the queries and query lines of a block in two vectors of owned records whose slot 0 holds
 * a null pointer, so a record's index is also its position and the count is the size minus one.
 * The same three templates append, look up and reorder for both kinds. Reordering moves the owning
 * pointers, not the records, so a pointer from queryAt stays good until the block is freed.
 */
#include "nph_tolvex/model/query_list.h"

#include "common/messages/error_numbers.h"
#include "common/messages/error_reporter.h"
#include "nph_tolvex/model/query.h"

namespace vendrax {

namespace {

// Appends the record after the last one, or reports the full block.
template <class Record>
int append(std::vector<std::unique_ptr<Record>>& records, std::unique_ptr<Record> record, int capacity,
           int maxQueries, int job) {
  // The count is size() - 1: with capacity 2, sizes 1 and 2 take a record and size 3 refuses.
  if (static_cast<int>(records.size()) - 1 >= capacity) {
    error_reporter::report(ERR_TOO_MANY_QUERIES, job, capacity, maxQueries);
    return 0;
  }
  records.push_back(std::move(record));
  return static_cast<int>(records.size()) - 1;
}

template <class Record>
Record* at(const std::vector<std::unique_ptr<Record>>& records, int index) {
  if (index < kFirstQueryIndex || index >= static_cast<int>(records.size())) return nullptr;
  return records[static_cast<std::size_t>(index)].get();
}

template <class Record>
bool reorder(std::vector<std::unique_ptr<Record>>& records, std::span<const int> order) {
  const std::size_t count = records.size() - 1;
  if (order.size() != count) return false;
  // The right length, the range 1 to count and no repeats together prove a permutation before a
  // record is moved.
  std::vector<bool> taken(records.size(), false);
  for (int index : order) {
    if (index < kFirstQueryIndex || index > static_cast<int>(count) || taken[index]) return false;
    taken[index] = true;
  }
  // Begins with the empty slot 0.
  std::vector<std::unique_ptr<Record>> sorted(1);
  sorted.reserve(records.size());
  for (int index : order) sorted.push_back(std::move(records[static_cast<std::size_t>(index)]));
  records = std::move(sorted);
  return true;
}

}  // namespace

query_list::~query_list() = default;

bool query_list::reorderQueries(std::span<const int> order) { return reorder(queries_, order); }

bool query_list::reorderQueryInfos(std::span<const int> order) { return reorder(queryInfos_, order); }

int query_list::addQuery(std::unique_ptr<query> record, int maxQueries, int job) {
  return append(queries_, std::move(record), capacity_, maxQueries, job);
}

int query_list::addQueryInfo(std::unique_ptr<query_info> record, int maxQueries, int job) {
  return append(queryInfos_, std::move(record), capacity_, maxQueries, job);
}

query* query_list::queryAt(int index) const { return at(queries_, index); }

query_info* query_list::queryInfoAt(int index) const { return at(queryInfos_, index); }

// The earlier-block totals and blockIndex are left alone.
void query_list::clear() {
  // Size 1, not 0, or the count would become -1.
  queries_.resize(1);
  queryInfos_.resize(1);
  ordinaryQueries = 0;
  firstPositiveIntensity = -1;
  errorTolerantTagsPresent = tagsPresent = positiveIntensitySeen = intensitiesDiffer = false;
  queryGroups = 1;
}

void query_list::nextBlock() {
  // Read before clear() zeroes the counts.
  earlierQueries += countQueries();
  earlierQueryInfos += countQueryInfos();
  clear();
  ++blockIndex;
}

}  // namespace vendrax
