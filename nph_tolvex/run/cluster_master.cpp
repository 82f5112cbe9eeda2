// The master's division of a block among its nodes: which nodes answer,
// what every node is sent, the shares by the nodes' processors, the rounds
// that give a share a node did not search to the others, and the check that
// the shares searched make up the whole database.
#include "nph_tolvex/run/cluster_master.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <optional>
#include <set>
#include <span>

#include "common/bridge/common_config.h"
#include "common/cluster/node_admin.h"
#include "common/cluster/node_division.h"
#include "common/cluster/node_fanout.h"
#include "common/cluster/node_auth.h"
#include "common/jobs/control_file.h"
#include "common/messages/error_numbers.h"
#include "common/messages/error_reporter.h"
#include "common/seqdb/seq_db_files.h"
#include "common/seqdb/seq_iter.h"
#include "platform/files.h"
#include "nph_tolvex/engine/context/search_thread.h"
#include "nph_tolvex/engine/records/block_plan.h"
#include "nph_tolvex/front/search_request.h"
#include "nph_tolvex/model/engine_names.h"
#include "nph_tolvex/model/mass_component.h"
#include "nph_tolvex/model/mod_group.h"
#include "nph_tolvex/model/process_data.h"
#include "nph_tolvex/model/query_list.h"
#include "nph_tolvex/model/search_params.h"
#include "nph_tolvex/run/cluster_options.h"
#include "nph_tolvex/run/cluster_protocol.h"
#include "nph_tolvex/run/cluster_results.h"
#include "nph_tolvex/run/cluster_search_checks.h"
#include "nph_tolvex/run/job_control.h"
#include "nph_tolvex/run/node_record_checks.h"
#include "nph_tolvex/run/walk_check.h"

namespace vendrax {

namespace {

// The switches of "UPLOADSTART" from the request and the block's plan.
void setUploadSwitches(const node_block_inputs& in, master_upload& up) {
  const block_plan& plan = *in.plan;
  up.switches[kSwitchSeveralCharges] = in.request->queryLinesSeen.severalChargeStates;
  up.switches[kSwitchAutoSelectCharge] = plan.autoSelectCharge;
  up.switches[kSwitchIntensityGroups] = plan.intensityGroups;
  up.switches[kSwitchProteinSummary] = plan.proteinSummary;
  up.switches[kSwitchMixtures] = plan.mixtures;
  up.switches[kSwitchDecoy] = plan.decoy;
  up.switches[kSwitchErrorTolerantPass] = plan.stage == 1 && plan.errorTolerantSearch;
  up.switches[kSwitchCentroid] = in.request->settings.centroid;
}

// What every node is sent for the block; false, with why, when a file of
// it cannot be read (a node would be sent less than the search).
bool nodeUpload(const node_block_inputs& in, master_upload& up, std::string& problem) {
  const cluster_config& cluster = getCommonClusterConfig();
  up.start.instance = in.instance;
  up.start.mode = in.mode | kWorkerModeFlag;
  up.start.job = in.job;
  setUploadSwitches(in, up);
  up.errorTolerantPass = up.switches[kSwitchErrorTolerantPass];
  if (up.errorTolerantPass) up.errorTolerantEntries.assign(in.errorTolerantEntries->begin(), in.errorTolerantEntries->end());
  up.walksNothing = stageWalksNoEntry(*in.plan, in.errorTolerantEntries);
  up.databaseLine = databaseLine(identityOf(*in.database));
  up.digestLines = in.checks->digestLines();
  up.options = searchOptionTexts(in.request->options);
  up.queryOnlyModNames = in.request->params.queryOnlyModNames;
  up.instruments = in.request->params.instrumentNames;
  residue_frequencies frequencies;
  if (!frequencies.loadFromStats(in.database)) {
    std::string stats;
    problem = "it cannot read its statistics file " + std::string(getStatsFileName(in.database, stats));
    return false;
  }
  for (int row = 0; row < frequencies.size(); ++row) up.residueFrequencies.emplace_back(frequencies.letter(row), frequencies.value(row));
  up.form = in.nodeForm ? in.nodeForm() : std::string();
  if (in.queryFilePath) {
    const std::string queryPath = in.queryFilePath(in.queries->blockIndex);
    const platform::file_access query =
        platform::read_whole_file(queryPath, static_cast<std::size_t>(kMaxQueryFileSize), up.queryFile);
    if (query.state != platform::file_state::readable) {
      problem = "it cannot read its query file " + queryPath + ": " + query.why;
      return false;
    }
  }
  up.blockIndex = in.queries->blockIndex;
  up.blockCount = in.queries->blockCount;
  std::string secretProblem;
  if (!loadClusterSecret(getClusterSecretFile(), up.secret, secretProblem)) {
    error_reporter::report(ERR_INVALID_IPC_RESPONSE, in.job, ("no cluster secret: " + secretProblem).c_str(), "TOLVEX");
  }
  up.timeoutMs = std::max(1, cluster.ipcTimeout) * 1000;
  up.logLevel = cluster.ipcLogging;
  up.jobControl = [] { checkJobControl(0); };
  up.targetHits = &in.own->resultSet(search_thread_context::kTarget)->hits();
  if (in.plan->decoy) up.decoyHits = &in.own->resultSet(search_thread_context::kDecoy)->hits();
  up.results = {in.plan, in.queries->countQueries()};
  return true;
}

// A node's result contexts, one per mass component, set up as the master's
// own (they read no database).
void setupNodeContexts(const node_block_inputs& in, const result_set_settings& results, node_search& node) {
  for (int m = 0; m < in.groups->countComponents(); ++m) {
    context_setup setup;
    setup.thread = 0;
    setup.component = m;
    setup.massComponent = &in.groups->component(m);
    setup.block = in.block;
    setup.openIterator = false;
    setup.iterator.jobNumber = in.job;
    setup.initialStatus = search_thread_context::kMasterNotStarted;
    setup.clusterMaster = true;
    setup.results = results;
    node.contexts.push_back(std::make_unique<search_thread_context>());
    node.contexts.back()->setup(setup);
  }
}

// The node's display for messages: its address, else its host name.
const char* nodeAddress(const cluster_node& node) { return node.address[0] != '\0' ? node.address : node.hostName; }

// Whether the node answers the question for its part of the database: any
// part (also none, when the database has fewer entries than the nodes) is
// an answer; the master divides the database itself.
bool nodeAnswers(const node_block_inputs& in, const cluster_node& node) {
  const cluster_config& cluster = getCommonClusterConfig();
  char command[700];
  std::snprintf(command, sizeof command, "NUM_SEQS_FOR_THIS_DB %s %d", in.database->name, in.database->releaseNumber);
  char reply[kNodeReplySize];
  return sendNodeCommand(cluster, node, in.job, command, reply) && isNodePartReply(reply);
}

// The nodes (their places in the cluster's list) that answer, all asked at
// once; each node that does not is reported (515) and given up for the rest
// of the search, and when none answers the search ends (343). A node given
// up in an earlier block is not asked.
std::vector<int> answeringNodes(const node_block_inputs& in) {
  const cluster_config& cluster = getCommonClusterConfig();
  std::vector<int> asked;
  for (int i = 0; i < cluster.nodeCount; ++i)
    if (!in.checks->givenUp(i)) asked.push_back(i);
  const std::vector<bool> answers = askEveryNodeAtOnce(static_cast<int>(asked.size()), [&](int k) {
    return nodeAnswers(in, cluster.nodes[asked[static_cast<std::size_t>(k)]]);
  });
  std::vector<int> answering, silent;
  for (std::size_t k = 0; k < asked.size(); ++k) (answers[k] ? answering : silent).push_back(asked[k]);
  if (answering.empty()) {
    const std::string why = cluster.nodeCount == 0 ? std::string("the node list names no node")
                                                   : "none of the " + std::to_string(asked.size()) +
                                                         " nodes answered the master's question for its part";
    error_reporter::report(ERR_CLUSTER_NO_NODE_SEARCHED, in.job, why.c_str());
    error_reporter::report(ERR_NO_NODES_FOR_SUB_CLUSTER, in.job, in.subCluster);
    return answering;
  }
  for (int i : silent) {
    error_reporter::report(ERR_CLUSTER_NODE_NOT_ANSWERING, in.job, cluster.nodes[i].port, nodeAddress(cluster.nodes[i]));
    in.checks->giveUp(i);
  }
  return answering;
}

// Divides the entries among the nodes (places in the cluster's list) by
// their usable cpus, as the master's tolvex-dbprep divides the database for
// the nodes to keep in memory, and adds a share for each node whose part
// holds entries. Without the database's index the entries are divided by
// their count.
void shareOut(const node_block_inputs& in, const result_set_settings& results, entry_part entries,
              std::span<const int> nodes, std::vector<std::unique_ptr<node_search>>& shares) {
  const cluster_config& cluster = getCommonClusterConfig();
  std::vector<int> weights;
  for (int node : nodes) weights.push_back(cluster.nodes[node].usableCpus);
  std::vector<entry_part> parts = divideDatabase(in.database, entries, weights, in.job);
  if (parts.empty())
    parts = divideEntries(entries, static_cast<std::uint64_t>(entries.last + 1), weights,
                          [](std::int64_t entry) { return static_cast<std::uint64_t>(entry); });
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (parts[i].last < parts[i].first) continue;
    auto share = std::make_unique<node_search>();
    share->ordinal = nodes[i];
    share->node = cluster.nodes[nodes[i]];
    share->firstEntry = parts[i].first;
    share->lastEntry = parts[i].last;
    share->expected = in.checks->walk(in.database, parts[i], in.request->settings.frames);
    setupNodeContexts(in, results, *share);
    shares.push_back(std::move(share));
  }
}

// The shares of the last round (from first on) that were not searched, each
// reported (516 when its node refused it, else 509) and divided among the
// nodes that searched every share they were given; with no such node left
// its entries are named (517) and the share joins unsearched.
std::vector<std::unique_ptr<node_search>> sharesNotSearched(const node_block_inputs& in,
                                                           const result_set_settings& results,
                                                           std::span<const std::unique_ptr<node_search>> shares,
                                                           std::size_t first,
                                                           std::vector<const node_search*>& unsearched) {
  const std::vector<int> takers = nodesThatSearched(shares);
  std::vector<std::unique_ptr<node_search>> next;
  for (std::size_t i = first; i < shares.size(); ++i) {
    const node_search& share = *shares[i];
    if (share.failed.load() == 0) continue;
    const auto firstEntry = static_cast<int>(share.firstEntry), lastEntry = static_cast<int>(share.lastEntry);
    if (!share.refusal.empty())
      error_reporter::report(ERR_CLUSTER_NODE_REFUSED_PART, in.job, share.node.port, nodeAddress(share.node),
                             firstEntry, lastEntry, share.refusal.c_str());
    if (takers.empty()) {
      error_reporter::report(ERR_CLUSTER_ENTRIES_NOT_SEARCHED, in.job, firstEntry, lastEntry);
      unsearched.push_back(&share);
      continue;
    }
    if (share.refusal.empty())
      error_reporter::report(ERR_CLUSTER_NODE_NOT_SEARCHED, in.job, share.node.port, nodeAddress(share.node),
                             firstEntry, lastEntry);
    shareOut(in, results, {share.firstEntry, share.lastEntry}, takers, next);
  }
  return next;
}

// Why no share was searched, for the message that ends such a search: each
// reason the nodes gave (a node that gave none closed the connection, fell
// silent or failed) once, with the nodes
// that gave it, in the order the shares were given out. A reason is at most
// what the master reads of a refusal; the nodes named with it, and the
// reasons, are bounded, and a list cut says how much it leaves out.
std::string whyNoShareSearched(std::span<const std::unique_ptr<node_search>> shares) {
  constexpr std::size_t kNodesNamed = 8, kReasonsNamed = 3;
  struct cause {
    std::string reason;
    std::vector<int> nodes;  // places in the cluster's list
    std::string named;
  };
  std::vector<cause> causes;
  for (const auto& share : shares) {
    const std::string reason = !share->refusal.empty()    ? share->refusal
                               : !share->brokeOff.empty() ? share->brokeOff
                                                          : "it failed";
    auto it = std::find_if(causes.begin(), causes.end(), [&](const cause& c) { return c.reason == reason; });
    if (it == causes.end()) it = causes.insert(causes.end(), cause{reason, {}, {}});
    if (std::find(it->nodes.begin(), it->nodes.end(), share->ordinal) != it->nodes.end()) continue;
    it->nodes.push_back(share->ordinal);
    if (it->nodes.size() <= kNodesNamed)
      it->named += (it->named.empty() ? "" : ", ") + std::string(nodeAddress(share->node)) + ":" +
                   std::to_string(share->node.port);
  }
  std::string text;
  for (std::size_t i = 0; i < causes.size() && i < kReasonsNamed; ++i) {
    const cause& c = causes[i];
    if (!text.empty()) text += "; ";
    text += "node " + c.named;
    if (c.nodes.size() > kNodesNamed) text += " and " + std::to_string(c.nodes.size() - kNodesNamed) + " more";
    text += ": " + c.reason;
  }
  if (causes.size() > kReasonsNamed)
    text += "; and " + std::to_string(causes.size() - kReasonsNamed) + " other reasons, named by the messages before";
  return text;
}

// Polls the nodes once an interval until all have ended; the progress
// reached.
std::int64_t pollNodes(const node_block_inputs& in, const std::vector<std::unique_ptr<node_search>>& nodes) {
  std::int64_t done = in.progressBase;
  for (bool running = !nodes.empty(); running;) {
    waitForNodePoll();
    running = false;
    bool allStarted = true;
    done = in.progressBase;
    for (const auto& node : nodes) {
      const std::int32_t status = node->status.load();
      running = running || status < search_thread_context::kEnded;
      allStarted = allStarted && status != search_thread_context::kMasterNotStarted;
      done += node->progress.load();
    }
    processData().threadsAllUp.store(running && allStarted);
    checkJobControl(kJobControlDriver);
    in.reportProgress(done);
  }
  return done;
}

// The completed shares' contexts, totals and bounded queries.
void collectNodeResults(node_block_outcome& out) {
  for (const auto& node : out.nodes) {
    if (node->failed.load() != 0) continue;
    for (const auto& c : node->contexts) out.contexts.push_back(c.get());
    out.totals.sequences += node->sequences;
    out.totals.sequencesAfterTaxonomy += node->sequencesAfterTaxonomy;
    out.totals.residues += node->residues;
    for (std::int32_t query : node->boundedQueries) out.boundedQueries.push_back(query - kFirstQueryIndex);
  }
  std::sort(out.boundedQueries.begin(), out.boundedQueries.end());
  out.boundedQueries.erase(std::unique(out.boundedQueries.begin(), out.boundedQueries.end()), out.boundedQueries.end());
}

}  // namespace

std::vector<int> nodesThatSearched(std::span<const std::unique_ptr<node_search>> shares) {
  std::set<int> searched, notSearched;
  for (const auto& share : shares) (share->failed.load() == 0 ? searched : notSearched).insert(share->ordinal);
  std::vector<int> nodes;
  std::set_difference(searched.begin(), searched.end(), notSearched.begin(), notSearched.end(),
                      std::back_inserter(nodes));
  return nodes;
}

bool someShareSearched(std::span<const std::unique_ptr<node_search>> shares) {
  return std::any_of(shares.begin(), shares.end(), [](const auto& share) { return share->failed.load() == 0; });
}

void searchBlockOnNodes(const node_block_inputs& in, node_block_outcome& out) {
  out = node_block_outcome{};
  out.progress = in.progressBase;
  const std::vector<int> answering = answeringNodes(in);
  if (answering.empty()) return;
  // Once for the search, on its first block: the definitions the master
  // changed go to the nodes again, and the digests are taken.
  const definition_reads reads{in.request->settings.taxonomy.has_value(), in.groups->quantitationInUse};
  if (!in.checks->settle(*in.database, reads, in.job, answering)) return;
  master_upload up;
  std::string problem;
  if (!nodeUpload(in, up, problem)) {
    error_reporter::report(ERR_CLUSTER_MASTER_CANNOT_SHARE, in.job, in.database->name, problem.c_str());
    return;
  }
  // The master's own first context reads its database (its iterator is idle while the nodes search)
  // and translates an entry under the genetic code its search gives it.
  search_thread_context& own = *in.own;
  seq_iter_master_entries entries(own.iterator(), in.plan->nucleicAcid, in.request->settings.frames,
                                  [&own] { return own.entryCodons(); });
  up.entries = &entries;
  const search_block_data& block = own.block();
  up.matchRules = {in.plan, block.queries, block.params,
                   block.plainMasses != nullptr ? block.plainMasses : &own.component()};
  // Every entry of the master's database is searched once: the master
  // divides the database among the nodes that answer, and the share of a
  // node that refuses it or fails among those that searched theirs, round
  // by round.
  std::vector<std::unique_ptr<node_search>> round;
  std::vector<const node_search*> unsearched;
  const entry_range whole = databaseEntries(*in.database);
  if (whole.last >= whole.first) shareOut(in, up.results, {whole.first, whole.last}, answering, round);
  while (!round.empty()) {
    const std::size_t first = out.nodes.size();
    std::vector<std::unique_ptr<vx_thread>> threads;
    for (auto& share : round) {
      // A node that failed a transfer of the search's definitions is sent
      // nothing more: its share fails at once and goes to the others.
      if (in.checks->failedTransfer(share->ordinal)) {
        share->failed.store(1);
        share->status.store(search_thread_context::kEnded);
      } else {
        threads.push_back(startClusterMasterThread(*share, up));
      }
      out.nodes.push_back(std::move(share));
    }
    if (first == 0 && in.besideSearch) in.besideSearch();
    out.progress = pollNodes(in, out.nodes);
    for (std::unique_ptr<vx_thread>& thread : threads) thread->close();
    for (std::size_t k = first; k < out.nodes.size(); ++k)
      if (out.nodes[k]->failed.load() != 0) in.checks->giveUp(out.nodes[k]->ordinal);
    round = sharesNotSearched(in, up.results, out.nodes, first, unsearched);
  }
  processData().threadsAllUp.store(false);
  // A search of which no share was searched has no results to give: it
  // ends as when no node answers, never as a success with nothing.
  if (whole.last >= whole.first && !someShareSearched(out.nodes)) {
    markJobFinished(in.jobHalf, in.job, true);
    error_reporter::report(ERR_CLUSTER_NO_NODE_SEARCHED, in.job, whyNoShareSearched(out.nodes).c_str());
    error_reporter::report(ERR_NO_NODES_FOR_SUB_CLUSTER, in.job, in.subCluster);
    return;
  }
  // Nor is it a success with fewer entries than the database. Either way
  // the nodes failed it: its job entry is marked failed (and its job-log
  // line written) before the message ends it.
  if (!unsearched.empty()) markJobFinished(in.jobHalf, in.job, true);
  for (const node_search* share : unsearched)
    error_reporter::report(ERR_CLUSTER_FAILURE, in.job, share->node.port, nodeAddress(share->node));
  if (!unsearched.empty()) return;
  collectNodeResults(out);
  // The nodes' parts, each held to its own walk, must make up the whole.
  // A BLAST-format database's walks pass over the entries the preparation
  // left out as too long (a compressed database holds none of them).
  const std::int64_t leftOut = in.database->blastFormat != 0 ? in.database->skippedTooLong : 0;
  checkWholeWalk(walk_counts{out.totals.sequences, {}, leftOut},
                 walkRangeOf(in.database, whole.first, whole.last, in.request->settings.frames, up.walksNothing),
                 in.database, in.job);
}

}  // namespace vendrax
