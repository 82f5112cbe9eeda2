// The queries of one block as the mass components' preparation reads them:
// each query's peptide mass window in fixed point, sorted by mass, and the
// peptide length range of the block. The block preparation fills it for
// every block of queries before the components are prepared.
#pragma once

#include <cstdint>
#include <vector>

namespace vendrax {

struct query_window {
  std::int64_t lower = 0;
  std::int64_t upper = 0;
};

struct block_query_windows {
  // Sorted by mass; entry k is the block's query k + 1 (queries count from 1).
  std::vector<query_window> windows;
  // The block holds error-tolerant sequence tags: every peptide mass may
  // match, so the residue-sum window is the whole mass range.
  bool fullRange = false;
  int shortestPeptide = 0;  // residues
  int longestPeptide = 0;
};

}  // namespace vendrax
