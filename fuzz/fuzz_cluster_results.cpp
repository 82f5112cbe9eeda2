// The cluster master's reading of a finished node's results. The first byte
// chooses the search (bit 0 a decoy search, bit 1 tag match records, bit 2
// a translated database, bit 3 the error-tolerant second pass); the rest is
// everything the node sends from its answer to "GETSIZEOFRESULTS" on: the
// size answers as texts with their terminating zero, the protein records,
// the score histograms, the peptide results, the protein entries and the
// queries the work bound cut as the raw bytes of their blocks. It is played to clusterFetchResults over a
// socket pair, as a node that has searched 1000 entries (its share: entries
// 0 to 999 of a made-up database). What a fetch takes is then written as
// the results file's protein hits and peptide lines, as the master writes
// them, so that a field that reaches the writer unchecked is found.
//
// Property: a fetch that fails merges nothing into the shared lists.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "nph_tolvex/engine/context/search_thread_context.h"
#include "nph_tolvex/engine/records/block_results.h"
#include "nph_tolvex/engine/records/hit_list.h"
#include "nph_tolvex/engine/records/result_set.h"
#include "nph_tolvex/model/engine_options.h"
#include "nph_tolvex/model/mass_component.h"
#include "nph_tolvex/model/query.h"
#include "nph_tolvex/model/query_list.h"
#include "nph_tolvex/model/search_params.h"
#include "nph_tolvex/results/outfile.h"
#include "nph_tolvex/results/results_lines.h"
#include "nph_tolvex/results/results_sections.h"
#include "nph_tolvex/run/cluster_master.h"
#include "nph_tolvex/run/node_record_checks.h"

namespace {

using namespace vendrax;

constexpr int kQueries = 3;
constexpr int kEntries = 1000;

// Entry e of the made-up database: accession "E<e>", 20 + e % 50 residues
// cut from one tryptic text (a translated database: its frames the same).
std::string residuesOf(std::int32_t entry) {
  static const std::string text = "MKPEPTIDEKAGHLRNGFQTGSASKWYVCDEFIKSTRPLAGHMNQYWK";
  std::string out;
  for (std::int32_t i = 0; i < 20 + entry % 50; ++i) out += text[static_cast<std::size_t>((entry + i) % text.size())];
  return out;
}

class made_up_entries : public master_entries, public entry_reader {
 public:
  explicit made_up_entries(bool nucleicAcid) : nucleicAcid_(nucleicAcid) {}
  bool frameValid(int frame) const override { return nucleicAcid_ ? frame >= 1 && frame <= 6 : frame == 0; }
  bool read(std::int32_t entry, int frame, bool, master_entry& out) override {
    if (entry < 0 || entry >= kEntries || !frameValid(frame)) return false;
    out.accession = "E" + std::to_string(entry);
    out.residues = residuesOf(entry);
    out.length = static_cast<std::int64_t>(out.residues.size());
    out.residuesKnown = true;
    return true;
  }
  bool read(std::int32_t entry, int, bool, entry_text& out) override {
    if (entry < 0 || entry >= kEntries) return false;
    out.accession = "E" + std::to_string(entry);
    out.title = out.accession + " made up";
    out.residues = residuesOf(entry);
    return true;
  }
  std::string description(const std::string& title) override { return title; }

 private:
  bool nucleicAcid_;
};

// Writes what the fetch took as the master's results file does: the shared
// lists' protein hits and the node's peptide lines of the kinds it took.
void writeTaken(const block_plan& plan, const master_upload& upload, node_search& node, made_up_entries& entries) {
  query_list queries{100};
  for (int q = 0; q < kQueries; ++q) queries.addQuery(std::make_unique<query>(), query_list::kMaxQueries, 0);
  block_results results;
  results.plan = &plan;
  results.queries = &queries;
  results.entries = &entries;
  results_head head;
  engine_options options;
  options.ProteinsInResultsFile = 3;
  line_file file;
  if (!file.adopt(::open("/dev/null", O_WRONLY), "/dev/null")) return;
  protein_map proteins;
  for (const hit_list* hits : {upload.targetHits, upload.decoyHits}) {
    if (hits == nullptr) continue;
    protein_hits_request request;
    request.head = &head;
    request.hits = hits;
    request.count = hits->count();
    request.decoy = hits == upload.decoyHits;
    request.proteins = &proteins;
    writeProteinHits(file, results, request, options);
  }
  // The kinds the fetch took: the second pass's matches alone, or the
  // target's and a decoy search's (the other lists are not made).
  std::vector<search_thread_context::result_kind> kinds{search_thread_context::kErrorTolerant};
  if (!upload.errorTolerantPass) kinds = {search_thread_context::kTarget, search_thread_context::kDecoy};
  for (auto kind : kinds)
    for (const auto& context : node.contexts) {
      result_set* set = context->resultSet(kind);
      if (set == nullptr) continue;
      std::vector<std::vector<peptide_match>> matches(kQueries);
      for (int q = 0; q < kQueries; ++q) {
        const auto kept = set->peptides().matches(q + 1);
        matches[static_cast<std::size_t>(q)].assign(kept.begin(), kept.end());
      }
      peptide_lines_request request;
      request.matches = matches;
      request.proteins = &proteins;
      writePeptideLines(file, results, head, request, 0, options);
    }
  writeProteins(file, proteins, &entries, options, false);
}

std::unique_ptr<search_thread_context> context(const search_block_data& block, const result_set_settings& results,
                                               mass_component& masses) {
  context_setup setup;
  setup.block = &block;
  setup.massComponent = &masses;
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
  plan.maxLength = hit_list::kLongestPeptide;  // a node may announce any capacity up to 1001
  plan.tagRecords = data[0] & 2;
  plan.nucleicAcid = data[0] & 4;
  search_block_data block;
  block.plan = &plan;
  result_set_settings results;
  results.plan = &plan;
  results.queryCount = kQueries;
  // The master's own context holds the shared lists; the matches are
  // those of a component without modifications.
  static mass_component masses;
  std::unique_ptr<search_thread_context> own = context(block, results, masses);
  master_upload upload;
  upload.start.job = 1;
  upload.results = results;
  upload.errorTolerantPass = plan.stage == 1;
  const auto sharedKind = upload.errorTolerantPass ? search_thread_context::kErrorTolerant : search_thread_context::kTarget;
  upload.targetHits = &own->resultSet(sharedKind)->hits();
  if (decoy && !upload.errorTolerantPass) upload.decoyHits = &own->resultSet(search_thread_context::kDecoy)->hits();
  made_up_entries entries(plan.nucleicAcid);
  upload.entries = &entries;
  // Queries whose windows hold any mass, so that matches reach the file.
  static query_list windows(100);
  if (windows.countQueries() == 0)
    for (int q = 0; q < kQueries; ++q) {
      auto record = std::make_unique<query>();
      record->lowerWindow = INT64_MIN / 4;
      record->upperWindow = INT64_MAX / 4;
      windows.addQuery(std::move(record), query_list::kMaxQueries, 0);
    }
  static const search_params params;
  upload.matchRules = {&plan, &windows, &params, &masses};
  node_search node;
  node.sequences = kEntries;
  node.lastEntry = kEntries - 1;
  for (int component = 0; component < 2; ++component) node.contexts.push_back(context(block, results, masses));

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
  if (fetched) writeTaken(plan, upload, node, entries);
  return 0;
}
