// The longest line of a results file, one bound for its writer and its
// readers: the writer writes no line longer (a match line names as many of
// its peptide's database entries as fit, and the search says how many it
// left out), and tolvex-results reads every line up to it whole. It counts
// a line's bytes as written (a CR or LF inside a value escaped to two),
// without its line end: some 150,000 entries of 200-character accessions,
// or 1,400,000 of short ones, in one match line.
#pragma once

#include <cstddef>

namespace vendrax {

inline constexpr std::size_t kLongestResultsLine = std::size_t{32} << 20;

}  // namespace vendrax
