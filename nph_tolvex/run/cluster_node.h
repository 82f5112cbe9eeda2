// The node side of the cluster search protocol (cluster_protocol.h): the
// worker's command loop that receives the master's job, and the answers to
// the master's polls and result requests while the node searches.
//
// Every line and number the master sends is checked before use: numbers are
// whole and bounded, blocks are read only up to the bytes that come, and of
// the environment only the variables of kPassedVariables are set. The query
// file goes into a folder of the job's own, made afresh with mode 0700
// beneath "../tmp", and is named by the job and the block; the folder goes
// when the worker ends.
#pragma once

#include <atomic>
#include <memory>
#include <cstdint>
#include <deque>
#include <span>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/cluster/m_socket.h"
#include "nph_tolvex/run/cluster_protocol.h"
#include "nph_tolvex/run/search_run.h"

namespace vendrax {

struct block_plan;
struct database_generation;
class search_thread_context;

// A database's residue frequencies: letter and cumulative value, in order.
using residue_table = std::vector<std::pair<char, std::uint32_t>>;

// Why this node cannot search the database the master named: the first way
// in which its own database (own, with its residue frequencies) differs from
// the one named (with the frequencies the master sent); empty when they
// agree.
std::string databaseDifference(const database_identity& named, const residue_table& namedFrequencies,
                               const database_identity& own, const residue_table& ownFrequencies);

// The job as the master sent it.
struct node_job {
  m_socket connection;
  int processors = 1;  // the ninth number of the command line
  int job = 0;
  bool switches[kUploadSwitches] = {};  // of "UPLOADSTART", by upload_switch
  std::string form;       // the request form
  std::string queryFile;  // the path of the received query file
  std::string folder;     // the job's folder
  int blockIndex = 0;
  int blockCount = 1;
  // The environment lines ("<name> <value>") of the passed variables.
  std::vector<std::string> environment;
  // The master's query-only modification names and instruments, in its
  // order (queries name instruments by their place in the list).
  std::vector<std::string> queryOnlyModNames;
  std::vector<std::string> instruments;
  // The database's cumulative residue frequencies (letter, value).
  residue_table residueFrequencies;
  bool residueFrequenciesSent = false;
  // The entries of the database the master gives the node to search.
  entry_range entries;
  bool entriesSent = false;
  // The master named its database ("SEARCHDATABASE"): it speaks the
  // protocol's extensions.
  bool databaseNamed = false;
  // The entries of an error-tolerant second pass.
  std::set<std::int32_t> errorTolerantEntries;
  // The database "SEARCHDATABASE" named, once the node took it: the one
  // the digests of the sequences and definitions speak of, and its
  // generation, taken then, which they and the search read.
  std::string databaseName;
  std::shared_ptr<database_generation> generation;
  // The master's values of the options that change results, as
  // takeSearchOption takes them (cluster_options.h).
  std::vector<std::string> searchOptions;
  // The definitions (their digests and names) the master was asked to
  // send, in the order asked, since the node's own copy differs from the
  // search's: the worker searches with the bytes the master sends, each
  // "DEFINITIONBYTES" the first still wanted, and its copy stays as it is.
  std::deque<std::pair<std::string, std::string>> wantedDefinitions;
  // The master sent the search's bytes of the main configuration (its
  // parse or taxonomy rules differ from the node's own): the worker
  // searches with the rules of those bytes.
  bool mastersConfiguration = false;

  node_job() = default;
  ~node_job();  // removes the query file and the folder
  node_job(const node_job&) = delete;
  node_job& operator=(const node_job&) = delete;
};

// The files of the worker's job (cluster_node_files.cpp), recorded so that
// removeNodeJobFiles can remove them from any thread, a kill's too:
// recordJobFiles records the job's folder and query file as they are now;
// makeJobFolder makes the job's folder (the one the node service made for
// this worker, when it handed one: a folder of this user's, not a link;
// else one made afresh beneath ../tmp that only this user may enter) and
// records it, false when there is none.
void recordJobFiles(const node_job& job);
bool makeJobFolder(node_job& job);

// Removes the query file and the folder of the worker's job: node_job's
// destructor does, and so must the paths that end the worker without it
// (a kill, an error that ends the run). Nothing happens without a job.
void removeNodeJobFiles();

// The worker's command loop, from the nine numbers after the mode: greets
// the master and receives the job. True when the master ended its upload
// ("UPLOADEND" or "SEARCH_ENDED"); false when the numbers are not a
// connection or the connection ended first (the worker then ends with 0).
bool clusterNodeLoop(const std::vector<std::string>& numbers, node_job& job);

// What the answer loop reads while the threads search.
struct node_answer_inputs {
  m_socket* connection = nullptr;
  std::span<search_thread_context* const> contexts;  // thread by thread, components in order
  int componentCount = 1;
  const std::atomic<int>* running = nullptr;  // search threads still running
  // Set when the threads were told to stop before the end of their part
  // (a thread that could not start); null: never.
  const std::atomic<bool>* abort = nullptr;
  // The block's plan: whether the records carry codon changes and tag
  // records; in its error-tolerant stage no protein records are sent.
  const block_plan* plan = nullptr;
  // Per query list index: the query is an error-tolerant tag query.
  std::vector<bool> errorTolerantTags;
  // The first entry of the node's part. A master that announced the
  // protocol's extensions (it named its database) is told, when the node
  // has finished, the entries its threads walked: from the first on, as
  // many as each mass component read. Any other master reads the three totals alone.
  std::int32_t firstEntry = 0;
  bool namesEntries = false;
  // The generation of the database the search began with (null: not
  // held): once the threads have ended, the files they read are held to
  // it, and a part read from files changed meanwhile is refused with why.
  const database_generation* generation = nullptr;
};

// Answers the master until "GOT_SEARCH_RESULTS" or the connection ends. The
// results are asked for only after "OK_FINISH": every thread has ended and
// has walked its whole share. Once a thread has ended early (a kill, a
// failure, an abort), every poll is answered "Error": the node's part was
// not searched whole, and the master gives it up. So it is, with why, when
// the database's files are no longer those the search began with.
void clusterNodeAnswer(const node_answer_inputs& in);

}  // namespace vendrax
