// The workers the node service started for masters' searches: recorded by
// job, so that "KILLJOB" and "SETPRIORITY" reach a job's workers, and
// collected by one thread of the service's own, made as the service starts:
// when a worker ends, however it ended (the out-of-memory killer's SIGKILL
// leaves it no step of its own), it is forgotten and its job folder with the
// master's query files goes. No thread is made for a worker, so none that
// cannot be made leaves a started worker uncollected. When the service
// stops, the thread ends with it; the workers still running run on, and
// their folders stay.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "tools/node_service/job_folder.h"

namespace vendrax {

class worker_reaper {
 public:
  // Makes the collecting thread (std::system_error when it cannot be made).
  worker_reaper();
  // Ends the collecting thread and waits for it.
  ~worker_reaper();
  worker_reaper(const worker_reaper&) = delete;
  worker_reaper& operator=(const worker_reaper&) = delete;

  // Starts a worker of the job with spawn (0 and the worker's process id,
  // or a system error number) and records it with its folder at once, so
  // that no "KILLJOB" misses a worker that runs. Returns spawn's result;
  // when the worker did not start, its folder is removed.
  int start(int job, std::unique_ptr<job_folder> folder, const std::function<int(pid_t&)>& spawn);
  // SIGTERM to the job's workers.
  void kill(int job);
  // The job's workers get the nice value, where the system allows it.
  void setPriority(int job, int nice);

 private:
  struct worker {
    int job = 0;
    pid_t pid = -1;
    std::unique_ptr<job_folder> folder;
  };

  void collect();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::list<worker> workers_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace vendrax
