// The queries of the search: every query and query line of the current
// block of queries, with the run-wide and per-block values that the request
// front end, the block preparation and the search driver keep beside them.
//
// Records are stored from index 1 (kFirstQueryIndex) up to the count; a new
// record takes the index count + 1. A block holds at most 1,000,000 queries
// and as many lines (fewer when the list is made with less room). After a block has been searched, nextBlock adds its
// counts to the running totals of the earlier blocks and frees its records,
// so that the next block's records start again at index 1 and their
// numbers in the whole search run on.
#pragma once

#include <climits>
#include <memory>
#include <span>
#include <vector>

#include "nph_tolvex/model/engine_names.h"

namespace vendrax {

class query_list {
 public:
  static constexpr int kMaxQueries = 1000000;
  enum search_mode : int { kPmfMixture = 0, kEnzyme = 1, kNoEnzyme = 2 };

  // Room for capacity queries and as many lines per block.
  explicit query_list(int capacity = kMaxQueries) : capacity_(capacity) {}
  query_list(const query_list&) = delete;
  query_list& operator=(const query_list&) = delete;
  ~query_list();

  // Stores the record at the next index and returns that index; 0 when the
  // block is full (message 111, which also names the configured limit
  // maxQueries, the MaxQueries option, for the search job), and the record
  // is freed.
  int addQuery(std::unique_ptr<query> record, int maxQueries, int job);
  int addQueryInfo(std::unique_ptr<query_info> record, int maxQueries, int job);
  int countQueries() const { return static_cast<int>(queries_.size()) - 1; }
  int countQueryInfos() const { return static_cast<int>(queryInfos_.size()) - 1; }
  // The record at index 1 to the count; null outside.
  query* queryAt(int index) const;
  query_info* queryInfoAt(int index) const;

  // Puts the block's queries (query lines) in a new order: order[k] is the
  // present index of the record that takes index k + 1. False, changing
  // nothing, when order is not a permutation of 1 ... count.
  bool reorderQueries(std::span<const int> order);
  bool reorderQueryInfos(std::span<const int> order);

  // Frees every query and query line of the block and resets the counts,
  // the first positive intensity (-1), the four tag and intensity switches
  // and the number of query groups (1).
  void clear();
  // Adds the block's counts to the totals of the earlier blocks, frees the
  // block's records and moves to the next block index.
  void nextBlock();

  int searchMode = kEnzyme;
  int ordinaryQueries = 0;    // queries without an ETAG, sorted first (block preparation)
  int earlierQueries = 0;     // queries of the blocks already searched
  int earlierQueryInfos = 0;  // query lines of those blocks
  bool severalBlocks = false;
  int blockIndex = 0;
  int blockCount = 1;
  bool resultsExist = false;  // set by the search driver
  int reportedQueries = 0;    // the number of queries the results file reports
  bool errorTolerantTagsPresent = false;  // block preparation
  bool tagsPresent = false;               // block preparation
  bool positiveIntensitySeen = false;     // front end, while reading the queries
  bool intensitiesDiffer = false;
  double firstPositiveIntensity = -1;
  int queryGroups = 1;

 private:
  int capacity_;
  // Index 0 of both stays empty.
  std::vector<std::unique_ptr<query>> queries_{1};
  std::vector<std::unique_ptr<query_info>> queryInfos_{1};
};

}  // namespace vendrax
