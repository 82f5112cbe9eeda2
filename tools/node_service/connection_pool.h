// The node service's connections: each one is served in a thread of its
// own, at most a fixed number at once. A connection may carry a deadline;
// when it passes, a watcher thread shuts the connection's socket down, so
// that the serving thread's blocked read or write returns and the
// connection ends. A client that sends nothing, or a byte now and then,
// holds its thread only until its deadline and never blocks another client.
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
  explicit connection_pool(std::size_t limit);
  // Shuts every connection down and waits for the threads.
  ~connection_pool();
  connection_pool(const connection_pool&) = delete;
  connection_pool& operator=(const connection_pool&) = delete;

  // Serves the connected socket fd with serve in a new thread; the pool
  // closes fd when serve returns. False, with fd left to the caller, when
  // limit connections are being served already or the pool is stopping.
  bool start(int fd, std::function<void()> serve);

  // Gives the connection fd a deadline that long from now, or takes it away.
  void setDeadline(int fd, std::chrono::milliseconds fromNow);
  void clearDeadline(int fd);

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
  // Joins the threads that have ended; the mutex is held.
  void reapEnded();
  void finish(std::list<worker>::iterator self, int fd);

  const std::size_t limit_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<int, clock::time_point> deadlines_;  // one per open connection
  std::list<worker> workers_;
  std::size_t serving_ = 0;
  bool stopping_ = false;
  bool ending_ = false;
  std::thread watcher_;
};

}  // namespace vendrax
