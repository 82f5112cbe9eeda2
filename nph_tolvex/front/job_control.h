// Job control of a running search and the clean-up of its temporary files.
//
// Another process (the monitor program, the job pages through a unique task)
// changes a running search by writing into the search's job entry in the
// mapped control file: a priority (-20 to 20) and a requested action (0 run,
// 1 kill, 2 pause). The search polls the entry through checkJobControl
// (declared with the engine's shared names): once a second from the search
// driver and from the job-control thread below (caller kJobControlDriver),
// and from inside each search thread (caller: the thread's index, 0 and up).
// On the cluster master every change is passed on to the nodes.
//
// How the entry is used:
// - its priority and requested action are read with atomic loads, once per
//   pass, and every decision of the pass is taken on that one reading;
// - the search writes only the requested action (a kill when the session's
//   execution-time limit is passed) and the kill acknowledgement, with
//   atomic stores; a kill decided by the limit stays decided even when
//   another process writes the action again afterwards;
// - the state kept between driver calls (the last priority applied, whether
//   a pause was sent to the nodes) is guarded by a mutex, since the driver
//   and its job-control thread call at the same time.
#pragma once

#include <thread>

#include "nph_tolvex/model/engine_names.h"

namespace vendrax {

// The requested actions of a job entry.
enum job_action : int { kJobRun = 0, kJobKill = 1, kJobPause = 2 };

// Thrown by checkJobControl inside a search thread (caller 0 or more) when
// the search is killed; the thread procedure catches it and ends the thread.
class CFinishThreadException {};

// Polls checkJobControl(kJobControlDriver) once a second on a thread of its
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

// Removes the temporary files of a search when it ends: with searchCompleted
// the results file stays and its ".inp" copy of the request goes; without,
// the results file goes together with its ".flg" flag file and the ".part"
// file the results file is written to until it is complete. Then the
// section files ("<path>.sumque", ".sumqued", ".etsumque", ".pepres",
// ".pepresd", ".etpepres", ".queries", ".tmp", ".tmp.unsort") and every
// query file "<path>.que.*". Only files this search made in the results
// folder (results_folder.h) are removed: nothing when the path is not the
// results file of this search, never a results or flag file that this
// search did not write, never a file of another search. Nothing happens for
// a missing or empty path, nor, unless the results file was named with -f,
// for a path that does not end in ".dat" (any case). Failures to remove are
// not reported.
void deleteTempFiles(bool searchCompleted, const char* resultsFile);

}  // namespace vendrax
