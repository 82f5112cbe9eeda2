// The master side of the cluster search protocol (cluster_protocol.h): the
// driver hands a block to searchBlockOnNodes, which asks every node of the
// sub-cluster whether it is there, divides its own database among those
// that answer and starts one thread per node whose share holds entries. The
// thread sends the node the job with its share, polls its progress once an
// interval (kNodePollMs) and fetches its results (cluster_results.h) into
// the share's own search contexts, then merges its protein records into the
// shared lists under the process-wide merge lock.
//
// The master is the authority on the shares: every entry of its database is
// searched once, whatever part a node's own control file holds, or the
// search fails. A node that answers that it cannot search its share (its
// database is not the master's, it cannot take a value of the search) or
// whose answers are not those of its share (other entries than it was sent,
// other counts than a walk of them gives, matches or proteins of entries
// outside it) has refused it. A node that cannot be reached, fails the
// authentication, breaks off or sends a reply or size that fails its checks
// has failed. Either way its thread ends normally and the share goes to the
// nodes that searched theirs, in a further round; when none is left the
// search cannot be completed. The master trusts no size or index a node
// sends: every number is bounded, every size a node announces is held to
// the most its share of the block can give before a byte of it is read,
// and a block is read only as far as its bytes come.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/bridge/cluster_node.h"
#include "common/cluster/cluster_worker.h"
#include "common/cluster/m_socket.h"
#include "common/sys/vx_thread.h"
#include "nph_tolvex/engine/context/search_thread_context.h"
#include "nph_tolvex/engine/records/block_results.h"
#include "nph_tolvex/engine/records/hit_list.h"
#include "nph_tolvex/engine/records/result_set.h"
#include "nph_tolvex/run/cluster_protocol.h"
#include "nph_tolvex/run/cluster_search_checks.h"
#include "nph_tolvex/run/node_record_checks.h"

namespace vendrax {

class mod_group;
class query_list;
struct database_slot;
struct search_request;

// The interval of the master's polls of its nodes in the running program:
// each node's thread asks its node for progress, and the driver looks at
// the threads, this far apart.
inline constexpr int kNodePollMs = 1000;

// Sets the interval (at least 1 ms) for the rest of the process; tests
// shorten it.
void setNodePollMs(int ms);
// Waits one interval.
void waitForNodePoll();

// What every node is sent.
struct master_upload {
  worker_start start;           // the start line's numbers
  bool switches[kUploadSwitches] = {};  // of "UPLOADSTART", by upload_switch
  std::vector<std::string> queryOnlyModNames;  // in the master's order
  std::vector<std::string> instruments;
  std::vector<std::pair<char, std::uint32_t>> residueFrequencies;  // letter, cumulative value
  // The error-tolerant second pass: the entries the nodes search, in
  // ascending order; the nodes then send no protein records.
  bool errorTolerantPass = false;
  std::vector<std::int32_t> errorTolerantEntries;
  // The stage walks no entry on any node (stageWalksNoEntry): a node's
  // finish names no entry and counts nothing.
  bool walksNothing = false;
  std::string databaseLine;          // "SEARCHDATABASE ...": the master's database
  // "SEARCHSEQUENCES ..." and "SEARCHDEFINITION ..." (digestLines): what it
  // holds and the definitions its search reads.
  std::vector<std::string> digestLines;
  std::vector<std::string> options;  // "<name> <value>" per option that changes results
  std::string form;             // the request form for the nodes
  std::string queryFile;        // the text of the block's query file
  int blockIndex = 0;
  int blockCount = 1;
  std::string secret;           // the cluster secret
  int timeoutMs = 10000;        // the connection's read and write time-out
  int logLevel = 0;
  // The job-control check run before each poll (may throw the job
  // control's exception, which ends the thread with kFinishedEarly).
  std::function<void()> jobControl;
  // Where the nodes' protein records go: the shared target and decoy lists
  // (the decoy one null outside a decoy search), merged under the
  // process-wide merge lock; the lists' set-up, whose block plan also tells
  // whether matches carry codon changes (a translated database).
  hit_list* targetHits = nullptr;
  hit_list* decoyHits = nullptr;
  result_set_settings results;
  // The master's own database, which every record of a node is held to
  // (node_record_checks.h); without it no node's results are taken.
  master_entries* entries = nullptr;
  // What the search gives the checks of the nodes' matches.
  node_match_rules matchRules;
};

// One node's share of the search, owned by the driver.
struct node_search {
  cluster_node node;
  int ordinal = 0;  // the node's place in the cluster's list
  // The entries of the database the master gives the node to search.
  std::int64_t firstEntry = 0;
  std::int64_t lastEntry = -1;
  // What a walk of the share gives, read from the master's index: the
  // counts a node that has finished must answer with.
  part_walk expected;
  std::atomic<std::int32_t> status{-1};  // search_thread_context's status words
  std::atomic<std::int32_t> failed{0};
  // Set (with failed) by the thread when the node refused the share: why.
  std::string refusal;
  // Set (with failed) when the node gave no reason but closed the
  // connection or fell silent: what it did, for the message that ends a
  // search no node searched.
  std::string brokeOff;
  // The queries (list indexes, ascending) whose scoring the work bound cut
  // on the node.
  std::vector<std::int32_t> boundedQueries;
  std::atomic<std::int64_t> progress{0};  // hundredths of an entry
  std::int64_t sequences = 0;
  std::int64_t sequencesAfterTaxonomy = 0;
  std::int64_t residues = 0;
  // The node's results: one context per mass component, set up as the
  // driver's own.
  std::vector<std::unique_ptr<search_thread_context>> contexts;
  // What the node's thread sends it (set when the thread is started).
  const master_upload* upload = nullptr;
};

// A block that a master's nodes search, as the driver hands it over.
struct node_block_inputs {
  int job = 0;
  int instance = 0;  // the program's instance character
  int mode = 0;      // the program's mode; the nodes run it as workers
  const search_request* request = nullptr;
  const block_plan* plan = nullptr;
  const search_block_data* block = nullptr;  // what the nodes' result contexts read
  mod_group* groups = nullptr;               // the stage's mass components
  database_slot* database = nullptr;
  // The control file's half that holds the job's entry, marked failed when
  // the nodes fail the search.
  database_slot* jobHalf = nullptr;
  const query_list* queries = nullptr;
  int subCluster = 0;  // the search's, for the message when no node answers
  const std::set<std::int32_t>* errorTolerantEntries = nullptr;  // the second pass's
  // The master's own first context, whose lists take the nodes' proteins.
  search_thread_context* own = nullptr;
  std::function<std::string()> nodeForm;                   // the form for the nodes
  std::function<std::string(int block)> queryFilePath;     // a block's query file
  std::int64_t progressBase = 0;                           // hundredths of an entry
  std::function<void(std::int64_t done)> reportProgress;  // once a poll
  // What the search settles once for all its blocks (not null).
  cluster_search_checks* checks = nullptr;
  // Started once the first nodes' threads have started: work beside the
  // search that may take a thread of its own, never a node thread's place.
  std::function<void()> besideSearch;
};

// What the nodes of a block gave.
struct node_block_outcome {
  std::vector<std::unique_ptr<node_search>> nodes;  // every node that held entries
  std::vector<search_thread_context*> contexts;     // those of the nodes that completed
  search_totals totals;                              // their entries and residues
  std::vector<int> boundedQueries;                   // their bounded queries' block places, ascending
  std::int64_t progress = 0;                         // the progress reached
};

// Searches the block on the nodes, one thread per share, and polls them
// (job control, progress) once an interval until all have ended.
// A node that does not answer at the start is reported (515) and the
// database is divided among those that do; when none answers the search
// ends (343). On the search's first block the checks are settled (the
// definition files the search reads that the master changed are sent to
// the nodes that answer); when the master's own database has no digests
// the search ends (521). A node that failed such a transfer is sent
// nothing more: its share fails at once. A node that refuses its share
// (516) or fails (509) is reported and the share divided among the nodes
// that searched theirs. A node that did not answer, failed or refused is
// given up for the rest of the search (cluster_search_checks::giveUp):
// later blocks and the second stage neither ask nor name it again.
// When no such node is left, the share's entries are named (517) and the
// search ends (323, naming the node), or, when no share was searched at
// all, as when no node answers (343); in both cases the job entry is first
// marked failed (markJobFinished, which writes its job-log line).
void searchBlockOnNodes(const node_block_inputs& in, node_block_outcome& out);

// Whether a node's answer to "NUM_SEQS_FOR_THIS_DB" is the greeting with
// its part of the database: a count, or a count and the first and last
// entry that agree with it, all bounded.
bool isNodePartReply(const char* reply);

// The nodes (places in the cluster's list, ascending) that searched every
// share they were given: those that take the shares of nodes that refused
// theirs.
std::vector<int> nodesThatSearched(std::span<const std::unique_ptr<node_search>> shares);

// Whether any of the shares was searched (its results fetched), whatever
// else its node failed.
bool someShareSearched(std::span<const std::unique_ptr<node_search>> shares);

// The thread's work for one node: sends the upload, polls, fetches. Ends
// with the node's status set (and its failed flag when it failed): the
// job control's kill ends it with kFinishedEarly, any other exception
// (running out of memory, for one) reports 394 and ends it with kFailed.
void clusterMasterThread(node_search& node, const master_upload& upload);

// Starts clusterMasterThread for the node as one of the program's own
// threads, with a stack of 131,072 bytes; upload must outlive the thread.
// A thread that cannot be started (reported, 333) leaves the node failed
// and ended.
std::unique_ptr<vx_thread> startClusterMasterThread(node_search& node, const master_upload& upload);

// The result exchange with a node that has finished (its totals stored in
// node): the protein records and histograms, the peptide results, their
// protein entries, and the acknowledgement; then the records go into the
// shared lists. Every record is held to the master's database (each
// protein record as it comes, before it is placed in a list; the peptide
// matches once their proteins are read); one that fails refuses the share,
// with the reason. False (nothing acknowledged, nothing merged) when any
// step failed or any reply failed its checks.
bool clusterFetchResults(node_search& node, m_socket& s, const master_upload& upload);

// The environment line of a variable ("ENV <name> <value>"); empty when the
// variable is not set. A line longer than 1024 characters is reported (260)
// and carries the first 99 characters of the value.
std::string environmentLine(const char* name, int job);

}  // namespace vendrax
