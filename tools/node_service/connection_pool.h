// The node service's places of authenticated work: each connection that
// proved the cluster secret is served in a thread of its own, and only
// while it holds one of a fixed number of places. A connection costs a
// thread only once it holds a place: the thread is made after the place is
// taken, outside the pool's lock, and a connection that finds every place
// taken gets none (the handshakes before are carried by the service's door
// without a thread each, handshake_places.h).
//
// A connection may carry a deadline; when it passes, a watcher thread shuts
// the connection's socket down, so that the serving thread's blocked read or
// write returns and the connection ends. A master that sends nothing, or a
// byte now and then, holds its place only until its deadline.
//
// full, start and stopAll are called from one thread (the door's); the
// deadlines from the serving threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <thread>

namespace vendrax {

class connection_pool {
 public:
  explicit connection_pool(std::size_t places);
  // Shuts every connection down and waits for the threads.
  ~connection_pool();
  connection_pool(const connection_pool&) = delete;
  connection_pool& operator=(const connection_pool&) = delete;

  // Whether every place is taken (or the pool is stopping).
  bool full();

  enum class start_result { started, full, no_thread, no_memory };
  // Takes a place for the connected socket fd and serves it with serve in a
  // new thread; the pool closes fd when serve returns. serve must throw
  // nothing. Without started, fd is left to the caller and no thread runs:
  // every place is taken or the pool is stopping (full), or no thread or
  // memory could be had for the connection.
  start_result start(int fd, std::function<void()> serve);

  // Gives the connection fd a deadline that long from now, or takes it away.
  void setDeadline(int fd, std::chrono::milliseconds fromNow);
  void clearDeadline(int fd);

  // The connection fd is handed to another process (a search worker) that
  // answers on it from now on: neither a deadline nor stopAll shuts it down,
  // and its place is free. The pool still closes its own descriptor when
  // serve returns.
  void handOff(int fd);

  // Shuts every connection down, refuses new ones and waits until all
  // threads have ended.
  void stopAll();

 private:
  using clock = std::chrono::steady_clock;
  struct worker {
    std::thread thread;
    bool done = false;
  };

  void watch();
  // Takes the workers that have ended out of the list; the mutex is held.
  std::list<worker> takeEnded();
  void finish(std::list<worker>::iterator self, int fd);

  const std::size_t places_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<int, clock::time_point> deadlines_;  // one per connection in a place
  std::list<worker> workers_;
  std::size_t threads_ = 0;  // serving threads that have not finished
  bool stopping_ = false;
  bool ending_ = false;
  std::thread watcher_;
};

}  // namespace vendrax
