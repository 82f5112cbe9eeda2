/*
 * Serves each connection in its own thread, with one mutex over the shared state. A place is an
 * entry in deadlines_, while threads_ counts the threads still to finish; the two differ after
 * handOff. start takes the place, runs the thread and stores it, finish gives the place back from
 * that thread, and a later start or stopAll joins it. The watcher sleeps on changed_ until the
 * nearest deadline.
 */
#include "tools/node_service/connection_pool.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <system_error>

namespace vendrax {

// watcher_ is declared last, so the mutex, condition and tables that watch uses exist before its
// thread begins.
connection_pool::connection_pool(std::size_t places) : places_(places), watcher_([this] { watch(); }) {}

connection_pool::~connection_pool() {
  stopAll();
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex, so the watcher cannot miss it between testing ending_ and going to
    // sleep.
    ending_ = true;
  }
  changed_.notify_all();
  watcher_.join();
}

bool connection_pool::full() {
  std::lock_guard lock(mutex_);
  return stopping_ || deadlines_.size() >= places_;
}

connection_pool::start_result connection_pool::start(int fd, std::function<void()> serve) {
  std::list<worker> ended;
  std::list<worker>::iterator self;
  start_result result = start_result::started;
  {
    std::lock_guard lock(mutex_);
    ended = takeEnded();
    if (stopping_ || deadlines_.size() >= places_) {
      result = start_result::full;
    } else {
      try {
        self = workers_.emplace(workers_.end());
        try {
          deadlines_[fd] = clock::time_point::max();
        } catch (const std::bad_alloc&) {
          workers_.erase(self);
          throw;
        }
        // Counted before the thread exists, because finish may run and subtract before start takes
        // the lock again.
        ++threads_;
      } catch (const std::bad_alloc&) {
        result = start_result::no_memory;
      }
    }
  }
  for (worker& w : ended) w.thread.join();  // each has left finish
  if (result != start_result::started) return result;
  // Made outside the lock: the new thread takes the lock only in finish.
  std::thread thread;
  try {
    thread = std::thread([this, self, fd, serve = std::move(serve)] {
      serve();
      finish(self, fd);
    });
  } catch (const std::system_error&) {
    result = start_result::no_thread;
  } catch (const std::bad_alloc&) {
    result = start_result::no_memory;
  }
  std::lock_guard lock(mutex_);
  if (result != start_result::started) {
    workers_.erase(self);
    deadlines_.erase(fd);
    --threads_;
    changed_.notify_all();
    return result;
  }
  // Storing the thread makes the worker joinable, and only then can takeEnded take it; finish may
  // have set done already.
  self->thread = std::move(thread);
  return result;
}

void connection_pool::finish(std::list<worker>::iterator self, int fd) {
  std::lock_guard lock(mutex_);
  // Closed under the mutex, after leaving the table: the watcher never
  // shuts down a descriptor number that has been reused.
  deadlines_.erase(fd);
  ::close(fd);
  self->done = true;
  --threads_;
  changed_.notify_all();
}

std::list<connection_pool::worker> connection_pool::takeEnded() {
  std::list<worker> ended;
  for (auto it = workers_.begin(); it != workers_.end();) {
    auto next = std::next(it);
    // A thread is joinable once start has stored it; until then it is not
    // taken, even when it has ended.
    if (it->done && it->thread.joinable()) ended.splice(ended.end(), workers_, it);
    it = next;
  }
  return ended;
}

void connection_pool::setDeadline(int fd, std::chrono::milliseconds fromNow) {
  {
    std::lock_guard lock(mutex_);
    auto found = deadlines_.find(fd);
    if (found == deadlines_.end()) return;
    found->second = clock::now() + fromNow;
  }
  changed_.notify_all();
}

// No notification is needed: the watcher at worst wakes at the old deadline, finds nothing due and
// sleeps again.
void connection_pool::clearDeadline(int fd) {
  std::lock_guard lock(mutex_);
  auto found = deadlines_.find(fd);
  if (found != deadlines_.end()) found->second = clock::time_point::max();
}

// full counts deadlines_, so this frees the place at once, but threads_ still holds the thread and
// stopAll waits for it; the erase in finish then finds nothing.
void connection_pool::handOff(int fd) {
  std::lock_guard lock(mutex_);
  deadlines_.erase(fd);
}

void connection_pool::stopAll() {
  std::list<worker> ended;
  {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    for (const auto& entry : deadlines_) ::shutdown(entry.first, SHUT_RDWR);
    // Every thread has then finished, and start, called from this thread,
    // has stored it.
    changed_.wait(lock, [this] { return threads_ == 0; });
    ended.swap(workers_);
  }
  for (worker& w : ended) w.thread.join();
}

void connection_pool::watch() {
  std::unique_lock lock(mutex_);
  while (!ending_) {
    const auto now = clock::now();
    auto next = clock::time_point::max();
    for (auto& [fd, deadline] : deadlines_) {
      if (deadline <= now) {
        ::shutdown(fd, SHUT_RDWR);
        // Reset so that the next pass neither shuts the socket down again nor returns at once from
        // a wait on a time already past.
        deadline = clock::time_point::max();
      }
      next = std::min(next, deadline);
    }
    if (next == clock::time_point::max())
      changed_.wait(lock);
    else
      changed_.wait_until(lock, next);
  }
}

}  // namespace vendrax
