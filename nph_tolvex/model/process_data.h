// The search program's process-wide run record: what job control, the
// termination signals and the fatal-error hooks must reach from any thread
// at any time (the start time and execution limit, the job number, the
// unique task and security session, the job entry, the control file and the
// search threads). One object, created on first use and freed at process
// exit; get it with processData(). What belongs to the run alone travels
// apart from it: the program's entry owns the search request, the block's
// query list, the results folder and the run's own record (run_state:
// times of its phases, sub-cluster, stages) and hands them down by
// reference, and code below the entry takes the job number of its messages
// from what it is handed (the request's job, the results writer's, or a job
// number argument), not from here.
//
// Who writes what:
// - the program's entry fills the start time, task and session before the
//   search starts;
// - the search driver records the job entry it creates (setJobEntry),
//   registers its thread contexts and sets threadsAllUp;
// - checkJobControl (job_control.h) reads the job entry and the limits.
// Fields touched by the search threads or by the job-control thread while the
// search runs are atomics; the rest is written by the program's main thread
// only, before the threads start or after they have been joined.
//
// The job number, the job entry, the unique task, the results file path and
// the session's user id are also what the fatal-error hooks need; the setters
// below keep the hooks' record (fatalHookContext) equal to this record, so set
// them only through the setters.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

namespace vendrax {

class mmapfile;
class vx_security_session;
class vx_uniquetask;
struct job_entry;
class search_thread_context;

class process_data {
 public:
  static constexpr int kMaxThreadSlots = 1024;
  static constexpr int kInitialJobNumber = -8;

  process_data();
  ~process_data();
  process_data(const process_data&) = delete;
  process_data& operator=(const process_data&) = delete;

  // --- the run's start, from which job control counts its execution time
  std::time_t startTime = 0;  // set by the program's entry

  // --- identity of the run
  int jobNumber() const { return jobNumber_.load(std::memory_order_relaxed); }
  // Sets the job number here and in the fatal hooks' record.
  void setJobNumber(int number);
  // Seconds from the user's permitted task 8; 0 means no limit.
  int maxExecutionTime = 0;

  // Set once the driver sees at least one search thread running and none
  // still starting.
  std::atomic<bool> threadsAllUp{false};

  // --- the unique task (--taskID); owned: deleted by the program's entry at
  // the end of the run or by the task's fatal-error hook.
  vx_uniquetask* uniqueTask() const;
  void setUniqueTask(vx_uniquetask* task);
  // Updates the task (when there is one) with the status, value, results file
  // path, job number and the session's user id.
  void updateUniqueTask(int status, int value);
  // Deletes the task and forgets it.
  void releaseUniqueTask();

  // --- this search's entry in the mapped control file (null until the
  // search creates it). The monitor program writes its priority and
  // requested action at any time; read them with atomic loads.
  job_entry* jobEntry() const { return jobEntry_.load(std::memory_order_acquire); }
  void setJobEntry(job_entry* entry);

  // The results file path, once the results file has been opened.
  const std::string& resultsFile() const { return resultsFile_; }
  void setResultsFile(const std::string& path);

  // --- the search threads. The search driver registers the contexts of the
  // block's threads here (threadContexts[0 .. threadContextCount - 1]).
  // runningSearchThreads counts the threads whose context has the status
  // "still running": the driver raises it for each thread it starts and each
  // thread lowers it when it ends, however it ends. The kill step of
  // checkJobControl waits for it to reach 0.
  std::atomic<int> threadContextCount{0};
  std::array<search_thread_context*, kMaxThreadSlots> threadContexts{};
  std::atomic<int> runningSearchThreads{0};

  // The control file mapping through which the search creates its job entry.
  mmapfile& controlFile() { return *controlFile_; }

  // --- the security session of --sessionID, or the one the permissions
  // check opens; owned.
  vx_security_session* session() const { return session_.get(); }
  void setSession(std::unique_ptr<vx_security_session> session);
  // The session's user id, 0 without a session.
  int userId() const;

  // --- job control
  // Set by the program's entry when a block's queries are read: the next
  // driver call of checkJobControl sends the current priority to the
  // cluster nodes again.
  std::atomic<bool> priorityResend{false};
  // Set by the search driver to end its job-control thread.
  std::atomic<bool> stopJobControlThread{false};

 private:
  std::atomic<int> jobNumber_{kInitialJobNumber};
  std::atomic<job_entry*> jobEntry_{nullptr};
  std::string resultsFile_;
  // Members go in reverse order: the control file mapping is closed before
  // the session is freed.
  std::unique_ptr<vx_security_session> session_;
  std::unique_ptr<mmapfile> controlFile_;
};

// The process's one run record.
process_data& processData();

// Empties the run record's table of search contexts: every slot null, the
// count 0. The search driver owns its contexts and frees them itself; it
// calls this once their threads have been joined, so that the table never
// points at a freed context. Main thread only.
void releaseSearchContexts();

}  // namespace vendrax
