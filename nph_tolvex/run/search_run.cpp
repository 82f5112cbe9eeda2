/*
 * Takes a search from a validated request to a job entry with its final priority, and later marks
 * that job done. Everything that can turn the search away is checked before the entry is created,
 * so a refused search leaves none behind. The times kept in run_state link the two ends:
 * beginSearchJob stamps the start of the search, and endSearchJob works out the phases from it.
 */
#include "nph_tolvex/run/search_run.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "common/bridge/common_config.h"
#include "common/cluster/node_list.h"
#include "common/jobs/control_file.h"
#include "common/jobs/vx_uniquetask.h"
#include "common/messages/error_numbers.h"
#include "common/messages/error_reporter.h"
#include "nph_tolvex/front/search_request.h"
#include "nph_tolvex/model/engine_options.h"
#include "nph_tolvex/model/process_data.h"
#include "nph_tolvex/model/query.h"
#include "nph_tolvex/model/query_list.h"
#include "nph_tolvex/model/search_params.h"
#include "nph_tolvex/results/outfile.h"
#include "nph_tolvex/run/sub_cluster_choice.h"
#include "quorlib/security/vx_security_session.h"

namespace vendrax {

namespace {

constexpr std::int64_t kLargeNucleicDatabase = 4000000;
constexpr int kLargeDatabasePriority = -5;
constexpr int kPriorityTask = 6;  // the permitted task that limits a user's priority

}  // namespace

bool isClusterMaster() { return getCommonClusterParams().isEnabled() && getCommonClusterConfig().role == -1; }

// A null half counts as not nucleic acid, so callers need no check of their own.
bool holdsNucleicAcid(const database_slot* half) { return half != nullptr && half->sequenceType == 1; }

// Admission, the first block of queries, the job entry, its priority and
// the results file's head.
database_slot* beginSearchJob(const search_run& run, search_request& request) {
  process_data& data = processData();
  const engine_options& options = request.options;
  const form_fields& fields = request.fields;
  // A master without a chosen sub-cluster waits for a free one.
  run_state& state = *run.runState;
  // A number of 0 or more is kept as chosen. The wait can last long and comes before the job
  // limits are checked, so those see the jobs active after it.
  if (state.subCluster < 0) state.subCluster = isClusterMaster() ? waitForFreeSubCluster(state.commandLineRun) : 0;
  if (isClusterMaster()) loadNodeList(getCommonClusterConfig(), state.subCluster, nullptr, 0);
  // This search has no entry yet and is not in the count, hence >=: with a limit of 10 and 10
  // active jobs, it is refused.
  if (run.masterConnection == nullptr && countActiveJobs() >= options.MaxConcurrentSearches) {
    error_reporter::report(ERR_RAN_OUT_OF_JOB_SLOTS, request.job);
    return nullptr;
  }
  const char* address = std::getenv("REMOTE_ADDR");
  // Without REMOTE_ADDR, as in a run not started by a web server, there is no address to count by
  // and the limit is skipped; a limit of 0 also turns it off.
  if (run.masterConnection == nullptr && address != nullptr && options.MaxSearchesPerUser > 0) {
    int percent = 0;
    if (countActiveJobsMatching(address, &percent) >= options.MaxSearchesPerUser) {
      error_reporter::report(ERR_OVER_MAX_SEARCHES_PER_USR, request.job, options.MaxSearchesPerUser, percent);
      return nullptr;
    }
  }
  run.readQueryBlock(0);
  if (run.queries->countQueries() < 1) {
    error_reporter::report(ERR_NO_QUERIES, request.job);
    return nullptr;
  }
  job_entry* entry = nullptr;
  // Stamped after the sub-cluster wait and the reading of the first block, so both count as
  // waiting time in endSearchJob.
  state.searchStartTime = std::time(nullptr);
  database_slot* database = createJobEntry(fields.value(kFieldDB).c_str(), request.job, state.subCluster,
                            fields.value(kFieldUSERNAME).c_str(), fields.value(kFieldUSEREMAIL).c_str(),
                            fields.value(kFieldCOM).c_str(), fields.value(kFieldSEARCH).c_str(),
                            request.params.enzyme != nullptr ? 1 : 0,
                            static_cast<int>(std::strtol(fields.value(kFieldUSERID).c_str(), nullptr, 10)),
                            data.resultsFile().c_str(), data.controlFile(), &entry,
                            request.monitorTestHalf.value_or(kAnyHalf));
  // entry may be used only past this point, once a database half has come back.
  if (database == nullptr) return nullptr;
  if (const vx_uniquetask* task = data.uniqueTask()) entry->taskId = task->getTaskID();
  data.setJobEntry(entry);
  int priority = entry->priority;
  // The user's permitted priority may only lower the job's.
  if (const vx_security_session* session = data.session()) {
    const vx_security_task task = session->getPermittedTasks().getTaskByID(kPriorityTask);
    const std::vector<int> values = task.getAllIntValues();
    // The id is compared again so that a task other than the one asked for changes nothing, nor
    // does one without values. Only the first value counts: against a job priority of 0, -3 is
    // taken and 2 is ignored.
    if (task.getID() == kPriorityTask && !values.empty() && values.front() < priority) priority = values.front();
  }
  if (options.EncryptURL && holdsNucleicAcid(database) && database->entryCount > kLargeNucleicDatabase) {
    // A priority already below -5 stays as it is.
    priority = std::min(priority, kLargeDatabasePriority);
  }
  entry->priority = priority;
  request.params.checkIonTolerance(request.job);
  if (run.head != nullptr && run.results != nullptr) run.results->writeFileHead(*run.head);
  return database;
}

void endSearchJob(database_slot* database, int job, const run_state& run) {
  const process_data& data = processData();
  // Started at 100, uploaded by 104 and searching from 110 gives 4 seconds of upload and 6 of
  // waiting.
  markJobDone(database, job, static_cast<int>(run.uploadEndTime - data.startTime),
              static_cast<int>(run.searchStartTime - run.uploadEndTime), true, nullptr);
}

}  // namespace vendrax
