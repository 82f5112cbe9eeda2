#include "tools/node_service/connection_pool.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

namespace vendrax {

namespace {

// Whether a byte from the peer waits on the connection, unread.
bool byteWaiting(int fd) {
  char c = 0;
  return ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 1;
}

}  // namespace

connection_pool::connection_pool(std::size_t workLimit, std::size_t handshakeLimit)
    : workLimit_(workLimit), handshakeLimit_(handshakeLimit), watcher_([this] { watch(); }) {}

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
  if (stopping_ || working_ >= workLimit_) return false;
  if (handshaking_ >= handshakeLimit_) dropOldestHandshake();
  connection& entry = connections_[fd];
  entry = connection{};
  entry.arrival = arrivals_++;
  ++handshaking_;
  ++threads_;
  auto self = workers_.emplace(workers_.end());
  try {
    // The new thread takes the mutex only in promote and finish, after start
    // has returned.
    self->thread = std::thread([this, self, fd, serve = std::move(serve)] {
      serve();
      finish(self, fd);
    });
  } catch (const std::system_error&) {  // no thread could be made
    workers_.erase(self);
    connections_.erase(fd);
    --handshaking_;
    --threads_;
    return false;
  }
  return true;
}

void connection_pool::dropOldestHandshake() {
  auto oldest = connections_.end(), oldestSilent = connections_.end();
  for (auto it = connections_.begin(); it != connections_.end(); ++it) {
    connection& entry = it->second;
    if (entry.held != place::handshake) continue;
    if (oldest == connections_.end() || entry.arrival < oldest->second.arrival) oldest = it;
    entry.spoken = entry.spoken || byteWaiting(it->first);
    if (!entry.spoken && (oldestSilent == connections_.end() || entry.arrival < oldestSilent->second.arrival))
      oldestSilent = it;
  }
  if (oldestSilent != connections_.end()) oldest = oldestSilent;
  if (oldest == connections_.end()) return;
  ::shutdown(oldest->first, SHUT_RDWR);
  oldest->second.held = place::none;
  oldest->second.deadline = clock::time_point::max();
  --handshaking_;
}

bool connection_pool::promote(int fd) {
  std::lock_guard lock(mutex_);
  auto found = connections_.find(fd);
  if (found == connections_.end() || found->second.held != place::handshake) return false;
  found->second.held = place::none;
  --handshaking_;
  if (working_ >= workLimit_) return false;
  found->second.held = place::work;
  ++working_;
  return true;
}

void connection_pool::heard(int fd) {
  std::lock_guard lock(mutex_);
  auto found = connections_.find(fd);
  if (found != connections_.end()) found->second.spoken = true;
}

void connection_pool::finish(std::list<worker>::iterator self, int fd) {
  std::lock_guard lock(mutex_);
  // Closed under the mutex, after leaving the table: the watcher never
  // shuts down a descriptor number that has been reused.
  auto found = connections_.find(fd);
  if (found != connections_.end()) {
    if (found->second.held == place::handshake) --handshaking_;
    if (found->second.held == place::work) --working_;
    connections_.erase(found);
  }
  ::close(fd);
  self->done = true;
  --threads_;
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
    auto found = connections_.find(fd);
    if (found == connections_.end()) return;
    found->second.deadline = clock::now() + fromNow;
  }
  changed_.notify_all();
}

void connection_pool::clearDeadline(int fd) {
  std::lock_guard lock(mutex_);
  auto found = connections_.find(fd);
  if (found != connections_.end()) found->second.deadline = clock::time_point::max();
}

void connection_pool::stopAll() {
  std::list<worker> ended;
  {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    for (const auto& entry : connections_) ::shutdown(entry.first, SHUT_RDWR);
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
    for (auto& [fd, entry] : connections_) {
      if (entry.deadline <= now) {
        ::shutdown(fd, SHUT_RDWR);
        entry.deadline = clock::time_point::max();
      }
      next = std::min(next, entry.deadline);
    }
    if (next == clock::time_point::max())
      changed_.wait(lock);
    else
      changed_.wait_until(lock, next);
  }
}

}  // namespace vendrax
