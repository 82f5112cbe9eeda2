// The flat forms of a cluster node's results as the node sends them to its
// master, and their reading on the master.
//
// The node merges its threads before it sends: one protein hit list per
// result kind (every thread's and mass component's list merged), one
// histogram area per kind (every context's bins summed), and per mass
// component one peptide list per query (the threads' lists joined, their
// compared counts added and their best scores merged).
//
// Forms (little-endian). m is the peptide length capacity, one more than the
// longest peptide held (at most 1001): the flat texts hold m bytes with
// their terminating zero.
//   protein record   a protein hit flattened for m, in a block of the
//                    record size (the rest zero)
//   histograms       ten query groups of 1,024 64-bit bins: 81,920 bytes
//   peptide results  per mass component and per query: the head (hits kept,
//                    32-bit; candidates compared, 64-bit; the 50 best scores,
//                    doubles: 412 bytes), then the kept matches flattened
//                    for m, at least ten: places beyond the kept ones are
//                    written from an empty match. A list of an
//                    error-tolerant tag query keeps up to twenty, those
//                    that give way to a related peptide among them
//                    (peptide_match_lists.h); one block for each result
//                    kind, each of its own size
// Protein records and peptide matches carry a tag match record (604 bytes
// per query, or per match) when the block's queries have tags or
// error-tolerant tags, and codon changes when the database is translated.
//   protein entries  per mass component, query and kept match in order, each
//                    protein of the match flattened with an accession field
//                    of one length; the block is a single zero byte when
//                    there is none
//   bounded queries  the query list indexes of the queries whose scoring the
//                    work bound cut, int32 in ascending order (no block when
//                    there is none)
//
// Reading checks every count and size against what the master set up (the
// queries, components and list room) and against the bytes of the block; a
// block that fails any check is refused.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common/seqdb/db_compress.h"
#include "nph_tolvex/engine/context/search_thread_context.h"
#include "nph_tolvex/engine/records/peptide_match.h"
#include "nph_tolvex/engine/records/protein_hit.h"
#include "nph_tolvex/engine/records/query_score_lists.h"

namespace vendrax {

class hit_list;
struct block_plan;

inline constexpr std::size_t kHistogramAreaSize = std::size_t{kReportLevels} * 1024 * 8;
inline constexpr std::size_t kPeptideHeadSize = 412;
// The most candidates a node may say it compared with one query: 2^52, some
// 4.5e15, years of scoring for any node. Bounded so that the counts of the
// most nodes a cluster has (cluster_config::kMaxNodes) add up whole in 64
// bits.
inline constexpr std::int64_t kMaxNodeCandidatesCompared = std::int64_t{1} << 52;
inline constexpr int kPeptideHitsPerQuery = 10;
// The reading frames in which a nucleic acid entry is translated.
inline constexpr int kReadingFrames = 6;
// The largest accession field a node may send: the room of an accession of
// the database (its longest with the terminating zero).
inline constexpr int kMaxClusterAccessionLength = kAccessionRoom;

// What the block's flat records carry beside their fixed fields: codon
// changes (a translated database) and tag match records (the block's
// queries have tags or error-tolerant tags). Master and node know both from
// the database and the query file they share, so their sizes agree.
struct cluster_record_extras {
  bool codonChanges = false;
  bool tagRecords = false;
};

// The largest peptide length capacity a node may announce for the block:
// one more than the longest peptide the block's plan lets a search keep
// (the master's own queries and settings give it; a peptide above 1000
// residues counts as 1000). The protein records and the peptide results
// blocks the master reads are sized by the capacity, so it must not be the
// node's word alone.
int largestPeptideCapacity(const block_plan& plan);
// The flat layouts for the peptide length capacity m.
protein_hit_layout clusterHitLayout(int capacity, const cluster_record_extras& extras);
peptide_match_layout clusterMatchLayout(int capacity, const cluster_record_extras& extras);
// The smallest peptide results block, no query keeping more than ten
// matches: components x (queries x 412 + the flat match size for m x
// queries x 10). Every match kept beyond ten adds the flat match size.
std::int64_t peptideResultsSize(int components, int queries, int capacity, const cluster_record_extras& extras);
// The largest peptide results block the contexts (one per mass component)
// can be sent for the block's queries: every query's list as full as it
// keeps (peptide_match_lists::keptFor). A node that announces more is
// refused before a byte of the block is read.
std::int64_t largestPeptideResultsSize(std::span<search_thread_context* const> contexts, int queries, int capacity,
                                       const cluster_record_extras& extras);

// One mass component's peptide results of one kind, indexed by the query
// list's index (entry 0 unused).
struct component_results {
  std::vector<std::vector<peptide_match>> matches;
  std::vector<std::int64_t> compared;
  std::vector<best_score_list> scores;
};

// ---- the node

// Per mass component, the threads' lists of the kind joined (contexts thread
// by thread, components in order); errorTolerantTags: per query index,
// whether the query is an error-tolerant tag query.
std::vector<component_results> mergeThreadPeptideLists(std::span<search_thread_context* const> contexts,
                                                       int componentCount, search_thread_context::result_kind kind,
                                                       const std::vector<bool>& errorTolerantTags);
// One more than the longest peptide of the lists and of every context's
// kept matches (a peptide above 1000 residues counts as 1000; reported under
// job).
int resultPeptideCapacity(std::span<search_thread_context* const> contexts, std::span<const hit_list* const> lists,
                          int job);
// The kind's histograms of every context, summed.
std::vector<unsigned char> flattenHistograms(std::span<search_thread_context* const> contexts,
                                             search_thread_context::result_kind kind);
// The peptide results block of every match kept; entries: the protein
// entries of its matches.
std::vector<unsigned char> flattenPeptideResults(const std::vector<component_results>& results, int capacity,
                                                 const cluster_record_extras& extras, std::int64_t& entries);
// The accession field length that holds every protein entry's accession.
std::size_t proteinEntryAccessionLength(const std::vector<component_results>& results);
// The protein entries block, entryCount x the flat entry size (1 byte when
// below 2).
std::vector<unsigned char> flattenProteinEntries(const std::vector<component_results>& results,
                                                 std::size_t accessionLength);
std::int64_t proteinEntriesSize(std::int64_t entryCount, std::size_t accessionLength);
// Whether a protein entries block of this size can hold the entries of
// these counts (a whole number of entries of an allowed accession length).
bool proteinEntriesSizeFits(std::int64_t size, const std::vector<std::int32_t>& entryCounts);

// The query list indexes (ascending) of the queries whose scoring the work
// bound cut in some entry, in a set of the kinds of any context.
std::vector<std::int32_t> boundedQueries(std::span<search_thread_context* const> contexts,
                                         std::span<const search_thread_context::result_kind> kinds);
std::vector<unsigned char> flattenBoundedQueries(const std::vector<std::int32_t>& queries);

// ---- the master

// Reads a histogram area into the set's distributions. A node counts each
// protein it completes once in every query group, so no bin may be negative
// and no group's bins may add up to more than counted (the proteins it can
// have completed); false, with the set untouched, when one does.
bool unflattenHistograms(std::span<const unsigned char> area, std::int64_t counted, result_set& set);
// Reads a peptide results block into the node's contexts (one per mass
// component) of the kind; the matches hold no proteins yet: their protein
// counts are appended to entryCounts in block order. The block must end
// with the last query's matches, every match be of an entry of the node's
// part, and no count of candidates compared be negative or above
// kMaxNodeCandidatesCompared.
bool unflattenPeptideResults(std::span<const unsigned char> block, std::span<search_thread_context* const> contexts,
                             search_thread_context::result_kind kind, int capacity,
                             const cluster_record_extras& extras, const entry_bounds& part,
                             std::vector<std::int32_t>& entryCounts);
// Reads a bounded queries block of a block of that many queries: false
// unless its indexes lie within the block's queries in ascending order.
bool unflattenBoundedQueries(std::span<const unsigned char> block, int queries, std::vector<std::int32_t>& out);
// Reads a protein entries block into the matches read by
// unflattenPeptideResults, with the counts it gave; every protein must be
// an entry of the node's part.
bool unflattenProteinEntries(std::span<const unsigned char> block, std::span<search_thread_context* const> contexts,
                             search_thread_context::result_kind kind, const std::vector<std::int32_t>& entryCounts,
                             const entry_bounds& part);

}  // namespace vendrax
