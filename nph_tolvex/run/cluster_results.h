// The results of a cluster node's search in one flat block, as the node sends
// them to its master: every search context's result sets (thread by thread,
// each thread's mass components in order) just as the threads left them, so
// that the master merges the contexts of all its nodes with the same merge
// as a search on one computer merges its threads.
//
// Block (little-endian, every record framed by its byte count):
//   head      context count, longest peptide m, accession field length
//   context   per result kind (target, decoy, error-tolerant): a present
//             byte; when present the query count and level count, the
//             score histograms (levels x 1024 32-bit bins), per query the
//             compared count (64-bit), the has-match and matched bytes, the
//             50 best scores and the kept matches (count, then each match:
//             its extra-arrays byte, tag record size, flat match, its
//             proteins' flat records), then the kept PMF proteins (count,
//             then each with its tag record size and flat hit).
//
// Reading checks every count and size against what the master itself set up
// (contexts, queries, levels, the lists' room) and against what is left of
// the block; a block that fails any check is refused whole.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace vendrax {

class search_thread_context;

// The largest peptide length a node may announce.
inline constexpr int kMaxClusterPeptideLength = 10000;
// The largest accession field a node may announce.
inline constexpr int kMaxClusterAccessionLength = 4096;

// The contexts' result sets as one block; codonChanges: the matches carry
// codon changes (a translated database).
std::vector<unsigned char> flattenContextResults(std::span<search_thread_context* const> contexts, bool codonChanges);

// Reads a node's block into the master's contexts for that node, set up as
// the node's were (same count, components, queries and result settings).
// False when the block does not fit them; the contexts may then hold part of
// it and must not be merged.
bool unflattenContextResults(std::span<const unsigned char> block, std::span<search_thread_context* const> contexts,
                             bool codonChanges);

}  // namespace vendrax
