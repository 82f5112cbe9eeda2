// The places of the node service's handshakes: every connection holds one
// from its accept until it proved the cluster secret (or failed), and the
// service's door carries all of them in one loop, without a thread each.
//
// When every place is taken, a newcomer is admitted in the place of another
// handshake, or refused:
// - one that sent part of its first message and not all of it, which no
//   master does (it sends its first message in one piece as soon as it is
//   connected), makes way first, drawn at random among such;
// - else the places are shared out by source address: an address that
//   holds more places than another, the newcomer counted with its own,
//   makes way from its own, so a peer holding or reopening many connections
//   from few addresses only ever shuts its own, and a master with fewer
//   places than it keeps them. A newcomer of the busiest address takes the
//   place of one of its address's, or is refused when there is none to
//   draw;
// - when every address holds as many places, one is drawn among all
//   (random early drop), or the newcomer is refused when there is none to
//   draw.
// A handshake that has been sent its challenge in the door's current round
// is not drawn: the master's answer can be read no sooner than in the next
// round, whose reads come before its accepts.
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
  std::uint64_t challengedIn = 0;  // the door's round in which it was answered
};

class handshake_places {
 public:
  handshake_places(std::size_t places, std::uint64_t seed);

  // What admitting a newcomer to full places came to.
  struct admission {
    // The handshake that made way, out of its place (its connection still
    // open), or the newcomer itself when it was refused.
    std::optional<handshake> madeWay;
    // Whether that is the doing of its address: a part of a first message,
    // or an address that held more places than another.
    bool ownDoing = false;
  };
  // Adds the handshake when there is a place, or takes one for it as above.
  admission admit(handshake entry);
  // The handshake of fd; null when it holds no place.
  handshake* find(int fd);
  // Takes the handshake of fd, which holds a place, out of it.
  handshake take(int fd);

  // The door's round: a poll of every place, then their reads, then the
  // accepts.
  void beginRound() { ++round_; }
  std::uint64_t round() const { return round_; }

  std::vector<handshake>& held() { return held_; }

 private:
  // Whether the handshake may make way now.
  bool drawable(const handshake& h) const { return !(h.requested && h.challengedIn == round_); }
  // Takes one of the places at random out of them.
  handshake takeOneOf(const std::vector<std::size_t>& indices);
  admission makeWay(handshake& entry);

  std::size_t places_;
  std::mt19937_64 draw_;
  std::uint64_t round_ = 1;
  std::vector<handshake> held_;  // in no order
};

}  // namespace vendrax
