#include "nph_tolvex/run/job_control.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <new>
#include <string>
#include <system_error>

#include "common/bridge/common_config.h"
#include "common/bridge/engine_config.h"
#include "common/cluster/node_admin.h"
#include "common/jobs/control_file_layout.h"
#include "common/messages/error_numbers.h"
#include "common/messages/error_reporter.h"
#include "common/sys/memory.h"
#include "common/sys/sys_utils.h"
#include "nph_tolvex/model/process_data.h"
#include "nph_tolvex/run/cluster_node.h"
#include "nph_tolvex/run/search_run.h"
#include "nph_tolvex/results/results_folder.h"
#include "platform/os_error.h"
#include "quorlib/config/vx_clusterparams.h"
#include "quorlib/security/vx_security_session.h"

namespace vendrax {

namespace {

constexpr int kKillWaitSteps = 5;
// The longest single sleep of a wait that a stop request may cut short.
constexpr int kStopCheckMs = 50;

std::atomic<int> pollMs{kJobControlPollMs};
std::atomic<std::uint64_t> polls{0};

// Waits one interval before the next look at the job entry, and counts it.
// When stop is given and gets set, the wait ends early and is not counted.
void waitForNextPoll(const std::atomic<bool>* stop = nullptr) {
  const int interval = pollMs.load();
  if (stop == nullptr) {
    sleepMs(interval);
  } else {
    for (int waited = 0; waited < interval; waited += kStopCheckMs) {
      if (stop->load()) return;
      sleepMs(std::min(kStopCheckMs, interval - waited));
    }
  }
  polls.fetch_add(1);
}

// What the driver and its job-control thread keep between their calls. Never
// destroyed, so that a thread still waiting for it while the process ends
// finds it intact.
struct job_control_state {
  std::mutex mutex;
  int lastPriority = 0;
  bool pauseSent = false;
};
job_control_state& jobControlState() {
  static job_control_state* state = new job_control_state;
  return *state;
}

// Set once the execution-time limit is passed: the search is killed whatever
// the entry says afterwards.
std::atomic<bool> timeLimitKill{false};

// The termination signal that came first (0: none), set by its handler and
// read like timeLimitKill.
std::atomic<int> terminationSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler sets it");

// How the run ends: still running, killed (one kill runs), or ending on its
// own. Never destroyed, like jobControlState.
enum run_phase : int { kRunPhaseRunning, kRunPhaseKilling, kRunPhaseFinishing };
struct run_end {
  std::atomic<int> phase{kRunPhaseRunning};
  std::mutex files;  // see holdRunFiles
  std::atomic<results_folder*> folder{nullptr};  // see recordRunFolder
  std::atomic<bool> nameGiven{false};
};
run_end& runEnd() {
  static run_end* end = new run_end;
  return *end;
}

// For a thread that must not go on while a kill ends the process.
[[noreturn]] void waitForTheEnd() {
  for (;;) waitForNextPoll();
}

// Claims the end of the run for a kill: false when the run is ending on its
// own; another kill already under way keeps the caller here.
bool claimKill() {
  int phase = kRunPhaseRunning;
  if (runEnd().phase.compare_exchange_strong(phase, kRunPhaseKilling)) return true;
  if (phase == kRunPhaseFinishing) return false;
  waitForTheEnd();
}

std::int32_t load(std::int32_t& field) { return std::atomic_ref<std::int32_t>(field).load(); }
void store(std::int32_t& field, std::int32_t value) { std::atomic_ref<std::int32_t>(field).store(value); }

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
void applyPriority(process_data& data, job_entry& entry, job_control_state& state, bool master) {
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

struct termination_signal {
  int number;
  const char* name;
};
constexpr termination_signal kTerminationSignals[] = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}};

// Takes the locks of both standard streams, trying for up to a second: a
// thread writing to one holds its lock for a moment, a thread blocked on one
// (a reader that went away without closing) for ever.
constexpr int kStreamLockAttempts = 100;
constexpr int kStreamLockWaitMs = 10;
bool lockStandardStreams() {
  for (int attempt = 0; attempt < kStreamLockAttempts; ++attempt) {
    if (::ftrylockfile(stdout) == 0) {
      if (::ftrylockfile(stderr) == 0) return true;
      ::funlockfile(stdout);
    }
    sleepMs(kStreamLockWaitMs);
  }
  return false;
}

// Says why the run ends: message 426 for a kill from job control or the time
// limit, message 520 with the signal's name for a termination signal. That
// one ends the run as a failed run's last message does (FATAL_ERROR on
// standard output in a command-line run, on the page otherwise), though
// the kill ends the process, and so needs the standard streams: when they
// cannot be had, it is left out rather than waited for.
void reportKill(int job) {
  const int signal = terminationSignal.load();
  if (signal == 0) {
    error_reporter::report(ERR_JOB_REQUESTED_TO_EXIT, job, job);
    return;
  }
  std::string name = std::to_string(signal);
  for (const termination_signal& known : kTerminationSignals) {
    if (known.number == signal) name = known.name;
  }
  if (!lockStandardStreams()) return;
  error_reporter::reportOwnEnd(ERR_SEARCH_STOPPED_BY_SIGNAL, job, name.c_str());
  ::funlockfile(stderr);
  ::funlockfile(stdout);
}

// The kill: returns only when the run is ending on its own.
void killRun(process_data& data) {
  if (!claimKill()) return;
  if (isClusterMaster()) sendToNodes("KILLJOB", data.jobNumber(), nullptr);
  for (int step = 0; step < kKillWaitSteps; ++step) {
    waitForNextPoll();
    if (data.runningSearchThreads.load() <= 0) break;
  }
  if (job_entry* entry = data.jobEntry()) {
    store(entry->killAcknowledged, 1);
    // Nobody else ends the entry of a process that is gone.
    if (load(entry->endTime) == 0) {
      store(entry->status, kJobCrashed);
      store(entry->endTime, static_cast<std::int32_t>(std::time(nullptr)));
    }
  }
  // Search threads may still run: the process ends without running the
  // destructors of the objects they use, after removing what the search
  // leaves behind. The results file's path is recorded under the lock once
  // the file exists; the lock stays held, so nothing creates another. The
  // files go first: the program's main thread may be blocked on a stream
  // the message would have to wait for.
  runEnd().files.lock();
  removeUnfinishedRunFiles();
  removeNodeJobFiles();
  reportKill(data.jobNumber());
  for (std::FILE* stream : {stdout, stderr}) {
    if (::ftrylockfile(stream) != 0) continue;
    std::fflush(stream);
    ::funlockfile(stream);
  }
  std::_Exit(255);
}

int requestedAction(job_entry* entry) {
  if (timeLimitKill.load() || terminationSignal.load() != 0) return kJobKill;
  return entry ? load(entry->jobControl) : kJobRun;
}

int signalPipe[2] = {-1, -1};

extern "C" void onTerminationSignal(int signal) {
  const int saved = errno;
  int none = 0;
  terminationSignal.compare_exchange_strong(none, signal);
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
  errno = saved;
}

// The work of a thread of job control; memory that runs out in it ends the
// run on the out-of-memory path rather than through std::terminate.
template <class Work>
void runThreadWork(Work work) {
  try {
    work();
  } catch (const std::bad_alloc&) {
    outOfMemoryHandler();
  }
}

// The thread that runs the kill once a signal has come.
void watchForTermination() {
  char byte;
  for (;;) {
    const ssize_t got = ::read(signalPipe[0], &byte, 1);
    if (got == 1) break;
    if (got < 0 && errno == EINTR) continue;
    return;
  }
  runThreadWork([] { killRun(processData()); });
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
      waitForNextPoll();
    }
  }
  job_control_state& state = jobControlState();
  std::unique_lock lock(state.mutex);
  checkTimeLimit(data, entry);
  const int action = requestedAction(entry);
  if (action == kJobKill) {
    lock.unlock();
    killRun(data);
    return action;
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

void startTerminationWatch() {
  if (::pipe2(signalPipe, O_CLOEXEC) != 0) {
    error_reporter::report(ERR_MAKING_PIPE, processData().jobNumber(),
                           platform::os_error_text(platform::last_os_error()).c_str());
    return;
  }
  // A full pipe already holds what the watching thread needs.
  ::fcntl(signalPipe[1], F_SETFL, O_NONBLOCK);
  try {
    std::thread(watchForTermination).detach();
  } catch (const std::system_error& failure) {
    error_reporter::report(ERR_CREATE_THREAD, processData().jobNumber(), failure.what());
    return;
  }
  struct sigaction action {};
  action.sa_handler = onTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const termination_signal& signal : kTerminationSignals) {
    struct sigaction current {};
    if (::sigaction(signal.number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    ::sigaction(signal.number, &action, nullptr);
  }
}

void endTerminationWatch() {
  int phase = kRunPhaseRunning;
  if (runEnd().phase.compare_exchange_strong(phase, kRunPhaseFinishing) || phase == kRunPhaseFinishing) return;
  waitForTheEnd();
}

std::unique_lock<std::mutex> holdRunFiles() { return std::unique_lock(runEnd().files); }

void recordRunFolder(results_folder* folder, bool nameGiven) {
  runEnd().nameGiven.store(nameGiven);
  runEnd().folder.store(folder);
}

void removeUnfinishedRunFiles() {
  if (results_folder* folder = runEnd().folder.load()) {
    deleteTempFiles(*folder, false, processData().resultsFile(), runEnd().nameGiven.load());
  }
}

void setJobControlPollMs(int ms) { pollMs.store(std::max(1, ms)); }

std::uint64_t jobControlPolls() { return polls.load(); }

void job_control_thread::start() {
  stop();
  processData().stopJobControlThread.store(false);
  thread_ = std::thread([] {
    runThreadWork([] {
      process_data& data = processData();
      while (!data.stopJobControlThread.load()) {
        checkJobControl(kJobControlDriver);
        waitForNextPoll(&data.stopJobControlThread);
      }
    });
  });
}

void job_control_thread::stop() {
  if (!thread_.joinable()) return;
  processData().stopJobControlThread.store(true);
  thread_.join();
}

}  // namespace vendrax
