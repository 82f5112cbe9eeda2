// Two small records of a search thread's context: the store of its result
// blocks with the transfer buffer through which a block is copied (results
// travel between cluster nodes in blocks of 40,960 bytes), and the per-query
// flag bytes of a result set, which mark the queries the current database
// entry matched and are cleared for every new entry.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace vendrax {

class result_set;
class search_thread_context;

class result_block_store {
 public:
  static constexpr std::size_t kBlockSize = 40960;

  // No owner, no blocks, counters 0, a zeroed transfer buffer.
  result_block_store();

  const search_thread_context* owner = nullptr;
  std::vector<std::unique_ptr<unsigned char[]>> blocks;
  int blockCount = 0;
  int recordCount = 0;
  unsigned char* currentBlock = nullptr;
  int currentFill = 0;
  unsigned char* firstSpare = nullptr;
  unsigned char* secondSpare = nullptr;
  std::unique_ptr<unsigned char[]> transfer;  // kBlockSize bytes
};

class query_flags {
 public:
  // The set whose per-entry data the flags accompany, and one flag per
  // query (indexed by the query list's index, entry 0 unused).
  void attach(result_set* store, int queryCount);
  // Clears the set's per-entry data and every query's flag; called when the
  // thread starts a new database entry.
  void reset();

  void set(int query) { flags_[query] = 1; }
  bool isSet(int query) const { return flags_[query] != 0; }
  result_set* store() const { return store_; }
  int queryCount() const { return static_cast<int>(flags_.size()) - 1; }

 private:
  result_set* store_ = nullptr;
  std::vector<unsigned char> flags_ = std::vector<unsigned char>(1);
};

}  // namespace vendrax
