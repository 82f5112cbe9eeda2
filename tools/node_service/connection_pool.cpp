#include "tools/node_service/connection_pool.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

namespace vendrax {

connection_pool::connection_pool(std::size_t limit) : limit_(limit), watcher_([this] { watch(); }) {}

connection_pool::~connection_pool() {
  stopAll();
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  changed_.notify_all();
  watcher_.join();
}

bool connection_pool::start(int fd, std::function<void()> serve) {
  std::lock_guard lock(mutex_);
  reapEnded();
  if (stopping_ || serving_ >= limit_) return false;
  ++serving_;
  deadlines_[fd] = clock::time_point::max();
  auto self = workers_.emplace(workers_.end());
  try {
    // The new thread takes the mutex only in finish, after start has returned.
    self->thread = std::thread([this, self, fd, serve = std::move(serve)] {
      serve();
      finish(self, fd);
    });
  } catch (const std::system_error&) {  // no thread could be made
    workers_.erase(self);
    deadlines_.erase(fd);
    --serving_;
    return false;
  }
  return true;
}

void connection_pool::finish(std::list<worker>::iterator self, int fd) {
  std::lock_guard lock(mutex_);
  // Closed under the mutex, after leaving the deadlines: the watcher never
  // shuts down a descriptor number that has been reused.
  deadlines_.erase(fd);
  ::close(fd);
  self->done = true;
  --serving_;
  changed_.notify_all();
}

void connection_pool::reapEnded() {
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (!it->done) {
      ++it;
      continue;
    }
    it->thread.join();  // it has left finish: nothing of it holds the mutex
    it = workers_.erase(it);
  }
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

void connection_pool::clearDeadline(int fd) {
  std::lock_guard lock(mutex_);
  auto found = deadlines_.find(fd);
  if (found != deadlines_.end()) found->second = clock::time_point::max();
}

void connection_pool::stopAll() {
  std::list<worker> ended;
  {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    for (const auto& entry : deadlines_) ::shutdown(entry.first, SHUT_RDWR);
    changed_.wait(lock, [this] { return serving_ == 0; });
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
