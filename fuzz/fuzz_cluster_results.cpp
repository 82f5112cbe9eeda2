// The cluster master's reading of a finished node's results. The first byte
// chooses the search (bit 0 a decoy search, bit 1 tag match records, bit 2
// a translated database, bit 3 the error-tolerant second pass); the rest is
// everything the node sends from its answer to "GETSIZEOFRESULTS" on: the
// size answers as texts with their terminating zero, the protein records,
// the score histograms, the peptide results, the protein entries and the
// queries the work bound cut as the raw bytes of their blocks. It is played to clusterFetchResults over a
// socket pair, as a node that has searched 1000 entries.
//
// Property: a fetch that fails merges nothing into the shared lists.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "fuzz/fuzz_support.h"
#include "nph_tolvex/engine/context/search_thread_context.h"
#include "nph_tolvex/engine/records/result_set.h"
#include "nph_tolvex/run/cluster_master.h"

namespace {

using namespace vendrax;

constexpr int kQueries = 3;

std::unique_ptr<search_thread_context> context(const search_block_data& block, const result_set_settings& results) {
  context_setup setup;
  setup.block = &block;
  setup.openIterator = false;
  setup.clusterMaster = true;
  setup.results = results;
  auto c = std::make_unique<search_thread_context>();
  c->setup(setup);
  return c;
}

// Writes the bytes to the socket and ends its sending side; stops when the
// master has closed its end.
void playNode(int handle, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t sent = ::send(handle, data, size, MSG_NOSIGNAL);
    if (sent <= 0) break;
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
  ::shutdown(handle, SHUT_WR);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  fuzz::prepare();
  const bool decoy = data[0] & 1;
  block_plan plan;
  plan.decoy = decoy;
  plan.stage = data[0] & 8 ? 1 : 0;
  plan.levels = 2;
  plan.keepProteins = true;
  plan.rankLimit = 5;
  plan.tagRecords = data[0] & 2;
  plan.nucleicAcid = data[0] & 4;
  search_block_data block;
  block.plan = &plan;
  result_set_settings results;
  results.plan = &plan;
  results.queryCount = kQueries;
  // The master's own context holds the shared lists.
  std::unique_ptr<search_thread_context> own = context(block, results);
  master_upload upload;
  upload.start.job = 1;
  upload.results = results;
  upload.errorTolerantPass = plan.stage == 1;
  const auto sharedKind = upload.errorTolerantPass ? search_thread_context::kErrorTolerant : search_thread_context::kTarget;
  upload.targetHits = &own->resultSet(sharedKind)->hits();
  if (decoy && !upload.errorTolerantPass) upload.decoyHits = &own->resultSet(search_thread_context::kDecoy)->hits();
  node_search node;
  node.sequences = 1000;
  for (int component = 0; component < 2; ++component) node.contexts.push_back(context(block, results));

  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return 0;
  std::thread sender(playNode, pair[1], data + 1, size - 1);
  m_socket master;
  master.handle = pair[0];
  master.connected = true;
  master.timeoutMs = 1000;
  const bool fetched = clusterFetchResults(node, master, upload);
  ::close(pair[0]);
  sender.join();
  ::close(pair[1]);
  if (!fetched && (upload.targetHits->count() != 0 || (upload.decoyHits && upload.decoyHits->count() != 0))) {
    std::fprintf(stderr, "property failed: a failed fetch merged protein records\n");
    std::abort();
  }
  return 0;
}
