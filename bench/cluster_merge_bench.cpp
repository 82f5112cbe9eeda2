// The master's cost of taking 10,000 result records from a cluster node:
//   protein records  10,000 flat protein records read into a node list and
//                    merged into the shared list, as the master thread does
//                    under its merge lock;
//   peptide results  10,000 flat peptide matches (1,000 queries x 10, two
//                    proteins each) read with their protein entries into a
//                    node context;
//   peptide merge    those 10,000 matches merged with another node's 10,000,
//                    as the driver merges the nodes' contexts.
// Each figure is the best and the median of several runs, with the load
// (uptime) printed beside it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/machine_load.h"
#include "nph_tolvex/engine/context/search_thread_context.h"
#include "nph_tolvex/engine/records/hit_list.h"
#include "nph_tolvex/engine/records/peptide_match_lists.h"
#include "nph_tolvex/engine/records/result_set.h"
#include "nph_tolvex/run/cluster_results.h"

namespace {

using namespace vendrax;

constexpr int kRecords = 10000;
constexpr int kQueries = kRecords / kPeptideHitsPerQuery;
constexpr int kCapacity = 21;  // peptides of up to 20 residues
// The bench's matches name any entry: no part bounds them.
constexpr entry_bounds kAnyEntry{0, INT32_MAX};
constexpr int kRuns = 7;

void report(const char* name, const std::function<void()>& work) {
  std::vector<double> ms;
  for (int run = 0; run < kRuns; ++run) {
    const auto start = std::chrono::steady_clock::now();
    work();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  std::printf("%-16s per 10,000 records: best %8.2f ms  median %8.2f ms   uptime: %s\n", name, ms.front(),
              ms[ms.size() / 2], bench_support::uptime().c_str());
}

// A block whose PMF proteins are kept, five of them reported.
const block_plan& rankedPlan() {
  static const block_plan plan{.rankLimit = 5, .keepProteins = true};
  return plan;
}

std::unique_ptr<search_thread_context> nodeContext(int queries) {
  static const search_block_data block{.plan = &rankedPlan()};
  context_setup setup;
  setup.block = &block;
  setup.openIterator = false;
  setup.clusterMaster = true;
  setup.results.plan = &rankedPlan();
  setup.results.queryCount = queries;
  auto c = std::make_unique<search_thread_context>();
  c->setup(setup);
  return c;
}

// A node's merged peptide results: every query holds ten matches.
std::vector<component_results> nodePeptides(int offset) {
  std::vector<component_results> r(1);
  r[0].matches.resize(kQueries + 1);
  r[0].compared.assign(kQueries + 1, 100);
  r[0].scores.resize(kQueries + 1);
  for (int q = 1; q <= kQueries; ++q)
    for (int i = 0; i < kPeptideHitsPerQuery; ++i) {
      peptide_match m;
      m.sequence = "PEPTIDE" + std::string(static_cast<std::size_t>(i % 10), 'A') + "K";
      m.mods.init(static_cast<int>(m.sequence.size()), false);
      m.score = 60 - i - 0.5 * offset;
      m.entryIndex = q * 20 + i + offset;
      for (int p = 0; p < 2; ++p) {
        protein_ref ref;
        ref.entry = m.entryIndex + p;
        ref.accession = "YAL" + std::to_string(m.entryIndex + p) + "C";
        ref.count = 1;
        m.proteins.push_back(ref);
      }
      r[0].matches[static_cast<std::size_t>(q)].push_back(m);
    }
  return r;
}

}  // namespace

int main() {
  // Protein records: a node's flat records, read and merged.
  const int queries = 20;
  const protein_hit_layout layout = clusterHitLayout(kCapacity, {});
  hit_list source;
  source.init(1, true, kRecords / hit_list::kCapacityFactor, queries + 1);
  for (int i = 0; i < kRecords; ++i) {
    protein_hit& hit = source.spare();
    hit.entry = i;
    hit.hasMatches = 1;
    hit.scores[0] = 10 + i % 997;
    source.insert();
  }
  const std::size_t recordSize = source.flatHitSize(layout);
  std::vector<std::vector<unsigned char>> records;
  for (int i = 0; i < source.count(); ++i) {
    records.emplace_back(recordSize, 0);
    source.flattenHit(i, layout, records.back());
  }
  std::printf("protein records: %zu of %zu bytes\n", records.size(), recordSize);
  report("protein records", [&] {
    hit_list node, shared;
    node.init(1, true, kRecords / hit_list::kCapacityFactor, queries + 1);
    shared.init(1, true, kRecords / hit_list::kCapacityFactor, queries + 1);
    for (const auto& record : records) node.insertFlatHit(layout, record);
    shared.mergeFrom(node);
  });

  // Peptide results: the blocks of two nodes.
  const std::vector<component_results> first = nodePeptides(0), second = nodePeptides(1);
  std::int64_t entries = 0;
  const std::vector<unsigned char> block = flattenPeptideResults(first, kCapacity, {}, entries);
  const std::size_t accession = proteinEntryAccessionLength(first);
  const std::vector<unsigned char> proteins = flattenProteinEntries(first, accession);
  std::printf("peptide results: %d matches, %zu + %zu bytes\n", kRecords, block.size(), proteins.size());
  std::unique_ptr<search_thread_context> a, b;
  report("peptide results", [&] {
    a = nodeContext(kQueries);
    search_thread_context* view[] = {a.get()};
    std::vector<std::int32_t> counts;
    if (!unflattenPeptideResults(block, view, search_thread_context::kTarget, kCapacity, {}, kAnyEntry, counts) ||
        !unflattenProteinEntries(proteins, view, search_thread_context::kTarget, counts, kAnyEntry))
      std::printf("the block was refused\n");
  });
  b = nodeContext(kQueries);
  {
    std::int64_t n = 0;
    search_thread_context* view[] = {b.get()};
    std::vector<std::int32_t> counts;
    const auto other = flattenPeptideResults(second, kCapacity, {}, n);
    const std::size_t length = proteinEntryAccessionLength(second);
    unflattenPeptideResults(other, view, search_thread_context::kTarget, kCapacity, {}, kAnyEntry, counts);
    unflattenProteinEntries(flattenProteinEntries(second, length), view, search_thread_context::kTarget, counts, kAnyEntry);
  }
  const std::vector<bool> tags(kQueries + 1, false);
  report("peptide merge", [&] {
    const peptide_match_lists* lists[] = {&a->resultSet(search_thread_context::kTarget)->peptides(),
                                          &b->resultSet(search_thread_context::kTarget)->peptides()};
    const auto merged = mergePeptideMatches(lists, match_identity_rules{}, tags);
    if (merged.size() != static_cast<std::size_t>(kQueries) + 1) std::printf("unexpected merge\n");
  });
  return 0;
}
