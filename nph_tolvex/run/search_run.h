// What the search driver is given for the whole run, and the job entry of
// the search in the control file: its admission, creation and completion.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <set>
#include <string>

namespace vendrax {

class mod_group;
class outfile;
class query_list;
class residue_frequencies;
class vx_datfile;
struct database_generation;
struct database_slot;
struct m_socket;
struct results_head;
struct search_request;

// What the run knows of itself that only the run's own code reads: how it
// was started, the times of its phases, its sub-cluster and its search
// stages. The program's entry owns it; the driver reads it, and sets the
// sub-cluster a master waits for and the time the search proper started.
struct run_state {
  bool commandLineRun = false;      // -commandline
  std::time_t uploadEndTime = 0;    // the request has been read
  std::time_t searchStartTime = 0;  // the search proper started
  int subCluster = 0;               // -1 to 49; -1 lets the search choose one
  int stageIndex = 0;
  int stageCount = 1;
  const char* stageName() const { return stageIndex == 0 ? "standard search" : "error-tolerant search"; }
};

// A stretch of database entries, first to last (empty when last is below
// first).
struct entry_range {
  std::int32_t first = 0;
  std::int32_t last = -1;
};

// What the driver is given for the whole run.
struct search_run {
  // The validated request. The driver sets the block's switches of its
  // search parameters before the threads start; they only read it.
  search_request* request = nullptr;
  query_list* queries = nullptr;        // the block's queries
  run_state* runState = nullptr;        // the run's own record
  mod_group* groups = nullptr;          // the stage's mass components (built by the entry)
  vx_datfile* configuration = nullptr;  // the main configuration: the databases' taxonomy rules
  // Reads a block of queries into the query list (from index 1).
  std::function<void(int block)> readQueryBlock;
  outfile* results = nullptr;           // the results writer (null: nothing written)
  const results_head* head = nullptr;   // the results file's head (null: none written)
  // On a cluster master: the program's mode and instance character, the
  // form the nodes are sent, and the path of a block's query file.
  int mode = 0;
  int instance = 0;
  std::function<std::string()> nodeForm;
  std::function<std::string(int block)> queryFilePath;
  // On a cluster node: the connection to the master, which the driver
  // answers while the threads search; no results are merged or written.
  m_socket* masterConnection = nullptr;
  // On a cluster node: the master's residue frequencies, from which the
  // decoy sequences are drawn (null: the node's statistics file).
  const residue_frequencies* masterFrequencies = nullptr;
  // On a cluster node: the master's switches of "UPLOADSTART", by
  // upload_switch (cluster_protocol.h); the node's PMF options are the
  // master's (null: settled here).
  const bool* masterSwitches = nullptr;
  // On a cluster node: the entries of the database the master gives it
  // (null: the node's own part).
  const entry_range* masterEntries = nullptr;
  // On a cluster node: the generation of its database the node took when
  // the master named the database and held to the master's digests (null:
  // none named); the search reads it, not the control file again.
  std::shared_ptr<database_generation> nodeGeneration;
  // On a cluster node: the master announced the protocol's extensions (it
  // named its database); the node's answers take their extended forms.
  bool masterExtensions = false;
  // On a cluster node: the entries the master chose for the error-tolerant
  // second pass (null outside that pass).
  const std::set<std::int32_t>* masterErrorTolerantEntries = nullptr;
};

// Whether this computer is a cluster master, whose nodes search.
bool isClusterMaster();

// Whether the database half holds nucleic acid, searched translated.
bool holdsNucleicAcid(const database_slot* half);

// Begins the job of the run's first stage: the admission checks (messages
// 51, 363; not on a cluster node, which answers its master), the first
// block of queries (message 26 when it holds none), the job entry and its
// priority, and the results file's head. The job's database half, or null
// when the search cannot start.
database_slot* beginSearchJob(const search_run& run, search_request& request);

// Marks the job done in the control file, with its upload and wait times.
void endSearchJob(database_slot* database, int job, const run_state& run);

}  // namespace vendrax
