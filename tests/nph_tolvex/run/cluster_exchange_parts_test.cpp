// The parts of a cluster exchange tested without a fake node on loopback:
// the node's answer loop on one end of a socket pair (what it tells the
// master of its results, its progress and the queries the work bound cut),
// the master's reading of a node's part, its choice of the nodes that take
// refused shares, the flat forms of a node's counts, and its sum of the
// nodes' counts.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "common/cluster/m_socket.h"
#include "common/jobs/control_file_layout.h"
#include "common/seqdb/seq_iter.h"
#include "nph_tolvex/engine/context/search_merge.h"
#include "nph_tolvex/engine/context/search_thread_context.h"
#include "nph_tolvex/model/query.h"
#include "nph_tolvex/model/query_list.h"
#include "nph_tolvex/run/cluster_master.h"
#include "nph_tolvex/run/cluster_node.h"
#include "nph_tolvex/run/cluster_protocol.h"
#include "nph_tolvex/run/cluster_results.h"
#include "tests/common/seq_test_support.h"
#include "tests/nph_tolvex/run/cluster_exchange_support.h"

namespace vendrax {
namespace {

using namespace cluster_exchange;

// The node's answer loop on one end of a socket pair; the test plays the
// master on the other.
class node_answering {
 public:
  explicit node_answering(node_answer_inputs& in) {
    int pair[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    for (auto [end, handle] : {std::pair{&node_, pair[0]}, std::pair{&master_, pair[1]}}) {
      end->handle = handle;
      end->connected = true;
      end->timeoutMs = 3000;
    }
    in.connection = &node_;
    thread_ = std::thread([&in] { clusterNodeAnswer(in); });
  }
  ~node_answering() {
    send(master_, kCommandGotResults);
    thread_.join();
    ::close(node_.handle);
    ::close(master_.handle);
  }
  std::string ask(const char* line) {
    send(master_, line);
    char reply[200] = {};
    socketReadString(master_, reply, sizeof reply);
    return reply;
  }
  std::vector<unsigned char> block(std::int64_t size) {
    std::vector<unsigned char> bytes;
    EXPECT_TRUE(readAnnouncedBlock(master_, size, bytes));
    return bytes;
  }

 private:
  m_socket node_, master_;
  std::thread thread_;
};

// A node's contexts for the block, one per thread (one mass component).
std::vector<std::unique_ptr<search_thread_context>> nodeContexts(const search_block_data& block, int threads) {
  std::vector<std::unique_ptr<search_thread_context>> contexts;
  for (int t = 0; t < threads; ++t) {
    context_setup setup;
    setup.thread = t;
    setup.block = &block;
    setup.openIterator = false;
    setup.clusterMaster = true;
    setup.results = {block.plan, kQueries};
    contexts.push_back(std::make_unique<search_thread_context>());
    contexts.back()->setup(setup);
  }
  return contexts;
}

// A node that answers the question for its part with any part, none
// included (a small database divided among more nodes), is there; a reply
// that is not the greeting with a bounded part that agrees with itself is
// not.
TEST(NodePartReply, AnyPartIsAnAnswerAndNothingElseIs) {
  for (const char* numbers : {"0", "56", "3 0 2", "19 37 55"}) EXPECT_TRUE(isNodePartReply(greeting(numbers).c_str())) << numbers;
  for (const std::string& reply : {greeting("3 0 5"), greeting("-1"), greeting("x"), greeting("1 2"),
                                  greeting("99999999999"), std::string("Error"), std::string()})
    EXPECT_FALSE(isNodePartReply(reply.c_str())) << reply;
}

// The nodes that take refused shares: those whose every share so far was
// searched (a node that failed or refused a share in a later round no
// longer takes any).
TEST(NodesThatSearched, OnlyNodesWhoseEveryShareWasSearched) {
  struct share {
    int ordinal;
    bool failed;
  };
  const std::vector<share> rounds = {{0, false}, {1, true}, {2, false}, {3, false}, {0, false}, {2, true}};
  std::vector<std::unique_ptr<node_search>> shares;
  for (const share& s : rounds) {
    shares.push_back(std::make_unique<node_search>());
    shares.back()->ordinal = s.ordinal;
    shares.back()->failed.store(s.failed ? 1 : 0);
  }
  EXPECT_EQ(nodesThatSearched(shares), (std::vector<int>{0, 3}));
  EXPECT_TRUE(nodesThatSearched({}).empty());
}

// Whether anything was searched is told by the shares: a node that searched
// its own share and then failed another's no longer takes shares, but its
// own share was searched.
TEST(SomeShareSearched, ASearchedShareCountsWhateverItsNodeFailedLater) {
  std::vector<std::unique_ptr<node_search>> shares;
  for (const auto& [ordinal, failed] : {std::pair{0, false}, {1, true}, {0, true}}) {
    shares.push_back(std::make_unique<node_search>());
    shares.back()->ordinal = ordinal;
    shares.back()->failed.store(failed ? 1 : 0);
  }
  EXPECT_TRUE(nodesThatSearched(shares).empty());
  EXPECT_TRUE(someShareSearched(shares));
  shares.front()->failed.store(1);
  EXPECT_FALSE(someShareSearched(shares));
  EXPECT_FALSE(someShareSearched({}));
}

// In the error-tolerant second pass of a tag block a node sizes its peptide
// results with the tag records, as the master reads them: the node's plan
// says so, though the pass's contexts never set up a target set.
TEST(ClusterNodeAnswer, TheSecondPassOfATagBlockSizesItsPeptidesWithTheTagRecords) {
  block_plan plan;
  plan.stage = 1;
  plan.errorTolerantSearch = true;
  plan.tagRecords = true;
  const search_block_data block{.plan = &plan};
  const auto owned = nodeContexts(block, 1);
  search_thread_context* const contexts[] = {owned[0].get()};
  const std::atomic<int> running{0};
  node_answer_inputs in;
  in.contexts = contexts;
  in.running = &running;
  in.plan = &plan;
  in.errorTolerantTags.assign(kQueries + 1, false);
  std::string sizeReply, peptides;
  {
    node_answering node(in);
    sizeReply = node.ask(kCommandGetSizeOfResults);
    peptides = node.ask(kCommandGetSizeOfPeptideResults);
  }
  const int capacity = std::stoi(sizeReply.substr(sizeReply.rfind(' ') + 1));
  EXPECT_EQ(sizeReply, greeting("0 0 0 " + std::to_string(capacity)));
  EXPECT_EQ(peptides, greeting(std::to_string(peptideResultsSize(1, kQueries, capacity, {false, true}))));
}

// The node says it has finished only when every thread has walked its whole
// share: a thread that a kill (a signal, KILLJOB) ended early, one that
// failed, or threads told to stop leave part of the node's entries
// unsearched, and each poll is then answered "Error", also while other
// threads still run.
TEST(ClusterNodeAnswer, ANodeWhoseThreadsEndedEarlyNeverSaysFinished) {
  using ctx = search_thread_context;
  struct walk {
    const char* name;
    std::int32_t first, second;  // the two threads' status words
    int running;
    bool aborted;
    const char* reply;  // how the poll's answer begins
    bool extensions = true;  // the master named its database
  };
  const walk walks[] = {
      {"both ended", ctx::kEnded, ctx::kEnded, 0, false, kReplyFinished},
      {"both ended, a master without the extensions", ctx::kEnded, ctx::kEnded, 0, false, kReplyFinished, false},
      {"one still runs", ctx::kEnded, ctx::kRunning, 1, false, kReplyOk},
      {"one killed, one still runs", ctx::kFinishedEarly, ctx::kRunning, 1, false, kReplyError},
      {"both killed", ctx::kFinishedEarly, ctx::kFinishedEarly, 0, false, kReplyError},
      {"one failed", ctx::kEnded, ctx::kFailed, 0, false, kReplyError},
      {"told to stop", ctx::kEnded, ctx::kEnded, 0, true, kReplyError},
  };
  const block_plan plan;
  const search_block_data block{.plan = &plan};
  for (const walk& w : walks) {
    SCOPED_TRACE(w.name);
    const auto owned = nodeContexts(block, 2);
    owned[0]->status.store(w.first);
    owned[1]->status.store(w.second);
    search_thread_context* const contexts[] = {owned[0].get(), owned[1].get()};
    const std::atomic<int> running{w.running};
    const std::atomic<bool> abort{w.aborted};
    node_answer_inputs in;
    in.contexts = contexts;
    in.running = &running;
    in.abort = &abort;
    in.plan = &plan;
    in.firstEntry = 19;
    in.namesEntries = w.extensions;
    node_answering node(in);
    const std::string reply = node.ask(kCommandGetProgress);
    EXPECT_TRUE(reply.starts_with(w.reply)) << reply;
    // A node that has finished names the entries its threads walked, from
    // the first of its part (none here: these contexts walk no database),
    // to a master that named its database; any other master reads the
    // three totals alone.
    if (std::string_view(w.reply) == kReplyFinished) {
      EXPECT_EQ(reply, std::string(kReplyFinished) + (w.extensions ? " 0 0 0 19 18" : " 0 0 0"));
    }
    if (std::string_view(w.reply) == kReplyError) {
      EXPECT_EQ(reply, kReplyError);
    }
  }
}

// A node names as walked the entries that every mass component walked: a
// component that walked fewer entries of the part than the first (here 5 of
// emboss-test's nine swnew proteins, where the first walked all nine) shows
// in the last entry named, which the master holds to the part.
TEST(ClusterNodeAnswer, TheEntriesNamedAreThoseEveryComponentWalked) {
  const block_plan plan;
  const search_block_data block{.plan = &plan};
  auto half = seq_test::makeBlastHalf(seq_test::kEmbossData + "swnew", kAminoAcid, 9);
  std::vector<std::unique_ptr<search_thread_context>> owned;
  for (int component = 0; component < 2; ++component) {
    context_setup setup;
    setup.component = component;
    setup.block = &block;
    setup.clusterMaster = true;
    setup.results = {block.plan, kQueries};
    setup.iterator.half = half.get();
    setup.iterator.options = kIterReadResidues | kIterFrameLengths;
    owned.push_back(std::make_unique<search_thread_context>());
    ASSERT_TRUE(owned.back()->setup(setup));
  }
  while (owned[0]->nextEntry()) {
  }
  for (int step = 0; step < 4; ++step) ASSERT_TRUE(owned[1]->nextEntry());
  search_thread_context* const contexts[] = {owned[0].get(), owned[1].get()};
  const std::atomic<int> running{0};
  node_answer_inputs in;
  in.contexts = contexts;
  in.componentCount = 2;
  in.running = &running;
  in.plan = &plan;
  in.namesEntries = true;
  node_answering node(in);
  EXPECT_EQ(node.ask(kCommandGetProgress), std::string(kReplyFinished) + " 9 3601 9 0 4");
}

// The queries whose scoring the work bound cut on any thread, in the target
// or the decoy set, each named once in ascending order.
TEST(ClusterNodeAnswer, TheNodeNamesTheQueriesTheWorkBoundCut) {
  block_plan plan;
  plan.decoy = true;
  const search_block_data block{.plan = &plan};
  const auto owned = nodeContexts(block, 2);
  search_thread_context* const contexts[] = {owned[0].get(), owned[1].get()};
  const std::atomic<int> running{0};
  node_answer_inputs in;
  in.contexts = contexts;
  in.running = &running;
  in.plan = &plan;
  std::vector<unsigned char> bounded;
  {
    node_answering node(in);
    EXPECT_EQ(node.ask(kCommandGetBoundedQueries), greeting("0"));
  }
  owned[1]->resultSet(search_thread_context::kTarget)->setBoundedInEntry(2);
  owned[0]->resultSet(search_thread_context::kDecoy)->setBoundedInEntry(2);
  owned[0]->resultSet(search_thread_context::kDecoy)->setBoundedInEntry(1);
  {
    node_answering node(in);
    ASSERT_EQ(node.ask(kCommandGetBoundedQueries), greeting("2"));
    bounded = node.block(8);
  }
  std::vector<std::int32_t> queries;
  ASSERT_TRUE(unflattenBoundedQueries(bounded, kQueries, queries));
  EXPECT_EQ(queries, (std::vector<std::int32_t>{1, 2}));
}

// The master adds every node's counts into its own whole: candidates
// compared with a query and histogram bins past 2^31 (which 32 bits read as
// negative) and past 2^32 (which they read as a small positive count).
TEST(ClusterCountMerge, TheNodesCountsAddUpWholePastThirtyTwoBits) {
  query_list queries;
  for (int line : {1, 2}) {
    auto q = std::make_unique<query>();
    q->number = line;
    queries.addQuery(std::move(q), query_list::kMaxQueries, 0);
  }
  std::unique_ptr<search_thread_context> nodes[] = {context(), context()};
  result_set::histogram bins{};
  bins[3] = 3'000'000'000;
  bins[4] = 7;
  const std::int64_t compared[2][2] = {{2'386'199'851, 2'500'000'000}, {0, 2'500'000'000}};
  std::vector<search_thread_context*> contexts;
  for (int n = 0; n < 2; ++n) {
    result_set& set = *nodes[n]->resultSet(search_thread_context::kTarget);
    set.restoreDistribution(0, bins);
    for (int q : {1, 2}) set.restoreCompared(q, compared[n][q - 1]);
    contexts.push_back(nodes[n].get());
  }
  block_plan ranked;
  ranked.rankLimit = 5;
  merge_inputs in;
  in.contexts = contexts;
  in.queries = &queries;
  in.plan = &ranked;
  merged_block out;
  std::set<std::int32_t> errorTolerantEntries;
  mergeBlock(in, out, errorTolerantEntries);
  EXPECT_EQ(out.target.histograms[0][3], 6'000'000'000);
  EXPECT_EQ(out.target.histograms[0][4], 14);
  EXPECT_EQ(out.target.candidatesScored, (std::vector<std::int64_t>{2'386'199'851, 5'000'000'000}));
  EXPECT_EQ(out.targetCompared, 7'386'199'851);
}

// A node's counts cross the wire whole, past 32 bits; a count of candidates
// beyond what any node can have compared, or a bin that is negative or adds
// up to more proteins than the node completed, refuses its answer.
TEST(ClusterResultForms, CountsPastThirtyTwoBitsCrossTheWireWhole) {
  const int capacity = kLongestPeptide + 1;
  std::vector<component_results> peptides(1);
  peptides[0].matches.resize(kQueries + 1);
  peptides[0].scores.resize(kQueries + 1);
  peptides[0].compared = {0, 5'000'000'000, kMaxNodeCandidatesCompared};
  const entry_bounds part{0, 9};
  const auto readBack = [&](search_thread_context& node) {
    search_thread_context* const contexts[] = {&node};
    std::int64_t entries = 0;
    std::vector<std::int32_t> entryCounts;
    return unflattenPeptideResults(flattenPeptideResults(peptides, capacity, {}, entries), contexts,
                                   search_thread_context::kTarget, capacity, {}, part, entryCounts);
  };
  const std::unique_ptr<search_thread_context> node = context();
  ASSERT_TRUE(readBack(*node));
  const result_set& set = *node->resultSet(search_thread_context::kTarget);
  EXPECT_EQ(set.compared(1), 5'000'000'000);
  EXPECT_EQ(set.compared(2), kMaxNodeCandidatesCompared);
  peptides[0].compared[2] = kMaxNodeCandidatesCompared + 1;
  EXPECT_FALSE(readBack(*context()));

  std::unique_ptr<search_thread_context> threads[] = {context(), context()};
  result_set::histogram bins{};
  bins[2] = 3'000'000'000;
  for (auto& thread : threads) thread->resultSet(search_thread_context::kTarget)->restoreDistribution(1, bins);
  search_thread_context* const contexts[] = {threads[0].get(), threads[1].get()};
  const std::vector<unsigned char> area = flattenHistograms(contexts, search_thread_context::kTarget);
  const std::unique_ptr<search_thread_context> master = context();
  result_set& merged = *master->resultSet(search_thread_context::kTarget);
  EXPECT_FALSE(unflattenHistograms(area, 5'999'999'999, merged));
  ASSERT_TRUE(unflattenHistograms(area, 6'000'000'000, merged));
  EXPECT_EQ(merged.distribution(1)[2], 6'000'000'000);
  std::vector<unsigned char> negative = area;
  const std::int64_t below = -1;
  std::memcpy(negative.data() + 8 * 1024 + 8 * 5, &below, sizeof below);  // level 1, bin 5 (little-endian host)
  EXPECT_FALSE(unflattenHistograms(negative, 6'000'000'000, merged));
}

}  // namespace
}  // namespace vendrax
