// Job control of a running search and the clean-up of its temporary files.
//
// Another process (the monitor program, the job pages through a unique task)
// changes a running search by writing into the search's job entry in the
// mapped control file: a priority (-20 to 20) and a requested action (0 run,
// 1 kill, 2 pause). The search polls the entry through checkJobControl:
// once a second from the search driver, once an interval (kJobControlPollMs)
// from the job-control thread below (caller kJobControlDriver), and from
// inside each search thread (caller: the thread's index, 0 and up), to which
// the driver hands it as the engine's job-control check (job_control_check).
// On the cluster master every change is passed on to the nodes.
//
// How the entry is used:
// - its priority and requested action are read with atomic loads, once per
//   pass, and every decision of the pass is taken on that one reading;
// - the search writes only the requested action (a kill when the session's
//   execution-time limit is passed), and on a kill the acknowledgement, the
//   state "ended by an error" and the end time, with atomic stores; a kill
//   decided by the limit or by a signal stays decided even when another
//   process writes the action again afterwards;
// - one kill runs: a second thread that meets a kill waits for the first to
//   end the process;
// - the state kept between driver calls (the last priority applied, whether
//   a pause was sent to the nodes) is guarded by a mutex, since the driver
//   and its job-control thread call at the same time.
//
// A termination signal (SIGTERM, which a web server sends when the browser
// goes away, SIGINT or SIGHUP) ends the run through the same kill, whether
// the search has started or not: see startTerminationWatch.
#pragma once

#include <cstdint>
#include <mutex>
#include <thread>

#include "nph_tolvex/model/engine_names.h"

namespace vendrax {

class results_folder;

// The requested actions of a job entry.
enum job_action : int { kJobRun = 0, kJobKill = 1, kJobPause = 2 };

// The caller code of checkJobControl for the search driver and its
// job-control thread; a search thread passes its own index (0 and up).
inline constexpr int kJobControlDriver = -1;

// The interval of job control's polls in the running program: the
// job-control thread's polls, a paused search thread's looks at its entry and
// a kill's wait for the search threads are this far apart.
inline constexpr int kJobControlPollMs = 1000;

// Sets the interval (at least 1 ms) for the rest of the process; tests
// shorten it.
void setJobControlPollMs(int ms);

// The waits of one interval that job control has ended in this process, so
// far: tests count polls where they would otherwise wait for seconds.
std::uint64_t jobControlPolls();

// Applies the priority, pause and kill requests of the job's control-file
// entry and the session's time limit; returns the action it found. Inside a
// search thread (caller 0 or more) a kill throws CFinishThreadException
// (engine_names.h), which ends the thread; from the driver it ends the
// process.
int checkJobControl(int caller);

// Polls checkJobControl(kJobControlDriver) once an interval on a thread of its
// own while the search driver waits, so that pause, priority and kill
// requests are applied while no search thread can take them (a cluster
// master waiting for its nodes). start() clears the process's
// stopJobControlThread flag; the thread ends once that flag is set (stop()
// sets it and joins). A kill ends the process from this thread.
class job_control_thread {
 public:
  job_control_thread() = default;
  ~job_control_thread() { stop(); }
  job_control_thread(const job_control_thread&) = delete;
  job_control_thread& operator=(const job_control_thread&) = delete;

  void start();
  void stop();

 private:
  std::thread thread_;
};

// Makes SIGTERM, SIGINT and SIGHUP end the run as a kill from job control
// does: the search threads end at their next check, the job entry (once the
// search has made one) is acknowledged and ended, the temporary files go,
// message 520 names the signal (on standard error in a command-line run, in
// place of the kill's message 426) and the process exits with 255. A signal
// handler may do almost nothing, so the handler only records the signal,
// which the checks of checkJobControl read, and writes a byte into a pipe on
// which a thread of its own waits to run the kill; the kill thus also runs
// before the search starts. A signal that is ignored when this is called (a run
// under nohup) stays ignored. Call once, after the background restart (the
// forked copy keeps no thread of its parent) and before the run creates any
// file.
void startTerminationWatch();

// The run ends on its own from here (its last results are being written): a
// termination signal no longer ends it. When a kill is already under way,
// the caller waits for it to end the process.
void endTerminationWatch();

// Held by the program's entry while it creates the results file and
// records its path: a kill takes it before it removes the run's files, so
// that it finds the results file together with its path.
std::unique_lock<std::mutex> holdRunFiles();

// The run's results folder, which holds its claim on the results file, and
// whether -f named the file. A kill and the fatal path may come at any time
// from any thread, so the folder the program's entry owns is recorded here
// (null: none) for them.
void recordRunFolder(results_folder* folder, bool nameGiven);
// Removes what the unfinished run made in its recorded folder
// (deleteTempFiles for the results file's path of the run record).
void removeUnfinishedRunFiles();

}  // namespace vendrax
