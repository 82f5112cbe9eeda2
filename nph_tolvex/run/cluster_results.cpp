/*
 * Packs a node's search results into flat blocks and, at the other end, checks such blocks and
 * restores them into the result sets. Threads' peptide lists are merged per component first, then
 * written as one block of matches and one of protein entries. The entries carry no link to their
 * match, so writers and readers must all walk component, query, match in the same order. The
 * matches are read first, since they yield the entry counts that the entries block is read with.
 * Both ends must use the same capacity and extras, which fix the record size.
 */
#include "nph_tolvex/run/cluster_results.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "common/bridge/engine_config.h"
#include "nph_tolvex/engine/records/block_plan.h"
#include "nph_tolvex/engine/records/flat_buffer.h"
#include "nph_tolvex/engine/records/hit_list.h"
#include "nph_tolvex/engine/records/peptide_match_lists.h"
#include "nph_tolvex/engine/records/result_set.h"
#include "nph_tolvex/engine/scoring/tag_match_record.h"
#include "nph_tolvex/model/query_list.h"

namespace vendrax {

namespace {

constexpr search_thread_context::result_kind kKinds[] = {search_thread_context::kTarget, search_thread_context::kDecoy,
                                                         search_thread_context::kErrorTolerant};
constexpr int kLongestCounted = hit_list::kLongestPeptide;
// Counts of compared candidates are accepted up to this limit per node, so the sum over the
// largest number of nodes still fits 64 bits.
static_assert(kMaxNodeCandidatesCompared <= INT64_MAX / cluster_config::kMaxNodes);

// The lists hold a place for index 0 as well, so a size of 6 means 5 queries. The largest size
// counts, because a component without a result set has an empty list.
int queryCountOf(const std::vector<component_results>& results) {
  std::size_t n = 0;
  for (const component_results& r : results) n = std::max(n, r.matches.size());
  return n == 0 ? 0 : static_cast<int>(n) - 1;
}

// Whether the block's query is an error-tolerant tag query, whose list
// keeps more matches than an ordinary one's (a context without the block's
// queries keeps as an ordinary query does).
bool errorTolerantTagQuery(const search_thread_context& context, int q) {
  const query_list* queries = context.block().queries;
  const query* record = queries != nullptr ? queries->queryAt(q) : nullptr;
  return record != nullptr && (record->flags & kQueryErrorTolerantTag) != 0;
}

std::span<const peptide_match> keptMatches(const component_results& r, int q) {
  // An empty component gives no matches for a query instead of an access beyond its list, so it
  // can be written with as many queries as the others.
  if (static_cast<std::size_t>(q) >= r.matches.size()) return {};
  return r.matches[static_cast<std::size_t>(q)];
}

}  // namespace

// A capacity is one more than the longest peptide it holds, and the layouts below take that one
// off again. A plan's length of 0 is raised to 1 and gives 2; a length beyond kLongestCounted
// gives kLongestCounted + 1.
int largestPeptideCapacity(const block_plan& plan) { return std::clamp(plan.maxLength, 1, kLongestCounted) + 1; }

protein_hit_layout clusterHitLayout(int capacity, const cluster_record_extras& extras) {
  protein_hit_layout layout;
  layout.longestPeptide = capacity - 1;
  layout.tagRecordSize = extras.tagRecords ? tagMatchRecordSize : 0;
  layout.codonChanges = extras.codonChanges;
  return layout;
}

// The flat size of this layout is the step by which the peptide block is both written and read, so
// a capacity or extra that differs between the ends would shift every record after the first.
peptide_match_layout clusterMatchLayout(int capacity, const cluster_record_extras& extras) {
  peptide_match_layout layout;
  layout.longestPeptide = capacity - 1;
  layout.tagRecordSize = extras.tagRecords ? tagMatchRecordSize : 0;
  layout.codonChanges = extras.codonChanges;
  return layout;
}

// Size of a block in which no query keeps more than kPeptideHitsPerQuery matches: those places are
// there whether filled or not. Two components of 3 queries take 6 heads and 6 times that many
// places. flattenPeptideResults adds the room for longer lists.
std::int64_t peptideResultsSize(int components, int queries, int capacity, const cluster_record_extras& extras) {
  const auto hit = static_cast<std::int64_t>(peptideMatchFlatSize(clusterMatchLayout(capacity, extras)));
  return std::int64_t{components} * (std::int64_t{queries} * static_cast<std::int64_t>(kPeptideHeadSize) +
                                     hit * queries * kPeptideHitsPerQuery);
}

// The upper bound for a block, with each list as full as it may get. It is summed query by query
// because an error-tolerant tag query keeps more matches; the contexts stand for the components,
// one each.
std::int64_t largestPeptideResultsSize(std::span<search_thread_context* const> contexts, int queries, int capacity,
                                       const cluster_record_extras& extras) {
  const auto hit = static_cast<std::int64_t>(peptideMatchFlatSize(clusterMatchLayout(capacity, extras)));
  std::int64_t size = 0;
  for (const search_thread_context* context : contexts)
    for (int q = kFirstQueryIndex; q <= queries; ++q)
      size += static_cast<std::int64_t>(kPeptideHeadSize) +
              hit * peptide_match_lists::keptFor(errorTolerantTagQuery(*context, q));
  return size;
}

std::vector<component_results> mergeThreadPeptideLists(std::span<search_thread_context* const> contexts,
                                                       int componentCount, search_thread_context::result_kind kind,
                                                       const std::vector<bool>& errorTolerantTags) {
  std::vector<component_results> out(static_cast<std::size_t>(std::max(componentCount, 0)));
  std::vector<double> gathered;
  for (int c = 0; c < componentCount; ++c) {
    std::vector<const result_set*> sets;
    std::vector<const peptide_match_lists*> lists;
    // The contexts of the threads are interleaved by component: with 2 components and 6 contexts,
    // component 1 takes contexts 1, 3 and 5.
    for (std::size_t i = static_cast<std::size_t>(c); i < contexts.size(); i += static_cast<std::size_t>(componentCount)) {
      if (const result_set* set = contexts[i]->resultSet(kind)) {
        sets.push_back(set);
        lists.push_back(&set->peptides());
      }
    }
    // A component without a set of this kind keeps empty vectors, which the flattening below
    // writes as queries without matches.
    if (sets.empty()) continue;
    component_results& r = out[static_cast<std::size_t>(c)];
    const int queries = sets.front()->queryCount();
    const auto size = static_cast<std::size_t>(queries) + 1;
    r.matches = mergePeptideMatches(lists, sets.front()->settings().plan->identity, errorTolerantTags);
    // Gives the list a place for each index from 0 to the last query, however many the merge
    // returned, so that it runs parallel to compared and scores.
    r.matches.resize(size);
    r.compared.assign(size, 0);
    r.scores.assign(size, best_score_list{});
    for (int q = kFirstQueryIndex; q <= queries; ++q) {
      const auto at = static_cast<std::size_t>(q);
      gathered.clear();
      for (const result_set* set : sets) {
        r.compared[at] += set->compared(q);
        const best_score_list& list = set->topScores()[at];
        // Takes just the scores a thread has filled in; the unused places of its list would
        // otherwise compete as scores.
        gathered.insert(gathered.end(), list.scores.begin(), list.scores.begin() + list.count());
      }
      mergeScoreList(gathered);
      // Places beyond the gathered scores keep the default value that the assign above gave them.
      std::copy_n(gathered.begin(), std::min<std::size_t>(gathered.size(), best_score_list::kSize),
                  r.scores[at].scores.begin());
    }
  }
  return out;
}

// Finds the smallest capacity that holds the peptides of the job's hit lists and of the three
// result kinds, so that records are no wider than needed. A longest peptide of 23 gives 24, and no
// peptides at all give 1. Each length is limited before it is narrowed to int.
int resultPeptideCapacity(std::span<search_thread_context* const> contexts, std::span<const hit_list* const> lists,
                          int job) {
  int longest = 0;
  for (const hit_list* list : lists) longest = std::max(longest, list->longestPeptide(job));
  for (search_thread_context* context : contexts)
    for (auto kind : kKinds) {
      const result_set* set = context->resultSet(kind);
      if (set == nullptr) continue;
      for (int q = kFirstQueryIndex; q <= set->queryCount(); ++q)
        for (const peptide_match& match : set->peptides().matches(q))
          longest = std::max(longest, static_cast<int>(std::min<std::size_t>(match.sequence.size(), kLongestCounted)));
    }
  return std::min(longest, kLongestCounted) + 1;
}

// Adds up the threads' bins and writes them level by level, the order in which unflattenHistograms
// reads them. Contexts without this kind are passed over; when none has it, the area is still full
// size and holds zeros, as the reader accepts no other size.
std::vector<unsigned char> flattenHistograms(std::span<search_thread_context* const> contexts,
                                             search_thread_context::result_kind kind) {
  // On the heap: a node's threads have small stacks.
  std::vector<result_set::histogram> sums(kReportLevels);
  for (search_thread_context* context : contexts) {
    const result_set* set = context->resultSet(kind);
    if (set == nullptr) continue;
    for (int level = 0; level < kReportLevels; ++level)
      for (int bin = 0; bin < result_set::kHistogramBins; ++bin)
        sums[static_cast<std::size_t>(level)][static_cast<std::size_t>(bin)] +=
            set->distribution(level)[static_cast<std::size_t>(bin)];
  }
  std::vector<unsigned char> area(kHistogramAreaSize);
  flat_writer out(area);
  for (const auto& bins : sums)
    for (std::int64_t bin : bins) out.put(bin);
  return area;
}

// Writes for each query a head (number of matches, candidates compared, best scores) and then its
// match places. Through entries it returns the number of proteins of the kept matches, the count
// proteinEntriesSize needs for the block that follows.
std::vector<unsigned char> flattenPeptideResults(const std::vector<component_results>& results, int capacity,
                                                 const cluster_record_extras& extras, std::int64_t& entries) {
  const int queries = queryCountOf(results);
  const peptide_match_layout layout = clusterMatchLayout(capacity, extras);
  const std::size_t hitSize = peptideMatchFlatSize(layout);
  // Matches beyond the places that peptideResultsSize counts already. A query with 3 more than
  // kPeptideHitsPerQuery adds 3, one with fewer adds 0 rather than taking room from the others.
  std::int64_t beyondTen = 0;
  for (const component_results& r : results)
    for (int q = kFirstQueryIndex; q <= queries; ++q)
      beyondTen +=
          std::max<std::int64_t>(0, static_cast<std::int64_t>(keptMatches(r, q).size()) - kPeptideHitsPerQuery);
  std::vector<unsigned char> block(static_cast<std::size_t>(
      peptideResultsSize(static_cast<int>(results.size()), queries, capacity, extras) +
      beyondTen * static_cast<std::int64_t>(hitSize)));
  flat_writer out(block);
  const peptide_match empty;
  entries = 0;
  for (const component_results& r : results)
    for (int q = kFirstQueryIndex; q <= queries; ++q) {
      const auto at = static_cast<std::size_t>(q);
      const std::span<const peptide_match> kept = keptMatches(r, q);
      out.put(static_cast<std::int32_t>(kept.size()));
      const std::int64_t compared = at < r.compared.size() ? r.compared[at] : 0;
      out.put(compared);
      // Stands in for the scores of an empty component, so that its heads are as long as the
      // others.
      const best_score_list none;
      for (double score : (at < r.scores.size() ? r.scores[at] : none).scores) out.put(score);
      // A short list is filled up with empty matches to kPeptideHitsPerQuery places; a longer one
      // takes as many places as it has matches. The reader works out the same number from the
      // count in the head.
      const std::size_t places = std::max<std::size_t>(kept.size(), kPeptideHitsPerQuery);
      for (std::size_t i = 0; i < places; ++i) {
        const bool held = i < kept.size();
        const peptide_match& match = held ? kept[i] : empty;
        if (flattenPeptideMatch(match, layout, out.rest()) == 0) out.fail();
        // flattenPeptideMatch writes into the rest without moving the writer, so the place is
        // stepped over here, at the full record size.
        out.skip(hitSize);
        if (held) entries += static_cast<std::int64_t>(match.proteins.size());
      }
    }
  return block;
}

// One width serves all entries of the block, so the reader can work it out from the block's size.
// A longest accession of 11 characters gives 12; without proteins it is 1.
std::size_t proteinEntryAccessionLength(const std::vector<component_results>& results) {
  std::size_t longest = 0;
  for (const component_results& r : results)
    for (int q = kFirstQueryIndex; q <= queryCountOf(results); ++q)
      for (const peptide_match& match : keptMatches(r, q))
        for (const protein_ref& ref : match.proteins) longest = std::max(longest, ref.accession.size());
  return longest + 1;
}

// Without entries the block is still one byte long, and proteinEntriesSizeFits expects exactly
// that for a total of 0.
std::int64_t proteinEntriesSize(std::int64_t entryCount, std::size_t accessionLength) {
  const std::int64_t size = entryCount * static_cast<std::int64_t>(protein_ref::flatSize(accessionLength));
  return size < 2 ? 1 : size;
}

// Walks the results as flattenPeptideResults does, filler places left out, since the order alone
// ties an entry to its match. With no entries the single byte stays zero.
std::vector<unsigned char> flattenProteinEntries(const std::vector<component_results>& results,
                                                 std::size_t accessionLength) {
  std::int64_t count = 0;
  const int queries = queryCountOf(results);
  for (const component_results& r : results)
    for (int q = kFirstQueryIndex; q <= queries; ++q)
      for (const peptide_match& match : keptMatches(r, q)) count += static_cast<std::int64_t>(match.proteins.size());
  std::vector<unsigned char> block(static_cast<std::size_t>(proteinEntriesSize(count, accessionLength)));
  std::size_t at = 0;
  for (const component_results& r : results)
    for (int q = kFirstQueryIndex; q <= queries; ++q)
      for (const peptide_match& match : keptMatches(r, q))
        for (const protein_ref& ref : match.proteins)
          at += flattenProteinRef(ref, accessionLength, std::span<unsigned char>(block).subspan(at));
  return block;
}

std::vector<std::int32_t> boundedQueries(std::span<search_thread_context* const> contexts,
                                         std::span<const search_thread_context::result_kind> kinds) {
  // The same query may be bounded in several threads or kinds. The set keeps it once and in
  // ascending order, which unflattenBoundedQueries insists on.
  std::set<std::int32_t> queries;
  for (search_thread_context* context : contexts)
    for (auto kind : kinds)
      if (const result_set* set = context->resultSet(kind))
        for (int q = kFirstQueryIndex; q <= set->queryCount(); ++q)
          if (set->bounded(q)) queries.insert(q);
  return std::vector<std::int32_t>(queries.begin(), queries.end());
}

std::vector<unsigned char> flattenBoundedQueries(const std::vector<std::int32_t>& queries) {
  std::vector<unsigned char> block(queries.size() * sizeof(std::int32_t));
  flat_writer out(block);
  for (std::int32_t query : queries) out.put(query);
  return block;
}

// Reads into a list of its own and hands it over at the end, so out is unchanged when the block is
// refused. An empty block is a valid, empty list.
bool unflattenBoundedQueries(std::span<const unsigned char> block, int queries, std::vector<std::int32_t>& out) {
  if (block.size() % sizeof(std::int32_t) != 0) return false;
  flat_reader in(block);
  std::vector<std::int32_t> read;
  while (!in.rest().empty()) {
    const auto query = in.get<std::int32_t>();
    // The indexes must rise strictly: after 5, both another 5 and a 4 are refused, which rules out
    // duplicates as well.
    if (query < kFirstQueryIndex || query > queries || (!read.empty() && query <= read.back())) return false;
    read.push_back(query);
  }
  out = std::move(read);
  return true;
}

bool unflattenHistograms(std::span<const unsigned char> area, std::int64_t counted, result_set& set) {
  if (area.size() != kHistogramAreaSize) return false;
  flat_reader in(area);
  // On the heap: the master's threads have small stacks.
  std::vector<result_set::histogram> levels(kReportLevels);
  for (result_set::histogram& bins : levels) {
    std::int64_t sum = 0;
    for (std::int64_t& bin : bins) {
      bin = in.get<std::int64_t>();
      // Compares with what is left of counted instead of adding first, so a huge bin cannot
      // overflow the sum. With 100 counted and 60 in the bins so far, a bin of 41 is refused and
      // one of 40 accepted.
      if (bin < 0 || bin > counted - sum) return false;
      sum += bin;
    }
  }
  if (!in.ok()) return false;
  // The set is changed after the whole area has passed, so a refused area leaves it as it was.
  for (int level = 0; level < kReportLevels; ++level) set.restoreDistribution(level, levels[static_cast<std::size_t>(level)]);
  return true;
}

// Expects one context per component, in the order the block was written. Counts are appended to
// entryCounts, so the caller passes it in empty. Queries are restored as they are read: after a
// false answer the contexts and entryCounts may hold the part before the fault.
bool unflattenPeptideResults(std::span<const unsigned char> block, std::span<search_thread_context* const> contexts,
                             search_thread_context::result_kind kind, int capacity,
                             const cluster_record_extras& extras, const entry_bounds& part,
                             std::vector<std::int32_t>& entryCounts) {
  if (contexts.empty() || contexts.front()->resultSet(kind) == nullptr) return false;
  const int queries = contexts.front()->resultSet(kind)->queryCount();
  const peptide_match_layout layout = clusterMatchLayout(capacity, extras);
  const std::size_t hitSize = peptideMatchFlatSize(layout);
  flat_reader in(block);
  std::vector<peptide_match> kept;
  for (search_thread_context* context : contexts) {
    result_set* set = context->resultSet(kind);
    // The block does not state its number of queries, so a context with a different number would
    // read the heads at wrong places.
    if (set == nullptr || set->queryCount() != queries) return false;
    for (int q = kFirstQueryIndex; q <= queries; ++q) {
      const auto count = in.get<std::int32_t>();
      const auto compared = in.get<std::int64_t>();
      // Each kept match takes a place, so a count the rest of the block
      // cannot hold is refused before anything is made for it.
      const std::int64_t places = std::max<std::int64_t>(count, kPeptideHitsPerQuery);
      const std::int64_t scoresSize = best_score_list::kSize * static_cast<std::int64_t>(sizeof(double));
      // The scores have not been read at this point, so the rest must hold them as well as the
      // match places. The limit on compared is the one the static_assert above relies on for sums
      // over nodes.
      if (!in.ok() || count < 0 || compared < 0 || compared > kMaxNodeCandidatesCompared ||
          scoresSize + places * static_cast<std::int64_t>(hitSize) > static_cast<std::int64_t>(in.rest().size()))
        return false;
      set->restoreCompared(q, compared);
      for (double& score : set->topScores()[static_cast<std::size_t>(q)].scores) {
        score = in.get<double>();
        // A NaN compares false with every number and would upset later comparisons of the scores.
        if (!std::isfinite(score)) return false;
      }
      kept.assign(static_cast<std::size_t>(count), peptide_match{});
      for (std::int64_t i = 0; i < places; ++i) {
        const unsigned char* flat = in.bytes(hitSize);
        if (flat == nullptr) return false;
        // Filler places are stepped over without being decoded, so their content does not matter.
        if (i >= count) continue;
        peptide_match& match = kept[static_cast<std::size_t>(i)];
        if (unflattenPeptideMatch(match, layout, std::span<const unsigned char>(flat, hitSize), part) == 0) return false;
        // The proteins come with the entries block, read as its bytes come.
        entryCounts.push_back(static_cast<std::int32_t>(match.proteins.size()));
        // Swapping with an empty vector gives the memory back, which clear would not do; the match
        // waits with no proteins until unflattenProteinEntries appends them.
        std::vector<protein_ref>().swap(match.proteins);
      }
      if (!set->peptides().restore(q, kept, count > 0, errorTolerantTagQuery(*context, q))) return false;
    }
  }
  // Bytes left over mean that the two ends disagree about the layout, so the block is refused even
  // though each record could be read.
  return in.ok() && in.rest().empty();
}

// Needs just the announced size and the counts, so it can be asked before the block is read.
// Counts of 2, 0 and 3 make 5 entries: the size must be a multiple of 5, and a fifth of it must be
// an entry size possible for an accession width from 1 to kMaxClusterAccessionLength.
bool proteinEntriesSizeFits(std::int64_t size, const std::vector<std::int32_t>& entryCounts) {
  std::int64_t total = 0;
  for (std::int32_t count : entryCounts) total += count;
  if (total == 0) return size == 1;
  if (size < total || size % total != 0) return false;
  const auto entrySize = static_cast<std::size_t>(size / total);
  return entrySize >= protein_ref::flatSize(1) && entrySize <= protein_ref::flatSize(kMaxClusterAccessionLength);
}

// Runs after unflattenPeptideResults, with the same contexts and kind and the counts it gathered.
// Entries are appended to the restored matches, so it is to run once per block; after a false
// answer some matches may already have theirs.
bool unflattenProteinEntries(std::span<const unsigned char> block, std::span<search_thread_context* const> contexts,
                             search_thread_context::result_kind kind, const std::vector<std::int32_t>& entryCounts,
                             const entry_bounds& part) {
  const auto size = static_cast<std::int64_t>(block.size());
  if (!proteinEntriesSizeFits(size, entryCounts)) return false;
  std::int64_t total = 0;
  for (std::int32_t count : entryCounts) total += count;
  if (total == 0) return true;
  const auto entrySize = static_cast<std::size_t>(size / total);
  // Takes the fixed part off the entry size to get back the accession width the node wrote with,
  // which is not sent separately.
  const std::size_t accessionLength = entrySize - protein_ref::kFixedFlatSize;
  std::size_t next = 0, at = 0;
  for (search_thread_context* context : contexts) {
    result_set* set = context->resultSet(kind);
    if (set == nullptr) return false;
    for (int q = kFirstQueryIndex; q <= set->queryCount(); ++q)
      for (peptide_match& match : set->peptides().matches(q)) {
        // One index runs through the counts across contexts and queries, filler places having
        // added none. More matches than counts means the sets are not those the counts were
        // gathered from.
        if (next >= entryCounts.size()) return false;
        const std::int32_t count = entryCounts[next++];
        for (std::int32_t j = 0; j < count; ++j) {
          protein_ref ref;
          // An entry has to take exactly the derived size, otherwise the next one would be read
          // from the wrong place.
          if (unflattenProteinRef(ref, accessionLength, block.subspan(at), part) != entrySize) return false;
          at += entrySize;
          match.proteins.push_back(std::move(ref));
        }
      }
  }
  // Both the counts and the bytes must be used up; a set with fewer matches than were counted
  // leaves some over and is refused.
  return next == entryCounts.size() && at == block.size();
}

}  // namespace vendrax
