/*
 * Keeps started child processes in a mutex-guarded list and reaps them on one thread. That thread
 * polls each pid with waitpid, unlists the ended ones and removes their folders with the mutex
 * released. A new entry or a stop wakes it through the condition variable.
 */
#include "tools/node_service/worker_reaper.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>

namespace vendrax {

namespace {

// How often the thread looks whether a running worker has ended.
constexpr auto kLookAgain = std::chrono::milliseconds(100);

}  // namespace

// thread_ is declared last, so the mutex, list and flag exist before collect() uses them.
worker_reaper::worker_reaper() : thread_([this] { collect(); }) {}

worker_reaper::~worker_reaper() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

int worker_reaper::start(int job, std::unique_ptr<job_folder> folder, const std::function<int(pid_t&)>& spawn) {
  int failed = 0;
  {
    std::lock_guard lock(mutex_);
    // Recorded before it starts: nothing is allocated once it runs.
    auto self = workers_.emplace(workers_.end());
    failed = spawn(self->pid);
    if (failed == 0) {
      self->job = job;
      self->folder = std::move(folder);
    } else {
      workers_.erase(self);
    }
  }
  if (failed != 0) {
    folder->remove();
    return failed;
  }
  changed_.notify_all();
  return 0;
}

void worker_reaper::kill(int job) {
  std::lock_guard lock(mutex_);
  // collect() reaps and unlists under this same mutex, so no pid it has reaped, which the system
  // may reuse, is signalled here.
  for (const worker& w : workers_)
    if (w.job == job) ::kill(w.pid, SIGTERM);
}

void worker_reaper::setPriority(int job, int nice) {
  std::lock_guard lock(mutex_);
  for (const worker& w : workers_)
    if (w.job == job) ::setpriority(PRIO_PROCESS, static_cast<id_t>(w.pid), nice);
}

void worker_reaper::collect() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    std::list<worker> ended;
    for (auto at = workers_.begin(); at != workers_.end();) {
      auto next = std::next(at);
      int status = 0;
      const pid_t got = ::waitpid(at->pid, &status, WNOHANG);
      // Splicing moves the node to the other list, hence next is taken beforehand.
      if (got == at->pid || (got < 0 && errno == ECHILD)) ended.splice(ended.end(), workers_, at);
      at = next;
    }
    if (!ended.empty()) {
      lock.unlock();
      for (worker& w : ended) w.folder->remove();
      lock.lock();
      // A notification sent while unlocked is lost, so the flag and list are checked again before
      // waiting.
      continue;
    }
    if (workers_.empty())
      changed_.wait(lock);
    else
      changed_.wait_for(lock, kLookAgain);
  }
}

}  // namespace vendrax
