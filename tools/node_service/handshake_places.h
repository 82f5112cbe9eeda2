// The places of the node service's handshakes: every connection holds one
// from its accept until it proved the cluster secret (or failed), and the
// service's door carries all of them in one loop, without a thread each.
// When every place is taken, a new connection takes the place of one drawn
// at random (random early drop): of those that sent part of their first
// message and not all of it, which no master does (it sends its first
// message in one piece as soon as it is connected), or of all when there
// are none. A peer without the secret that fills the places with such
// connections, and opens a new one for each that is shut, so only ever
// shuts its own; one that fills them with silent connections, or with
// whole first messages, leaves a master the odds of a draw among the
// places for each connection it opens during the master's round trip.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "common/cluster/node_auth.h"

namespace vendrax {

// One connection in its handshake.
struct handshake {
  handshake(int fd, std::string source, std::chrono::steady_clock::time_point deadline, const std::string& secret)
      : fd(fd), source(std::move(source)), deadline(deadline), proof(secret) {}
  int fd;
  std::string source;  // the peer's address
  std::chrono::steady_clock::time_point deadline;
  master_challenge proof;
  std::string received;  // of the master's message being read
  std::string unsent;    // of the node's reply
  bool heard = false;      // a byte came from the peer
  bool requested = false;  // the master's first message came whole and was answered
};

class handshake_places {
 public:
  handshake_places(std::size_t places, std::uint64_t seed);

  // Adds the handshake; when every place was taken, the one that made way
  // for it is returned, out of its place (its connection still open).
  std::optional<handshake> admit(handshake entry);
  // The handshake of fd; null when it holds no place.
  handshake* find(int fd);
  // Takes the handshake of fd, which holds a place, out of it.
  handshake take(int fd);

  std::vector<handshake>& held() { return held_; }

 private:
  std::size_t places_;
  std::mt19937_64 draw_;
  std::vector<handshake> held_;  // in no order
};

}  // namespace vendrax
