// The node service's door: one thread accepts every connection and carries
// each through the cluster handshake in one poll loop, in a handshake place
// of its own (handshake_places.h), and hands the connection to the pool's
// places of work (connection_pool.h) only once the master proved the
// secret. A connection in its handshake costs a place, a descriptor and a
// few hundred bytes, never a thread:
// - each message must be a master's from its first byte on: the first
//   wrong byte ends the handshake at once, and no more is read than a
//   master's message holds;
// - the handshake must be over by its deadline;
// - a connection that ends, fails or makes way for a newer one is closed at
//   once;
// - failed handshakes are counted per source address and told as messages
//   536 and 537 once a minute (handshake_failures.h); a connection closed
//   before its first byte, a probe of whether the service listens, is no
//   failure, nor is one that made way while its address held no more
//   places than any other;
// - memory or a thread that cannot be had ends the one connection that
//   needed it, told as message 538, never the service.
// While every place of work is taken a new connection is answered "Error
// node busy" and closed, and so is a master whose handshake ends when every
// place has been taken meanwhile.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

#include "common/cluster/m_socket.h"
#include "tools/node_service/connection_pool.h"
#include "tools/node_service/handshake_failures.h"
#include "tools/node_service/handshake_places.h"

namespace vendrax {

class node_door {
 public:
  // Every accepted connection copies the listener's record. serve runs in
  // the connection's thread once the master proved the secret, with the
  // socket's channel set and the node's greeting sent.
  node_door(const m_socket& listener, const std::string& secret, std::size_t handshakePlaces,
            std::chrono::milliseconds handshakeDeadline, connection_pool& pool, std::function<void(m_socket&)> serve);

  // Serves until running turns false and the listener is shut down; then
  // closes the handshakes and tells the failures counted.
  void run(const std::atomic<bool>& running);

 private:
  using clock = std::chrono::steady_clock;

  // Accepts the connections waiting, a round's worth at most; false when
  // accepting failed for a reason other than none waiting.
  bool acceptWaiting(clock::time_point now);
  // Sends what waits to be sent and reads what came, as far as the socket
  // allows now.
  void step(int fd, clock::time_point now);
  // Takes the master's message once it came whole.
  void takeMessage(handshake& h, clock::time_point now);
  // The master proved the secret: the pool's place of work, or "Error node
  // busy" (538 when no thread or memory could be had for it).
  void handOver(handshake h);
  // Runs the work of the connection fd; memory that runs out in it ends
  // that connection alone (538).
  template <class Work>
  void guarded(int fd, Work work);
  // Closes the connection; a failed handshake is counted.
  void end(const handshake& h, bool failed, clock::time_point now);
  void tellFailures(clock::time_point now);

  const m_socket listener_;
  const std::string secret_;
  const std::chrono::milliseconds handshakeDeadline_;
  connection_pool& pool_;
  std::function<void(m_socket&)> serve_;
  handshake_places places_;
  handshake_failures failures_;
  const std::size_t acceptsPerRound_;
};

// The address of the peer of a connection as text; "unknown" when it has
// none or one of another family.
std::string peerAddressText(int fd);

}  // namespace vendrax
