#include "nph_tolvex/front/job_control.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>

#include "common/bridge/common_config.h"
#include "common/bridge/engine_config.h"
#include "common/cluster/node_admin.h"
#include "common/jobs/control_file_layout.h"
#include "common/messages/error_numbers.h"
#include "common/messages/error_reporter.h"
#include "common/sys/sys_utils.h"
#include "nph_tolvex/front/process_data.h"
#include "quorlib/config/vx_clusterparams.h"
#include "quorlib/security/vx_security_session.h"

namespace vendrax {

namespace {

constexpr int kKillWaitSteps = 5;
constexpr int kPollMs = 1000;

// What the driver and its job-control thread keep between their calls. Never
// destroyed, so that a thread still waiting for it while the process ends
// finds it intact.
struct driver_state {
  std::mutex mutex;
  int lastPriority = 0;
  bool pauseSent = false;
};
driver_state& driverState() {
  static driver_state* state = new driver_state;
  return *state;
}

// Set once the execution-time limit is passed: the search is killed whatever
// the entry says afterwards.
std::atomic<bool> timeLimitKill{false};

std::int32_t load(std::int32_t& field) { return std::atomic_ref<std::int32_t>(field).load(); }
void store(std::int32_t& field, std::int32_t value) { std::atomic_ref<std::int32_t>(field).store(value); }

bool isClusterMaster() { return getCommonClusterParams().isEnabled() && getCommonClusterConfig().role == -1; }

void sendToNodes(const char* command, int jobNumber, const int* priority) {
  char text[64];
  if (priority) {
    std::snprintf(text, sizeof text, "%s %d %d", command, jobNumber, *priority);
  } else {
    std::snprintf(text, sizeof text, "%s %d", command, jobNumber);
  }
  sendCommandToAllNodes(getCommonClusterConfig(), jobNumber, text);
}

// Turns the run into a kill once the session's execution-time limit is
// passed.
void checkTimeLimit(process_data& data, job_entry* entry) {
  const vx_security_session* session = data.session();
  if (data.maxExecutionTime <= 0 || session == nullptr || timeLimitKill.load()) return;
  const double elapsed = std::difftime(std::time(nullptr), data.startTime);
  if (elapsed <= data.maxExecutionTime) return;
  // The kill is recorded first: the message's class may end the run at once.
  timeLimitKill.store(true);
  if (entry) store(entry->jobControl, kJobKill);
  error_reporter::report(ERR_SESSION_MAX_EXECUTION_TIME, data.jobNumber(), session->getFullUserName().c_str(),
                         session->getUserID(), static_cast<long>(data.maxExecutionTime));
}

// Priority changes, for the driver path. The caller holds the driver state's
// mutex.
void applyPriority(process_data& data, job_entry& entry, driver_state& state, bool master) {
  const int priority = load(entry.priority);
  const bool allUp = data.threadsAllUp.load();
  if (priority != state.lastPriority) {
    if (master && allUp) {
      sendToNodes("SETPRIORITY", load(entry.jobNumber), &priority);
      state.lastPriority = priority;
      data.priorityResend.store(false);
    } else if (!master) {
      state.lastPriority = priority;
    }
    setProcessPriority(priority, 0);
  } else if (data.priorityResend.load() && priority != 0 && master && allUp) {
    sendToNodes("SETPRIORITY", load(entry.jobNumber), &priority);
    data.priorityResend.store(false);
  }
}

[[noreturn]] void killFromDriver(process_data& data, job_entry* entry, bool master) {
  if (master) sendToNodes("KILLJOB", data.jobNumber(), nullptr);
  for (int step = 0; step < kKillWaitSteps; ++step) {
    sleepMs(kPollMs);
    if (data.runningSearchThreads.load() <= 0) break;
  }
  if (entry) store(entry->killAcknowledged, 1);
  error_reporter::report(ERR_JOB_REQUESTED_TO_EXIT, data.jobNumber(), data.jobNumber());
  // Search threads may still run: the process ends without running the
  // destructors of the objects they use, after removing what the search
  // leaves behind.
  deleteTempFiles(false, data.resultsFile().c_str());
  std::fflush(nullptr);
  std::_Exit(255);
}

int requestedAction(job_entry* entry) {
  if (timeLimitKill.load()) return kJobKill;
  return entry ? load(entry->jobControl) : kJobRun;
}

}  // namespace

int checkJobControl(int caller) {
  process_data& data = processData();
  job_entry* entry = data.jobEntry();
  const bool master = isClusterMaster();
  if (caller >= 0) {
    for (;;) {
      const int action = requestedAction(entry);
      if (action == kJobKill) throw CFinishThreadException();
      if (action != kJobPause) return action;
      sleepMs(kPollMs);
    }
  }
  driver_state& state = driverState();
  std::unique_lock lock(state.mutex);
  checkTimeLimit(data, entry);
  const int action = requestedAction(entry);
  if (action == kJobKill) {
    lock.unlock();
    killFromDriver(data, entry, master);
  }
  if (entry) applyPriority(data, *entry, state, master);
  if (action == kJobPause && master && !state.pauseSent) {
    sendToNodes("PAUSEJOB", data.jobNumber(), nullptr);
    state.pauseSent = true;
  } else if (action == kJobRun && master && state.pauseSent) {
    sendToNodes("RESUMEJOB", data.jobNumber(), nullptr);
    state.pauseSent = false;
  }
  return action;
}

void job_control_thread::start() {
  stop();
  processData().stopJobControlThread.store(false);
  thread_ = std::thread([] {
    process_data& data = processData();
    while (!data.stopJobControlThread.load()) {
      checkJobControl(kJobControlDriver);
      for (int waited = 0; waited < kPollMs && !data.stopJobControlThread.load(); waited += 50) sleepMs(50);
    }
  });
}

void job_control_thread::stop() {
  if (!thread_.joinable()) return;
  processData().stopJobControlThread.store(true);
  thread_.join();
}

}  // namespace vendrax
