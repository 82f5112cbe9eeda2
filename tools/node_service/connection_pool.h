// The node service's connections: each one is served in a thread of its
// own. A connection first holds a handshake place, until it proves the
// cluster secret (promote), and only then takes one of the places of
// authenticated work; the two kinds of place are bounded apart, so that
// connections that have proved nothing never keep a master out of the
// places of its work. When every handshake place is taken, a new
// connection takes the place of the oldest handshake that has not sent a
// byte (of the oldest handshake when all have), which is shut down: a
// master sends its first line as soon as it is connected, so whoever fills
// the handshake places with silent connections, and opens a new one for
// each that is shut, cannot keep a master from its handshake, which lasts a
// round trip or two.
//
// A connection may carry a deadline; when it passes, a watcher thread shuts
// the connection's socket down, so that the serving thread's blocked read or
// write returns and the connection ends. A client that sends nothing, or a
// byte now and then, holds its thread only until its deadline and never
// blocks another client.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <thread>

namespace vendrax {

class connection_pool {
 public:
  connection_pool(std::size_t workLimit, std::size_t handshakeLimit);
  // Shuts every connection down and waits for the threads.
  ~connection_pool();
  connection_pool(const connection_pool&) = delete;
  connection_pool& operator=(const connection_pool&) = delete;

  // Serves the connected socket fd with serve in a new thread, in a
  // handshake place; the pool closes fd when serve returns. False, with fd
  // left to the caller, when every place of authenticated work is taken or
  // the pool is stopping.
  bool start(int fd, std::function<void()> serve);

  // The connection fd proved the secret: it leaves its handshake place for
  // a place of authenticated work. False when none is free, or when the
  // connection lost its handshake place to a newer one.
  bool promote(int fd);

  // The connection fd has sent its first byte.
  void heard(int fd);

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
  enum class place { handshake, work, none };
  struct connection {
    clock::time_point deadline = clock::time_point::max();
    place held = place::handshake;
    std::uint64_t arrival = 0;  // the order of arrival: the oldest has the lowest
    bool spoken = false;        // a byte came from the peer
  };

  void watch();
  // Joins the threads that have ended; the mutex is held.
  void reapEnded();
  // Shuts the oldest silent handshake (else the oldest) down and frees its
  // place; the mutex is held.
  void dropOldestHandshake();
  void finish(std::list<worker>::iterator self, int fd);

  const std::size_t workLimit_;
  const std::size_t handshakeLimit_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<int, connection> connections_;  // one per open connection
  std::list<worker> workers_;
  std::size_t working_ = 0;     // connections in places of authenticated work
  std::size_t handshaking_ = 0;  // connections in handshake places
  std::size_t threads_ = 0;     // serving threads that have not finished
  std::uint64_t arrivals_ = 0;
  bool stopping_ = false;
  bool ending_ = false;
  std::thread watcher_;
};

}  // namespace vendrax
